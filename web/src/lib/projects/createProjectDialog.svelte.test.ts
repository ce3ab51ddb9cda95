import '@testing-library/jest-dom/vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import { File as NodeFile } from 'node:buffer';
import { gzipSync } from 'node:zlib';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Device, DeviceApiError } from '$lib/device';
import { useSimulator } from '$lib/device/simulator.test-helpers';
import { stubMatchMedia } from '$lib/layout/fakeBridge.test-helpers';
import { deviceStore } from '$lib/stores/deviceStore.svelte';
import CreateProjectDialog from './CreateProjectDialog.svelte';
import { createFailure } from './createError';
import { ARCHIVE_ACCEPT } from './projectArchive';
import { projectStore, refreshProjects } from './projectStore.svelte';

const toasts = vi.hoisted(() => ({ error: vi.fn(), warning: vi.fn(), success: vi.fn(), info: vi.fn() }));
vi.mock('svelte-sonner', () => ({ toast: toasts }));

const sim = useSimulator();
beforeEach(async () => {
  stubMatchMedia();
  deviceStore.selected = await Device.open(sim.host, { label: 'tests' });
});
afterEach(() => {
  cleanup();
  deviceStore.selected?.events.close();
  deviceStore.selected = undefined;
  projectStore.projects = [];
  projectStore.device = undefined;
  vi.clearAllMocks();
});

const apiError = (code: string, suggestion: string) =>
  new DeviceApiError({ code, message: 'Name taken', suggestion, path: '/v0/management/projects' });

describe('createFailure', () => {
  it.each([
    ['a conflict', apiError('CONFIGURATION_CONFLICT', 'Pick another name'), 'Name taken\nPick another name', true],
    ['another device error without a suggestion', apiError('INTERNAL', ''), 'Name taken', false],
    ['any other failure', new TypeError('fetch failed'), 'TypeError: fetch failed', false]
  ])('shows %s', (_case, error, text, nameInvalid) => {
    expect(createFailure(error)).toEqual({ text, nameInvalid });
  });
});

describe('CreateProjectDialog', () => {
  it('creates from a template, toasts and completes', async () => {
    const oncomplete = vi.fn();
    render(CreateProjectDialog, { props: { open: true, oncomplete } });
    await fireEvent.input(screen.getByLabelText('Name'), { target: { value: 'fresh' } });
    await fireEvent.change(screen.getByLabelText('Template'), { target: { value: 'python' } });
    await fireEvent.click(screen.getByRole('button', { name: 'Create' }));
    await waitFor(() => expect(toasts.success).toHaveBeenCalledWith('Project "fresh" created'));
    expect(oncomplete).toHaveBeenCalled();
    const projects = await deviceStore.selected!.management.getProjects();
    expect(projects.map((p) => p.name)).toContain('fresh');
  });

  it('shows a taken name as the device says and marks the field until the user types', async () => {
    render(CreateProjectDialog, { props: { open: true } });
    const nameField = screen.getByLabelText('Name');
    await fireEvent.input(nameField, { target: { value: 'hello-node' } });
    await fireEvent.click(screen.getByRole('button', { name: 'Create' }));
    await waitFor(() => expect(nameField).toHaveAttribute('aria-invalid', 'true'));
    expect(screen.getByRole('alert')).toBeInTheDocument();

    await fireEvent.input(nameField, { target: { value: 'hello-node2' } });
    expect(nameField).toHaveAttribute('aria-invalid', 'false');
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('keeps Import disabled until a file is chosen, and again once it is cleared', async () => {
    render(CreateProjectDialog, { props: { open: true } });
    await fireEvent.input(screen.getByLabelText('Name'), { target: { value: 'restored' } });
    const importTab = screen.getByRole('tab', { name: 'Import archive' });
    await fireEvent.pointerDown(importTab);
    await fireEvent.mouseDown(importTab);
    await fireEvent.click(importTab);
    const submit = await screen.findByRole('button', { name: 'Import' });
    expect(submit).toBeDisabled();

    const archive = new File([new Uint8Array(512)], 'backup.tar');
    await fireEvent.change(screen.getByLabelText('Image'), { target: { files: [archive] } });
    expect(submit).toBeEnabled();
    await fireEvent.click(screen.getByRole('button', { name: 'Clear selected file' }));
    expect(submit).toBeDisabled();
  });

  async function importTab() {
    const tab = screen.getByRole('tab', { name: 'Import archive' });
    await fireEvent.pointerDown(tab);
    await fireEvent.mouseDown(tab);
    await fireEvent.click(tab);
    return screen.findByRole('button', { name: 'Import' });
  }

  it('shows the created project in the list at once, from the record the device answered', async () => {
    // No event will announce it: the device's event stream is refused.
    await sim.control('PATCH', '/knobs', { refuseEvents: true });
    const device = deviceStore.selected!;
    await refreshProjects(device);
    render(CreateProjectDialog, { props: { open: true } });
    await fireEvent.input(screen.getByLabelText('Name'), { target: { value: 'no-event' } });
    await fireEvent.click(screen.getByRole('button', { name: 'Create' }));
    await waitFor(() => expect(toasts.success).toHaveBeenCalledWith('Project "no-event" created'));
    expect(projectStore.projects.map((p) => p.name)).toEqual(['hello-node', 'no-event']);
    expect(projectStore.device).toBe(device);
  });

  it.each([
    ['backup.tar', false],
    ['backup.tar.gz', true],
    ['backup.tgz', true]
  ])('imports %s, a type the chooser offers', async (fileName, compressed) => {
    const tar = new Uint8Array(1024);
    tar.set(new TextEncoder().encode('app/'), 0);
    tar.set(new TextEncoder().encode('ustar'), 257);
    const bytes = compressed ? gzipSync(tar) : tar;
    render(CreateProjectDialog, { props: { open: true } });
    await fireEvent.input(screen.getByLabelText('Name'), { target: { value: `from ${fileName}` } });
    const submit = await importTab();
    const chooser = screen.getByLabelText('Image') as HTMLInputElement;
    expect(chooser.accept.split(',')).toEqual(expect.arrayContaining(['.tar.gz', '.tgz', '.tar', 'application/x-tar']));
    expect(chooser.accept).toBe(ARCHIVE_ACCEPT);
    // The bytes go out through the page's fetch, which under Node sends Node's files (the test
    // environment's own have no stream to send).
    await fireEvent.change(chooser, { target: { files: [new NodeFile([bytes], fileName)] } });
    await fireEvent.click(submit);
    await waitFor(() => expect(toasts.success).toHaveBeenCalledWith(`Project "from ${fileName}" created`));
    const projects = await deviceStore.selected!.management.getProjects();
    expect(projects.map((p) => p.name)).toContain(`from ${fileName}`);
  });
});
