// The projects page in the real program's layout, in front of two simulated devices that both hold a
// project with the id p2 (ids are per device): whatever answers late, the table shows the followed
// device's projects and every row action reaches the device the row was read from.
import '@testing-library/jest-dom/vitest';
import { cleanup, fireEvent, screen, waitFor, within } from '@testing-library/svelte';
import { tick } from 'svelte';
import { createRequire } from 'node:module';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { Device } from '$lib/device';
import { useSimulator, type Simulator } from '$lib/device/simulator.test-helpers';
import { installFakeBridge, stubLayoutObservers, stubMatchMedia } from '$lib/layout/fakeBridge.test-helpers';
import { mountRoute } from '$lib/layout/route.test-helpers';
import { deviceStore } from '$lib/stores/deviceStore.svelte';
import { projectStore } from './projectStore.svelte';

const toasts = vi.hoisted(() => ({ error: vi.fn(), warning: vi.fn(), success: vi.fn(), info: vi.fn() }));
vi.mock('svelte-sonner', async (original) => ({ ...(await original<object>()), toast: toasts }));
vi.mock('$app/state', () => ({ page: { url: new URL('http://app.localhost/projects'), status: 200 } }));

// The page test environment's own WebSocket cannot deliver events under Node; the ws package stands in.
const NodeWebSocket = createRequire(import.meta.url)('ws').WebSocket as typeof WebSocket;
const pageWebSocket = globalThis.WebSocket;
const pageFetch = globalThis.fetch;

// Both devices are announced at documentation addresses (the pages refuse loopback ones) that this test
// carries to the loopback simulators; anything else fails at once.
const ANNOUNCED = ['192.0.2.1', '192.0.2.2'];
/** The answers handed to the pages, as "<method> <port> <path>", once their bodies were read. */
const handedOver: string[] = [];
function toSimulator(url: string): string {
  const target = new URL(url);
  if (ANNOUNCED.includes(target.hostname)) target.hostname = '127.0.0.1';
  else if (target.hostname !== '127.0.0.1') throw new TypeError(`unreachable in this test: ${url}`);
  return target.href;
}
class AnnouncedWebSocket extends (NodeWebSocket as unknown as new (
  url: string,
  protocols?: string | string[]
) => WebSocket) {
  constructor(url: string | URL, protocols?: string | string[]) {
    super(toSimulator(String(url)), protocols);
  }
}

const alpha = useSimulator(['--serial', '7305519000101', '--hostname', 'bench-alpha']);
const bravo = useSimulator(['--serial', '7305519000202', '--hostname', 'bench-bravo']);
const ALPHA = 'QM4264R #000101';
const BRAVO = 'QM4264R #000202';

beforeAll(() => {
  globalThis.WebSocket = AnnouncedWebSocket as unknown as typeof WebSocket;
  globalThis.fetch = async (input: RequestInfo | URL, init?: RequestInit) => {
    const url = new URL(toSimulator(input instanceof Request ? input.url : String(input)));
    const answer = await (input instanceof Request ? pageFetch(new Request(url, input), init) : pageFetch(url, init));
    if (answer.headers.get('content-type')?.startsWith('text/event-stream')) return answer;
    const body = await answer.arrayBuffer();
    handedOver.push(`${init?.method ?? 'GET'} ${url.port} ${url.pathname}`);
    return new Response(body, { status: answer.status, statusText: answer.statusText, headers: answer.headers });
  };
});
afterAll(() => {
  globalThis.WebSocket = pageWebSocket;
  globalThis.fetch = pageFetch;
});
beforeEach(async () => {
  stubMatchMedia();
  stubLayoutObservers();
  projectStore.projects = [];
  projectStore.error = undefined;
  handedOver.length = 0;
  for (const [sim, name] of [
    [alpha, 'alpha-only'],
    [bravo, 'bravo-x']
  ] as const) {
    const device = await Device.open(sim.host, { readonly: true });
    expect((await device.management.createProject({ name, template: 'nodejs' })).id).toBe('p2');
    await sim.control('DELETE', '/requests');
  }
  installFakeBridge({
    is_expert_mode: false,
    update_check_policy: 'none',
    get_discovered_qm4200: () => [
      { ips: [ANNOUNCED[0]], hostname: 'bench-alpha', port: alpha.port },
      { ips: [ANNOUNCED[1]], hostname: 'bench-bravo', port: bravo.port }
    ],
    fetch_server_firmware_manifest: new Error('offline'),
    is_program_installed: false
  });
  for (const level of ['debug', 'info', 'warn'] as const) vi.spyOn(console, level).mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  for (const device of deviceStore.devices) device.events.close();
  deviceStore.selected = undefined;
  deviceStore.devices = [];
  deviceStore.bootingDevices = [];
  delete window.__QM__;
  vi.clearAllMocks();
  vi.restoreAllMocks();
});

async function pick(name: string) {
  await fireEvent.click(screen.getByRole('combobox', { name: 'Select a device' }));
  await fireEvent.click(await screen.findByText(name, { selector: '[data-slot=command-item] span' }));
  await waitFor(() => expect(screen.getByRole('combobox', { name: 'Select a device' })).toHaveTextContent(name));
}

/** The pages got `count` answers of the device's project list, and have done what they do with them. */
async function listAnswersHandled(sim: Simulator, count: number) {
  await waitFor(() => expect(listAnswers(sim)).toBe(count));
  await new Promise((resolve) => setTimeout(resolve, 0));
  await tick();
}

const listAnswers = (sim: Simulator) =>
  handedOver.filter((k) => k === `GET ${sim.port} /v0/management/projects`).length;

const names = () => screen.queryAllByRole('row').map((row) => row.textContent ?? '');

function rowOf(name: string): HTMLElement {
  return screen.getByText(name).closest('tr')!;
}

async function deleteRow(name: string) {
  const menu = within(rowOf(name)).getByRole('button', { name: 'Open Menu' });
  await waitFor(() => expect(menu).toBeEnabled());
  await fireEvent.keyDown(menu, { key: 'Enter' });
  await fireEvent.click(await screen.findByRole('menuitem', { name: 'Delete' }));
  const dialog = await screen.findByRole('dialog', { name: 'Delete project' });
  await fireEvent.click(within(dialog).getByRole('button', { name: 'Delete' }));
  await waitFor(() => expect(toasts.success).toHaveBeenCalled());
}

const projectsOn = async (sim: Simulator) =>
  (await (await Device.open(sim.host, { readonly: true })).management.getProjects()).map((p) => `${p.id} ${p.name}`);

describe('two devices that both hold a project p2', () => {
  /** Shows bravo's list with its rows ready, then holds the list reads of each of `held` (the next one,
   * or every one until the test lets them go). */
  async function onBravoHolding(held: Simulator[], { every = false } = {}) {
    mountRoute('/projects', { layout: true });
    await waitFor(() => expect(deviceStore.devices).toHaveLength(2));
    await pick(BRAVO);
    await waitFor(() => expect(within(rowOf('bravo-x')).getByRole('button', { name: 'Open Menu' })).toBeEnabled());
    for (const sim of held) {
      await sim.control('POST', '/rules', {
        method: 'GET',
        path: '/management/projects',
        action: 'hold',
        times: every ? undefined : 1
      });
    }
    return { alphaReads: listAnswers(alpha), bravoReads: listAnswers(bravo) };
  }

  const heldOn = async (sim: Simulator) =>
    waitFor(async () => expect((await sim.control<unknown[]>('GET', '/rules/held')).length).toBeGreaterThan(0));

  it("shows the followed device's list when the one left behind answers late, and Delete reaches only the row's device", async () => {
    const { alphaReads, bravoReads } = await onBravoHolding([alpha]);
    // The user picks alpha, then bravo again while alpha's read is on its way.
    await pick(ALPHA);
    await heldOn(alpha);
    await pick(BRAVO);
    await listAnswersHandled(bravo, bravoReads + 1);

    // Alpha's answer arrives now, late, for a device no longer followed.
    expect(await alpha.control('POST', '/rules/release', {})).toEqual({ released: 1 });
    await listAnswersHandled(alpha, alphaReads + 1);
    expect(names().some((row) => row.includes('alpha-only'))).toBe(false);
    expect(screen.getByText('bravo-x')).toBeInTheDocument();
    expect(screen.queryByText(/timed out/)).toBeNull();

    await deleteRow('bravo-x');
    expect(toasts.success).toHaveBeenCalledWith('Project "bravo-x" deleted.');
    expect(await projectsOn(bravo)).toEqual(['p1 hello-node']);
    expect(await projectsOn(alpha)).toEqual(['p1 hello-node', 'p2 alpha-only']);
    expect((await alpha.requests()).filter((r) => !['GET', 'WS'].includes(r.method))).toEqual([]);
  });

  it("keeps the rows disabled while the followed device's list is still being read", async () => {
    // Both devices' reads are held: alpha's, left behind, ends first while bravo's are still on their way
    // (bravo's event stream, closed while alpha was followed, reconnects and reads the list once more).
    const { alphaReads } = await onBravoHolding([alpha, bravo], { every: true });
    await pick(ALPHA);
    await heldOn(alpha);
    await pick(BRAVO);
    await heldOn(bravo);
    await alpha.control('DELETE', '/rules');
    expect(await alpha.control('POST', '/rules/release', {})).toEqual({ released: 1 });
    await listAnswersHandled(alpha, alphaReads + 1);
    expect(screen.queryByText('alpha-only')).toBeNull();
    const rows = screen.getAllByRole('row').slice(1);
    expect(rows.length).toBeGreaterThan(0);
    for (const row of rows) {
      for (const button of within(row).queryAllByRole('button')) expect(button).toBeDisabled();
    }

    await bravo.control('DELETE', '/rules');
    await bravo.control('POST', '/rules/release', {});
    await waitFor(() => expect(within(rowOf('bravo-x')).getByRole('button', { name: 'Open Menu' })).toBeEnabled());
    expect(screen.queryByText('alpha-only')).toBeNull();
  });
});
