import '@testing-library/jest-dom/vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Device } from '$lib/device';
import type { UpdateStatus } from '$lib/device/managementSchemas';
import { stubMatchMedia } from '$lib/layout/fakeBridge.test-helpers';
import FirmwareUpdateDialog from './FirmwareUpdateDialog.svelte';
import { CLOCK_ERROR_TEXT } from './firmwareUpdateFlow.svelte';
import {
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
  notes: '',
  pub_date: '',
  url: 'https://h/dist/qm4200-0.6.0.raucb'
};
const settle = (ms = 0) => vi.advanceTimersByTimeAsync(ms);
const stepTitles = () =>
  [...document.querySelectorAll('[data-slot="stepper-step"]')].map((s) => s.textContent?.replace(/\s+/g, ' ').trim());
const checked = () =>
  [...document.querySelectorAll('[data-slot="stepper-step"]')].map((s) => s.getAttribute('data-checked'));

let bridge: FirmwareBridge;

beforeEach(() => {
  vi.useFakeTimers();
  stubMatchMedia();
  for (const level of ['info', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  delete window.__QM__;
});

// The reboot watch's stream: the fake devices have no event stream of their own to connect to.
const openEvents = () => fakeEventStream();

function show(device: Device, mode: 'manual' | 'auto', withManifest: ServerManifest | null = manifest, deps = {}) {
  const onOpenChange = vi.fn();
  const view = render(FirmwareUpdateDialog, {
    props: { open: true, onOpenChange, device, mode, manifest: withManifest, deps: { openEvents, ...deps } }
  });
  return { onOpenChange, view };
}

describe('FirmwareUpdateDialog', () => {
  it('manual: walks from the file choice to the confirmed new firmware', async () => {
    const { device, management } = fakeDevice();
    const upload = deferred();
    bridge = installFirmwareBridge({
      'plugin:dialog|open': '/home/me/qm4200-0.6.0.raucb',
      upload_firmware: () => upload.promise,
      get_discovered_qm4200: []
    });
    const statuses: UpdateStatus[] = [
      { state: 'installing', progress: 40, message: 'Writing slot (2/5)', error: '' },
      idle
    ];
    management.update_status.mockImplementation(async () => statuses.shift() ?? idle);
    const back = {
      host: 'x',
      info: deviceInfo({ firmware_version: '0.6.0' }),
      management: { update_status: async () => ({ ...idle, boot: 'confirmed' }) }
    };
    show(device, 'manual', null, { openDevice: async () => back });
    await settle();

    expect(screen.getByRole('dialog')).toHaveTextContent('Firmware Update');
    expect(screen.getByText('Update your device firmware')).toBeInTheDocument();
    expect(stepTitles()).toEqual([
      '1 Select file Upload file Upload a .raucb bundle from your computer',
      '2 Confirm & Install',
      '3 Reboot & Verify'
    ]);

    await fireEvent.click(screen.getByRole('button', { name: /Upload file/ }));
    await settle();
    bridge.lastChannel().onmessage({ event: 'Progress', data: { sent: 30, total: 40 } });
    await settle();
    expect(screen.getByTestId('status-line')).toHaveTextContent('Uploading...');
    expect(screen.getByTestId('percent')).toHaveTextContent('75% complete');

    upload.resolve(null);
    await settle();
    expect(screen.getByTestId('update-versions')).toHaveTextContent('Update from 0.5.0 to 0.6.0');
    expect(screen.getByText('0.5.0')).toHaveClass('font-mono');
    expect(checked()).toEqual(['true', 'false', 'false']);

    await fireEvent.click(screen.getByRole('button', { name: 'Install' }));
    await settle(500);
    expect(screen.getByTestId('status-line')).toHaveTextContent('Writing slot (2/5)');
    expect(screen.getByTestId('percent')).toHaveTextContent('40% complete');
    await settle(500);
    expect(screen.getByText('Installation complete. Reboot to apply the update.')).toBeInTheDocument();

    await fireEvent.click(screen.getByRole('button', { name: /Reboot now/ }));
    await settle();
    expect(screen.getByText('Waiting for device to reboot...')).toBeInTheDocument();
    await settle(2000);
    expect(screen.getByText('Confirming the update on the device...')).toBeInTheDocument();
    await settle(2000);
    expect(screen.getByText('Successfully updated to v0.6.0')).toBeInTheDocument();
    expect(checked()).toEqual(['true', 'true', 'true']);
  });

  it('auto: the transfer starts at once; after a failure "Retry download" runs it again', async () => {
    const { device } = fakeDevice();
    let n = 0;
    bridge = installFirmwareBridge({
      stream_firmware_from_cdn: () =>
        n++ === 0 ? Promise.reject('Server returned 400 Bad Request: CERTIFICATE HAS EXPIRED') : null
    });
    show(device, 'auto');
    await settle();
    expect(bridge.names().filter((x) => x === 'stream_firmware_from_cdn')).toHaveLength(1);
    expect(stepTitles()[0]).toMatch(/^1 Download & upload Retry download/);
    expect(screen.getByTestId('firmware-error')).toHaveTextContent(CLOCK_ERROR_TEXT);
    expect(screen.getByText('Download the latest firmware from the cloud and install it')).toBeInTheDocument();
    await fireEvent.click(screen.getByRole('button', { name: /Retry download/ }));
    await settle();
    expect(bridge.names().filter((x) => x === 'stream_firmware_from_cdn')).toHaveLength(2);
    expect(screen.queryByTestId('firmware-error')).toBeNull();
    expect(screen.getByTestId('update-versions')).toHaveTextContent('Update from 0.5.0 to 0.6.0');
  });

  it('shows "unknown" for a bundle without a version, and "Cancel" goes back to the file choice', async () => {
    const { device, management } = fakeDevice();
    management.bundle_info.mockResolvedValue({ bundle: 'b', version: '', compatible: '', description: '' });
    bridge = installFirmwareBridge({ stream_firmware_from_cdn: null });
    show(device, 'auto');
    await settle();
    expect(screen.getByTestId('update-versions')).toHaveTextContent('Update from 0.5.0 to unknown');
    await fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    await settle();
    expect(screen.getByRole('button', { name: /Retry download/ })).toBeInTheDocument();
    expect(bridge.names()).toContain('cancel_firmware_upload');
  });

  it('refuses Escape and has no close button while installing; closes with Escape otherwise', async () => {
    const { device, management } = fakeDevice();
    management.update_status.mockImplementation(async () => ({
      state: 'installing',
      progress: 10,
      message: '',
      error: ''
    }));
    bridge = installFirmwareBridge({ stream_firmware_from_cdn: null });
    const { onOpenChange } = show(device, 'auto');
    await settle();
    expect(screen.getByRole('button', { name: 'Close' })).toBeInTheDocument();
    await fireEvent.click(screen.getByRole('button', { name: 'Install' }));
    await settle(500);
    expect(screen.queryByRole('button', { name: 'Close' })).toBeNull();
    await fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' });
    await settle(1000);
    expect(onOpenChange).not.toHaveBeenCalled();
    expect(screen.getByRole('dialog')).toBeInTheDocument();
    expect(management.update_status.mock.calls.length).toBeGreaterThanOrEqual(3);

    management.update_status.mockImplementation(async () => idle);
    await settle(500);
    expect(screen.getByRole('button', { name: 'Later' })).toBeInTheDocument();
    await fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' });
    await settle();
    expect(onOpenChange).toHaveBeenCalledWith(false);
    expect(bridge.names()).toContain('cancel_firmware_upload');
  });

  it('"Later" asks the host to close; the end of the dialog cancels and stops polling', async () => {
    const { device, management } = fakeDevice();
    bridge = installFirmwareBridge({ stream_firmware_from_cdn: null });
    const { onOpenChange, view } = show(device, 'auto');
    await settle();
    await fireEvent.click(screen.getByRole('button', { name: 'Install' }));
    await settle(500);
    await fireEvent.click(screen.getByRole('button', { name: 'Later' }));
    expect(onOpenChange).toHaveBeenCalledWith(false);
    view.unmount();
    const cancels = bridge.names().filter((x) => x === 'cancel_firmware_upload').length;
    expect(cancels).toBe(2);
    const rounds = management.update_status.mock.calls.length;
    await settle(3000);
    expect(management.update_status.mock.calls.length).toBe(rounds);
  });
});
