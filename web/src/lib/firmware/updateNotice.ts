// The once-per-run toast telling that the selected device runs older firmware.

import { toast } from 'svelte-sonner';
import type { PolledDevice } from '$lib/stores/types';
import FirmwareUpdateToast from './FirmwareUpdateToast.svelte';
import { firmwareManifestStore, isFirmwareUpdateAvailable } from './manifest';

export const FIRMWARE_TOAST_MS = 8000;

function showFirmwareUpdateToast(): void {
  let id: string | number | undefined;
  id = toast.custom(FirmwareUpdateToast, {
    duration: FIRMWARE_TOAST_MS,
    componentProps: { close: () => toast.dismiss(id) }
  });
}

/** Shows the toast when the manifest read has ended, it was not shown yet and the device is behind. */
export function noticeFirmwareUpdate(
  selected: Pick<PolledDevice, 'info'> | undefined,
  show: () => void = showFirmwareUpdateToast
): void {
  if (!firmwareManifestStore.checked || firmwareManifestStore.toastShown) return;
  if (selected === undefined || !isFirmwareUpdateAvailable(selected)) return;
  firmwareManifestStore.toastShown = true;
  show();
}
