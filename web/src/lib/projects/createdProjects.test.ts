// @vitest-environment node
// Projects created on the device while the page follows it: the list ends as the device holds it, in
// the device's order, however the reads of the new projects answer. The ws package stands in for the web
// view's WebSocket (the page environment's cannot deliver events here).
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { WebSocket as NodeWebSocket } from 'ws';
import { Device } from '$lib/device';
import { useSimulator } from '$lib/device/simulator.test-helpers';
import { PATIENT_LIMIT_MS } from '$lib/device/timeouts.test-helpers';
import { deviceStore } from '$lib/stores/deviceStore.svelte';
import { projectStore, refreshProjects, subscribeProjectEvents } from './projectStore.svelte';

const sim = useSimulator();
let device: Device;
let unsubscribe: () => void = () => {};

const pageWebSocket = globalThis.WebSocket;
beforeAll(() => {
  globalThis.WebSocket = NodeWebSocket as unknown as typeof WebSocket;
});
afterAll(() => {
  globalThis.WebSocket = pageWebSocket;
});
beforeEach(async () => {
  for (const level of ['info', 'warn', 'debug'] as const) vi.spyOn(console, level).mockImplementation(() => {});
  device = await Device.open(sim.host, { readonly: true });
  deviceStore.selected = device;
  projectStore.projects = [];
  projectStore.device = undefined;
  projectStore.error = undefined;
  await refreshProjects(device);
  unsubscribe = await subscribeProjectEvents(device);
});
afterEach(() => {
  unsubscribe();
  device.events.close();
  deviceStore.selected = undefined;
  vi.restoreAllMocks();
});

const listed = () => projectStore.projects.map((p) => `${p.id} ${p.name}`);
const onDevice = async () => (await device.management.getProjects()).map((p) => `${p.id} ${p.name}`);
const read = (id: string) => `/management/projects/${id}`;

async function createTen() {
  const other = await Device.open(sim.host, { readonly: true });
  for (let n = 0; n < 10; n++) await other.management.createProject({ name: `quick-${n}`, template: 'nodejs' });
}

describe('projects created while the page follows the device', () => {
  it("all appear in the device's order when their reads answer out of order", async () => {
    // p3's and p5's reads are held, and let go in reverse order after all the others answered.
    for (const id of ['p3', 'p5'])
      await sim.control('POST', '/rules', { method: 'GET', path: read(id), action: 'hold', times: 1 });
    await createTen();
    await vi.waitFor(() => expect(listed()).toHaveLength(9), { timeout: PATIENT_LIMIT_MS });
    expect(await sim.control('GET', '/rules/held')).toHaveLength(2);
    await sim.control('POST', '/rules/release', { path: read('p5') });
    await vi.waitFor(() => expect(listed()).toContain('p5 quick-3'), { timeout: PATIENT_LIMIT_MS });
    await sim.control('POST', '/rules/release', { path: read('p3') });

    const expected = await onDevice();
    expect(expected).toHaveLength(11);
    await vi.waitFor(() => expect(listed()).toEqual(expected), { timeout: PATIENT_LIMIT_MS });
  });

  it('all appear when the read of one of them fails: the list is read again', async () => {
    await sim.control('POST', '/rules', {
      method: 'GET',
      path: read('p4'),
      times: 1,
      respond: { status: 503, json: { code: 'BUSY', message: 'Try again', suggestion: '', path: read('p4') } }
    });
    await createTen();
    const expected = await onDevice();
    await vi.waitFor(() => expect(listed()).toEqual(expected), { timeout: PATIENT_LIMIT_MS });
    expect(projectStore.error).toBeUndefined();
  });
});
