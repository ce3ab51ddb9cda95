// Runs inside the test network's host namespace (see test/loopback_address.test.mjs): the real program
// discovers instances whose announced host addresses are this machine's loopback, while listeners on the
// announced port on both loopback addresses here count every connection they get.
import assert from 'node:assert/strict';
import net from 'node:net';
import path from 'node:path';
import { after, describe, it } from 'node:test';
import { App, repo, waitFor } from '../lib/app.mjs';
import { countAt } from '../lib/request_counter.mjs';

const announcer = JSON.parse(process.env.QM_E2E_ANNOUNCER ?? '{}');
const artifacts = path.join(repo, 'tests/artifacts');
const patient = { timeoutMs: 120000, intervalMs: 250 };

describe('loopback host addresses', () => {
  let app;
  const connections = [];
  // The user's own service that only listens on loopback, at the announced port.
  const listeners = ['127.0.0.1', '::1'].map((host) => {
    const server = net.createServer((socket) => {
      connections.push(`${host} from ${socket.remoteAddress}`);
      socket.destroy();
    });
    return { host, server };
  });
  after(async () => {
    await app?.stop();
    for (const { server } of listeners) server.close();
  });

  it('drops them, says so once per device, and sends nothing there', async () => {
    for (const { host, server } of listeners) {
      await new Promise((resolve, reject) => server.once('error', reject).listen(announcer.port, host, resolve));
    }
    app = await App.start({ env: { DBUS_SYSTEM_BUS_ADDRESS: process.env.DBUS_SYSTEM_BUS_ADDRESS } });
    // The pages try the device with a usable address again and again: after three opens there, they
    // had as many chances to try the loopback address of the same announcement.
    await waitFor(
      'three opens at the announced LAN address',
      async () => {
        const hits = await countAt(announcer.ip, announcer.port);
        return hits.filter((p) => p === '/v0/management/info').length >= 3;
      },
      patient
    );
    assert.deepEqual(connections, [], "connections to this machine's loopback");
    await waitFor(
      'the dropped addresses in the log',
      () =>
        /WARN .*Ignored addresses of loopback-and-lan that are not on the local network: 127\.0\.0\.1\n/.test(
          app.log()
        ) && /WARN .*Ignored addresses of loopback-only that are not on the local network: /.test(app.log()),
      patient
    );
    const devices = await app.invoke('get_discovered_qm4200');
    assert.ok(devices.ok, JSON.stringify(devices));
    assert.deepEqual(devices.value, [{ ips: [announcer.ip], hostname: 'loopback-and-lan', port: announcer.port }]);
    await app.screenshot(path.join(artifacts, 'loopback-address.png'));
    assert.deepEqual(connections, [], "connections to this machine's loopback, later");
    const log = app.log();
    assert.equal(log.match(/Ignored addresses of loopback-and-lan/g)?.length, 1, 'one line per device');
    assert.equal(log.match(/Ignored addresses of loopback-only/g)?.length, 1, 'one line per device');
  });
});
