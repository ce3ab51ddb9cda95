// The settings page after a firmware update against the simulated device: once the dialog is closed,
// the page shows what the device reports now, also when the reboot was too short for the device list
// to notice it.
import '@testing-library/jest-dom/vitest';
import { cleanup, fireEvent, screen, waitFor } from '@testing-library/svelte';
import { createRequire } from 'node:module';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { Device } from '$lib/device';
import { useSimulator } from '$lib/device/simulator.test-helpers';
import { stubMatchMedia } from '$lib/layout/fakeBridge.test-helpers';
import { mountRoute } from '$lib/layout/route.test-helpers';
import { deviceStore } from '$lib/stores/deviceStore.svelte';
import { installFirmwareBridge } from './firmwareUpdate.test-helpers';
import { firmwareManifestStore } from './manifestStore.svelte';

// The root layout follows the selected device's events: the ws package stands in for the web view's
// WebSocket, which the page test environment cannot drive under Node.
const NodeWebSocket = createRequire(import.meta.url)('ws').WebSocket as typeof WebSocket;
const pageWebSocket = globalThis.WebSocket;
const pageFetch = globalThis.fetch;

// Discovery announces the device at a documentation address (the pages refuse loopback ones), and this
// test carries that address to the loopback simulator. Anything else, such as a name "<host>.local" that
// would go to the machine's resolver, fails at once.
const ANNOUNCED_IP = '192.0.2.1';
function toSimulator(url: string): string {
  const target = new URL(url);
  if (target.hostname === ANNOUNCED_IP) target.hostname = '127.0.0.1';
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

const sim = useSimulator();

beforeAll(() => {
  globalThis.WebSocket = AnnouncedWebSocket as unknown as typeof WebSocket;
  globalThis.fetch = async (input: RequestInfo | URL, init?: RequestInit) =>
    input instanceof Request
      ? pageFetch(new Request(toSimulator(input.url), input), init)
      : pageFetch(toSimulator(String(input)), init);
});
afterAll(() => {
  globalThis.WebSocket = pageWebSocket;
  globalThis.fetch = pageFetch;
});
beforeEach(() => {
  stubMatchMedia();
  for (const level of ['info', 'warn', 'error', 'debug'] as const)
    vi.spyOn(console, level).mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  deviceStore.selected = undefined;
  deviceStore.devices = [];
  firmwareManifestStore.manifest = null;
  vi.restoreAllMocks();
  delete window.__QM__;
});

/** Posts a small bundle of `version` to the device, as the native upload command does. */
function nativeUpload(version: string) {
  return async (args: Record<string, unknown> | undefined) => {
    const body = Buffer.concat([Buffer.from(`qm4200 bundle version=${version}\n`), Buffer.alloc(1000, 7)]);
    const answer = await fetch(String(args!.url), {
      method: 'POST',
      headers: { 'Content-Type': 'application/octet-stream', 'X-Bundle-Filename': String(args!.filename) },
      body
    });
    if (!answer.ok) throw `Server returned ${answer.status}: ${await answer.text()}`;
    return null;
  };
}

const button = (name: string) => screen.getByRole('button', { name });
const dialogSays = (text: string | RegExp) => waitFor(() => expect(screen.getByRole('dialog')).toHaveTextContent(text));

describe('settings after a firmware update', () => {
  it('shows the new version and no update offer once the dialog of a short reboot is closed', async () => {
    await sim.control('PATCH', '/knobs', {
      installPace: 'status-reads',
      rebootPace: 'control',
      bootConfirmAfterReads: 1
    });
    const device = await Device.open(sim.host, { readonly: true });
    deviceStore.devices = [device];
    deviceStore.selected = device;
    firmwareManifestStore.manifest = {
      version: '0.6.1',
      notes: '',
      pub_date: '',
      url: 'https://h/dist/qm4200-0.6.1.raucb'
    };
    installFirmwareBridge({
      'plugin:dialog|open': '/tmp/qm4200-0.6.1.raucb',
      upload_firmware: nativeUpload('0.6.1'),
      get_discovered_qm4200: [{ ips: [ANNOUNCED_IP], hostname: device.info.hostname, port: sim.port }]
    });
    mountRoute('/settings', { layout: true });
    await waitFor(() => expect(screen.getByTestId('identity-line')).toHaveTextContent('Version 0.5.0'));
    expect(screen.getByRole('img', { name: 'Firmware update available' })).toBeInTheDocument();

    await fireEvent.click(button('Manual update'));
    await fireEvent.click(await screen.findByRole('button', { name: /Upload file/ }));
    await dialogSays(/Update from 0\.5\.0 to 0\.6\.1/);
    await fireEvent.click(button('Install'));
    await dialogSays('Installation complete. Reboot to apply the update.');
    await fireEvent.click(button('Reboot now'));
    // The reboot request goes out once the dialog's watch on the device is open; the device goes away
    // only after it has taken that request.
    await waitFor(async () =>
      expect((await sim.requests()).some((r) => r.method === 'POST' && r.path === '/management/reboot')).toBe(true)
    );
    // A short reboot: away and back before the device list could notice.
    await sim.control('POST', '/down');
    await sim.control('POST', '/up');
    await dialogSays('Successfully updated to v0.6.1');
    expect(screen.getByTestId('identity-line')).toHaveTextContent('Version 0.5.0');

    await fireEvent.click(button('Close'));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    await waitFor(() => expect(screen.getByTestId('identity-line')).toHaveTextContent('Version 0.6.1'));
    expect(screen.queryByRole('img', { name: 'Firmware update available' })).toBeNull();
    expect(screen.queryByRole('button', { name: 'Update firmware' })).toBeNull();
    expect(deviceStore.devices).toEqual([deviceStore.selected]);
  });

  it('reads the device again when the dialog ends before it found the device after the reboot', async () => {
    const device = await Device.open(sim.host, { readonly: true });
    deviceStore.devices = [device];
    deviceStore.selected = device;
    installFirmwareBridge({ 'plugin:dialog|open': null });
    mountRoute('/settings');
    await waitFor(() => expect(screen.getByTestId('identity-line')).toHaveTextContent('Version 0.5.0'));
    await fireEvent.click(button('Manual update'));
    await screen.findByRole('dialog');
    // Updated by other means meanwhile (another computer, say).
    await sim.control('PATCH', '/identity', { firmwareVersion: '0.6.2' });
    await fireEvent.click(button('Close'));
    await waitFor(() => expect(screen.getByTestId('identity-line')).toHaveTextContent('Version 0.6.2'));
  });
});
