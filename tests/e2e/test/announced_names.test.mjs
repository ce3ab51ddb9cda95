// Announced names that are no host names, end to end: a private test network (real Avahi in network
// namespaces) where two announcers call themselves after other hosts, with a port, a path and a query, and
// the real program browsing it. Requests may go to the announced addresses only. The UI side runs inside
// the host namespace (netns/announced_names.scenario.mjs); this file builds and removes the network.
import { execFileSync, spawn } from 'node:child_process';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { NESTED_LIMIT_MS, runNestedTests } from '../lib/nested.mjs';
import { ensureDisplay, repo } from '../lib/app.mjs';
import { startedWith } from '../lib/one_device_net.mjs';
import { requestCounter } from '../lib/request_counter.mjs';
import { needsProgramBuilt, needsRoot, skipReason } from '../lib/skip_reason.mjs';

const testnet = path.join(repo, 'scripts/testnet');
// A host on the test network that announces nothing of its own at the port the second name points to.
const bystander = { name: 'qm-bystander', ip: '10.77.0.33', port: 8998 };
const announcers = [
  { name: 'qm-hostile-a', ip: '10.77.0.31', instance: '127.0.0.1:8999/loopback-hit?x=1#' },
  { name: 'qm-hostile-b', ip: '10.77.0.32', instance: `${bystander.ip}:${bystander.port}/lan-hit?x=1#` }
];

const why = skipReason(needsRoot, needsProgramBuilt);

describe('announced names on a test network', { skip: why }, () => {
  const env = { ...process.env };
  const servers = [];

  const startCounter = (name, ip, port) => {
    const server = spawn(testnet, ['exec', name, process.execPath, '-e', requestCounter(ip, port)], {
      env,
      stdio: ['ignore', 'pipe', 'inherit']
    });
    servers.push(server);
    return startedWith(server, '"ready"', `the counter on ${ip}:${port}`);
  };

  before(async () => {
    await ensureDisplay();
    env.DISPLAY = process.env.DISPLAY;
    env.QM_TESTNET = execFileSync(testnet, ['up'], { encoding: 'utf8' }).trim();
    const add = (...args) =>
      execFileSync(testnet, ['add-device', ...args], { env, stdio: ['ignore', 'ignore', 'inherit'] });
    add(bystander.name, bystander.ip, '8080');
    await startCounter(bystander.name, bystander.ip, bystander.port);
    for (const a of announcers) {
      add(a.name, a.ip, '8080', '--instance', a.instance);
      await startCounter(a.name, a.ip, 8080);
    }
  });

  after(() => {
    for (const server of servers) server.kill('SIGTERM');
    if (env.QM_TESTNET) execFileSync(testnet, ['down'], { env, stdio: 'inherit' });
  });

  it('sends nothing to the hosts the names point at', () =>
    runNestedTests({
      command: testnet,
      args: ['exec-host'],
      file: path.join(repo, 'tests/e2e/netns/announced_names.scenario.mjs'),
      env: { ...env, QM_E2E_ANNOUNCERS: JSON.stringify(announcers), QM_E2E_BYSTANDER: JSON.stringify(bystander) },
      passes: 1,
      timeoutMs: NESTED_LIMIT_MS
    }));
});
