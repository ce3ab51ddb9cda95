// The maker's distribution host of this build (the build setting QM_UPDATE_HOST). It serves the firmware
// manifest and bundles and the application's update endpoint.
import { logInfo } from '$lib/appUpdate/appLog';

export const DISTRIBUTION_HOST: string = __QM_DISTRIBUTION_HOST__;

/** The firmware manifest on a distribution host. */
export const firmwareManifestUrlFor = (host: string) => `https://${host}/dist/qm4200-server/latest.json`;

/**
 * False for the built-in placeholder, a name under ".invalid": such a name never resolves, so asking a
 * name server for it would only send the query out.
 */
export function isDistributionHostConfigured(host: string): boolean {
  const name = host.replace(/:\d+$/, '').replace(/\.$/, '').toLowerCase();
  return name !== 'invalid' && !name.endsWith('.invalid');
}

/** Whether `what` may go to the host; if not, says so in the application log (at Info). */
export async function mayAskDistributionHost(host: string, what: string): Promise<boolean> {
  if (isDistributionHostConfigured(host)) return true;
  await logInfo(`No distribution host is configured (${host}): ${what} is skipped`);
  return false;
}
