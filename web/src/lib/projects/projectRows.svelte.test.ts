// The projects table's rows against the simulated device: each action keeps its place through every
// project state, so a second press never lands on another action, and a name of any length leaves the
// columns where they are.
import '@testing-library/jest-dom/vitest';
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Device, type Project } from '$lib/device';
import { useSimulator } from '$lib/device/simulator.test-helpers';
import { stubMatchMedia } from '$lib/layout/fakeBridge.test-helpers';
import { deviceStore } from '$lib/stores/deviceStore.svelte';
import ProjectRowActions from './ProjectRowActions.svelte';
import ProjectsTable from './ProjectsTable.svelte';
import { SHOWN_NAME_CHARS } from './projectName';

const toasts = vi.hoisted(() => ({ error: vi.fn(), warning: vi.fn(), success: vi.fn(), info: vi.fn() }));
vi.mock('svelte-sonner', () => ({ toast: toasts }));

const sim = useSimulator();
let device: Device;
let project: Project;

beforeEach(async () => {
  stubMatchMedia();
  device = await Device.open(sim.host, { readonly: true });
  deviceStore.selected = device;
  [project] = await device.management.getProjects();
});
afterEach(() => {
  cleanup();
  deviceStore.selected = undefined;
  vi.clearAllMocks();
});

const PLACES = ['Run (normal)', 'Run (development)', 'Stop', 'Open in VS Code', 'Ports', 'View logs', 'Open Menu'];

/** The row's action places in order, each with whether a press there would act. */
function places(row: HTMLElement) {
  return [...row.querySelectorAll('button')].map((button) => {
    const place = button.closest<HTMLElement>('[data-action]');
    const hidden = place?.style.visibility === 'hidden';
    return {
      name: button.getAttribute('aria-label') ?? button.textContent?.trim(),
      acts: !hidden && !button.disabled
    };
  });
}

describe("a row's actions", () => {
  it.each([
    ['idle', { state: 'idle' as const }, ['Run (normal)', 'Run (development)']],
    ['running normally', { state: 'running' as const, mode: 'normal' as const }, ['Stop']],
    [
      'running for development',
      { state: 'running' as const, mode: 'development' as const },
      ['Stop', 'Open in VS Code']
    ],
    ['in error', { state: 'error' as const }, ['Run (normal)', 'Run (development)']],
    ['of unknown state', { state: undefined }, ['Run (normal)', 'Run (development)']]
  ])('keep their places when the project is %s', (_case, change, acting) => {
    const { container } = render(ProjectRowActions, {
      props: { project: { ...project, ...change } as Project, device }
    });
    const shown = places(container);
    expect(shown.map((p) => p.name)).toEqual(PLACES);
    expect(shown.filter((p) => p.acts).map((p) => p.name)).toEqual([...acting, 'Ports', 'View logs', 'Open Menu']);
    // What does not apply is out of reach: no role, no focus.
    for (const name of PLACES.slice(0, 4).filter((n) => !acting.includes(n))) {
      expect(screen.queryByRole('button', { name })).toBeNull();
    }
  });

  it('lets a second press on Stop, once the project stopped, do nothing', async () => {
    await device.management.runProject(project.id, 'development');
    const running = await device.management.getProject(project.id);
    const { container, rerender } = render(ProjectRowActions, { props: { project: running, device } });
    const stopPlace = () => [...container.querySelectorAll('button')][PLACES.indexOf('Stop')];
    await fireEvent.click(stopPlace());
    await waitFor(async () => expect((await device.management.getProject(project.id)).state).toBe('idle'));
    // The device's event has come: the row now shows the stopped project.
    await rerender({ project: await device.management.getProject(project.id), device });
    await sim.control('DELETE', '/requests');
    await fireEvent.click(stopPlace());
    expect(stopPlace()).toBeDisabled();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect((await sim.requests()).filter((r) => r.method === 'POST')).toEqual([]);
    expect((await device.management.getProject(project.id)).state).toBe('idle');
  });
});

describe('a project name from the device', () => {
  it.each([
    ['short', 'bench-sequence'],
    ['200,000 characters long', `long-${'n'.repeat(200_000)}`]
  ])('that is %s is drawn cut to the column, whole in its tooltip, with every column in place', (_case, name) => {
    const record = { ...project, name, is_default: true };
    render(ProjectsTable, { props: { projects: [record], device, loading: false, rowsDisabled: false } });
    const row = screen.getAllByRole('row')[1];
    const cells = within(row).getAllByRole('cell');
    expect(cells).toHaveLength(4);
    const drawn = cells[0].querySelector('[data-slot="project-name"]')!.textContent!;
    expect(drawn.length).toBeLessThanOrEqual(SHOWN_NAME_CHARS);
    expect(name.startsWith(drawn.replace(/…$/, ''))).toBe(true);
    expect(drawn.endsWith('…')).toBe(name.length > SHOWN_NAME_CHARS);
    expect(cells[0]).toHaveAttribute('title', name);
    expect(within(cells[0]).getByText('Default')).toBeInTheDocument();
    expect(cells[1]).toHaveTextContent(project.image);
    expect(cells[2]).toHaveTextContent('Idle');
    expect(places(cells[3]).map((p) => p.name)).toEqual(PLACES);
  });
});
