// The update flow against the simulated device: a real upload, installation, a reboot during which the
// device is gone, and a boot that reads "pending" before it is confirmed. Where a test asserts on the
// device's pace, the test drives it: the installation moves on per status read, the reboot goes down and
// up when the test says, and the new boot is confirmed after two status reads.
import { createRequire } from 'node:module';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { Device, type OpenOptions } from '$lib/device';
import { DEFAULT_TIMEOUT_MS, setDefaultTimeout } from '$lib/device/request';
import { useSimulator } from '$lib/device/simulator.test-helpers';
import { PATIENT_LIMIT_MS, PATIENT_TIMEOUT_MS } from '$lib/device/timeouts.test-helpers';
import {
  FirmwareUpdateFlow,
  INSTALL_TIMEOUT_TEXT,
  NOT_UPDATED_TEXT,
  type FirmwareUpdateDeps,
  type FirmwareUpdateMode,
  type FirmwareUpdateState
} from './firmwareUpdateFlow.svelte';
import { installFirmwareBridge, type FirmwareBridge } from './firmwareUpdate.test-helpers';

const sim = useSimulator();
let bridge: FirmwareBridge;

// The flow watches the device's event stream across the reboot: the ws package stands in for the web
// view's WebSocket, which the page test environment cannot drive under Node.
const NodeWebSocket = createRequire(import.meta.url)('ws').WebSocket as typeof WebSocket;
const pageWebSocket = globalThis.WebSocket;
beforeAll(() => {
  globalThis.WebSocket = NodeWebSocket;
});
afterAll(() => {
  globalThis.WebSocket = pageWebSocket;
});

beforeEach(() => {
  for (const level of ['info', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {});
});
afterEach(() => {
  setDefaultTimeout(PATIENT_TIMEOUT_MS);
  vi.restoreAllMocks();
  delete window.__QM__;
});

const driven = { installPace: 'status-reads', rebootPace: 'control', bootConfirmAfterReads: 2 };

/** Stands in for the native transfers: posts a small bundle in pieces to the device and reports each on
 * the channel; a refusal fails with the device's status and body, as the native commands word it. */
function nativeUpload(version: string) {
  return async (args: Record<string, unknown> | undefined) => {
    const body = Buffer.concat([Buffer.from(`qm4200 bundle version=${version}\n`), Buffer.alloc(150_000, 7)]);
    const channel = bridge.lastChannel();
    for (let sent = 65_536; sent < body.length + 65_536; sent += 65_536) {
      channel.onmessage({ event: 'Progress', data: { sent: Math.min(sent, body.length), total: body.length } });
    }
    const answer = await fetch(String(args!.url ?? args!.deviceUrl), {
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

/** Waits (up to the patient limit) until the flow reaches a state, recording every state it passed through. */
async function until(flow: FirmwareUpdateFlow, target: FirmwareUpdateState, seen: FirmwareUpdateState[]) {
  const limitMs = PATIENT_LIMIT_MS;
  const end = Date.now() + limitMs;
  while (Date.now() < end) {
    if (seen.at(-1) !== flow.state) seen.push(flow.state);
    if (flow.state === target || flow.error) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`still in ${flow.state} after ${limitMs} ms`);
}

/** Waits (up to the patient limit) until a check passes. */
async function eventually(check: () => void, limitMs = PATIENT_LIMIT_MS) {
  const end = Date.now() + limitMs;
  for (;;) {
    try {
      return check();
    } catch (error) {
      if (Date.now() > end) throw error;
    }
    await new Promise((r) => setTimeout(r, 50));
  }
}

/** Waits (up to the patient limit) until the simulated device has seen `count` requests for `path`. */
async function requestsFor(path: string, count: number, limitMs = PATIENT_LIMIT_MS) {
  const end = Date.now() + limitMs;
  while (Date.now() < end) {
    const seen = (await sim.requests()).filter((r) => r.path === path);
    if (seen.length >= count) return seen;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`the device saw fewer than ${count} requests for ${path} in ${limitMs} ms`);
}

async function transferredFlow(version: string, deps: Partial<FirmwareUpdateDeps> = {}) {
  const device = await Device.open(sim.host, { readonly: true });
  bridge = installFirmwareBridge({
    'plugin:dialog|open': `/tmp/qm4200-${version}.raucb`,
    upload_firmware: nativeUpload(version),
    get_discovered_qm4200: [{ ips: ['127.0.0.1'], hostname: device.info.hostname, port: sim.port }]
  });
  const flow = new FirmwareUpdateFlow(device, 'manual', null, deps);
  await flow.manualTransfer();
  expect([flow.state, flow.error, flow.transferPercent]).toEqual(['confirm', null, 100]);
  expect(flow.bundleInfo).toMatchObject({ bundle: `qm4200-${version}.raucb`, version });
  return { flow, device };
}

async function installedFlow(version: string, deps: Partial<FirmwareUpdateDeps> = {}) {
  const { flow, device } = await transferredFlow(version, deps);
  const seen: FirmwareUpdateState[] = [];
  await flow.install();
  await until(flow, 'reboot', seen);
  expect(seen[0]).toBe('installing');
  return { flow, device };
}

describe('firmware update against the simulated device', () => {
  it('installs, waits out the reboot, and finishes once the pending boot is confirmed', async () => {
    await sim.control('PATCH', '/knobs', driven);
    const { flow } = await installedFlow('0.6.1');
    expect(flow.installPercent).toBe(100);

    const seen: FirmwareUpdateState[] = [];
    await flow.reboot();
    await sim.control('POST', '/down');
    await sim.control('DELETE', '/requests');
    await sim.control('POST', '/up');
    await until(flow, 'done', seen);
    expect(flow.error).toBeNull();
    expect(seen).toEqual(['verifying', 'confirming', 'done']);
    expect(flow.newVersion).toBe('0.6.1');

    const requests = await sim.requests();
    // The new boot reads "pending" twice before it is confirmed: the dialog asked until it was.
    const statuses = requests.filter((r) => r.path === '/management/update/status');
    expect(statuses.length).toBeGreaterThanOrEqual(3);
    expect(requests.filter((r) => r.method === 'POST' && r.path === '/session/open')).toHaveLength(0);
  });

  it('sets the device clock before the upload and sends the bundle with its file name', async () => {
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
    expect(Math.abs((requests[0]!.body as { epoch_seconds: number }).epoch_seconds - Date.now() / 1000)).toBeLessThan(
      5
    );
    expect(requests[1]!.headers['x-bundle-filename']).toBe('b.raucb');
    expect(flow.bundleInfo?.version).toBe('0.7.0');
  });

  it.each<[string, () => Promise<void>, string | null]>([
    // Still on its old boot, however many rounds find it: no reboot has happened yet.
    [
      'a device that stays up through "reboot" is not taken as rebooted',
      () => requestsFor('/management/info', 2).then(() => {}),
      null
    ],
    [
      'a device back on its old firmware is no success',
      async () => {
        await sim.control('POST', '/down');
        await sim.control('PATCH', '/identity', { firmwareVersion: '0.5.0' });
        await sim.control('POST', '/up');
        await requestsFor('/management/info', 1);
      },
      NOT_UPDATED_TEXT('0.5.0', '0.6.1')
    ]
  ])('%s', async (_case, drive, error) => {
    await sim.control('PATCH', '/knobs', driven);
    const { flow } = await installedFlow('0.6.1');
    await sim.control('DELETE', '/requests');
    await flow.reboot();
    await drive();
    if (error) await until(flow, 'done', []);
    expect([flow.state, flow.error]).toEqual(['verifying', error]);
    expect(flow.newVersion).toBe(error ? '0.5.0' : null);
  });

  // At the device calls' own limits: a read that the device answers late is no verdict on the update.
  describe('a slow device at the one-second limit', () => {
    it.each<[string, Record<string, unknown>]>([
      ['answered 1.5 s late', { delayMs: 1500, times: 3 }],
      ['dropped', { action: 'drop', times: 2 }]
    ])('status reads %s while the device installs do not end the wait', async (_case, rule) => {
      await sim.control('PATCH', '/knobs', driven);
      const { flow } = await transferredFlow('0.6.1');
      setDefaultTimeout(DEFAULT_TIMEOUT_MS);
      await sim.control('POST', '/rules', { method: 'GET', path: '/management/update/status', ...rule });
      const seen: FirmwareUpdateState[] = [];
      await flow.install();
      await until(flow, 'reboot', seen);
      expect([flow.state, flow.error, flow.installPercent]).toEqual(['reboot', null, 100]);
      expect(seen).toEqual(['installing', 'reboot']);
    });

    it('one open answered 1.5 s late after "Reboot now" is no verdict: the old boot is "not back yet"', async () => {
      await sim.control('PATCH', '/knobs', driven);
      // What became of each open of the simulator's own address (the other candidates refuse at once).
      const opens: ('failed' | 'opened')[] = [];
      const openDevice = (host: string, options: OpenOptions) =>
        Device.open(host, options).then(
          (device) => (host === sim.host && opens.push('opened'), device),
          (error: unknown) => {
            if (host === sim.host) opens.push('failed');
            throw error;
          }
        );
      const { flow } = await installedFlow('0.6.1', { openDevice });
      await sim.control('POST', '/rules', { method: 'GET', path: '/management/info', delayMs: 1500, times: 1 });
      setDefaultTimeout(DEFAULT_TIMEOUT_MS);
      await flow.reboot();
      // The late answer fails its round; then the device, not rebooted yet, answers from its old boot.
      await eventually(() => expect([opens[0], opens.includes('opened')]).toEqual(['failed', true]));
      setDefaultTimeout(PATIENT_TIMEOUT_MS);
      expect([flow.state, flow.error]).toEqual(['verifying', null]);

      await sim.control('POST', '/down');
      await sim.control('POST', '/up');
      const seen: FirmwareUpdateState[] = [];
      await until(flow, 'done', seen);
      expect([flow.state, flow.error, flow.newVersion]).toEqual(['done', null, '0.6.1']);
    });
  });

  // The device reboots at its own pace (200 ms after "Reboot now" it goes down for 2 s), and the flow
  // judges with the device calls' real one-second limit; only the waits for the outcome are patient.
  describe('after "Reboot now", at the product\'s own time-outs', () => {
    it.each<[string, string, Record<string, unknown>, Record<string, unknown> | null]>([
      ['a repair whose new boot is confirmed within 0.5 s', '0.5.0', { bootConfirmAfterMs: 500 }, null],
      [
        'a repair on a firmware whose status reports no boot',
        '0.5.0',
        { bootConfirmAfterMs: 500, statusOmitsBoot: true },
        null
      ],
      [
        'an update whose status reads come 1.5 s late',
        '0.6.1',
        {},
        { method: 'GET', path: '/management/update/status', delayMs: 1500 }
      ],
      [
        'a repair whose status reads come 1.5 s late',
        '0.5.0',
        { bootConfirmAfterMs: 500 },
        { method: 'GET', path: '/management/update/status', delayMs: 1500 }
      ]
    ])('%s ends "Successfully updated"', async (_case, version, knobs, lateReads) => {
      await sim.control('PATCH', '/knobs', { installPace: 'status-reads', ...knobs });
      const { flow } = await installedFlow(version);
      setDefaultTimeout(DEFAULT_TIMEOUT_MS);
      await flow.reboot();
      if (lateReads) await sim.control('POST', '/rules', lateReads);
      const seen: FirmwareUpdateState[] = [];
      await until(flow, 'done', seen);
      expect([flow.state, flow.error, flow.newVersion]).toEqual(['done', null, version]);
      expect(seen).toEqual(['verifying', 'confirming', 'done']);
    });

    it('a repair on a firmware without an event stream is back once its address refused a connection', async () => {
      await sim.control('PATCH', '/knobs', {
        ...driven,
        refuseEvents: true,
        statusOmitsBoot: true
      });
      const refusals: string[] = [];
      const openDevice = (host: string, options: OpenOptions) =>
        Device.open(host, options).catch((error: unknown) => {
          if (host === sim.host && error instanceof Error && error.name === 'TypeError') refusals.push(host);
          throw error;
        });
      const { flow } = await installedFlow('0.5.0', { openDevice });
      setDefaultTimeout(DEFAULT_TIMEOUT_MS);
      await flow.reboot();
      // Still up on its old boot: however many rounds find it, it is not back.
      await requestsFor('/management/info', 2);
      expect([flow.state, flow.error]).toEqual(['verifying', null]);
      await sim.control('POST', '/down');
      await eventually(() => expect(refusals.length).toBeGreaterThan(0));
      await sim.control('POST', '/up');
      const seen: FirmwareUpdateState[] = [];
      await until(flow, 'done', seen);
      expect([flow.state, flow.error, flow.newVersion]).toEqual(['done', null, '0.5.0']);
    });
  });

  it('gives up on a device that installs for ever, and the dialog can be closed then', async () => {
    await sim.control('PATCH', '/knobs', { installPace: 'never' });
    const { flow } = await transferredFlow('0.6.1', { installDeadlineMs: 1500 });
    await flow.install();
    expect(flow.closable).toBe(false);
    await until(flow, 'reboot', []);
    expect([flow.state, flow.error, flow.closable]).toEqual(['confirm', INSTALL_TIMEOUT_TEXT, true]);
    expect((await sim.control<{ update: { status: { state: string } } }>('GET', '/state')).update.status.state).toBe(
      'installing'
    );
  });

  it.each<FirmwareUpdateMode>(['manual', 'auto'])(
    '%s: a device refusal that mentions "cancelled" is shown, not taken for the user\'s cancel',
    async (mode) => {
      const refusal = {
        code: 'UPLOAD_CANCELLED',
        message: 'The previous upload was cancelled; send the bundle again',
        suggestion: 'Retry',
        path: '/v0/management/update/upload'
      };
      await sim.control('POST', '/rules', {
        method: 'POST',
        path: '/management/update/upload',
        times: 1,
        respond: { status: 409, json: refusal }
      });
      const device = await Device.open(sim.host, { readonly: true });
      bridge = installFirmwareBridge({
        'plugin:dialog|open': '/tmp/b.raucb',
        upload_firmware: nativeUpload('0.6.1'),
        stream_firmware_from_cdn: nativeUpload('0.6.1')
      });
      const manifest = {
        version: '0.6.1',
        notes: '',
        pub_date: '',
        url: 'https://dist.example.invalid/dist/qm4200-server/b.raucb'
      };
      const flow = new FirmwareUpdateFlow(device, mode, manifest);
      await (mode === 'auto' ? flow.automaticTransfer() : flow.manualTransfer());
      expect([flow.state, flow.error]).toEqual([
        'select-file',
        `Server returned 409 Conflict: ${JSON.stringify(refusal)}`
      ]);
    }
  );

  it('shows the installation failure the device reports and lets the user try again', async () => {
    await sim.control('PATCH', '/knobs', { installDurationMs: 600, installError: 'Bundle signature is not valid' });
    const device = await Device.open(sim.host, { readonly: true });
    bridge = installFirmwareBridge({ 'plugin:dialog|open': '/tmp/b.raucb', upload_firmware: nativeUpload('0.6.1') });
    const flow = new FirmwareUpdateFlow(device, 'manual');
    await flow.manualTransfer();
    await flow.install();
    const seen: FirmwareUpdateState[] = [];
    await until(flow, 'reboot', seen);
    expect([flow.state, flow.error]).toEqual(['confirm', 'Bundle signature is not valid']);
  });
});
