// Test helpers for the I/O clients: one simulated device per test file, opened afresh for every test, and
// a runner for tables of calls that checks the one request each call made and what it resolved with.
import { beforeEach, expect } from 'vitest';
import { Device } from './device';
import type { DeviceInfo } from './managementSchemas';
import { type RequestRecord, type Rule, type Simulator, useSimulator } from './simulator.test-helpers';

export interface SimulatedDevice {
  sim: Simulator;
  device: Device;
}

/** Starts the simulator for the file; before each test it is reset and opened with a control session. */
export function useSimulatedDevice(): SimulatedDevice {
  const context = { sim: useSimulator() } as SimulatedDevice;
  beforeEach(async () => {
    context.device = await Device.open(context.sim.host, { label: 'tests' });
    await forgetRequests(context.sim);
  });
  return context;
}

export async function forgetRequests(sim: Simulator): Promise<void> {
  await sim.control('DELETE', '/requests');
}

/** The device answers the next matching requests as scripted, in the order the rules were added. */
export async function script(sim: Simulator, ...rules: Rule[]): Promise<void> {
  for (const rule of rules) await sim.control('POST', '/rules', rule);
}

/** A device object for the simulator whose information record is changed by `change`. */
export function withInfo(device: Device, change: (info: DeviceInfo) => DeviceInfo): Device {
  return new Device(device.host, change(structuredClone(device.info)), device.token, device.sessionSupported);
}

export interface SentRequest {
  method: string;
  path: string;
  body?: unknown;
}

export interface IoCase<C> {
  name: string;
  /** Brings the device into the state the call needs; its requests are not checked. */
  before?: (client: C) => Promise<unknown>;
  call: (client: C) => Promise<unknown>;
  sent: SentRequest;
  /** What the call resolves with. */
  answer?: unknown;
}

/** Runs one case: exactly one request, the one expected, under the device's session, and the expected
 * result. */
export async function runCase<C>({ sim, device }: SimulatedDevice, client: C, c: IoCase<C>): Promise<void> {
  if (c.before) {
    await c.before(client);
    await forgetRequests(sim);
  }
  const result = await c.call(client);
  const requests: RequestRecord[] = await sim.requests();
  expect(requests.map((r) => `${r.method} ${r.path}`)).toEqual([`${c.sent.method} ${c.sent.path}`]);
  const request = requests[0]!;
  expect(request.status).toBeLessThan(300);
  expect(device.token).toBeTruthy();
  expect(request.headers['x-qm4200-session']).toBe(device.token);
  if ('body' in c.sent) {
    expect(request.body).toEqual(c.sent.body);
    expect(request.headers['content-type']).toBe('application/json');
  } else {
    expect(request.body ?? undefined).toBeUndefined();
  }
  if ('answer' in c) expect(result).toEqual(c.answer);
}
