import { isNewerVersion } from '$lib/firmware/version';

type Described = { info: { model: string; serial_number: string; firmware_version: string } };

/** The model, a blank, "#" and the last six characters of the serial number. */
export function deviceDisplayName(device: Described): string {
  return `${device.info.model} #${device.info.serial_number.slice(-6)}`;
}

/** Devices of the first hardware run: serials 7305519000001 to 7305519000007. */
export function isEarlyRevision(device: Described): boolean {
  const serial = device.info.serial_number;
  if (serial.length !== 13 || !serial.startsWith('7305519')) return false;
  const tail = serial.slice(7);
  if (!/^[0-9]{6}$/.test(tail)) return false;
  const n = Number(tail);
  return n >= 1 && n <= 7;
}

/** Standalone projects need a firmware newer than 0.2.3. */
export function supportsStandaloneProjects(device: Described): boolean {
  return isNewerVersion(device.info.firmware_version, '0.2.3');
}
