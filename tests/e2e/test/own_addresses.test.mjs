// Addresses of this machine and addresses that can be no device's, end to end: a raw mDNS announcer on
// a private test network (real Avahi on the host side) gives instances this machine's own addresses on
// every interface and in every form, the subnet's broadcast address, "this network", loopback behind
// IPv4-compatible and NAT64 forms, a name that this machine's resolver maps to itself, and a device
// whose answers redirect to this machine's loopback. The real
// program browses it; a listener on every address of the program's own namespace must get no
// connection. The UI side runs inside the host namespace (netns/own_addresses.scenario.mjs) with a hosts
// file of the test's own; this file builds and removes the network.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { NESTED_LIMIT_MS, runNestedTests } from '../lib/nested.mjs';
import { startedWith } from '../lib/one_device_net.mjs';
import { redirectingCounter, requestCounter } from '../lib/request_counter.mjs';
import { ensureDisplay, repo } from '../lib/app.mjs';
import { needsDnsPacket, needsProgramBuilt, needsRoot, skipReason } from '../lib/skip_reason.mjs';

const testnet = path.join(repo, 'scripts/testnet');
const announcer = { name: 'qm-own-announcer', ip: '10.77.0.40', port: 8997, redirectPort: 8998 };
// This machine (the host namespace): its LAN address on the bridge, a unique-local IPv6 address there,
// and a VM bridge of its own; loopback reached through IPv4-compatible and NAT64 forms, as a translator
// on this machine would carry them.
const own = {
  lan: '10.77.0.1',
  ula: 'fd77::1',
  bridge: ['192.168.122.1', 'fd99::1'],
  translated: ['::127.0.0.1', '64:ff9b::7f00:1']
};
// Each instance names its refused addresses beside the announcer's, which counts the opens; `routed` is
// on another network (behind a reflector) and stays listed.
const hosts = {
  'own-lan': [own.lan, announcer.ip],
  'own-mapped': [`::ffff:${own.lan}`, announcer.ip],
  'own-ula': [own.ula, announcer.ip],
  'own-bridge': [...own.bridge, announcer.ip],
  'this-network': ['0.1.2.3', announcer.ip],
  'subnet-broadcast': ['10.77.0.255', announcer.ip],
  'compat-loopback': [own.translated[0], announcer.ip],
  'nat64-loopback': [own.translated[1], announcer.ip],
  routed: ['10.99.0.5'],
  // Its announced address answers nothing; its name is this machine in the hosts file.
  'named-self': ['10.77.0.41'],
  // A sound address whose every answer redirects to this machine's loopback, with a path and query of
  // the peer's choosing (served on the announcer's second port).
  redirecting: [announcer.ip]
};
const announcement = {
  interfaceIp: announcer.ip,
  services: Object.keys(hosts).map((instance) => ({
    instance,
    port: instance === 'redirecting' ? announcer.redirectPort : announcer.port,
    target: `${instance}-host`
  })),
  hosts: Object.fromEntries(Object.entries(hosts).map(([name, list]) => [`${name}-host`, list]))
};
const hostsFile =
  [
    '127.0.0.1 localhost',
    '::1 localhost',
    `127.0.0.1 named-self.local`,
    `${own.lan} named-self.local`,
    `${own.ula} named-self.local`
  ].join('\n') + '\n';

const why = skipReason(needsRoot, needsProgramBuilt, needsDnsPacket);

describe("this machine's own addresses announced on a test network", { skip: why }, () => {
  const env = { ...process.env };
  const children = [];
  let dir;

  before(async () => {
    await ensureDisplay();
    env.DISPLAY = process.env.DISPLAY;
    env.QM_TESTNET = execFileSync(testnet, ['up'], { encoding: 'utf8' }).trim();
    const ns = fs.readFileSync(path.join(env.QM_TESTNET, 'host-netns'), 'utf8').trim();
    const ip = (...args) => execFileSync('ip', ['-n', ns, ...args], { stdio: ['ignore', 'ignore', 'inherit'] });
    ip('addr', 'add', `${own.ula}/64`, 'dev', 'br0', 'nodad');
    ip('link', 'add', 'vmbr0', 'type', 'bridge');
    ip('addr', 'add', `${own.bridge[0]}/24`, 'dev', 'vmbr0');
    ip('addr', 'add', `${own.bridge[1]}/64`, 'dev', 'vmbr0', 'nodad');
    ip('link', 'set', 'vmbr0', 'up');
    for (const a of own.translated) ip('addr', 'add', `${a}/128`, 'dev', 'lo', 'nodad');
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qm-own-addresses.'));
    fs.writeFileSync(path.join(dir, 'hosts'), hostsFile);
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
    const loopbackTarget = `http://127.0.0.1:${announcer.port}/v0/management/info?peer=chosen`;
    await start(['-e', redirectingCounter(announcer.ip, announcer.redirectPort, loopbackTarget)], 'the redirector');
    await start(
      [path.join(repo, 'tests/e2e/lib/mdns_announcer.mjs'), JSON.stringify(announcement)],
      'the mDNS announcer'
    );
  });

  after(() => {
    for (const child of children) child.kill('SIGTERM');
    if (env.QM_TESTNET) execFileSync(testnet, ['down'], { env, stdio: 'inherit' });
    if (dir) fs.rmSync(dir, { recursive: true, force: true });
  });

  it('never connects to this machine', () =>
    runNestedTests({
      command: testnet,
      args: ['exec-host', path.join(repo, 'tests/e2e/lib/private_resolver.sh'), path.join(dir, 'hosts')],
      file: path.join(repo, 'tests/e2e/netns/own_addresses.scenario.mjs'),
      env: { ...env, QM_E2E_ANNOUNCER: JSON.stringify(announcer), QM_E2E_HOSTS: JSON.stringify(hosts) },
      passes: 1,
      timeoutMs: NESTED_LIMIT_MS
    }));
});
