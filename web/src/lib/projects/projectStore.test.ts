// @vitest-environment node
// The ws package stands in for the web view's WebSocket (the page environment's cannot deliver events here).
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { PATIENT_LIMIT_MS } from '$lib/device/timeouts.test-helpers';
import { WebSocket as NodeWebSocket } from 'ws';
import { Device, type Project } from '$lib/device';
import { startSimulator, useSimulator } from '$lib/device/simulator.test-helpers';
import { deviceStore } from '$lib/stores/deviceStore.svelte';
import {
  applyProjectEvent,
  projectStore,
  refreshProjects,
  subscribeProjectEvents,
  type ProjectDevice
} from './projectStore.svelte';

const sim = useSimulator();
let device: Device;

const pageWebSocket = globalThis.WebSocket;
beforeAll(() => {
  globalThis.WebSocket = NodeWebSocket as unknown as typeof WebSocket;
});
afterAll(() => {
  globalThis.WebSocket = pageWebSocket;
});
beforeEach(async () => {
  device = await Device.open(sim.host, { label: 'tests' });
  deviceStore.selected = device;
  projectStore.projects = [];
  projectStore.device = undefined;
  projectStore.error = undefined;
  vi.spyOn(console, 'info').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'debug').mockImplementation(() => {});
});
afterEach(() => {
  device.events.close();
  deviceStore.selected = undefined;
  vi.restoreAllMocks();
});

const project = (id: string, change: Partial<Project> = {}): Project => ({
  name: id,
  path: `/p/${id}`,
  id,
  image: 'node',
  is_default: false,
  ports: [],
  command: '',
  state: 'idle',
  ...change
});

/** The followed device, whose list is shown, with a getProject that answers from a table and counts
 * its calls. */
function fakeDevice(records: Record<string, Project>) {
  const getProject = vi.fn(async (id: string) => {
    const record = records[id];
    if (!record) throw new Error(`no ${id}`);
    return record;
  });
  const fake = {
    host: '10.0.0.7:8080',
    info: { hostname: 'bench-fake', serial_number: '7305519000777' },
    management: { getProject, getProjects: async () => [] }
  } as unknown as ProjectDevice;
  deviceStore.selected = fake as unknown as Device;
  projectStore.device = fake;
  return { device: fake, getProject };
}

describe('refreshProjects', () => {
  it('reads the list, and keeps it with the message when a later read fails', async () => {
    await refreshProjects(device);
    expect(projectStore.projects.map((p) => p.name)).toEqual(['hello-node']);
    expect(projectStore.loading).toBe(false);

    // The same device, answering with a failure this time.
    const failing = {
      host: device.host,
      info: device.info,
      management: { getProjects: () => Promise.reject(new Error('gone')) }
    } as unknown as ProjectDevice;
    await refreshProjects(failing);
    expect(projectStore.error).toBe('gone');
    expect(projectStore.projects.map((p) => p.name)).toEqual(['hello-node']);
    expect(projectStore.loading).toBe(false);

    await refreshProjects(device);
    expect(projectStore.error).toBeUndefined();
  });

  it('does nothing without a device', async () => {
    deviceStore.selected = undefined;
    await refreshProjects(undefined);
    expect(projectStore.loading).toBe(false);
    expect(projectStore.projects).toEqual([]);
  });
});

describe('applyProjectEvent', () => {
  it('renames, changes the default flag and removes by id, leaving the others alone', () => {
    const { device: fake } = fakeDevice({});
    projectStore.projects = [project('a', { is_default: true }), project('b')];
    applyProjectEvent(fake, { change: 'renamed', id: 'b', name: 'bee' });
    applyProjectEvent(fake, { change: 'default_changed', id: 'b', is_default: true });
    expect(projectStore.projects.map((p) => [p.name, p.is_default])).toEqual([
      ['a', true],
      ['bee', true]
    ]);
    applyProjectEvent(fake, { change: 'state_changed', id: 'a', state: 'removed' });
    expect(projectStore.projects.map((p) => p.id)).toEqual(['b']);
  });

  it('replaces a created project in place, appends a new one, and clears the error', async () => {
    const { device: fake } = fakeDevice({ a: project('a', { name: 'new a' }), c: project('c') });
    projectStore.projects = [project('a'), project('b')];
    projectStore.error = 'refresh failed';
    applyProjectEvent(fake, { change: 'state_changed', id: 'a', state: 'created' });
    applyProjectEvent(fake, { change: 'state_changed', id: 'c', state: 'created' });
    await vi.waitFor(() => expect(projectStore.projects.map((p) => p.name)).toEqual(['new a', 'b', 'c']), {
      timeout: PATIENT_LIMIT_MS
    });
    expect(projectStore.error).toBeUndefined();
  });

  it('ignores state changes of unlisted projects and reads nothing for them', () => {
    const { device: fake, getProject } = fakeDevice({ x: project('x') });
    projectStore.projects = [project('a')];
    for (const state of ['started', 'stopped', 'error'] as const) {
      applyProjectEvent(fake, { change: 'state_changed', id: 'x', state });
    }
    expect(getProject).not.toHaveBeenCalled();
    expect(projectStore.projects).toEqual([project('a')]);
  });

  it('marks a started project running at once, then takes the device record; stopped and error set the state', async () => {
    const { device: fake } = fakeDevice({ a: project('a', { state: 'running', mode: 'development' }) });
    projectStore.projects = [project('a'), project('b', { state: 'running' })];
    applyProjectEvent(fake, { change: 'state_changed', id: 'a', state: 'started' });
    expect(projectStore.projects[0].state).toBe('running');
    await vi.waitFor(() => expect(projectStore.projects[0].mode).toBe('development'), { timeout: PATIENT_LIMIT_MS });
    applyProjectEvent(fake, { change: 'state_changed', id: 'a', state: 'stopped' });
    applyProjectEvent(fake, { change: 'state_changed', id: 'b', state: 'error' });
    expect(projectStore.projects.map((p) => p.state)).toEqual(['idle', 'error']);
  });
});

describe('subscribeProjectEvents', () => {
  it('follows a device: a project created elsewhere appears, one deleted goes, and removal stops it', async () => {
    await refreshProjects(device);
    const unsubscribe = await subscribeProjectEvents(device);
    const other = await Device.open(sim.host, { readonly: true });
    const created = await other.management.createProject({ name: 'second', template: 'python' });
    await vi.waitFor(() => expect(projectStore.projects.map((p) => p.name)).toEqual(['hello-node', 'second']), {
      timeout: PATIENT_LIMIT_MS
    });

    await other.management.runProject(created.id, 'normal');
    await vi.waitFor(() => expect(projectStore.projects[1].state).toBe('running'), { timeout: PATIENT_LIMIT_MS });

    unsubscribe();
    await other.management.deleteProject(created.id);
    await new Promise((r) => setTimeout(r, 200));
    expect(projectStore.projects.map((p) => p.name)).toEqual(['hello-node', 'second']);
  });

  it('still resolves when the device has no event stream', async () => {
    const old = await startSimulator(['--old-firmware']);
    try {
      const oldDevice = await Device.open(old.host, { readonly: true });
      const unsubscribe = await subscribeProjectEvents(oldDevice);
      expect(typeof unsubscribe).toBe('function');
      unsubscribe();
      oldDevice.events.close();
    } finally {
      await old.stop();
    }
  });
});
