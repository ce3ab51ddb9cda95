// @vitest-environment node
// What changed on the device while its event stream was down was never sent: after every reconnection the
// session holder and the project list are read again. Against the simulated device, whose event resource
// the test refuses while it changes the device's state behind the stream's back.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { WebSocket as NodeWebSocket } from 'ws';
import { Device } from '$lib/device';
import { startSimulator, type Simulator } from '$lib/device/simulator.test-helpers';
import { PATIENT_LIMIT_MS } from '$lib/device/timeouts.test-helpers';
import { projectStore, refreshProjects, subscribeProjectEvents } from '$lib/projects/projectStore.svelte';
import { deviceStore } from './deviceStore.svelte';
import { SessionFollower } from './sessionFollower';
import type { SessionState } from './types';

let sim: Simulator;
let device: Device;

const pageWebSocket = globalThis.WebSocket;
beforeAll(async () => {
  globalThis.WebSocket = NodeWebSocket as unknown as typeof WebSocket;
  sim = await startSimulator();
});
afterAll(async () => {
  globalThis.WebSocket = pageWebSocket;
  await sim.stop();
});
beforeEach(async () => {
  await sim.reset();
  for (const level of ['info', 'warn', 'debug'] as const) vi.spyOn(console, level).mockImplementation(() => {});
  device = await Device.open(sim.host, { readonly: true });
  // The project list keeps only what it reads from the device the pages follow.
  deviceStore.selected = device;
  projectStore.projects = [];
  projectStore.error = undefined;
});
afterEach(() => {
  deviceStore.selected = undefined;
  device.events.close();
  vi.restoreAllMocks();
});

/** Waits for `check` to pass, as long as the patient limit allows. */
const eventually = (check: () => void) => vi.waitFor(check, { timeout: PATIENT_LIMIT_MS, interval: 50 });

/** Cuts the stream and keeps it down while `change` runs on the device; then lets it reconnect. */
async function whileTheStreamIsDown(change: () => Promise<void>) {
  await sim.control('POST', '/rules', { method: 'GET', path: '/events', action: 'drop' });
  await sim.control('POST', '/events/disconnect');
  await eventually(() => expect(device.events.connected).toBe(false));
  await change();
  await sim.control('DELETE', '/rules');
  await eventually(() => expect(device.events.connected).toBe(true));
}

describe('after the event stream reconnects', () => {
  it('the session holder is read again', async () => {
    const seen: (SessionState | undefined)[] = [];
    const follower = new SessionFollower((state) => seen.push(state));
    await follower.follow(device);
    expect(seen.at(-1)).toEqual({ active: false });

    await whileTheStreamIsDown(() =>
      sim.control('POST', '/session/hold', { kind: 'project', label: 'runner', project: 'p1' })
    );
    await eventually(() => expect(seen.at(-1)).toMatchObject({ active: true, kind: 'project', label: 'runner' }));

    await whileTheStreamIsDown(() => sim.control('POST', '/session/revoke'));
    await eventually(() => expect(seen.at(-1)).toMatchObject({ active: false }));
    follower.stop();
  });

  it('the project list is read again', async () => {
    await refreshProjects(device);
    const unsubscribe = await subscribeProjectEvents(device);
    const [first] = projectStore.projects;
    expect(first).toMatchObject({ state: 'idle' });

    const control = await Device.open(sim.host, { readonly: true });
    await whileTheStreamIsDown(async () => {
      await control.management.runProject(first!.id);
    });
    await eventually(() => expect(projectStore.projects).toMatchObject([{ id: first!.id, state: 'running' }]));

    // Once unsubscribed, a reconnection reads nothing.
    unsubscribe();
    const before = (await sim.requests()).filter((r) => r.path === '/management/projects').length;
    await whileTheStreamIsDown(async () => {});
    await device.management.info();
    expect((await sim.requests()).filter((r) => r.path === '/management/projects')).toHaveLength(before);
  });
});
