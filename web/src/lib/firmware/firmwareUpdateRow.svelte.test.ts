import '@testing-library/jest-dom/vitest';
import { cleanup, fireEvent, screen, waitFor } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Device } from '$lib/device';
import { stubMatchMedia } from '$lib/layout/fakeBridge.test-helpers';
import { deviceStore } from '$lib/stores/deviceStore.svelte';
import { deferred, fakeDevice, installFirmwareBridge, type FirmwareBridge } from './firmwareUpdate.test-helpers';
import { firmwareManifestStore } from './manifestStore.svelte';
import { mountRoute } from '$lib/layout/route.test-helpers';

const manifest = (version: string) => ({
  version,
  notes: '',
  pub_date: '',
  url: `https://h/dist/qm4200-${version}.raucb`
});

function selectable(host: string): Device {
  const { device } = fakeDevice(host);
  Object.assign(device.management, { get_calibration_state: async () => ({ enabled: true, loaded: true }) });
  return device;
}

const firmwareRow = () => screen.getByText('Firmware Update').closest('[data-slot="setting-row"]')!;

let bridge: FirmwareBridge;

beforeEach(() => {
  stubMatchMedia();
  for (const level of ['info', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  deviceStore.selected = undefined;
  firmwareManifestStore.manifest = null;
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  delete window.__QM__;
});

describe('settings page firmware row', () => {
  it('shows placeholders without a device, "Manual update" alone when up to date, both buttons and the highlight when behind', async () => {
    mountRoute('/settings');
    expect(screen.queryByText('Firmware Update')).toBeNull();
    expect(screen.queryByRole('button', { name: 'Manual update' })).toBeNull();

    firmwareManifestStore.manifest = manifest('0.5.0');
    deviceStore.selected = selectable('10.0.0.5');
    await waitFor(() => expect(screen.getByRole('button', { name: 'Manual update' })).toBeEnabled());
    expect(screen.getByText('Update the device to the latest firmware version')).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Update firmware' })).toBeNull();
    expect(firmwareRow()).toHaveAttribute('data-highlight', 'false');

    firmwareManifestStore.manifest = manifest('0.6.0');
    await waitFor(() => expect(screen.getByRole('button', { name: 'Update firmware' })).toBeInTheDocument());
    expect(firmwareRow()).toHaveAttribute('data-highlight', 'true');
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('"Manual update" works on the device selected at opening, and closing removes the dialog', async () => {
    bridge = installFirmwareBridge({ 'plugin:dialog|open': '/tmp/b.raucb', upload_firmware: () => deferred().promise });
    deviceStore.selected = selectable('10.0.0.5');
    mountRoute('/settings');
    await fireEvent.click(screen.getByRole('button', { name: 'Manual update' }));
    expect(await screen.findByRole('dialog')).toHaveTextContent('Select file');

    deviceStore.selected = selectable('10.0.0.6');
    await fireEvent.click(screen.getByRole('button', { name: /Upload file/ }));
    await waitFor(() => expect(bridge.names()).toContain('upload_firmware'));
    expect(bridge.calls.find((c) => c.name === 'upload_firmware')!.args).toMatchObject({
      url: 'http://10.0.0.5:8080/v0/management/update/upload'
    });

    await fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(bridge.names().filter((n) => n === 'cancel_firmware_upload').length).toBeGreaterThanOrEqual(1);
  });

  it('"Update firmware" opens the automatic mode with the run\'s manifest, and reopening starts clean', async () => {
    let n = 0;
    bridge = installFirmwareBridge({
      stream_firmware_from_cdn: () =>
        n++ === 0 ? Promise.reject('Failed to download firmware: dns error') : deferred().promise
    });
    firmwareManifestStore.manifest = manifest('0.6.0');
    deviceStore.selected = selectable('10.0.0.5');
    mountRoute('/settings');
    await fireEvent.click(screen.getByRole('button', { name: 'Update firmware' }));
    await waitFor(() =>
      expect(screen.getByTestId('firmware-error')).toHaveTextContent('Failed to download firmware: dns error')
    );
    expect(bridge.calls.find((c) => c.name === 'stream_firmware_from_cdn')!.args).toMatchObject({
      cdnUrl: 'https://h/dist/qm4200-0.6.0.raucb',
      filename: 'qm4200-0.6.0.raucb'
    });
    await fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' });
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());

    await fireEvent.click(screen.getByRole('button', { name: 'Update firmware' }));
    await waitFor(() => expect(screen.getByTestId('status-line')).toHaveTextContent('Downloading & uploading...'));
    expect(screen.queryByTestId('firmware-error')).toBeNull();
    expect(n).toBe(2);
  });
});
