// The root layout and the projects page in front of the simulated device: a device-list event, or a
// fresh object for the device already selected, must restart none of the work that follows the selection.
import '@testing-library/jest-dom/vitest';
import { cleanup, fireEvent, screen, waitFor } from '@testing-library/svelte';
import { tick } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createRequire } from 'node:module';
import type { WebSocket as WsSocket } from 'ws';
import { useSimulator } from '$lib/device/simulator.test-helpers';
import { deviceStore } from '$lib/stores/deviceStore.svelte';
import { installFakeBridge, stubMatchMedia, type FakeBridge, stubLayoutObservers } from './fakeBridge.test-helpers';
import { installLogLayout } from '$lib/projects/logLayout.test-helpers';
import { mountRoute } from './route.test-helpers';

// The page test environment's own WebSocket cannot deliver events under Node; the ws package stands in
// for the web view's. Loaded through Node, as the page build would give its browser stub.
const NodeWebSocket = createRequire(import.meta.url)('ws').WebSocket as typeof WsSocket;

vi.mock('$app/state', () => ({ page: { url: new URL('http://app.localhost/projects'), status: 200 } }));

const HOSTNAME = 'bench-churn';

/** What the pages asked of the network, recorded when they ask. */
interface Traffic {
  fetches: { method: string; path: string }[];
  pending: number;
  sockets: WsSocket[];
  closed: number;
}
const traffic: Traffic = { fetches: [], pending: 0, sockets: [], closed: 0 };

const pageFetch = globalThis.fetch;
const pageWebSocket = globalThis.WebSocket;

// The device is announced at a documentation address (the pages refuse loopback ones), and this test's
// network carries that address to the loopback simulator. Only loopback is reachable besides: anything
// else, such as a name "<host>.local" that would go to the machine's resolver, fails at once.
const ANNOUNCED_IP = '192.0.2.1';
function toSimulator(url: string): string | undefined {
  const target = new URL(url);
  if (target.hostname === '127.0.0.1') return url;
  if (target.hostname !== ANNOUNCED_IP) return undefined;
  target.hostname = '127.0.0.1';
  return target.href;
}

class RecordedWebSocket extends NodeWebSocket {
  constructor(url: string) {
    const target = toSimulator(url);
    if (!target) throw new SyntaxError(`unreachable in this test: ${url}`);
    super(target);
    traffic.sockets.push(this);
  }
  override close(...args: Parameters<WsSocket['close']>) {
    traffic.closed += 1;
    super.close(...args);
  }
}

const sim = useSimulator(['--hostname', HOSTNAME]);
let bridge: FakeBridge;
let removeLogLayout: () => void;

beforeEach(() => {
  stubMatchMedia();
  stubLayoutObservers();
  // The log view draws only the rows in view, so its box needs a layout to show any.
  removeLogLayout = installLogLayout();
  traffic.fetches = [];
  traffic.pending = 0;
  traffic.sockets = [];
  traffic.closed = 0;
  globalThis.WebSocket = RecordedWebSocket as unknown as typeof WebSocket;
  globalThis.fetch = (input: RequestInfo | URL, init?: RequestInit) => {
    const url = String(input instanceof Request ? input.url : input);
    const target = toSimulator(url);
    if (!target) return Promise.reject(new TypeError('fetch failed'));
    traffic.fetches.push({ method: init?.method ?? 'GET', path: new URL(url).pathname });
    traffic.pending += 1;
    return pageFetch(input instanceof Request ? new Request(target, input) : target, init).finally(
      () => (traffic.pending -= 1)
    );
  };
  bridge = installFakeBridge({
    is_expert_mode: false,
    update_check_policy: 'none',
    get_discovered_qm4200: () => [{ ips: [ANNOUNCED_IP], hostname: HOSTNAME, port: sim.port }],
    fetch_server_firmware_manifest: new Error('offline'),
    is_program_installed: false
  });
  for (const level of ['debug', 'info', 'warn'] as const) vi.spyOn(console, level).mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  removeLogLayout();
  deviceStore.selected?.events.close();
  deviceStore.selected = undefined;
  deviceStore.devices = [];
  deviceStore.bootingDevices = [];
  globalThis.fetch = pageFetch;
  globalThis.WebSocket = pageWebSocket;
  delete window.__QM__;
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const count = (method: string, path: string) =>
  traffic.fetches.filter((f) => f.method === method && f.path === path).length;
const logStreams = () => traffic.fetches.filter((f) => f.path.endsWith('/logs/stream')).length;

/** Waits until every request the pages started has been answered, so nothing is still on its way. */
async function settled() {
  await tick();
  await waitFor(() => expect(traffic.pending).toBe(0));
  await tick();
}

function followedWork() {
  return {
    sessionReads: count('GET', '/v0/session/state'),
    projectReads: count('GET', '/v0/management/projects'),
    logStreams: logStreams(),
    sockets: traffic.sockets.length,
    closed: traffic.closed
  };
}

describe('work that follows the selected device', () => {
  it('is not restarted by a device-list event or a fresh object for the same device', async () => {
    mountRoute('/projects', { layout: true });
    await waitFor(() => expect(screen.getByRole('combobox', { name: 'Select a device' })).toHaveTextContent('#'));
    await waitFor(() => expect(traffic.sockets[0]?.readyState).toBe(NodeWebSocket.OPEN));

    await fireEvent.click(await screen.findByRole('button', { name: 'View logs' }));
    const box = () => document.querySelector('[data-slot="log-box"]')!;
    await waitFor(() => expect(box()).toHaveTextContent(/created from/));
    await fireEvent.click(screen.getByRole('button', { name: 'Clear' }));
    // The view is drawn at the next frame.
    await waitFor(() => expect(box()).toHaveTextContent('No logs yet.'));
    await settled();
    const before = followedWork();
    expect(before).toMatchObject({ sockets: 1, closed: 0, projectReads: 1, logStreams: 1 });

    // An announcement that changes nothing about the device: the list gets new objects.
    const listed = deviceStore.devices[0];
    bridge.emit('qm4200-devices-updated');
    await waitFor(() => expect(deviceStore.devices[0]).not.toBe(listed));
    await settled();
    expect(followedWork()).toEqual(before);

    // Choosing the device again hands over its fresh object from the list.
    deviceStore.selected = deviceStore.devices[0];
    await settled();
    expect(followedWork()).toEqual(before);
    expect(box()).toHaveTextContent('No logs yet.');

    // The first event socket is still the one in use.
    await sim.control('POST', '/session/hold', { kind: 'remote', label: 'bench operator' });
    await waitFor(() => expect(screen.getByTestId('session-banner')).toHaveTextContent('bench operator'));
  });
});
