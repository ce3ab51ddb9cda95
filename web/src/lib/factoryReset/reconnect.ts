// Finding a device again after its factory reset: by its new hostname, or in the device store once
// discovery has picked it up. Both roads give up after the same wait.
import { Device } from '$lib/device';
import { sameUnit } from '$lib/deviceRules/deviceIdentity';
import { deviceStore } from '$lib/stores/deviceStore.svelte';

export const HOSTNAME_WAIT_MS = 180_000;
export const HOSTNAME_POLL_MS = 2_000;
export const STORE_POLL_MS = 500;

type Identified = { host: string; info: { hostname: string; serial_number: string } };

export interface DeviceList<D> {
  selected: D | undefined;
  devices: D[];
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export function matchResetDevice<D extends Identified>(
  devices: readonly (D | undefined | null)[],
  hostname: string,
  serial: string
): D | undefined {
  let bySerial: D | undefined;
  for (const device of devices) {
    if (!device) continue;
    if (device.info.hostname === hostname) return device;
    if (bySerial === undefined && device.info.serial_number === serial) bySerial = device;
  }
  return bySerial;
}

/**
 * Opens the new hostname until a device answers there as the reset device: under the expected hostname
 * or with the submitted serial. Whatever else answers at that name (the unit before its reset took
 * effect, another device under a stale record) is not the verified device.
 */
export async function waitForHostname(
  hostname: string,
  serial: string,
  open: (host: string) => Promise<Device> = (host) => Device.open(host, { readonly: true })
): Promise<Device> {
  const deadline = Date.now() + HOSTNAME_WAIT_MS;
  let lastError: string | undefined;
  while (Date.now() <= deadline) {
    try {
      const device = await open(hostname);
      if (matchResetDevice([device], hostname, serial)) return device;
      lastError = `${hostname} answered as ${device.info.hostname} with serial ${device.info.serial_number}`;
    } catch (error) {
      lastError = error instanceof Error ? error.message : String(error);
    }
    const left = deadline - Date.now();
    if (left > 0) await sleep(Math.min(HOSTNAME_POLL_MS, left));
    else break;
  }
  throw new Error(
    `Timed out waiting for ${hostname} to return after factory reset. Verify the device is powered, connected to the network, and discoverable by its new hostname.` +
      (lastError ? ` Last error: ${lastError}` : '')
  );
}

export async function waitForDiscoveredDevice<D extends Identified = Device>(
  hostname: string,
  serial: string,
  ignored: D | undefined,
  store: DeviceList<D> = deviceStore as unknown as DeviceList<D>
): Promise<D> {
  const deadline = Date.now() + HOSTNAME_WAIT_MS;
  while (Date.now() <= deadline) {
    const candidates = [store.selected, ...store.devices].filter((device) => device !== ignored);
    const match = matchResetDevice(candidates, hostname, serial);
    if (match) return match;
    const left = deadline - Date.now();
    if (left > 0) await sleep(Math.min(STORE_POLL_MS, left));
    else break;
  }
  throw new Error(`Timed out waiting for ${hostname} to appear in discovered devices after factory reset.`);
}

export interface AdoptingStore<D> extends DeviceList<D> {
  bootingDevices: { hostname: string }[];
  /** Keeps the selection on the device while it reboots; returns the end of the hold. */
  hold?(device: D): () => void;
}

/** Puts the verified device first in the list, drops its old and stale entries, and selects it. */
export function adoptVerifiedDevice<D extends Identified = Device>(
  device: D,
  previousHost: string,
  expected: string,
  store: AdoptingStore<D> = deviceStore as unknown as AdoptingStore<D>
): void {
  const others = store.devices.filter(
    (other) =>
      other !== device &&
      other.host !== previousHost &&
      other.host !== device.host &&
      other.info.hostname !== device.info.hostname &&
      !sameUnit(device, other)
  );
  store.devices = [device, ...others];
  store.bootingDevices = store.bootingDevices.filter(
    (record) => record.hostname !== device.info.hostname && record.hostname !== expected
  );
  store.selected = device;
}
