// Runs inside the test network's host namespace (see test/own_addresses.test.mjs): the real program
// discovers instances that name this machine's own addresses, while one listener on every address of
// this namespace, at the announced port, counts every connection it gets.
import assert from 'node:assert/strict';
import net from 'node:net';
import path from 'node:path';
import { after, describe, it } from 'node:test';
import { App, repo, waitFor } from '../lib/app.mjs';
import { countAt } from '../lib/request_counter.mjs';

const announcer = JSON.parse(process.env.QM_E2E_ANNOUNCER ?? '{}');
const hosts = JSON.parse(process.env.QM_E2E_HOSTS ?? '{}');
const artifacts = path.join(repo, 'tests/artifacts');
const patient = { timeoutMs: 120000, intervalMs: 250 };

describe("this machine's own addresses", () => {
  let app;
  const connections = [];
  // Every address of this namespace (dual stack): the user's own services on any interface.
  const listener = net.createServer((socket) => {
    connections.push(`${socket.localAddress} from ${socket.remoteAddress}`);
    socket.destroy();
  });
  after(async () => {
    await app?.stop();
    listener.close();
  });

  it('lists only what can be a device, and sends nothing to this machine', async () => {
    await new Promise((resolve, reject) =>
      listener.once('error', reject).listen({ port: announcer.port, host: '::', ipv6Only: false }, resolve)
    );
    app = await App.start({ env: { DBUS_SYSTEM_BUS_ADDRESS: process.env.DBUS_SYSTEM_BUS_ADDRESS } });
    const names = Object.keys(hosts);
    await waitFor(
      'every instance listed',
      async () => {
        const answer = await app.invoke('get_discovered_qm4200');
        return answer.ok && answer.value.length === names.length;
      },
      patient
    );
    const listed = (await app.invoke('get_discovered_qm4200')).value;
    const expected = names.toSorted().map((hostname) => ({
      ips: hostname === 'routed' ? ['10.99.0.5'] : hostname === 'named-self' ? ['10.77.0.41'] : [announcer.ip],
      hostname,
      port: hostname === 'redirecting' ? announcer.redirectPort : announcer.port
    }));
    assert.deepEqual(listed, expected);
    // Each open tries a record's addresses, and its names once they fail: after three rounds at the
    // announcer's address, the refused addresses and the name had as many chances.
    await waitFor(
      'three opens at the announced LAN address',
      async () => {
        const hits = await countAt(announcer.ip, announcer.port);
        return hits.filter((p) => p === '/v0/management/info').length >= 3;
      },
      patient
    );
    const nameLine = () =>
      app
        .log()
        .split('\n')
        .find((l) =>
          /WARN .*Resolved named-self\.local: no usable address \(left out, not on the local network: /.test(l)
        );
    await waitFor('the named instance tried by name', nameLine, {
      ...patient,
      explain: async () =>
        app
          .log()
          .split('\n')
          .filter((l) => /named-self|resolve/i.test(l))
          .slice(-10)
          .join('\n')
    });
    for (const a of ['127.0.0.1', '10.77.0.1', 'fd77::1']) assert.ok(nameLine().includes(a), nameLine());
    // The redirecting device was asked as often, and each answer pointed at this machine's loopback.
    await waitFor(
      'three opens of the redirecting device',
      async () => {
        const hits = await countAt(announcer.ip, announcer.redirectPort);
        return hits.filter((p) => p === '/v0/management/info').length >= 3;
      },
      patient
    );
    assert.deepEqual(connections, [], 'connections to this machine');
    await app.screenshot(path.join(artifacts, 'own-addresses.png'));
    for (const name of names.filter(
      (n) => n.startsWith('own-') || n.includes('loopback') || n === 'this-network' || n === 'subnet-broadcast'
    )) {
      assert.match(
        app.log(),
        new RegExp(`WARN .*Ignored addresses of ${name} that are not on the local network: `),
        name
      );
    }
    assert.doesNotMatch(app.log(), /Ignored addresses of routed/);
    assert.deepEqual(connections, [], 'connections to this machine, later');
  });
});
