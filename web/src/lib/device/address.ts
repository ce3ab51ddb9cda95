// How device addresses are written in URLs: host names and IPv4 literals with ":port", IPv6 literals in
// brackets; a missing or zero port means the device's default port. Anyone on the network can announce a
// device under any name, so a URL is only ever built from a checked host, a port and our own path.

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

const LABEL = /^[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?$/i;
// A last label that URL parsers read as a number turns the whole name into an IPv4 address.
const NUMERIC_LABEL = /^(?:[0-9]+|0x[0-9a-f]*)$/i;
const IPV4 =
  /^(?:(?:25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])\.){3}(?:25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])$/;

/** A DNS host name: dot-separated labels of letters, digits and inner hyphens, and not an address. */
export function isDnsHostName(name: string): boolean {
  if (name.length === 0 || name.length > 253) return false;
  const labels = name.split('.');
  return labels.every((label) => LABEL.test(label)) && !NUMERIC_LABEL.test(labels[labels.length - 1]);
}

export function isIpv4Literal(text: string): boolean {
  return IPV4.test(text);
}

/** An IPv6 address without brackets, port or zone. */
export function isIpv6Literal(text: string): boolean {
  if (!/^[0-9a-f:.]+$/i.test(text) || !text.includes(':')) return false;
  try {
    return new URL(`http://[${text}]/`).hostname !== '';
  } catch {
    return false;
  }
}

export function isIpLiteral(text: string): boolean {
  return isIpv4Literal(text) || isIpv6Literal(text);
}

function isOffLanIpv4(octets: number[]): boolean {
  const [a] = octets;
  return a === 0 || a === 127 || (a >= 224 && a <= 239) || octets.every((o) => o === 255);
}

/** The eight 16-bit groups of an IPv6 literal, from the URL parser's canonical, compressed form. */
function ipv6Groups(text: string): number[] {
  const canonical = new URL(`http://[${text}]/`).hostname.slice(1, -1);
  const [head, tail] = canonical.includes('::') ? canonical.split('::') : [canonical, undefined];
  const parse = (part: string) => (part === '' ? [] : part.split(':').map((g) => parseInt(g, 16)));
  const first = parse(head);
  if (tail === undefined) return first;
  const last = parse(tail);
  return [...first, ...new Array<number>(8 - first.length - last.length).fill(0), ...last];
}

/**
 * An IP literal that a device on the local network can have: not "this network" (0.0.0.0/8), loopback,
 * unspecified, multicast or the limited broadcast, nor IPv4 of these in a form that carries it (mapped
 * ::ffff:0:0/96, compatible ::/96, NAT64 64:ff9b::/96). Anyone can announce any address, and these would
 * have the pages send their requests to this machine's own services or to a group. This machine's own
 * addresses and its subnets' broadcast addresses only the native side knows: the addresses the pages
 * get from it have passed its check, and a name is resolved there (`resolve_device_name`).
 */
export function isLanDeviceAddress(text: string): boolean {
  if (isIpv4Literal(text)) return !isOffLanIpv4(text.split('.').map(Number));
  if (!isIpv6Literal(text)) return false;
  const g = ipv6Groups(text);
  const zero = (from: number, to: number) => g.slice(from, to).every((x) => x === 0);
  const loopbackOrUnspecified = zero(0, 7) && g[7] <= 1;
  if (loopbackOrUnspecified) return false;
  const carriesIpv4 =
    (zero(0, 5) && (g[5] === 0xffff || g[5] === 0)) || (g[0] === 0x64 && g[1] === 0xff9b && zero(2, 6));
  if (carriesIpv4) return !isOffLanIpv4([g[6] >> 8, g[6] & 0xff, g[7] >> 8, g[7] & 0xff]);
  return g[0] < 0xff00;
}

/** The parts a device URL is built from; `host` is a host name or an IP literal without brackets. */
export interface DeviceEndpoint {
  host: string;
  port: number;
}

function invalidAddress(address: string): Error {
  return new Error(`Not a device address: ${JSON.stringify(address)}`);
}

function portOf(text: string | undefined, address: string): number {
  if (text === undefined || text === '') return DEFAULT_DEVICE_PORT;
  if (!/^[0-9]{1,5}$/.test(text) || Number(text) > 65535) throw invalidAddress(address);
  return Number(text) || DEFAULT_DEVICE_PORT;
}

/** Splits an address as `formatDeviceAddress` writes it; anything but a host name or IP literal throws. */
export function parseDeviceAddress(address: string): DeviceEndpoint {
  const bracketed = /^\[([^\]]*)\](?::(.*))?$/.exec(address);
  if (bracketed) {
    if (!isIpv6Literal(bracketed[1])) throw invalidAddress(address);
    return { host: bracketed[1], port: portOf(bracketed[2], address) };
  }
  const colons = address.split(':').length - 1;
  if (colons >= 2) {
    if (!isIpv6Literal(address)) throw invalidAddress(address);
    return { host: address, port: DEFAULT_DEVICE_PORT };
  }
  const [host, port] = colons === 1 ? address.split(':') : [address, undefined];
  if (!isIpv4Literal(host) && !isDnsHostName(host)) throw invalidAddress(address);
  return { host, port: portOf(port, address) };
}

/** The URL of `path` (ours: "/" first, an optional query, no fragment) on the device at `address`. */
export function deviceUrl(address: string, path: string, scheme: 'http' | 'ws' = 'http'): string {
  const { host, port } = parseDeviceAddress(address);
  if (!path.startsWith('/') || /[#\s\\]/.test(path)) throw new Error(`Not a device path: ${JSON.stringify(path)}`);
  return `${scheme}://${host.includes(':') ? `[${host}]` : host}:${port}${path}`;
}

/** Addresses under which a device may answer again after a reboot, best first, without repeats. */
export function reconnectCandidates(host: string, record?: DiscoveredDevice): string[] {
  const candidates: string[] = [];
  const add = (address: string) => {
    if (!candidates.includes(address)) candidates.push(address);
  };
  for (const ip of record?.ips ?? []) if (isLanDeviceAddress(ip)) add(formatDeviceAddress(ip, record!.port));
  add(formatDeviceAddress(host));
  const bare = stripDevicePort(host);
  add(formatDeviceAddress(bare, 8080));
  add(formatDeviceAddress(bare, 80));
  return candidates;
}

/** "http://<address>/v0" */
export function deviceBaseUrl(host: string): string {
  return deviceUrl(host, '/v0');
}
