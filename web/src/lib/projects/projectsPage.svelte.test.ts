import '@testing-library/jest-dom/vitest';
import { cleanup, fireEvent, screen, waitFor } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Device, Project } from '$lib/device';
import { installFakeBridge, stubMatchMedia } from '$lib/layout/fakeBridge.test-helpers';
import { deviceStore } from '$lib/stores/deviceStore.svelte';
import { projectStore } from './projectStore.svelte';
import { mountRoute } from '$lib/layout/route.test-helpers';

const project = (n: number): Project => ({
  name: `project-${n}`,
  path: `/p/${n}`,
  id: `p${n}`,
  image: 'node',
  is_default: n === 1,
  ports: [],
  command: '',
  state: 'idle'
});

/** A device whose project list answers with `list` (or fails with it), without an event stream. */
function fakeDevice(firmware: string, list: () => Promise<Project[]>) {
  return {
    host: '10.0.0.5',
    info: { firmware_version: firmware },
    management: { getProjects: vi.fn(list), getProject: vi.fn() },
    events: { on: () => () => {}, onReconnect: () => () => {}, connect: () => Promise.reject(new Error('no stream')) }
  } as unknown as Device & { management: { getProjects: ReturnType<typeof vi.fn> } };
}

beforeEach(() => {
  stubMatchMedia();
  installFakeBridge({ is_program_installed: false });
  projectStore.projects = [];
  projectStore.error = undefined;
  vi.spyOn(console, 'info').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  deviceStore.selected = undefined;
  vi.restoreAllMocks();
});

describe('projects page', () => {
  it.each([
    ['no device', undefined, true],
    ['firmware 0.2.3', '0.2.3', false]
  ])('with %s shows the onboarding guide', async (_case, firmware, hint) => {
    if (firmware) deviceStore.selected = fakeDevice(firmware, async () => []);
    mountRoute('/projects');
    expect(await screen.findByText('Create a new remote project')).toBeInTheDocument();
    expect(screen.queryByText('Select a device to access all features') !== null).toBe(hint);
    expect(screen.getByText('Follow the interactive prompts to set up your project.')).toBeInTheDocument();
  });

  it('reads the projects once the selected device comes back from 0.2.3 on 0.2.4 at the same address', async () => {
    const list = async () => [project(1)];
    const before = fakeDevice('0.2.3', list);
    deviceStore.selected = before;
    mountRoute('/projects');
    expect(await screen.findByText('Create a new remote project')).toBeInTheDocument();

    // A fresh object of the same device: the work that follows the selection keeps the old one.
    const after = fakeDevice('0.2.4', list);
    deviceStore.selected = after;
    expect(await screen.findByText('project-1')).toBeInTheDocument();
    expect(screen.queryByText('No results.')).toBeNull();
    expect(before.management.getProjects.mock.calls.length + after.management.getProjects.mock.calls.length).toBe(1);
  });

  it('with firmware 0.2.4 shows placeholders, then eleven projects on two pages', async () => {
    let answer!: (list: Project[]) => void;
    deviceStore.selected = fakeDevice('0.2.4', () => new Promise((resolve) => (answer = resolve)));
    const { container } = mountRoute('/projects');
    expect(await screen.findByText('Projects available on the QM4200')).toBeInTheDocument();
    await waitFor(() => expect(container.querySelectorAll('[data-slot="placeholder-row"]')).toHaveLength(2));

    answer(Array.from({ length: 11 }, (_, i) => project(i + 1)));
    await waitFor(() => expect(screen.getByText('project-10')).toBeInTheDocument());
    expect(screen.queryByText('project-11')).toBeNull();
    expect(screen.getByText('Default')).toBeInTheDocument();
    expect(screen.getAllByText('Idle')).toHaveLength(10);
    expect(screen.getByRole('button', { name: 'Previous' })).toBeDisabled();

    await fireEvent.click(screen.getByRole('button', { name: 'Next' }));
    expect(screen.getByText('project-11')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Next' })).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Previous' })).toBeEnabled();
  });

  it('shows "No results." for an empty list, and a failed read with Retry that reads again', async () => {
    let fail = true;
    const device = fakeDevice('0.5.0', async () => {
      if (fail) throw new Error('device busy');
      return [];
    });
    deviceStore.selected = device;
    mountRoute('/projects');
    expect(await screen.findByText('device busy')).toBeInTheDocument();
    fail = false;
    await fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    expect(await screen.findByText('No results.')).toBeInTheDocument();
    expect(device.management.getProjects).toHaveBeenCalledTimes(2);
  });
});
