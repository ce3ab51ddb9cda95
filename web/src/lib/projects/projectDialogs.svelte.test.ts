import '@testing-library/jest-dom/vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Device, type Project } from '$lib/device';
import { useSimulator } from '$lib/device/simulator.test-helpers';
import { installFakeBridge, stubMatchMedia } from '$lib/layout/fakeBridge.test-helpers';
import { deviceStore } from '$lib/stores/deviceStore.svelte';
import DeleteProjectDialog from './DeleteProjectDialog.svelte';
import LogsDialog from './LogsDialog.svelte';
import { droppedNotice } from './keptLogLines';
import { BOX_PX, ROW_PX, installLogLayout } from './logLayout.test-helpers';
import ProjectRowActions from './ProjectRowActions.svelte';
import PortMappingsDialog from './PortMappingsDialog.svelte';
import PublicKeysDialog from './PublicKeysDialog.svelte';
import SetPasswordDialog from './SetPasswordDialog.svelte';
import StartupCommandDialog from './StartupCommandDialog.svelte';

const toasts = vi.hoisted(() => ({ error: vi.fn(), warning: vi.fn(), success: vi.fn(), info: vi.fn() }));
vi.mock('svelte-sonner', () => ({ toast: toasts }));

const sim = useSimulator();
let device: Device;
let project: Project;

beforeEach(async () => {
  stubMatchMedia();
  device = await Device.open(sim.host, { label: 'tests' });
  deviceStore.selected = device;
  [project] = await device.management.getProjects();
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  deviceStore.selected = undefined;
  vi.clearAllMocks();
  vi.restoreAllMocks();
});

const key = (n: string) => `ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAI${n.repeat(43)} user@host`;

describe('PortMappingsDialog', () => {
  async function addMapping(host: string, container: string) {
    await fireEvent.click(screen.getByRole('button', { name: 'Add port mapping' }));
    await fireEvent.input(screen.getByPlaceholderText('8080'), { target: { value: host } });
    await fireEvent.input(screen.getByPlaceholderText('80'), { target: { value: container } });
    await fireEvent.click(screen.getByRole('button', { name: 'Add mapping' }));
  }

  it('adds trimmed mappings, refuses a taken host port, and saves the whole list', async () => {
    // The list is read from the device first, which a busy machine can take more than a second for.
    await sim.control('POST', '/rules', {
      method: 'GET',
      path: `/management/projects/${project.id}/ports`,
      delayMs: 1500,
      times: 1
    });
    render(PortMappingsDialog, { props: { device, project, open: true } });
    await waitFor(() => expect(screen.getByRole('button', { name: 'Add port mapping' })).toBeEnabled());
    await addMapping(' 8080 ', '22');
    expect(screen.getByText('8080')).toBeInTheDocument();
    await addMapping('8080', '80');
    expect(screen.getByText('Host port 8080 is already mapped.')).toBeInTheDocument();
    await fireEvent.click(screen.getAllByRole('button', { name: 'Cancel' })[0]);

    await fireEvent.click(screen.getByRole('button', { name: 'Save changes' }));
    await waitFor(() => expect(toasts.success).toHaveBeenCalledWith('Port mappings saved.'));
    expect(await device.management.getProjectPorts(project.id)).toEqual([{ host: 8080, container: 22, proto: 'tcp' }]);
  });

  it('drops removed mappings on Cancel', async () => {
    await device.management.setProjectPorts(project.id, [{ host: 2222, container: 22, proto: 'tcp' }]);
    render(PortMappingsDialog, { props: { device, project, open: true } });
    await fireEvent.click(await screen.findByRole('button', { name: 'Remove mapping' }));
    expect(screen.getByText(/No ports published yet/)).toBeInTheDocument();
    await fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(await device.management.getProjectPorts(project.id)).toEqual([{ host: 2222, container: 22, proto: 'tcp' }]);
  });
});

describe('PublicKeysDialog', () => {
  it('adds only the local keys not yet listed, and says so when none are new', async () => {
    await device.management.setProjectAuthorizedKeys(project.id, [key('A')]);
    installFakeBridge({ read_local_ssh_pubkeys: [key('A'), ` ${key('B')} `] });
    render(PublicKeysDialog, { props: { device, project, open: true } });
    const area = screen.getByLabelText('Public keys') as HTMLTextAreaElement;
    await waitFor(() => expect(area.value).toBe(key('A')));
    await fireEvent.click(screen.getByRole('button', { name: 'Add local keys' }));
    await waitFor(() => expect(area.value).toBe(`${key('A')}\n${key('B')}`));
    await fireEvent.click(screen.getByRole('button', { name: 'Add local keys' }));
    await waitFor(() => expect(toasts.info).toHaveBeenCalledWith('No new local keys found.'));

    await fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(toasts.success).toHaveBeenCalledWith('Public keys saved.'));
    expect(await device.management.getProjectAuthorizedKeys(project.id)).toEqual([key('A'), key('B')]);
  });
  it('keeps Save disabled after a failed load, until a load succeeds', async () => {
    await device.management.setProjectAuthorizedKeys(project.id, [key('A')]);
    installFakeBridge({});
    const keysPath = `/management/projects/${encodeURIComponent(project.id)}/authorized_keys`;
    const { rerender } = render(PublicKeysDialog, { props: { device, project, open: true } });
    const area = screen.getByLabelText('Public keys') as HTMLTextAreaElement;
    const save = () => screen.getByRole('button', { name: 'Save' });
    await waitFor(() => expect(save()).toBeEnabled());
    await fireEvent.input(area, { target: { value: key('B') } });

    await rerender({ project, open: false });
    await sim.control('POST', '/rules', {
      method: 'GET',
      path: keysPath,
      times: 1,
      respond: {
        status: 500,
        json: { code: 'INTERNAL_ERROR', message: 'Key store unreadable', suggestion: '', path: `/v0${keysPath}` }
      }
    });
    await rerender({ project, open: true });
    await waitFor(() => expect(toasts.error).toHaveBeenCalledWith(expect.stringContaining('Key store unreadable')));
    expect(save()).toBeDisabled();

    await rerender({ project, open: false });
    await rerender({ project, open: true });
    await waitFor(() => expect(save()).toBeEnabled());
    // The dialog's content is drawn anew at each opening.
    expect((screen.getByLabelText('Public keys') as HTMLTextAreaElement).value).toBe(key('A'));
  });
});

describe('SetPasswordDialog', () => {
  it('blocks an empty password and a mismatch before sending', async () => {
    render(SetPasswordDialog, { props: { device, project, open: true } });
    await fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    expect(toasts.error).toHaveBeenLastCalledWith('Password must not be empty.');
    await fireEvent.input(screen.getByLabelText('Password'), { target: { value: 'secret' } });
    await fireEvent.input(screen.getByLabelText('Confirm'), { target: { value: 'secreT' } });
    await fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    expect(toasts.error).toHaveBeenLastCalledWith('Passwords do not match.');
    await fireEvent.input(screen.getByLabelText('Confirm'), { target: { value: 'secret' } });
    await fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(toasts.success).toHaveBeenCalledWith('Password set.'));
  });
});

describe('DeleteProjectDialog', () => {
  it('deletes a running project even when stopping it fails', async () => {
    await device.management.runProject(project.id, 'normal');
    const running = { ...project, state: 'running' as const };
    vi.spyOn(device.management, 'stopProject').mockRejectedValue(new Error('stuck'));
    render(DeleteProjectDialog, { props: { device, project: running, open: true } });
    expect(screen.getByText(/The project is running and will be stopped first\./)).toBeInTheDocument();
    await fireEvent.click(screen.getByRole('button', { name: 'Delete' }));
    await waitFor(() => expect(toasts.success).toHaveBeenCalledWith(`Project "${project.name}" deleted.`));
    expect(await device.management.getProjects()).toEqual([]);
  });
});

describe('LogsDialog', () => {
  let removeLayout: () => void;
  beforeEach(() => {
    removeLayout = installLogLayout();
  });
  afterEach(() => removeLayout());

  const box = () => document.querySelector<HTMLElement>('[data-slot="log-box"]')!;
  const rows = () => [...box().querySelectorAll('[data-slot="log-row"]')].map((row) => row.textContent);
  async function copied(writeText: ReturnType<typeof vi.fn>) {
    await fireEvent.click(screen.getByRole('button', { name: 'Copy' }));
    await waitFor(() => expect(toasts.success).toHaveBeenCalledWith('Logs copied to clipboard'));
    return (writeText.mock.calls.at(-1) as unknown as [string])[0].split('\n');
  }
  function stubClipboard() {
    const writeText = vi.fn(async (_text: string) => {});
    vi.stubGlobal('navigator', { ...navigator, clipboard: { writeText } });
    return writeText;
  }
  async function quietRunningProject() {
    // No ticker lines: the test sends every line itself.
    await sim.control('PATCH', '/knobs', { logIntervalMs: 3_600_000 });
    await device.management.runProject(project.id, 'normal');
  }
  const numbered = (from: number, to: number) => Array.from({ length: to - from }, (_, n) => `line ${from + n}`);

  it('shows the live lines, and after Clear copies only the lines received since', async () => {
    // The device's lines are steps of the test: a ticker would race the Clear on a busy machine.
    await quietRunningProject();
    const writeText = stubClipboard();
    render(LogsDialog, { props: { device, project, open: true } });
    await sim.control('POST', `/projects/${project.id}/logs`, { count: 3, prefix: 'before ' });
    await waitFor(() => expect(rows()).toContain('before 2'));
    await fireEvent.click(screen.getByRole('button', { name: 'Clear' }));
    await waitFor(() => expect(rows()).toEqual([]));
    await sim.control('POST', `/projects/${project.id}/logs`, { count: 2, prefix: 'after ' });
    await waitFor(() => expect(rows()).toEqual(['after 0', 'after 1']));
    expect(await copied(writeText)).toEqual(['after 0', 'after 1']);
    vi.unstubAllGlobals();
  });

  it('keeps every line past 5,000, draws only the rows in view and follows the end', async () => {
    await quietRunningProject();
    const writeText = stubClipboard();
    render(LogsDialog, { props: { device, project, open: true } });
    await waitFor(() => expect(rows()).toContain('starting in normal mode'));
    await sim.control('POST', `/projects/${project.id}/logs`, { count: 6_000 });
    await waitFor(() => expect(rows().at(-1)).toBe('line 5999'));
    // The rows in view and a few around them, in order, ending with the newest line.
    const shown = rows();
    expect(shown.length).toBeLessThan(BOX_PX / ROW_PX + 30);
    expect(shown).toEqual(numbered(6_000 - shown.length, 6_000));
    expect((await copied(writeText)).slice(-6_000)).toEqual(numbered(0, 6_000));
    vi.unstubAllGlobals();
  });

  it('past 100,000 lines drops the oldest, says so above the rest, and still follows the end', async () => {
    await quietRunningProject();
    const writeText = stubClipboard();
    render(LogsDialog, { props: { device, project, open: true } });
    await waitFor(() => expect(rows()).toContain('starting in normal mode'));
    const before = rows().length;
    await sim.control('POST', `/projects/${project.id}/logs`, { count: 100_050 });
    await waitFor(() => expect(rows().at(-1)).toBe('line 100049'));
    expect(await copied(writeText)).toEqual(numbered(50, 100_050));

    box().scrollTop = 0;
    await waitFor(() =>
      expect(box().querySelector('[data-slot="log-dropped"]')?.textContent).toBe(droppedNotice(before + 50))
    );
    expect(rows()[0]).toBe('line 50');

    await sim.control('POST', `/projects/${project.id}/logs`, { count: 1, prefix: 'newest ' });
    await waitFor(() => expect(rows().at(-1)).toBe('newest 0'));
    vi.unstubAllGlobals();
  });

  it('draws a burst in the next frame, not line by line as it arrives', async () => {
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal('requestAnimationFrame', (callback: FrameRequestCallback) => frames.push(callback));
    vi.stubGlobal('cancelAnimationFrame', () => {});
    const runFrames = () => {
      for (const callback of frames.splice(0)) callback(performance.now());
    };
    await quietRunningProject();
    const writeText = stubClipboard();
    render(LogsDialog, { props: { device, project, open: true } });
    await waitFor(() => {
      runFrames();
      expect(rows()).toContain('starting in normal mode');
    });
    await sim.control('POST', `/projects/${project.id}/logs`, { count: 3_000 });
    // Every line is kept as it arrives, and none of them is drawn before a frame.
    await waitFor(async () => expect((await copied(writeText)).at(-1)).toBe('line 2999'));
    expect(rows().some((row) => row?.startsWith('line '))).toBe(false);
    await waitFor(() => {
      runFrames();
      expect(rows().at(-1)).toBe('line 2999');
    });
    vi.unstubAllGlobals();
  });
});

describe('StartupCommandDialog', () => {
  it('loads the command and saves it as typed', async () => {
    await device.management.updateProject(project.id, { command: 'node main.js' });
    render(StartupCommandDialog, { props: { device, project, open: true } });
    const field = screen.getByPlaceholderText('uv run main.py --flag') as HTMLInputElement;
    await waitFor(() => expect(field.value).toBe('node main.js'));
    await fireEvent.input(field, { target: { value: ' uv run main.py ' } });
    await fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(toasts.success).toHaveBeenCalledWith('Startup command saved.'));
    expect((await device.management.getProject(project.id)).command).toBe(' uv run main.py ');
  });
});

describe('ProjectRowActions', () => {
  it.each([
    ['an idle project', { state: 'idle' as const }, ['Run (normal)', 'Run (development)'], ['Stop', 'Open in VS Code']],
    [
      'a project running for development',
      { state: 'running' as const, mode: 'development' as const },
      ['Stop', 'Open in VS Code'],
      ['Run (normal)']
    ],
    [
      'a project running normally',
      { state: 'running' as const, mode: 'normal' as const },
      ['Stop'],
      ['Open in VS Code']
    ]
  ])('offers the right buttons for %s', (_case, change, shown, hidden) => {
    render(ProjectRowActions, { props: { device, project: { ...project, ...change } } });
    for (const name of [...shown, 'Ports', 'View logs', 'Open Menu']) {
      expect(screen.getByRole('button', { name })).toBeInTheDocument();
    }
    for (const name of hidden) expect(screen.queryByRole('button', { name })).toBeNull();
  });
});

it('disables the row buttons while a refresh runs', () => {
  render(ProjectRowActions, { props: { device, project, disabled: true } });
  for (const name of ['Run (normal)', 'Run (development)', 'Ports', 'View logs', 'Open Menu']) {
    expect(screen.getByRole('button', { name })).toBeDisabled();
  }
});

describe('the row opens its dialogs, menu and tooltips on demand', () => {
  it.each([
    { via: 'Ports', button: 'Ports', item: undefined, title: 'Port mappings' },
    { via: 'View logs', button: 'View logs', item: undefined, title: 'Logs' },
    { via: 'the menu', button: 'Open Menu', item: 'Set password', title: 'Set password' },
    { via: 'the menu', button: 'Open Menu', item: 'Manage public keys', title: 'Manage public keys' },
    { via: 'the menu', button: 'Open Menu', item: 'Startup command', title: 'Startup command' },
    { via: 'the menu', button: 'Open Menu', item: 'Delete', title: 'Delete project' }
  ])('$via opens $title, closes it, and opens it again', async ({ button, item, title }) => {
    render(ProjectRowActions, { props: { device, project } });
    const trigger = screen.getByRole('button', { name: button });
    for (let round = 0; round < 2; round++) {
      if (item === undefined) await fireEvent.click(trigger);
      else {
        await fireEvent.keyDown(trigger, { key: 'Enter' });
        await fireEvent.click(await screen.findByRole('menuitem', { name: item }));
      }
      const dialog = await screen.findByRole('dialog', { name: title });
      await fireEvent.keyDown(dialog, { key: 'Escape' });
      await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    }
  });

  it('shows a button tooltip while the pointer is over it', async () => {
    render(ProjectRowActions, { props: { device, project } });
    const ports = screen.getByRole('button', { name: 'Ports' });
    await fireEvent.pointerMove(ports, { pointerType: 'mouse' });
    await waitFor(() => expect(document.querySelector('[data-slot="tooltip-content"]')).toHaveTextContent('Ports'));
  });

  it('keeps the focus on a button whose tooltip is made as the focus reaches it', async () => {
    render(ProjectRowActions, { props: { device, project } });
    screen.getByRole('button', { name: 'View logs' }).focus();
    await waitFor(() => expect(document.querySelector('[data-tooltip-trigger]')).not.toBeNull());
    expect(screen.getByRole('button', { name: 'View logs' })).toHaveFocus();
  });
});
