// The per-project dialogs against the simulated device: what each reads on opening, and what it lets the
// user send after a read that failed or came too late.
import '@testing-library/jest-dom/vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import type { Component } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Device, type Project } from '$lib/device';
import { useSimulator } from '$lib/device/simulator.test-helpers';
import { stubMatchMedia } from '$lib/layout/fakeBridge.test-helpers';
import { deviceStore } from '$lib/stores/deviceStore.svelte';
import PortMappingsDialog from './PortMappingsDialog.svelte';
import PublicKeysDialog from './PublicKeysDialog.svelte';
import StartupCommandDialog from './StartupCommandDialog.svelte';

const toasts = vi.hoisted(() => ({ error: vi.fn(), warning: vi.fn(), success: vi.fn(), info: vi.fn() }));
vi.mock('svelte-sonner', () => ({ toast: toasts }));

const sim = useSimulator();
let device: Device;
let project: Project;

beforeEach(async () => {
  stubMatchMedia();
  device = await Device.open(sim.host, { readonly: true });
  // The device the row was read from is the followed one, as on the page.
  deviceStore.selected = device;
  [project] = await device.management.getProjects();
});
afterEach(() => {
  cleanup();
  deviceStore.selected = undefined;
  vi.clearAllMocks();
});

const key = (n: string) => `ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAI${n.repeat(43)} user@host`;
const P = () => `/management/projects/${project.id}`;

interface LoadingDialog {
  name: string;
  dialog: Component<{ project: Project; device: Device; open?: boolean }>;
  /** The device request that reads what the dialog shows. */
  readPath: () => string;
  /** Puts a value on the device and says how the dialog shows it. */
  seed: () => Promise<{ field: () => HTMLInputElement | HTMLTextAreaElement; shown: string }>;
  save: string;
  /** What reached the device since the test began writing. */
  stored: () => Promise<unknown>;
}

const dialogs: LoadingDialog[] = [
  {
    name: 'StartupCommandDialog',
    dialog: StartupCommandDialog as never,
    readPath: P,
    seed: async () => {
      await device.management.updateProject(project.id, { command: 'node main.js' });
      return { field: () => screen.getByPlaceholderText('uv run main.py --flag'), shown: 'node main.js' };
    },
    save: 'Save',
    stored: async () => (await device.management.getProject(project.id)).command
  },
  {
    name: 'PublicKeysDialog',
    dialog: PublicKeysDialog as never,
    readPath: () => `${P()}/authorized_keys`,
    seed: async () => {
      await device.management.setProjectAuthorizedKeys(project.id, [key('A')]);
      return { field: () => screen.getByLabelText('Public keys'), shown: key('A') };
    },
    save: 'Save',
    stored: () => device.management.getProjectAuthorizedKeys(project.id)
  },
  {
    name: 'PortMappingsDialog',
    dialog: PortMappingsDialog as never,
    readPath: () => `${P()}/ports`,
    seed: async () => {
      await device.management.setProjectPorts(project.id, [{ host: 2222, container: 22, proto: 'tcp' }]);
      return { field: () => document.createElement('input'), shown: '' };
    },
    save: 'Save changes',
    stored: () => device.management.getProjectPorts(project.id)
  }
];

const refuse = (path: string) =>
  sim.control('POST', '/rules', {
    method: 'GET',
    path,
    times: 1,
    respond: { status: 500, json: { code: 'INTERNAL_ERROR', message: 'Store unreadable', suggestion: '', path } }
  });

describe.each(dialogs)('$name', ({ dialog, readPath, seed, save, stored }) => {
  it('sends nothing after a read that failed, not even what an earlier opening showed', async () => {
    const { field, shown } = await seed();
    const { rerender } = render(dialog, { props: { project, device, open: true } });
    await waitFor(() => expect(screen.getByRole('button', { name: save })).toBeEnabled());
    expect(field().value).toBe(shown);
    await rerender({ project, device, open: false });

    const before = await stored();
    await sim.control('DELETE', '/requests');
    await refuse(readPath());
    await rerender({ project, device, open: true });
    await waitFor(() => expect(toasts.error).toHaveBeenCalledWith(expect.stringContaining('Store unreadable')));
    expect(screen.getByRole('button', { name: save })).toBeDisabled();
    await fireEvent.click(screen.getByRole('button', { name: save }));
    expect(toasts.success).not.toHaveBeenCalled();
    expect(await stored()).toEqual(before);
    expect((await sim.requests()).filter((r) => r.method === 'PUT' || r.method === 'PATCH')).toHaveLength(0);
  });

  it('drops the late answer of an earlier opening', async () => {
    await seed();
    await sim.control('DELETE', '/requests');
    await sim.control('POST', '/rules', { method: 'GET', path: readPath(), action: 'hold', times: 1 });
    const { rerender } = render(dialog, { props: { project, device, open: true } });
    await waitFor(async () => expect(await sim.control('GET', '/rules/held')).toHaveLength(1));
    await rerender({ project, device, open: false });
    // Opened again: this read fails, and the first opening's answer comes after it.
    await refuse(readPath());
    await rerender({ project, device, open: true });
    await waitFor(() => expect(toasts.error).toHaveBeenCalledTimes(1));
    await sim.control('POST', '/rules/release', {});
    await waitFor(async () => expect((await sim.requests()).filter((r) => r.status !== undefined)).toHaveLength(2));
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(screen.getByRole('button', { name: save })).toBeDisabled();
  });
});

describe('PortMappingsDialog', () => {
  it('says the mappings could not be read, not that none are published, after a failed read', async () => {
    await device.management.setProjectPorts(project.id, [{ host: 2222, container: 22, proto: 'tcp' }]);
    await refuse(`${P()}/ports`);
    render(PortMappingsDialog, { props: { project, device, open: true } });
    await waitFor(() => expect(toasts.error).toHaveBeenCalled());
    expect(screen.queryByText(/No ports published yet/)).toBeNull();
    expect(screen.getByText(/The port mappings could not be read\./)).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Add port mapping' })).toBeDisabled();
  });

  it('adds a mapping on Enter in the panel, checked like "Add mapping"', async () => {
    render(PortMappingsDialog, { props: { project, device, open: true } });
    const addButton = screen.getByRole('button', { name: 'Add port mapping' });
    await waitFor(() => expect(addButton).toBeEnabled());
    await fireEvent.click(addButton);
    const host = screen.getByPlaceholderText('8080') as HTMLInputElement;
    await fireEvent.input(host, { target: { value: ' 8022 ' } });
    // Enter in a field submits the form the field is in; a field outside any form does nothing.
    expect(host.form).not.toBeNull();
    await fireEvent.submit(host.form!);
    expect(screen.getByText('Host and container ports are both required.')).toBeInTheDocument();
    await fireEvent.input(screen.getByPlaceholderText('80'), { target: { value: '22' } });
    await fireEvent.submit(host.form!);
    expect(screen.queryByPlaceholderText('8080')).toBeNull();
    expect(screen.getByText('8022')).toBeInTheDocument();
    expect(await device.management.getProjectPorts(project.id)).toEqual([]);
  });
});
