// A peer that announces a thousand services must hide no other device: a raw mDNS announcer in one
// namespace of a private test network announces 1000 instances, a second namespace holds one simulated
// qm4200, and the real program browses the network through the host side's avahi-daemon, whose
// per-client object limit is far below a thousand lookups. The UI side runs inside the host namespace
// (netns/many_services.scenario.mjs). It lives in long/: on a busy machine a thousand resolutions may
// take longer than the runner's default limit for a whole file.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { runNestedTests } from '../lib/nested.mjs';
import { hostSide, startOneDeviceNetwork, startedWith } from '../lib/one_device_net.mjs';
import { repo } from '../lib/app.mjs';
import { needsDnsPacket, netnsSkipReason, skipReason } from '../lib/skip_reason.mjs';

const testnet = path.join(repo, 'scripts/testnet');
const device = { name: 'QM4264R-000301', ip: '10.77.0.21', serial: '7305519000301' };
const objectLimit = 200;
const flood = { name: 'qm-flood', ip: '10.77.0.40', prefix: 'flood-', count: 1000, port: 8080 };

const why = skipReason(netnsSkipReason, needsDnsPacket);

describe('a thousand services on a test network', { skip: why }, () => {
  let network;
  let announcer;

  before(async () => {
    network = await startOneDeviceNetwork(device, 9100);
    // The host side's daemon allows each client fewer objects than a thousand lookups would take, as
    // every avahi-daemon has such a limit; a few hundred stand in for its default.
    const conf = path.join(network.env.QM_TESTNET, 'host/avahi-daemon.conf');
    fs.writeFileSync(
      conf,
      fs.readFileSync(conf, 'utf8').replace('[server]\n', `[server]\nobjects-per-client-max=${objectLimit}\n`)
    );
    execFileSync(testnet, ['host-avahi', 'stop'], { env: network.env, stdio: 'inherit' });
    execFileSync(testnet, ['host-avahi', 'start'], { env: network.env, stdio: 'inherit' });
    execFileSync(testnet, ['add-host', flood.name, flood.ip], {
      env: network.env,
      stdio: ['ignore', 'ignore', 'inherit']
    });
    const announcement = {
      interfaceIp: flood.ip,
      services: [{ prefix: flood.prefix, count: flood.count, port: flood.port, target: 'flood-host' }],
      hosts: { 'flood-host': [flood.ip] }
    };
    announcer = spawn(
      testnet,
      [
        'exec',
        flood.name,
        process.execPath,
        path.join(repo, 'tests/e2e/lib/mdns_announcer.mjs'),
        JSON.stringify(announcement)
      ],
      { env: network.env, stdio: ['ignore', 'pipe', 'inherit'] }
    );
    await startedWith(announcer, '"ready"', 'the mDNS announcer');
  });

  after(() => {
    announcer?.kill('SIGTERM');
    network?.stop();
  });

  it('lists the device and all thousand records', () =>
    runNestedTests(
      hostSide(
        network,
        'many_services.scenario.mjs',
        {
          QM_E2E_DEVICE: JSON.stringify(device),
          QM_E2E_FLOOD: JSON.stringify(flood)
        },
        2,
        1200000
      )
    ));
});
