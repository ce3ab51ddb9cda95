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
