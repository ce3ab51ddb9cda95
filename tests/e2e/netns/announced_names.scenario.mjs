// Runs inside the test network's host namespace (see test/announced_names.test.mjs): the real program
// discovers announcers named after other hosts, while this namespace's own loopback and a bystander on
// the network count every request they get.
import assert from 'node:assert/strict';
import http from 'node:http';
import path from 'node:path';
import { after, describe, it } from 'node:test';
import { App, repo, waitFor } from '../lib/app.mjs';
import { countAt } from '../lib/request_counter.mjs';

const announcers = JSON.parse(process.env.QM_E2E_ANNOUNCERS ?? '[]');
const bystander = JSON.parse(process.env.QM_E2E_BYSTANDER ?? '{}');
const artifacts = path.join(repo, 'tests/artifacts');

describe('names that are no host names', () => {
  let app;
  const loopbackHits = [];
  // The user's own service that only listens on loopback, at the port the first name points to.
  const loopback = http.createServer((q, r) => {
    loopbackHits.push(q.url);
    r.writeHead(503).end();
  });
  after(async () => {
    await app?.stop();
    loopback.close();
  });

  it('tries the announced addresses again and again, and never the named hosts', async () => {
    await new Promise((resolve) => loopback.listen(8999, '127.0.0.1', resolve));
    app = await App.start({ env: { DBUS_SYSTEM_BUS_ADDRESS: process.env.DBUS_SYSTEM_BUS_ADDRESS } });
    // Each open of an announcer tries all its candidates at once, so a few opens at its address mean the
    // pasted names had as many chances.
    for (const a of announcers) {
      await waitFor(
        `three opens of ${a.instance} at ${a.ip}`,
        async () => {
          const hits = await countAt(a.ip, 8080);
          return hits.filter((p) => p === '/v0/management/info').length >= 3;
        },
        { intervalMs: 250 }
      );
    }
    await app.screenshot(path.join(artifacts, 'announced-names.png'));
    assert.deepEqual(loopbackHits, [], "requests to this machine's loopback");
    assert.deepEqual(await countAt(bystander.ip, bystander.port), [], 'requests to the bystander');
  });
});
