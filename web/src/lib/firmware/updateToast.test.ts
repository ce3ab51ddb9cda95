import '@testing-library/jest-dom/vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { afterEach, expect, it, vi } from 'vitest';
import { PATIENT_LIMIT_MS } from '$lib/device/timeouts.test-helpers';
import { deviceStore } from '$lib/stores/deviceStore.svelte';
import type { Device } from '$lib/device';
import FirmwareUpdateNotice from './FirmwareUpdateNotice.svelte';
import FirmwareUpdateToast from './FirmwareUpdateToast.svelte';
import { firmwareManifestStore } from './manifest';

afterEach(() => {
  cleanup();
  deviceStore.selected = undefined;
  firmwareManifestStore.manifest = null;
  firmwareManifestStore.checked = false;
  firmwareManifestStore.toastShown = false;
});

it('is one link to the settings page that closes the toast', async () => {
  const close = vi.fn();
  render(FirmwareUpdateToast, { close });
  const link = screen.getByRole('link');
  expect(link).toHaveAttribute('href', '/settings');
  expect(link).toHaveTextContent('Firmware update available');
  expect(link).toHaveTextContent('A newer device firmware is available.');
  expect(link).toHaveTextContent('Open Settings →');
  link.addEventListener('click', (e) => e.preventDefault());
  await fireEvent.click(link);
  expect(close).toHaveBeenCalledTimes(1);
});

it('the notice marks the toast shown when an outdated device is selected after the read', async () => {
  render(FirmwareUpdateNotice);
  firmwareManifestStore.manifest = { version: '1.0.0', notes: '', pub_date: '', url: 'https://x/b' };
  firmwareManifestStore.checked = true;
  await Promise.resolve();
  expect(firmwareManifestStore.toastShown).toBe(false);
  deviceStore.selected = { info: { firmware_version: '0.9.0' } } as unknown as Device;
  await vi.waitFor(() => expect(firmwareManifestStore.toastShown).toBe(true), { timeout: PATIENT_LIMIT_MS });
});
