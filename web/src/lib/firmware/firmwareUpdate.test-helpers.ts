// Test helpers for the firmware update: a native bridge that keeps every call and every progress
// channel, and a device whose management calls are mocks.
import { vi } from 'vitest';
import type { Device } from '$lib/device';
import type { BundleInfo, DeviceInfo, UpdateStatus } from '$lib/device/managementSchemas';
import type { Bridge, BridgeChannel } from '$lib/ipc';
import type { UploadProgressEvent } from './firmwareUpdateFlow.svelte';

export interface RecordedCall {
  name: string;
  args: Record<string, unknown> | undefined;
}

export type Answer = unknown | ((args: Record<string, unknown> | undefined) => unknown);

export interface FirmwareBridge {
  calls: RecordedCall[];
  answers: Record<string, Answer>;
  names(): string[];
  /** The channel handed to the latest transfer command. */
  lastChannel(): BridgeChannel<UploadProgressEvent>;
}

/** Installs the bridge; a command without an answer fails like an unknown command. */
export function installFirmwareBridge(answers: Record<string, Answer> = {}): FirmwareBridge {
  const channels: BridgeChannel<UploadProgressEvent>[] = [];
  const fake: FirmwareBridge = {
    calls: [],
    answers: { cancel_firmware_upload: null, ...answers },
    names: () => fake.calls.map((c) => c.name),
    lastChannel: () => {
      const channel = channels.at(-1);
      if (!channel) throw new Error('no channel was opened');
      return channel;
    }
  };
  class FakeChannel {
    onmessage: (m: UploadProgressEvent) => void = () => {};
    constructor() {
      channels.push(this);
    }
    toJSON() {
      return { __channel__: channels.indexOf(this) + 1 };
    }
  }
  const bridge: Bridge = {
    invoke: async (name, args) => {
      const recorded = args instanceof Uint8Array ? undefined : args;
      fake.calls.push({ name, args: recorded });
      if (!(name in fake.answers)) throw `Command ${name} not found`;
      const answer = fake.answers[name];
      return typeof answer === 'function' ? await (answer as (a: unknown) => unknown)(recorded) : answer;
    },
    Channel: FakeChannel as unknown as Bridge['Channel'],
    listen: async () => () => {}
  };
  window.__QM__ = bridge;
  return fake;
}

export interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(reason: unknown): void;
}

export function deferred<T = unknown>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export const bundle: BundleInfo = {
  bundle: 'qm4200-0.6.0.raucb',
  version: '0.6.0-rc1+g1234',
  compatible: 'qm4200',
  description: 'QM4200 firmware'
};

export const idle: UpdateStatus = { state: 'idle', progress: 100, message: '', error: '' };

export function deviceInfo(overrides: Partial<DeviceInfo> = {}): DeviceInfo {
  return {
    model: 'QM4264R',
    hostname: 'QM4264R-000042',
    serial_number: '7305519000042',
    firmware_version: '0.5.0',
    firmware_commit: 'abc1234',
    disk_used: 1,
    disk_total: 2,
    docker_used: 0,
    capabilities: {},
    ...overrides
  } as DeviceInfo;
}

/** A device whose management calls succeed (idle status) unless a test says otherwise. */
export function fakeDevice(host = '10.0.0.5', info: Partial<DeviceInfo> = {}) {
  const management = {
    setDatetime: vi.fn(async (_time: Date) => {}),
    bundle_info: vi.fn(async () => bundle),
    install_update: vi.fn(async () => ({ message: 'Installation started', bundle: bundle.bundle })),
    update_status: vi.fn(async (): Promise<UpdateStatus> => idle),
    reboot: vi.fn(async () => ({ message: 'Rebooting' }))
  };
  const device = { host, info: deviceInfo(info), management } as unknown as Device;
  return { device, management };
}

/** The device's event stream as the reboot watch sees it: it opens at once (or fails to, for a firmware
 * without one) and is lost when the test says the device went down. */
export function fakeEventStream(opens = true) {
  const listeners = new Set<(connected: boolean) => void>();
  const tell = (connected: boolean) => listeners.forEach((listener) => listener(connected));
  const stream = {
    connected: false,
    connect: vi.fn(async () => {
      if (!opens) throw new Error('Failed to connect to ws://10.0.0.5:8080/v0/events');
      stream.connected = true;
      tell(true);
    }),
    onStateChange(listener: (connected: boolean) => void) {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
    close: vi.fn(() => {
      if (stream.connected) tell(false);
      stream.connected = false;
    }),
    /** The device went down: the connection is lost. */
    lose() {
      stream.connected = false;
      tell(false);
    }
  };
  return stream;
}
