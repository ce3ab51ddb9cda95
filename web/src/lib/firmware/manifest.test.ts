import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge } from '$lib/layout/fakeBridge.test-helpers';
import {
  fetchFirmwareManifest,
  firmwareManifestStore,
  firmwareManifestUrl,
  isFirmwareUpdateAvailable
} from './manifest';
import { noticeFirmwareUpdate } from './updateNotice';
import { isNewerVersion, leadingVersion, parseVersion } from './version';

const manifest = { version: '0.6.0', notes: 'n', pub_date: '2026-01-01', url: 'https://x/b.tar' };
const device = (firmware_version: string) => ({
  info: { model: 'QM4200', hostname: 'h', serial_number: '7305519000123', firmware_version }
});

function resetStore() {
  firmwareManifestStore.manifest = null;
  firmwareManifestStore.checked = false;
  firmwareManifestStore.toastShown = false;
}

afterEach(() => {
  resetStore();
  vi.restoreAllMocks();
});

describe('versions', () => {
  it.each([
    ['1.4.2-rc1', '1.4.2', [1, 4, 2]],
    ['2.0.10.7', '2.0.10', [2, 0, 10]],
    ['v1.2.3', 'v1.2.3', [0, 0, 0]],
    ['1.2', '1.2', [0, 0, 0]],
    ['', '', [0, 0, 0]]
  ])('%s leads with %s', (text, leading, triple) => {
    expect(leadingVersion(text)).toBe(leading);
    expect(parseVersion(text)).toEqual(triple);
  });

  it.each([
    ['0.5.1', '0.5.1-dev', false],
    ['1.10.0', '1.9.9', true],
    ['1.9.9', '1.10.0', false],
    ['v9.9.9', '0.0.1', false],
    ['0.0.1', 'garbage', true],
    ['0.0.0', 'garbage', false]
  ])('%s newer than %s: %s', (a, b, newer) => {
    expect(isNewerVersion(a, b)).toBe(newer);
  });
});

describe('fetchFirmwareManifest', () => {
  it('stores the manifest read from the distribution server', async () => {
    let sent: unknown;
    installFakeBridge({
      fetch_server_firmware_manifest: (args: unknown) => {
        sent = args;
        return manifest;
      }
    });
    await fetchFirmwareManifest();
    expect(sent).toEqual({ url: firmwareManifestUrl });
    expect(firmwareManifestUrl).toMatch(/^https:\/\/[^/]+\/dist\/qm4200-server\/latest\.json$/);
    expect(firmwareManifestStore.manifest).toEqual(manifest);
    expect(firmwareManifestStore.checked).toBe(true);
    expect(isFirmwareUpdateAvailable(device('0.5.9'))).toBe(true);
    expect(isFirmwareUpdateAvailable(device('0.6.0-dev'))).toBe(false);
  });

  it('logs a failure and leaves no manifest', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    installFakeBridge({ fetch_server_firmware_manifest: new Error('Manifest request returned 404 Not Found') });
    await expect(fetchFirmwareManifest()).resolves.toBeUndefined();
    expect(error).toHaveBeenCalledWith(
      'Failed to fetch device firmware manifest',
      'Manifest request returned 404 Not Found'
    );
    expect(firmwareManifestStore.manifest).toBeNull();
    expect(firmwareManifestStore.checked).toBe(true);
    expect(isFirmwareUpdateAvailable(device('0.0.1'))).toBe(false);
  });
});

describe('the update toast', () => {
  it('waits for the read, then shows once for the first outdated selection', () => {
    const show = vi.fn();
    firmwareManifestStore.manifest = manifest;
    noticeFirmwareUpdate(device('0.1.0'), show);
    expect(show).not.toHaveBeenCalled();
    firmwareManifestStore.checked = true;
    noticeFirmwareUpdate(undefined, show);
    noticeFirmwareUpdate(device('0.6.0'), show);
    expect(show).not.toHaveBeenCalled();
    noticeFirmwareUpdate(device('0.5.0'), show);
    noticeFirmwareUpdate(device('0.4.0'), show);
    expect(show).toHaveBeenCalledTimes(1);
    expect(firmwareManifestStore.toastShown).toBe(true);
  });

  it('never shows without a manifest', () => {
    const show = vi.fn();
    firmwareManifestStore.checked = true;
    noticeFirmwareUpdate(device('0.0.1'), show);
    expect(show).not.toHaveBeenCalled();
  });
});
