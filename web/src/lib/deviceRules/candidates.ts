import { formatDeviceAddress, isDnsHostName, isLanDeviceAddress } from '$lib/device';
import type { DiscoveredDevice } from '$lib/stores/types';

/** Drops a final "-" and one to three digits, the suffix mDNS adds to a clashing instance name. */
export function stripInstanceSuffix(name: string): string {
  return name.replace(/-[0-9]{1,3}$/, '');
}

/** The record's announced addresses with its port, those a device on the local network can have. */
export function addressCandidates(record: DiscoveredDevice): string[] {
  return [...new Set(record.ips.filter(isLanDeviceAddress).map((ip) => formatDeviceAddress(ip, record.port)))];
}

/**
 * The names a discovered device may answer under: its instance name and the name without suffix, each
 * with ".local". An instance name is anyone's text: it only becomes a name when it is a plain host name.
 */
export function nameCandidates(record: DiscoveredDevice): string[] {
  const names = [record.hostname, stripInstanceSuffix(record.hostname)];
  return [
    ...new Set(names.filter((name) => isDnsHostName(name) && isDnsHostName(`${name}.local`)).map((n) => `${n}.local`))
  ];
}

/** The addresses, then the names, each with the record's port, most specific first, without repetitions. */
export function discoveryCandidates(record: DiscoveredDevice): string[] {
  const names = nameCandidates(record).map((name) => formatDeviceAddress(name, record.port));
  return [...new Set([...addressCandidates(record), ...names])];
}

/** True when the record announces the device of this hostname: its instance name with or without suffix. */
export function recordAnnounces(record: DiscoveredDevice, hostname: string): boolean {
  return record.hostname === hostname || stripInstanceSuffix(record.hostname) === hostname;
}

/** True when the record is one of these devices, by its instance name with or without suffix. */
export function recordMatchesAny(record: DiscoveredDevice, devices: { info: { hostname: string } }[]): boolean {
  return devices.some((d) => recordAnnounces(record, d.info.hostname));
}
