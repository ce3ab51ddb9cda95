// Announced addresses that are no device's, end to end: a raw mDNS announcer on a private test network
// (real Avahi on the host side) gives two instances host addresses on this machine's loopback, one of
// them beside an address of its own. The real program browses it; a listener on the announced port in
// the program's own namespace must get no connection. The UI side runs inside the host namespace
// (netns/loopback_address.scenario.mjs); this file builds and removes the network.
import { execFileSync, spawn } from 'node:child_process';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { NESTED_LIMIT_MS, runNestedTests } from '../lib/nested.mjs';
import { startedWith } from '../lib/one_device_net.mjs';
import { requestCounter } from '../lib/request_counter.mjs';
import { ensureDisplay, repo } from '../lib/app.mjs';
import { needsDnsPacket, needsProgramBuilt, needsRoot, skipReason } from '../lib/skip_reason.mjs';

const testnet = path.join(repo, 'scripts/testnet');
const announcer = { name: 'qm-announcer', ip: '10.77.0.40', port: 8999 };
const announcement = {
  interfaceIp: announcer.ip,
  services: [
    { instance: 'loopback-and-lan', port: announcer.port, target: 'la-host' },
    { instance: 'loopback-only', port: announcer.port, target: 'lo-host' }
  ],
  hosts: {
    'la-host': ['127.0.0.1', announcer.ip],
    'lo-host': ['127.0.0.1', '::1', '::ffff:127.0.0.1', '0.0.0.0']
  }
};

const why = skipReason(needsRoot, needsProgramBuilt, needsDnsPacket);

describe('loopback addresses announced on a test network', { skip: why }, () => {
  const env = { ...process.env };
  const children = [];

  before(async () => {
    await ensureDisplay();
    env.DISPLAY = process.env.DISPLAY;
    env.QM_TESTNET = execFileSync(testnet, ['up'], { encoding: 'utf8' }).trim();
    execFileSync(testnet, ['add-host', announcer.name, announcer.ip], { env, stdio: ['ignore', 'ignore', 'inherit'] });
    const start = (args, what) => {
      const child = spawn(testnet, ['exec', announcer.name, process.execPath, ...args], {
        env,
        stdio: ['ignore', 'pipe', 'inherit']
      });
      children.push(child);
      return startedWith(child, '"ready"', what);
    };
    await start(['-e', requestCounter(announcer.ip, announcer.port)], 'the counter');
    await start(
      [path.join(repo, 'tests/e2e/lib/mdns_announcer.mjs'), JSON.stringify(announcement)],
      'the mDNS announcer'
    );
  });

  after(() => {
    for (const child of children) child.kill('SIGTERM');
    if (env.QM_TESTNET) execFileSync(testnet, ['down'], { env, stdio: 'inherit' });
  });

  it("never connects to this machine's loopback", () =>
    runNestedTests({
      command: testnet,
      args: ['exec-host'],
      file: path.join(repo, 'tests/e2e/netns/loopback_address.scenario.mjs'),
      env: { ...env, QM_E2E_ANNOUNCER: JSON.stringify(announcer) },
      passes: 1,
      timeoutMs: NESTED_LIMIT_MS
    }));
});
