import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Device, OpenOptions } from '$lib/device';
import type { DeviceInfo, UpdateStatus } from '$lib/device/managementSchemas';
import {
  CLOCK_ERROR_TEXT,
  CONFIRM_TIMEOUT_TEXT,
  deviceUploadUrl,
  fileNameOf,
  FirmwareUpdateFlow,
  INSTALL_DEADLINE_MS,
  STATUS_READ_TIMEOUT_MS,
  INSTALL_TIMEOUT_TEXT,
  isClockError,
  manifestFileName,
  NO_MANIFEST_TEXT,
  NOT_RESTARTED_TEXT,
  NOT_UPDATED_TEXT,
  RECONNECT_TIMEOUT_TEXT,
  type FirmwareUpdateMode
} from './firmwareUpdateFlow.svelte';
import {
  bundle,
  deferred,
  deviceInfo,
  fakeDevice,
  fakeEventStream,
  idle,
  installFirmwareBridge,
  type FirmwareBridge
} from './firmwareUpdate.test-helpers';
import type { ServerManifest } from './manifestStore.svelte';

const manifest: ServerManifest = {
  version: '0.6.0',
  notes: 'notes',
  pub_date: '2026-12-01',
  url: 'https://firmware.example.invalid/dist/qm4200-server/qm4200-0.6.0.raucb'
};

const flush = () => vi.advanceTimersByTimeAsync(0);

let bridge: FirmwareBridge;

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'info').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  delete window.__QM__;
});

type OpenDevice = (host: string, o: OpenOptions) => Promise<Device>;

/** A flow in "confirm" (a bundle on the device), with the device's management mocks and event stream. */
async function flowInConfirm(openDevice?: OpenDevice, events = fakeEventStream(), info: Partial<DeviceInfo> = {}) {
  const { device, management } = fakeDevice('10.0.0.5', info);
  bridge = installFirmwareBridge({ 'plugin:dialog|open': '/home/me/qm4200-0.6.0.raucb', upload_firmware: null });
  const flow = new FirmwareUpdateFlow(device, 'manual', null, {
    openEvents: () => events,
    ...(openDevice ? { openDevice } : {})
  });
  await flow.manualTransfer();
  expect(flow.state).toBe('confirm');
  return { flow, device, management, events };
}

/** A flow in "reboot" after an installation that ended at the first status round. */
async function flowInReboot(openDevice?: OpenDevice, events = fakeEventStream(), info: Partial<DeviceInfo> = {}) {
  const setup = await flowInConfirm(openDevice, events, info);
  await setup.flow.install();
  await vi.advanceTimersByTimeAsync(500);
  expect(setup.flow.state).toBe('reboot');
  return setup;
}

describe('helpers', () => {
  it.each([
    ['Server returned 400 Bad Request: CERTIFICATE HAS EXPIRED', true],
    ['rauc: Certificate is not yet valid (check the clock)', true],
    ['certificate has been revoked', false],
    ['', false]
  ])('clock failure %j: %s', (text, clock) => expect(isClockError(text)).toBe(clock));

  it.each([
    ['https://h/dist/qm4200-server/qm4200-0.6.0.raucb', 'qm4200-0.6.0.raucb'],
    ['https://h/dist/qm4200-server/', ''],
    ['https://h/b.raucb?sig=1', 'b.raucb?sig=1']
  ])('manifest url %s names the file %j', (url, name) => expect(manifestFileName(url)).toBe(name));

  it.each([
    ['/home/me/fw/qm4200.raucb', 'qm4200.raucb'],
    ['C:\\Users\\me\\qm4200.raucb', 'qm4200.raucb'],
    ['qm4200.raucb', 'qm4200.raucb']
  ])('path %s has the file name %s', (path, name) => expect(fileNameOf(path)).toBe(name));

  it.each([
    ['10.0.0.5', 'http://10.0.0.5:8080/v0/management/update/upload'],
    ['10.0.0.5:80', 'http://10.0.0.5:80/v0/management/update/upload'],
    ['fe80::1', 'http://[fe80::1]:8080/v0/management/update/upload']
  ])('upload url of %s', (host, url) => expect(deviceUploadUrl(host)).toBe(url));
});

describe('transfers', () => {
  it('manual: picks a bundle, sets the clock first, reports progress, then reads the bundle', async () => {
    const { device, management } = fakeDevice();
    const upload = deferred();
    const clock = deferred<void>();
    management.setDatetime.mockReturnValueOnce(clock.promise);
    bridge = installFirmwareBridge({
      'plugin:dialog|open': '/home/me/qm4200-0.6.0.raucb',
      upload_firmware: () => upload.promise
    });
    const flow = new FirmwareUpdateFlow(device, 'manual');
    expect(flow.state).toBe('select-file');
    const done = flow.manualTransfer();
    await flush();
    expect(bridge.calls[0]).toEqual({
      name: 'plugin:dialog|open',
      args: {
        options: { multiple: false, directory: false, filters: [{ name: 'RAUC Bundle', extensions: ['raucb'] }] }
      }
    });
    expect([flow.state, flow.statusLine]).toEqual(['uploading', 'Synchronizing time...']);
    expect(bridge.names()).not.toContain('upload_firmware');
    expect(console.info).toHaveBeenCalledWith('Synchronizing device time before update');
    clock.resolve();
    await flush();
    expect(flow.statusLine).toBe('Uploading...');
    const call = bridge.calls.find((c) => c.name === 'upload_firmware')!;
    expect(call.args).toMatchObject({
      filePath: '/home/me/qm4200-0.6.0.raucb',
      url: 'http://10.0.0.5:8080/v0/management/update/upload',
      filename: 'qm4200-0.6.0.raucb'
    });
    expect(JSON.parse(JSON.stringify(call.args!.onProgress))).toEqual({ __channel__: 1 });

    const channel = bridge.lastChannel();
    const seen: number[] = [];
    for (const [sent, total] of [
      [65536, 150000],
      [131072, 150000],
      [150000, 150000],
      [5, 0]
    ]) {
      channel.onmessage({ event: 'Progress', data: { sent, total } });
      seen.push(flow.transferPercent);
    }
    channel.onmessage({ event: 'Finished' });
    expect(seen).toEqual([44, 87, 100, 0]);
    expect(flow.transferPercent).toBe(0);

    upload.resolve(null);
    await done;
    expect(management.bundle_info).toHaveBeenCalledTimes(1);
    expect([flow.state, flow.transferPercent, flow.statusLine, flow.bundleInfo]).toEqual(['confirm', 100, '', bundle]);
  });

  it('manual: a cancelled file dialog changes nothing', async () => {
    const { device } = fakeDevice();
    bridge = installFirmwareBridge({ 'plugin:dialog|open': null });
    const flow = new FirmwareUpdateFlow(device, 'manual');
    flow.error = 'earlier failure';
    await flow.manualTransfer();
    expect(bridge.names()).toEqual(['plugin:dialog|open']);
    expect([flow.state, flow.error]).toEqual(['select-file', 'earlier failure']);
  });

  it('a failed clock setting is only logged', async () => {
    const { device, management } = fakeDevice();
    const failure = new Error('timed out');
    management.setDatetime.mockRejectedValueOnce(failure);
    bridge = installFirmwareBridge({ stream_firmware_from_cdn: null });
    const flow = new FirmwareUpdateFlow(device, 'auto', manifest);
    await flow.automaticTransfer();
    expect(console.warn).toHaveBeenCalledWith('Failed to synchronize device time before update', failure);
    expect(flow.state).toBe('confirm');
  });

  it.each<[FirmwareUpdateMode, string, string | null]>([
    ['manual', 'Server returned 400 Bad Request: CERTIFICATE HAS EXPIRED', CLOCK_ERROR_TEXT],
    ['auto', 'Server returned 400 Bad Request: certificate is not yet valid', CLOCK_ERROR_TEXT],
    ['manual', 'Upload failed: Connection refused', 'Upload failed: Connection refused'],
    ['manual', '', 'Upload failed'],
    ['auto', '', 'Transfer failed'],
    ['auto', 'CDN returned 404 Not Found for https://h/x.raucb', 'CDN returned 404 Not Found for https://h/x.raucb'],
    ['manual', 'Transfer Canceled by the device', 'Transfer Canceled by the device'],
    ['manual', 'Upload cancelled', null],
    ['auto', 'Transfer cancelled', null],
    ['auto', 'Request CANCELED', 'Request CANCELED'],
    [
      'manual',
      'Server returned 409 Conflict: the previous upload was cancelled',
      'Server returned 409 Conflict: the previous upload was cancelled'
    ],
    [
      'auto',
      'Server returned 409 Conflict: Transfer cancelled by another client',
      'Server returned 409 Conflict: Transfer cancelled by another client'
    ]
  ])('%s transfer failing with %j shows %j', async (mode, text, shown) => {
    const { device } = fakeDevice();
    const fail = () => Promise.reject(text);
    bridge = installFirmwareBridge({
      'plugin:dialog|open': '/b.raucb',
      upload_firmware: fail,
      stream_firmware_from_cdn: fail
    });
    const flow = new FirmwareUpdateFlow(device, mode, manifest);
    await (mode === 'auto' ? flow.automaticTransfer() : flow.manualTransfer());
    if (shown === null) {
      expect([flow.state, flow.error]).toEqual(['uploading', null]);
      expect(console.error).not.toHaveBeenCalled();
    } else {
      expect([flow.state, flow.error]).toEqual(['select-file', shown]);
      expect(console.error).toHaveBeenCalledWith(mode === 'auto' ? 'Transfer failed' : 'Upload failed', text);
    }
  });

  it('a failed bundle read after the transfer is a transfer failure', async () => {
    const { device, management } = fakeDevice();
    management.bundle_info.mockRejectedValueOnce(new Error('No bundle has been uploaded (RESOURCE_NOT_FOUND)'));
    bridge = installFirmwareBridge({ 'plugin:dialog|open': '/b.raucb', upload_firmware: null });
    const flow = new FirmwareUpdateFlow(device, 'manual');
    await flow.manualTransfer();
    expect([flow.state, flow.error]).toEqual(['select-file', 'No bundle has been uploaded (RESOURCE_NOT_FOUND)']);
  });

  it('auto: starts once at creation, streams the manifest bundle, and "Retry download" runs it again', async () => {
    const { device } = fakeDevice('qm.local');
    const answers = [Promise.reject('Failed to download firmware: timeout'), Promise.resolve(null)];
    answers[0]!.catch(() => {});
    let n = 0;
    bridge = installFirmwareBridge({ stream_firmware_from_cdn: () => answers[n++] });
    const flow = new FirmwareUpdateFlow(device, 'auto', manifest);
    expect(flow.state).toBe('uploading');
    flow.start();
    flow.start();
    await flush();
    const streams = () => bridge.calls.filter((c) => c.name === 'stream_firmware_from_cdn');
    expect(streams()).toHaveLength(1);
    expect(streams()[0]!.args).toMatchObject({
      cdnUrl: manifest.url,
      deviceUrl: 'http://qm.local:8080/v0/management/update/upload',
      filename: 'qm4200-0.6.0.raucb'
    });
    expect([flow.state, flow.error]).toEqual(['select-file', 'Failed to download firmware: timeout']);
    await flow.automaticTransfer();
    expect(streams()).toHaveLength(2);
    expect(streams()[1]!.args).toMatchObject({ cdnUrl: manifest.url });
    expect(bridge.lastChannel()).not.toBe(undefined);
    expect(flow.state).toBe('confirm');
  });

  it('auto: a manifest url ending in "/" gives an empty file name', async () => {
    const { device } = fakeDevice();
    bridge = installFirmwareBridge({ stream_firmware_from_cdn: null });
    const flow = new FirmwareUpdateFlow(device, 'auto', { ...manifest, url: 'https://h/dist/' });
    await flow.automaticTransfer();
    expect(bridge.calls.find((c) => c.name === 'stream_firmware_from_cdn')!.args).toMatchObject({ filename: '' });
  });

  it('auto without a manifest refuses at once', async () => {
    const { device, management } = fakeDevice();
    bridge = installFirmwareBridge({});
    const flow = new FirmwareUpdateFlow(device, 'auto', null);
    flow.start();
    await flush();
    expect([flow.state, flow.error]).toEqual(['select-file', NO_MANIFEST_TEXT]);
    expect(management.setDatetime).not.toHaveBeenCalled();
    expect(bridge.names()).toEqual([]);
  });
});

describe('installation', () => {
  it('polls every 500 ms until the device is idle, showing its progress and message', async () => {
    const { flow, management } = await flowInConfirm();
    const statuses: UpdateStatus[] = [
      { state: 'installing', progress: 20, message: 'Writing slot (1/5)', error: '' },
      { state: 'installing', progress: 60, message: '', error: '' },
      idle
    ];
    management.update_status.mockImplementation(async () => statuses.shift()!);
    await flow.install();
    expect([flow.state, flow.installPercent, flow.statusLine, flow.error]).toEqual([
      'installing',
      0,
      'Installing...',
      null
    ]);
    await vi.advanceTimersByTimeAsync(499);
    expect(management.update_status).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect([flow.installPercent, flow.statusLine]).toEqual([20, 'Writing slot (1/5)']);
    await vi.advanceTimersByTimeAsync(500);
    expect([flow.installPercent, flow.statusLine]).toEqual([60, 'Installing...']);
    await vi.advanceTimersByTimeAsync(500);
    expect([flow.state, flow.installPercent, flow.statusLine, flow.polling.install]).toEqual([
      'reboot',
      100,
      '',
      false
    ]);
    await vi.advanceTimersByTimeAsync(2000);
    expect(management.update_status).toHaveBeenCalledTimes(3);
  });

  it('"idle" in the first round goes straight to "reboot"', async () => {
    const { flow, management } = await flowInConfirm();
    await flow.install();
    await vi.advanceTimersByTimeAsync(500);
    expect(management.update_status).toHaveBeenCalledTimes(1);
    expect(flow.state).toBe('reboot');
  });

  it.each<[string, () => Promise<unknown>, string]>([
    [
      'reported failed',
      async () => ({ state: 'failed', progress: 60, message: '', error: 'Signature check failed' }),
      'Signature check failed'
    ],
    [
      'reported failed without a text',
      async () => ({ state: 'failed', progress: 60, message: '', error: '' }),
      'Update failed'
    ]
  ])('%s: back to "confirm" with the error', async (_case, answer, text) => {
    const { flow, management } = await flowInConfirm();
    management.update_status.mockImplementation(answer as () => Promise<UpdateStatus>);
    await flow.install();
    await vi.advanceTimersByTimeAsync(500);
    expect([flow.state, flow.error, flow.polling.install]).toEqual(['confirm', text, false]);
  });

  it('waits through failed status reads: only "failed", "idle" or the deadline end the wait', async () => {
    const { flow, management } = await flowInConfirm();
    let n = 0;
    management.update_status.mockImplementation(async () => {
      n++;
      if (n === 2) return { state: 'installing', progress: 40, message: 'Writing slot', error: '' };
      if (n < 5) throw new Error(n % 2 ? 'fetch failed' : '');
      return idle;
    });
    await flow.install();
    for (let round = 1; round < 5; round++) {
      await vi.advanceTimersByTimeAsync(500);
      expect([flow.state, flow.error, flow.polling.install]).toEqual(['installing', null, true]);
    }
    expect([flow.installPercent, flow.statusLine]).toEqual([40, 'Writing slot']);
    expect(management.update_status).toHaveBeenCalledWith({ timeout: STATUS_READ_TIMEOUT_MS });
    await vi.advanceTimersByTimeAsync(500);
    expect([flow.state, flow.error]).toEqual(['reboot', null]);
  });

  it.each<[string, () => Promise<UpdateStatus>]>([
    ['"installing"', async () => ({ state: 'installing', progress: 40, message: '', error: '' })],
    [
      'nothing but failed reads',
      async () =>
        Promise.reject(new Error('GET http://10.0.0.5:8080/v0/management/update/status timed out after 5000 ms'))
    ]
  ])(
    'gives up after ten minutes of %s, back in "confirm" with an error the user can close from',
    async (_case, answer) => {
      const { flow, management } = await flowInConfirm();
      management.update_status.mockImplementation(answer);
      await flow.install();
      await vi.advanceTimersByTimeAsync(INSTALL_DEADLINE_MS);
      expect([flow.state, flow.closable]).toEqual(['installing', false]);
      await vi.advanceTimersByTimeAsync(500);
      expect([flow.state, flow.error, flow.statusLine, flow.polling.install, flow.closable]).toEqual([
        'confirm',
        INSTALL_TIMEOUT_TEXT,
        '',
        false,
        true
      ]);
      const close = vi.fn();
      expect(flow.requestClose(close)).toBe(true);
      expect(close).toHaveBeenCalledTimes(1);
    }
  );

  it.each([
    [
      new Error('An installation is already running (UPDATE_IN_PROGRESS)'),
      'An installation is already running (UPDATE_IN_PROGRESS)'
    ],
    [new Error(''), 'Failed to start installation']
  ])('a refused start (%s) stays in "confirm"', async (failure, text) => {
    const { flow, management } = await flowInConfirm();
    management.install_update.mockRejectedValueOnce(failure);
    await flow.install();
    expect([flow.state, flow.error, flow.polling.install]).toEqual(['confirm', text, false]);
  });

  it('rounds overlap with slow answers, and rounds answering after the poll stopped change nothing', async () => {
    const { flow, management } = await flowInConfirm();
    const answers = [deferred<UpdateStatus>(), deferred<UpdateStatus>(), deferred<UpdateStatus>()];
    let n = 0;
    management.update_status.mockImplementation(() => answers[n++]!.promise);
    await flow.install();
    await vi.advanceTimersByTimeAsync(1500);
    expect(management.update_status).toHaveBeenCalledTimes(3);
    answers[1]!.resolve(idle);
    await flush();
    expect(flow.state).toBe('reboot');
    answers[0]!.resolve({ state: 'installing', progress: 40, message: 'late', error: '' });
    answers[2]!.resolve({ state: 'failed', progress: 0, message: '', error: 'late failure' });
    await flush();
    expect([flow.state, flow.installPercent, flow.statusLine, flow.error]).toEqual(['reboot', 100, '', null]);
  });
});

describe('closing', () => {
  it('a close request while installing is refused and the poll keeps running', async () => {
    const { flow, management } = await flowInConfirm();
    management.update_status.mockImplementation(async () => ({
      state: 'installing',
      progress: 10,
      message: '',
      error: ''
    }));
    await flow.install();
    const close = vi.fn();
    expect(flow.requestClose(close)).toBe(false);
    expect(close).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1000);
    expect([flow.state, flow.polling.install]).toEqual(['installing', true]);
    expect(management.update_status).toHaveBeenCalledTimes(2);
    expect(bridge.names()).not.toContain('cancel_firmware_upload');
  });

  it('closing while uploading cancels the transfer, and its late "Upload cancelled" changes nothing', async () => {
    const { device } = fakeDevice();
    const upload = deferred();
    bridge = installFirmwareBridge({ 'plugin:dialog|open': '/b.raucb', upload_firmware: () => upload.promise });
    const flow = new FirmwareUpdateFlow(device, 'manual');
    const done = flow.manualTransfer();
    await flush();
    bridge.lastChannel().onmessage({ event: 'Progress', data: { sent: 1, total: 2 } });
    const close = vi.fn();
    expect(flow.requestClose(close)).toBe(true);
    expect(close).toHaveBeenCalledTimes(1);
    expect(bridge.names()).toContain('cancel_firmware_upload');
    expect([flow.state, flow.transferPercent, flow.statusLine, flow.error]).toEqual(['select-file', 0, '', null]);
    flow.end();
    upload.reject('Upload cancelled');
    await done;
    expect([flow.state, flow.error]).toEqual(['select-file', null]);
    expect(console.error).not.toHaveBeenCalled();
  });

  it('"Later" asks to close first and resets after', async () => {
    const { flow } = await flowInReboot();
    const order: string[] = [];
    flow.later(() => order.push(`close in ${flow.state}`));
    order.push(`then ${flow.state}`);
    expect(order).toEqual(['close in reboot', 'then select-file']);
  });

  it('"Cancel" in "confirm" resets to the file choice and forgets the bundle', async () => {
    const { flow } = await flowInConfirm();
    flow.reset();
    expect([flow.state, flow.bundleInfo, flow.transferPercent]).toEqual(['select-file', null, 0]);
    expect(bridge.names().at(-1)).toBe('cancel_firmware_upload');
  });

  it('the end of the dialog cancels without waiting and stops every poll', async () => {
    const { flow, management } = await flowInConfirm();
    management.update_status.mockImplementation(async () => ({
      state: 'installing',
      progress: 10,
      message: '',
      error: ''
    }));
    await flow.install();
    flow.end();
    expect(bridge.names().at(-1)).toBe('cancel_firmware_upload');
    await vi.advanceTimersByTimeAsync(5000);
    expect(management.update_status).not.toHaveBeenCalled();
    expect(flow.polling).toEqual({ install: false, reconnect: false, confirm: false });
  });
});

describe('reboot, reconnection and confirmation', () => {
  function reopened(version: string, status: () => Promise<UpdateStatus>) {
    return {
      host: 'new',
      info: deviceInfo({ firmware_version: version }),
      management: { update_status: vi.fn(status) }
    } as unknown as Device & { management: { update_status: ReturnType<typeof vi.fn> } };
  }

  it.each([
    [new Error('Device is busy'), 'Device is busy'],
    [new Error(''), 'Reboot failed']
  ])('a refused reboot (%s) stays in "reboot"', async (failure, text) => {
    const { flow, management } = await flowInReboot();
    management.reboot.mockRejectedValueOnce(failure);
    await flow.reboot();
    expect([flow.state, flow.error, flow.polling.reconnect]).toEqual(['reboot', text, false]);
  });

  it('finds the device through its discovered record, opens every candidate read-only, and waits for the confirmed boot', async () => {
    const statuses: UpdateStatus[] = [
      { ...idle, boot: 'pending' },
      { ...idle, boot: 'pending' },
      { ...idle, boot: 'confirmed' }
    ];
    const back = reopened('0.6.0', async () => statuses.shift()!);
    const opens: [string, OpenOptions][] = [];
    const openDevice = vi.fn(async (host: string, options: OpenOptions) => {
      opens.push([host, options]);
      if (host === '10.0.0.9:8080' && opens.length > 4) return back;
      throw new Error('connection refused');
    });
    const { flow } = await flowInReboot(openDevice);
    bridge.answers.get_discovered_qm4200 = [
      { ips: ['10.0.0.77'], hostname: 'qm4264r-000042', port: 8080 },
      { ips: ['10.0.0.9', 'fe80::2'], hostname: 'QM4264R-000042', port: 8080 }
    ];
    await flow.reboot();
    expect([flow.state, flow.newVersion, flow.error]).toEqual(['verifying', null, null]);
    await vi.advanceTimersByTimeAsync(1999);
    expect(bridge.names()).not.toContain('get_discovered_qm4200');
    await vi.advanceTimersByTimeAsync(1);
    expect(opens).toEqual([
      ['10.0.0.9:8080', { readonly: true }],
      ['[fe80::2]:8080', { readonly: true }],
      ['10.0.0.5:8080', { readonly: true }],
      ['10.0.0.5:80', { readonly: true }]
    ]);
    expect(flow.state).toBe('verifying');
    await vi.advanceTimersByTimeAsync(2000);
    expect([flow.state, flow.newVersion, flow.polling.reconnect, flow.polling.confirm]).toEqual([
      'confirming',
      '0.6.0',
      false,
      true
    ]);
    await vi.advanceTimersByTimeAsync(4000);
    expect(flow.state).toBe('confirming');
    await vi.advanceTimersByTimeAsync(2000);
    expect([flow.state, flow.polling.confirm, flow.error]).toEqual(['done', false, null]);
    expect(back.management.update_status).toHaveBeenCalledTimes(3);
    expect(openDevice).toHaveBeenCalledTimes(8);
  });

  // The installation ended with the device on a confirmed boot (or one it does not report).
  it.each<[string, UpdateStatus['boot'], (round: number) => UpdateStatus | 'away', string, string | null]>([
    [
      'still up on its old boot, it counts as back only after it was away',
      'confirmed',
      (r) => (r < 3 ? { ...idle, boot: 'confirmed' } : r === 3 ? 'away' : idle),
      '0.6.0',
      null
    ],
    [
      'without a boot report, it counts as back only after it was away',
      undefined,
      (r) => (r < 3 ? idle : r === 3 ? 'away' : idle),
      '0.6.0',
      null
    ],
    [
      'a new boot counts as back without the device ever seen away',
      'confirmed',
      (r) => (r < 3 ? { ...idle, boot: 'confirmed' } : { ...idle, boot: 'pending' }),
      '0.6.0',
      null
    ],
    ['other firmware counts as back without the device ever seen away', undefined, () => idle, '0.6.0', null],
    [
      'back on the old firmware it is no success',
      'confirmed',
      (r) => (r < 3 ? { ...idle, boot: 'confirmed' } : r === 3 ? 'away' : idle),
      '0.5.0',
      NOT_UPDATED_TEXT('0.5.0', '0.6.0')
    ]
  ])('%s', async (_case, bootBefore, answer, versionAfter, error) => {
    let round = 0;
    const before = reopened('0.5.0', async () => answer(round) as UpdateStatus);
    const after = reopened(versionAfter, async () => answer(round) as UpdateStatus);
    const { flow, management } = await flowInConfirm(async () => {
      const now = answer(round);
      if (now === 'away') throw new Error('connection refused');
      return round < 3 ? before : after;
    });
    management.update_status.mockResolvedValue({ ...idle, boot: bootBefore });
    await flow.install();
    await vi.advanceTimersByTimeAsync(500);
    bridge.answers.get_discovered_qm4200 = () => Promise.reject('discovery is not running');
    await flow.reboot();
    for (round = 1; round < 3; round++) {
      await vi.advanceTimersByTimeAsync(2000);
      expect([flow.state, flow.newVersion, flow.error]).toEqual(['verifying', null, null]);
    }
    for (; round < 6 && flow.state === 'verifying' && !flow.error; round++) await vi.advanceTimersByTimeAsync(2000);
    if (error) {
      expect([flow.state, flow.newVersion, flow.error, flow.polling]).toEqual([
        'verifying',
        versionAfter,
        error,
        { install: false, reconnect: false, confirm: false }
      ]);
      await vi.advanceTimersByTimeAsync(10_000);
      expect(flow.state).toBe('verifying');
      return;
    }
    expect([flow.state, flow.newVersion]).toEqual(['confirming', versionAfter]);
    // A status without a boot report counts as confirmed.
    after.management.update_status.mockResolvedValue(idle);
    await vi.advanceTimersByTimeAsync(2000);
    expect([flow.state, flow.error]).toEqual(['done', null]);
  });

  // A repair: the bundle carries the version the device runs, so no answer shows a new version, and
  // the new boot may be confirmed before any round reads it (or is never reported at all).
  describe('a repair, told apart from the old boot by what only a reboot does', () => {
    type Step = 'timeout' | 'refused' | 'answer' | 'answer, then the stream is lost';
    const refused = () => new TypeError('Could not connect to the server.');
    const timedOut = () =>
      Object.assign(new Error('GET http://10.0.0.5:8080/v0/management/info timed out after 1000 ms'), {
        name: 'TimeoutError'
      });

    it.each<[string, { stream: 'opens' | 'none'; lostAtReboot: boolean; boot?: UpdateStatus['boot'] }, Step[], string]>(
      [
        [
          'the event stream is lost after "Reboot now"',
          { stream: 'opens', lostAtReboot: true, boot: 'confirmed' },
          ['timeout', 'answer'],
          'done'
        ],
        [
          'the same on a firmware without a boot report',
          { stream: 'opens', lostAtReboot: true },
          ['timeout', 'answer'],
          'done'
        ],
        [
          'no event stream, but its address refused a connection',
          { stream: 'none', lostAtReboot: false, boot: 'confirmed' },
          ['refused', 'answer'],
          'done'
        ],
        [
          "an answer that came in as the stream was lost is still the old boot's",
          { stream: 'opens', lostAtReboot: false, boot: 'confirmed' },
          ['answer, then the stream is lost', 'answer'],
          'done'
        ],
        [
          'no event stream, only late answers and then the old boot',
          { stream: 'none', lostAtReboot: false, boot: 'confirmed' },
          ['timeout', 'answer'],
          NOT_RESTARTED_TEXT
        ],
        [
          'the stream is kept and the device answers throughout',
          { stream: 'opens', lostAtReboot: false },
          ['answer'],
          NOT_RESTARTED_TEXT
        ],
        [
          'seen on its old boot, then gone and away past the deadline',
          { stream: 'opens', lostAtReboot: false, boot: 'confirmed' },
          ['answer, then the stream is lost', 'timeout'],
          RECONNECT_TIMEOUT_TEXT
        ]
      ]
    )('%s', async (_case, { stream, lostAtReboot, boot }, steps, outcome) => {
      const events = fakeEventStream(stream === 'opens');
      let round = 0;
      const rounds: number[] = [];
      const step = () => steps[Math.min(round, steps.length) - 1] ?? steps.at(-1)!;
      const back = reopened('0.5.0', async () => ({ ...idle, boot }));
      const openDevice = async (host: string) => {
        // Nothing ever listens on the other candidates: their refusals say nothing about the device.
        if (host !== '10.0.0.5:8080') throw refused();
        const now = step();
        if (now === 'timeout') throw timedOut();
        if (now === 'refused') throw refused();
        rounds.push(round);
        if (now === 'answer, then the stream is lost' && events.connected) events.lose();
        return back;
      };
      const { device, management } = fakeDevice('10.0.0.5');
      management.bundle_info.mockResolvedValue({ ...bundle, version: '0.5.0' });
      management.update_status.mockResolvedValue({ ...idle, boot });
      management.reboot.mockImplementation(async () => {
        if (lostAtReboot) setTimeout(() => events.lose(), 200);
        return { message: 'Rebooting' };
      });
      bridge = installFirmwareBridge({
        'plugin:dialog|open': '/home/me/qm4200-0.5.0.raucb',
        upload_firmware: null,
        get_discovered_qm4200: []
      });
      const flow = new FirmwareUpdateFlow(device, 'manual', null, { openDevice, openEvents: () => events });
      await flow.manualTransfer();
      await flow.install();
      await vi.advanceTimersByTimeAsync(500);
      expect(flow.state).toBe('reboot');
      await flow.reboot();
      for (round = 1; round <= 40 && flow.state !== 'done' && !flow.error; round++) {
        await vi.advanceTimersByTimeAsync(2000);
      }
      if (outcome === 'done') {
        expect([flow.state, flow.error, flow.newVersion]).toEqual(['done', null, '0.5.0']);
        // Taken as back at the first answer after the device was seen going down, not before.
        const firstAnswer = steps.findIndex((s) => s === 'answer') + 1;
        expect(round - 1).toBeLessThanOrEqual(firstAnswer + 1);
      } else {
        expect([flow.state, flow.error, flow.newVersion]).toEqual([
          outcome === NOT_RESTARTED_TEXT ? 'reboot' : 'verifying',
          outcome,
          null
        ]);
      }
      expect(flow.polling).toEqual({ install: false, reconnect: false, confirm: false });
      expect(events.close).toHaveBeenCalled();
    });

    it('"Reboot now" while the watch is still opening waits for it before asking for the reboot', async () => {
      const events = fakeEventStream();
      const opening = deferred<void>();
      const connect = events.connect.getMockImplementation()!;
      events.connect.mockImplementation(async () => {
        await opening.promise;
        await connect();
      });
      const { flow, management } = await flowInReboot(async () => Promise.reject(timedOut()), events);
      bridge.answers.get_discovered_qm4200 = [];
      const rebooting = flow.reboot();
      await flush();
      expect(management.reboot).not.toHaveBeenCalled();
      opening.resolve();
      await rebooting;
      expect([management.reboot.mock.calls.length, events.connect.mock.calls.length, flow.state]).toEqual([
        1,
        1,
        'verifying'
      ]);
    });

    it('"Reboot now" again after a restart that was not shown watches the device anew', async () => {
      const streams = [fakeEventStream(), fakeEventStream()];
      const opened: typeof streams = [];
      const back = reopened('0.5.0', async () => ({ ...idle, boot: 'confirmed' }));
      const { device, management } = fakeDevice('10.0.0.5');
      management.bundle_info.mockResolvedValue({ ...bundle, version: '0.5.0' });
      management.update_status.mockResolvedValue({ ...idle, boot: 'confirmed' });
      bridge = installFirmwareBridge({
        'plugin:dialog|open': '/b.raucb',
        upload_firmware: null,
        get_discovered_qm4200: []
      });
      const flow = new FirmwareUpdateFlow(device, 'manual', null, {
        openDevice: async () => back,
        openEvents: () => (opened.push(streams[opened.length]!), opened.at(-1)!)
      });
      await flow.manualTransfer();
      await flow.install();
      await vi.advanceTimersByTimeAsync(500);
      await flow.reboot();
      await vi.advanceTimersByTimeAsync(64_000);
      expect([flow.state, flow.error]).toEqual(['reboot', NOT_RESTARTED_TEXT]);
      await flow.reboot();
      expect(opened).toHaveLength(2);
      streams[1]!.lose();
      await vi.advanceTimersByTimeAsync(2000);
      expect(flow.state).toBe('confirming');
      await vi.advanceTimersByTimeAsync(2000);
      expect([flow.state, flow.error]).toEqual(['done', null]);
    });
  });

  it('confirmation reads wait as long as the installation reads, and a late one is no verdict', async () => {
    let reads = 0;
    const back = reopened('0.6.0', async () =>
      ++reads < 4 ? Promise.reject(new Error('timed out')) : { ...idle, boot: 'confirmed' }
    );
    const { flow } = await flowInReboot(async () => back);
    bridge.answers.get_discovered_qm4200 = [];
    await flow.reboot();
    for (let round = 0; round < 6 && flow.state !== 'done'; round++) await vi.advanceTimersByTimeAsync(2000);
    expect([flow.state, flow.error]).toEqual(['done', null]);
    for (const call of back.management.update_status.mock.calls)
      expect(call).toEqual([{ timeout: STATUS_READ_TIMEOUT_MS }]);
  });

  it('a device that answers only from its old boot is still waited for, and judged not updated at the deadline', async () => {
    const { device: before } = fakeDevice();
    let failNext = true;
    const openDevice = vi.fn(async () => {
      // A late answer now and then: no round decides anything before the deadline.
      failNext = !failNext;
      if (failNext) throw new Error('GET http://10.0.0.5:8080/v0/management/info timed out after 1000 ms');
      return before;
    });
    const { flow } = await flowInReboot(openDevice);
    bridge.answers.get_discovered_qm4200 = [];
    await flow.reboot();
    await vi.advanceTimersByTimeAsync(60_000);
    expect([flow.state, flow.error, flow.newVersion, flow.polling.reconnect]).toEqual(['verifying', null, null, true]);
    await vi.advanceTimersByTimeAsync(4000);
    expect([flow.state, flow.error, flow.polling.reconnect]).toEqual([
      'verifying',
      NOT_UPDATED_TEXT('0.5.0', '0.6.0'),
      false
    ]);
  });

  it('gives up reconnecting once 60 s have passed, staying in "verifying"', async () => {
    const openDevice = vi.fn(async () => Promise.reject(new Error('connection refused')));
    const { flow } = await flowInReboot(openDevice);
    bridge.answers.get_discovered_qm4200 = [];
    await flow.reboot();
    await vi.advanceTimersByTimeAsync(60_000);
    expect([flow.state, flow.error]).toEqual(['verifying', null]);
    await vi.advanceTimersByTimeAsync(2000);
    expect([flow.state, flow.error, flow.polling.reconnect]).toEqual(['verifying', RECONNECT_TIMEOUT_TEXT, false]);
    const rounds = openDevice.mock.calls.length;
    await vi.advanceTimersByTimeAsync(10_000);
    expect(openDevice.mock.calls.length).toBe(rounds);
  });

  it('gives up confirming once 90 s have passed, ignoring failed requests', async () => {
    let n = 0;
    const back = reopened('0.6.0', async () =>
      n++ % 2 ? Promise.reject(new Error('timeout')) : { ...idle, boot: 'unknown' }
    );
    const { flow } = await flowInReboot(async () => back);
    bridge.answers.get_discovered_qm4200 = [];
    await flow.reboot();
    await vi.advanceTimersByTimeAsync(2000);
    expect(flow.state).toBe('confirming');
    await vi.advanceTimersByTimeAsync(90_000);
    expect([flow.state, flow.error]).toEqual(['confirming', null]);
    await vi.advanceTimersByTimeAsync(2000);
    expect([flow.state, flow.error, flow.polling.confirm]).toEqual(['confirming', CONFIRM_TIMEOUT_TEXT, false]);
  });
});
