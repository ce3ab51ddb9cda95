// Checks a new port mapping against the dialog's working list.
import type { PortMap } from '$lib/device';

export type PortMappingCheck = { ok: true; mapping: PortMap } | { ok: false; message: string };

function port(text: string): number | undefined {
  if (!/^[0-9]+$/.test(text)) return undefined;
  const value = Number(text);
  return value >= 1 && value <= 65535 ? value : undefined;
}

export function checkPortMapping(
  hostText: string,
  containerText: string,
  proto: PortMap['proto'],
  list: readonly PortMap[]
): PortMappingCheck {
  const hostTrimmed = hostText.trim();
  const containerTrimmed = containerText.trim();
  if (hostTrimmed === '' || containerTrimmed === '') {
    return { ok: false, message: 'Host and container ports are both required.' };
  }
  const host = port(hostTrimmed);
  if (host === undefined) return { ok: false, message: 'Host port must be a number from 1 to 65535.' };
  const container = port(containerTrimmed);
  if (container === undefined) return { ok: false, message: 'Container port must be a number from 1 to 65535.' };
  if (list.some((m) => m.host === host)) return { ok: false, message: `Host port ${hostTrimmed} is already mapped.` };
  return { ok: true, mapping: { host, container, proto } };
}
