// The firmware manifest, read once per run through the native side, and whether a device is behind it.

import { invoke } from '$lib/ipc';
import type { PolledDevice } from '$lib/stores/types';
import { firmwareManifestStore, type ServerManifest } from './manifestStore.svelte';
import { isNewerVersion } from './version';

export { firmwareManifestStore, type ServerManifest } from './manifestStore.svelte';

/** The firmware distribution server of this build. */
export const FIRMWARE_DISTRIBUTION_HOST = 'firmware.morvessa.invalid';

export const firmwareManifestUrl = `https://${FIRMWARE_DISTRIBUTION_HOST}/dist/qm4200-server/latest.json`;

/** Reads the manifest into the store; never fails (a failure leaves no manifest). */
export async function fetchFirmwareManifest(): Promise<void> {
  try {
    firmwareManifestStore.manifest = await invoke<ServerManifest>('fetch_server_firmware_manifest', {
      url: firmwareManifestUrl
    });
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
