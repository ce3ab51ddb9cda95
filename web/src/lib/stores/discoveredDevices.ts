import { z } from 'zod';
import { invoke } from '$lib/ipc';
import type { DiscoveredDevice } from './types';

const discoveredDeviceSchema = z.object({
  ips: z.array(z.string()),
  hostname: z.string().min(1),
  port: z.number().int().min(0).max(65535)
});

/** The devices the native side found by mDNS; records that are not well-formed are left out. */
export async function getDiscoveredDevices(): Promise<DiscoveredDevice[]> {
  const answer = await invoke<unknown>('get_discovered_qm4200');
  if (!Array.isArray(answer)) throw new Error('get_discovered_qm4200 did not answer with a list');
  return answer.flatMap((item) => {
    const parsed = discoveredDeviceSchema.safeParse(item);
    return parsed.success ? [parsed.data] : [];
  });
}

/**
 * The addresses a device's name leads to that a device can have: resolved by the native side, where the
 * check also knows this machine's own addresses. Empty when the name leads nowhere usable.
 */
export async function resolveDeviceName(name: string): Promise<string[]> {
  const answer = await invoke<unknown>('resolve_device_name', { name });
  return Array.isArray(answer) ? answer.filter((a): a is string => typeof a === 'string') : [];
}
