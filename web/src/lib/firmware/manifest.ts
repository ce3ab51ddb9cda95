// The firmware manifest read at start-up. Reading it from the distribution server is not wired in yet:
// there is no manifest, so no device is offered a firmware update.

import type { PolledDevice } from '$lib/stores/types';

/** Fetches the firmware manifest once for the run. */
export async function fetchFirmwareManifest(): Promise<void> {}

/** True when the manifest offers a firmware newer than the device's. */
export function isFirmwareUpdateAvailable(_device: PolledDevice): boolean {
  return false;
}
