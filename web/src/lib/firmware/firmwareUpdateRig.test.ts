// The update flow against the simulated device: a real upload, installation, a reboot during which the
// device is gone, and a boot that reads "pending" before it is confirmed.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { Device } from '$lib/device';
import { startSimulator, type Simulator } from '$lib/device/test-simulator';
import { FirmwareUpdateFlow, type FirmwareUpdateState } from './firmwareUpdateFlow.svelte';
import { installFirmwareBridge, type FirmwareBridge } from './firmwareUpdate.test-helpers';

let sim: Simulator;
let bridge: FirmwareBridge;

beforeAll(async () => {
  sim = await startSimulator();
});
afterAll(async () => {
  await sim.stop();
});
beforeEach(async () => {
  await sim.reset();
  for (const level of ['info', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {});
});
afterEach(() => {
  vi.restoreAllMocks();
  delete window.__QM__;
});

/** Stands in for the native upload: posts a small bundle in pieces and reports each on the channel. */
function nativeUpload(version: string) {
  return async (args: Record<string, unknown> | undefined) => {
    const body = Buffer.concat([Buffer.from(`qm4200 bundle version=${version}\n`), Buffer.alloc(150_000, 7)]);
    const channel = bridge.lastChannel();
    for (let sent = 65_536; sent < body.length + 65_536; sent += 65_536) {
      channel.onmessage({ event: 'Progress', data: { sent: Math.min(sent, body.length), total: body.length } });
    }
    const answer = await fetch(String(args!.url), {
      method: 'POST',
      headers: {
        'Content-Type': 'application/octet-stream',
        'X-Bundle-Filename': String(args!.filename),
        'Content-Length': String(body.length)
      },
      body
    });
    if (!answer.ok) throw `Server returned ${answer.status} ${answer.statusText}: ${await answer.text()}`;
    channel.onmessage({ event: 'Finished' });
    return null;
  };
}

/** Waits (bounded) until the flow reaches a state, recording every state it passed through. */
async function until(flow: FirmwareUpdateFlow, target: FirmwareUpdateState, seen: FirmwareUpdateState[], limitMs: number) {
  const end = Date.now() + limitMs;
  while (Date.now() < end) {
    if (seen.at(-1) !== flow.state) seen.push(flow.state);
    if (flow.state === target || flow.error) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`still in ${flow.state} after ${limitMs} ms`);
}

async function installedFlow(version: string) {
  const device = await Device.open(sim.host, { readonly: true });
  bridge = installFirmwareBridge({
    'plugin:dialog|open': `/tmp/qm4200-${version}.raucb`,
    upload_firmware: nativeUpload(version),
    get_discovered_qm4200: [{ ips: ['127.0.0.1'], hostname: device.info.hostname, port: sim.port }]
  });
  const flow = new FirmwareUpdateFlow(device, 'manual');
  await flow.manualTransfer();
  expect([flow.state, flow.error, flow.transferPercent]).toEqual(['confirm', null, 100]);
  expect(flow.bundleInfo).toMatchObject({ bundle: `qm4200-${version}.raucb`, version });
  const seen: FirmwareUpdateState[] = [];
  await flow.install();
  await until(flow, 'reboot', seen, 8000);
  expect(seen[0]).toBe('installing');
  return { flow, device };
}

describe('firmware update against the simulated device', () => {
  it('installs, waits out the reboot, and finishes once the pending boot is confirmed', { timeout: 40_000 }, async () => {
    await sim.control('PATCH', '/knobs', { installDurationMs: 800, rebootDelayMs: 100, rebootDownMs: 3000, bootConfirmAfterMs: 3000 });
    const { flow } = await installedFlow('0.6.1');
    expect(flow.installPercent).toBe(100);
    await sim.control('DELETE', '/requests');

    const seen: FirmwareUpdateState[] = [];
    await flow.reboot();
    await until(flow, 'done', seen, 25_000);
    expect(flow.error).toBeNull();
    expect(seen).toEqual(['verifying', 'confirming', 'done']);
    expect(flow.newVersion).toBe('0.6.1');

    const requests = await sim.requests();
    // Every status read here is a confirmation round: at least one found the boot still pending.
    const statuses = requests.filter((r) => r.path === '/management/update/status');
    expect(statuses.length).toBeGreaterThanOrEqual(2);
    expect(requests.filter((r) => r.method === 'POST' && r.path === '/session/open')).toHaveLength(0);
  });

  it('sets the device clock before the upload and sends the bundle with its file name', { timeout: 20_000 }, async () => {
    const device = await Device.open(sim.host, { readonly: true });
    bridge = installFirmwareBridge({ 'plugin:dialog|open': '/tmp/b.raucb', upload_firmware: nativeUpload('0.7.0') });
    await sim.control('DELETE', '/requests');
    const flow = new FirmwareUpdateFlow(device, 'manual');
    await flow.manualTransfer();
    const requests = await sim.requests();
    const paths = requests.map((r) => `${r.method} ${r.path}`);
    expect(paths).toEqual([
      'POST /management/datetime',
      'POST /management/update/upload',
      'GET /management/update/bundle-info'
    ]);
    expect(Math.abs((requests[0]!.body as { epoch_seconds: number }).epoch_seconds - Date.now() / 1000)).toBeLessThan(5);
    expect(requests[1]!.headers['x-bundle-filename']).toBe('b.raucb');
    expect(flow.bundleInfo?.version).toBe('0.7.0');
  });

  it('takes a device that has not gone down yet as reconnected, with the firmware it still reports', { timeout: 30_000 }, async () => {
    await sim.control('PATCH', '/knobs', { installDurationMs: 800, rebootDelayMs: 6000 });
    const { flow } = await installedFlow('0.6.1');
    const seen: FirmwareUpdateState[] = [];
    await flow.reboot();
    await until(flow, 'done', seen, 10_000);
    expect(seen).toEqual(['verifying', 'confirming', 'done']);
    expect(flow.newVersion).toBe('0.5.0');
  });

  it('shows the installation failure the device reports and lets the user try again', { timeout: 20_000 }, async () => {
    await sim.control('PATCH', '/knobs', { installDurationMs: 600, installError: 'Bundle signature is not valid' });
    const device = await Device.open(sim.host, { readonly: true });
    bridge = installFirmwareBridge({ 'plugin:dialog|open': '/tmp/b.raucb', upload_firmware: nativeUpload('0.6.1') });
    const flow = new FirmwareUpdateFlow(device, 'manual');
    await flow.manualTransfer();
    await flow.install();
    const seen: FirmwareUpdateState[] = [];
    await until(flow, 'reboot', seen, 8000);
    expect([flow.state, flow.error]).toEqual(['confirm', 'Bundle signature is not valid']);
  });
});
