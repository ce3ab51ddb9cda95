import { formatDeviceAddress, isDnsHostName, isLanDeviceAddress } from '$lib/device';
import type { DiscoveredDevice } from './types';

/** Drops a final "-" and one to three digits, the suffix mDNS adds to a clashing instance name. */
export function stripInstanceSuffix(name: string): string {
  return name.replace(/-[0-9]{1,3}$/, '');
}

/**
 * The addresses a discovered device may answer under, most specific first, without repetitions. An
 * instance name is anyone's text: it only becomes a candidate when it is a plain host name; an announced
 * address only when a device on the local network can have it.
 */
export function discoveryCandidates(record: DiscoveredDevice): string[] {
  const candidates = record.ips.filter(isLanDeviceAddress).map((ip) => formatDeviceAddress(ip, record.port));
  const names = [record.hostname, stripInstanceSuffix(record.hostname)];
  for (const name of names) {
    if (isDnsHostName(name) && isDnsHostName(`${name}.local`))
      candidates.push(formatDeviceAddress(`${name}.local`, record.port));
  }
  return [...new Set(candidates)];
}

/** True when the record is one of these devices, by its instance name with or without suffix. */
export function recordMatchesAny(record: DiscoveredDevice, devices: { info: { hostname: string } }[]): boolean {
  const stripped = stripInstanceSuffix(record.hostname);
  return devices.some((d) => d.info.hostname === record.hostname || d.info.hostname === stripped);
}
