import { afterEach, describe, expect, it, vi } from 'vitest';
import { checkForAppUpdate } from '$lib/appUpdate/checkForAppUpdate';
import { installUpdateBridge } from '$lib/appUpdate/appUpdate.test-helpers';
import { fetchFirmwareManifest, firmwareManifestStore } from '$lib/firmware/manifest';
import { isDistributionHostConfigured } from './distribution';

afterEach(() => {
  firmwareManifestStore.manifest = null;
  firmwareManifestStore.checked = false;
  vi.restoreAllMocks();
  delete window.__QM__;
});

describe('the distribution host', () => {
  it.each([
    ['updates.qm4200.invalid', false],
    ['Firmware.Morvessa.INVALID.', false],
    ['updates.qm4200.invalid:8443', false],
    ['invalid', false],
    ['dist.qm4200.test', true],
    ['127.0.0.1:8443', true],
    ['invalid.example.com', true],
    ['cdn.notinvalid', true]
  ])('%s is configured: %s', (host, configured) => {
    expect(isDistributionHostConfigured(host)).toBe(configured);
  });

  const manifest = { version: '0.6.0', notes: '', pub_date: '', url: 'https://h/b.raucb' };
  it.each([
    ['the firmware manifest read', 'fetch_server_firmware_manifest', (host: string) => fetchFirmwareManifest(host)],
    ['the application update check', 'plugin:updater|check', (host: string) => checkForAppUpdate(host)]
  ])('%s sends nothing while the host is the placeholder, and says so at Info', async (what, command, run) => {
    const bridge = installUpdateBridge({ fetch_server_firmware_manifest: manifest, 'plugin:updater|check': null });
    await run('updates.qm4200.invalid');
    expect(Object.keys(bridge.args)).not.toContain(command);
    expect(bridge.logs).toEqual([
      { level: 3, message: `No distribution host is configured (updates.qm4200.invalid): ${what} is skipped` }
    ]);

    await run('127.0.0.1:8443');
    expect(Object.keys(bridge.args)).toContain(command);
  });

  it('reads the manifest at the path the distribution server publishes it under', async () => {
    const bridge = installUpdateBridge({ fetch_server_firmware_manifest: manifest });
    await fetchFirmwareManifest('dist.example.com:8443');
    expect(bridge.args.fetch_server_firmware_manifest).toEqual([
      { url: 'https://dist.example.com:8443/dist/qm4200-server/latest.json' }
    ]);
    expect([firmwareManifestStore.manifest, firmwareManifestStore.checked]).toEqual([manifest, true]);
  });
});
