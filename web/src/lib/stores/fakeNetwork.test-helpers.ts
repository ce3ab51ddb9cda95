// Fakes for device polling tests: a network of addresses with devices that answer, or not, after a delay.
import type { DiscoveredDevice, PolledDevice, PolledDeviceInfo, SessionState } from './types';

export interface FakeEndpoint {
  info: PolledDeviceInfo;
  alive: boolean;
  delayMs: number;
}

export class FakeDevice implements PolledDevice {
  constructor(
    readonly host: string,
    readonly info: PolledDeviceInfo,
    private readonly endpoint: FakeEndpoint
  ) {}
  polls = 0;
  management = {
    info: () => {
      this.polls++;
      return this.endpoint.alive ? Promise.resolve(this.info) : Promise.reject(new Error('timed out'));
    }
  };
  session = { state: (): Promise<SessionState> => Promise.resolve({ active: false }) };
  events = { on: () => () => {}, onReconnect: () => () => {}, connect: () => Promise.resolve(), close: () => {} };
}

export function info(hostname: string, serial: string, model = 'QM4200'): PolledDeviceInfo {
  return { model, hostname, serial_number: serial, firmware_version: '0.5.0' };
}

export class FakeNetwork {
  endpoints = new Map<string, FakeEndpoint>();
  records: DiscoveredDevice[] = [];
  opens: string[] = [];
  /** Opens started and not yet settled, and the most there ever were at once. */
  inFlight = 0;
  maxInFlight = 0;
  listCalls = 0;
  listFailure: Error | undefined;
  /** When set, every open waits for this promise before answering. */
  gate: Promise<void> | undefined;
  /** What the native side resolves each name to (already checked there), and the names it was asked. */
  names = new Map<string, string[]>();
  resolved: string[] = [];

  add(address: string, endpoint: Partial<FakeEndpoint> & { info: PolledDeviceInfo }): FakeEndpoint {
    const full = { alive: true, delayMs: 0, ...endpoint };
    this.endpoints.set(address, full);
    return full;
  }

  listDiscovered = async (): Promise<DiscoveredDevice[]> => {
    this.listCalls++;
    if (this.listFailure) throw this.listFailure;
    return this.records.map((r) => ({ ...r, ips: [...r.ips] }));
  };

  resolveName = async (name: string): Promise<string[]> => {
    this.resolved.push(name);
    await new Promise((r) => setTimeout(r, 0));
    return this.names.get(name) ?? [];
  };

  open = async (address: string): Promise<FakeDevice> => {
    this.opens.push(address);
    this.maxInFlight = Math.max(this.maxInFlight, ++this.inFlight);
    try {
      if (this.gate) await this.gate;
      const endpoint = this.endpoints.get(address);
      // Even an address nobody answers on takes a turn of the event loop to fail, as a refused connection does.
      await new Promise((r) => setTimeout(r, endpoint?.delayMs ?? 0));
      if (!endpoint || !endpoint.alive) throw new Error(`no answer from ${address}`);
      return new FakeDevice(address, { ...endpoint.info }, endpoint);
    } finally {
      this.inFlight--;
    }
  };
}

/** A promise with its resolve function, for holding work open. */
export function deferred(): { promise: Promise<void>; resolve: () => void } {
  let resolve = () => {};
  const promise = new Promise<void>((r) => (resolve = r));
  return { promise, resolve };
}
