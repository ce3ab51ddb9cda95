// The firmware manifest, read once per run through the native side, and whether a device is behind it.

import { DISTRIBUTION_HOST, firmwareManifestUrlFor, mayAskDistributionHost } from '$lib/distribution';
import { invoke } from '$lib/ipc';
import type { PolledDevice } from '$lib/stores/types';
import { firmwareManifestStore, type ServerManifest } from './manifestStore.svelte';
import { isNewerVersion } from './version';

export { firmwareManifestStore, type ServerManifest } from './manifestStore.svelte';

export const firmwareManifestUrl = firmwareManifestUrlFor(DISTRIBUTION_HOST);

/** Reads the manifest into the store; never fails (a failure, or no host to ask, leaves no manifest). */
export async function fetchFirmwareManifest(host = DISTRIBUTION_HOST): Promise<void> {
  try {
    firmwareManifestStore.manifest = (await mayAskDistributionHost(host, 'the firmware manifest read'))
      ? await invoke<ServerManifest>('fetch_server_firmware_manifest', { url: firmwareManifestUrlFor(host) })
      : null;
  } catch (error) {
    console.error('Failed to fetch device firmware manifest', error);
    firmwareManifestStore.manifest = null;
  }
  firmwareManifestStore.checked = true;
}

/** True when the manifest offers a firmware newer than the device's. */
export function isFirmwareUpdateAvailable(device: Pick<PolledDevice, 'info'>): boolean {
  const manifest = firmwareManifestStore.manifest;
  return manifest !== null && isNewerVersion(manifest.version, device.info.firmware_version);
}
