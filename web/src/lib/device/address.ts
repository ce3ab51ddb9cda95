// How device addresses are written in URLs: host names and IPv4 literals with ":port", IPv6 literals in
// brackets; a missing or zero port means the device's default port.

export const DEFAULT_DEVICE_PORT = 8080;

/** A discovered device record as the native discovery delivers it. */
export interface DiscoveredDevice {
  ips: string[];
  hostname: string;
  port: number;
}

export function formatDeviceAddress(host: string, port?: number): string {
  const p = port || DEFAULT_DEVICE_PORT;
  if (host.startsWith('[')) return host.includes(']:') ? host : `${host}:${p}`;
  const colons = host.split(':').length - 1;
  if (colons === 0) return `${host}:${p}`;
  if (colons === 1) return host;
  return `[${host}]:${p}`;
}

export function stripDevicePort(host: string): string {
  if (host.startsWith('[')) {
    const end = host.indexOf(']');
    return end < 0 ? host : host.slice(1, end);
  }
  const colons = host.split(':').length - 1;
  return colons === 1 ? host.slice(0, host.indexOf(':')) : host;
}

/** Addresses under which a device may answer again after a reboot, best first, without repeats. */
export function reconnectCandidates(host: string, record?: DiscoveredDevice): string[] {
  const candidates: string[] = [];
  const add = (address: string) => {
    if (!candidates.includes(address)) candidates.push(address);
  };
  for (const ip of record?.ips ?? []) add(formatDeviceAddress(ip, record!.port));
  add(formatDeviceAddress(host));
  const bare = stripDevicePort(host);
  add(formatDeviceAddress(bare, 8080));
  add(formatDeviceAddress(bare, 80));
  return candidates;
}

/** "http://<address>/v0" */
export function deviceBaseUrl(host: string): string {
  return `http://${formatDeviceAddress(host)}/v0`;
}
