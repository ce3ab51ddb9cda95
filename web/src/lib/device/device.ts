// An opened qm4200: its address, its information record, the optional control-session token, and the
// clients of its resource groups.
import { deviceUrl } from './address';
import { DeviceAnswerTooLargeError, deviceFetch, readAnswerText } from './deviceFetch';
import { throwApiError, ValidationError, withTimeout } from './errors';
import { ComClient } from './com';
import { EventStream } from './events';
import { GpioClient } from './gpio';
import { HmiClient } from './hmi';
import { ManagementClient } from './management';
import { DeviceInfo, SessionToken } from './managementSchemas';
import { PowerClient, usbPortCount } from './power';
import { RelaysClient } from './relays';
import { checkAnswer, createDeviceRequest, type DeviceRequest, SLOW_TIMEOUT_MS } from './request';
import { SessionClient } from './session';

export interface OpenOptions {
  /** No control session: the device is only read and observed. */
  readonly?: boolean;
  /** The holder's label shown to others while the session is held. */
  label?: string;
}

export interface SessionDefaults {
  kind: 'remote' | 'project';
  defaultLabel?: string;
  project?: string;
}

const NO_ADDRESS = 'No device address provided. Pass a host from findDevices() or findLocalDevice().';
const IO_GROUPS = ['/com/reset', '/hmi/reset', '/gpio/reset', '/power/reset', '/relays/reset'];

export class DeviceBase {
  readonly host: string;
  readonly info: DeviceInfo;
  readonly token: string | undefined;
  readonly sessionSupported: boolean;
  readonly request: DeviceRequest;
  readonly management: ManagementClient;
  readonly com: ComClient;
  readonly gpio: GpioClient;
  readonly hmi: HmiClient;
  readonly power: PowerClient;
  readonly relays: RelaysClient;
  readonly session: SessionClient;
  readonly events: EventStream;

  constructor(host: string, info: DeviceInfo, token: string | undefined, sessionSupported: boolean) {
    this.host = host;
    this.info = info;
    this.token = token;
    this.sessionSupported = sessionSupported;
    this.request = createDeviceRequest(host, () => this.token);
    this.management = new ManagementClient(this.request, host);
    this.com = new ComClient(this.request);
    this.gpio = new GpioClient(this.request, info.capabilities.io.count);
    this.hmi = new HmiClient(this.request);
    this.power = new PowerClient(this.request, usbPortCount(info.capabilities.usb_ports));
    this.relays = new RelaysClient(this.request);
    this.session = new SessionClient(this.request);
    this.events = new EventStream(host);
  }

  /** Reads the information record and, unless read-only, asks for a control session. */
  static async openBase<T extends DeviceBase>(
    this: new (host: string, info: DeviceInfo, token: string | undefined, sessionSupported: boolean) => T,
    host: string,
    options: OpenOptions = {},
    defaults: SessionDefaults = { kind: 'remote' }
  ): Promise<T> {
    if (!host || !host.trim()) throw new Error(NO_ADDRESS);
    const info = await createDeviceRequest(host, () => undefined)('/management/info', { schema: DeviceInfo });
    if (options.readonly) return new this(host, info, undefined, true);
    const session = await openSession(host, {
      kind: defaults.kind,
      label: options.label ?? defaults.defaultLabel,
      project: defaults.project
    });
    return new this(host, info, session, session !== undefined);
  }

  /** Puts the device's I/O back to its defaults, one group after the other; the first failure stops it. */
  async reset(): Promise<void> {
    for (const path of IO_GROUPS) await this.request(path, { method: 'POST', ignoreAnswer: true });
  }
}

export class Device extends DeviceBase {
  /** The device API version this client is written for. */
  static readonly apiVersion = '0.5.0';

  /** This client runs on a computer beside the device, not on it. */
  static isStandalone(): boolean {
    return false;
  }

  static open(host: string, options: OpenOptions = {}): Promise<Device> {
    return Device.openBase(host, options);
  }
}

/** Asks for a control session; undefined when the device has none (404 or 405). */
async function openSession(
  host: string,
  request: { kind: string; label?: string; project?: string }
): Promise<string | undefined> {
  const url = deviceUrl(host, '/v0/session/open');
  const body: Record<string, string> = { kind: request.kind };
  if (request.label !== undefined) body.label = request.label;
  if (request.project !== undefined) body.project = request.project;
  return withTimeout('POST', url, SLOW_TIMEOUT_MS, async (signal) => {
    const answer = await deviceFetch('POST', url, {
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify(body),
      signal
    });
    if (answer.status === 404 || answer.status === 405) {
      void answer.body?.cancel().catch(() => {});
      return undefined;
    }
    if (!answer.ok) return throwApiError(answer, 'POST', url);
    let text: string;
    try {
      text = await readAnswerText(answer, 'POST', url);
    } catch (error) {
      if (signal.aborted || error instanceof DeviceAnswerTooLargeError) throw error;
      throw new ValidationError('Invalid answer from device: the session answer is not JSON', []);
    }
    let value: unknown;
    try {
      value = JSON.parse(text);
    } catch {
      throw new ValidationError('Invalid answer from device: the session answer is not JSON', []);
    }
    return checkAnswer(SessionToken, value).token;
  });
}
