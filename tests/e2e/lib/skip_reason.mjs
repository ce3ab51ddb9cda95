// Why an end-to-end file cannot run on this machine. Each check gives its reason, or undefined when what
// it looks for is there; a file skips for the first reason among the checks it needs.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { binary, repo } from './app.mjs';

/** The first reason the checks give, in their order (later checks are not run), or undefined. */
export function skipReason(...checks) {
  for (const check of checks) {
    const reason = check();
    if (reason !== undefined) return reason;
  }
  return undefined;
}

export function hasProgram(name) {
  try {
    execFileSync('sh', ['-c', `command -v ${name}`], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}

/** Network namespaces (and mount namespaces, for `what` that says so) need root. */
export const needsRoot = (what = 'network namespaces') =>
  process.getuid?.() !== 0 ? `needs root for ${what}` : undefined;

export const needsProgramBuilt = () => (fs.existsSync(binary) ? undefined : `program not built: ${binary}`);

export const needsDeviceSimulator = () =>
  fs.existsSync(path.join(repo, 'tests/rig/node_modules'))
    ? undefined
    : 'device simulator not installed (npm ci in tests/rig)';

/** The mDNS packets of the test network's own announcer. */
export const needsDnsPacket = () =>
  fs.existsSync(path.join(repo, 'tests/e2e/node_modules/dns-packet')) ? undefined : 'npm ci in tests/e2e first';

/** The test network's skip reason: the program and the device simulator on network namespaces. */
export function netnsSkipReason() {
  return skipReason(needsRoot, needsProgramBuilt, needsDeviceSimulator);
}
