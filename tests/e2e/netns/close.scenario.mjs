// Runs inside the test network's host namespace (see long/close.test.mjs): the real program is started
// and closed again and again while other processes keep the processors busy; each run's log must end its
// discovery lines with the task's last one.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import { after, before, describe, it } from 'node:test';
import { App, waitFor } from '../lib/app.mjs';

const runs = Number(process.env.QM_E2E_CLOSE_RUNS ?? 20);
const device = process.env.QM_E2E_DEVICE;
const discoveryLine = /mDNS|Service resolved|Service removed|QM4200 device|Current devices|Failed to resolve/;

describe('closing the window', () => {
  const load = [];
  before(() => {
    // Busy processes of our own, one per four processors: closing must not depend on a quiet machine.
    for (let i = 0; i < Math.max(2, Math.floor(os.cpus().length / 4)); i++) {
      load.push(spawn('sh', ['-c', 'exec yes >/dev/null'], { stdio: 'ignore' }));
    }
  });
  after(() => {
    for (const p of load) p.kill('SIGKILL');
  });

  it(`ends discovery's log with its last line, ${runs} times under load`, async () => {
    const endings = [];
    for (let run = 1; run <= runs; run++) {
      const started = Date.now();
      const app = await App.start({
        env: { DBUS_SYSTEM_BUS_ADDRESS: process.env.DBUS_SYSTEM_BUS_ADDRESS },
        firstPageMs: 120000
      });
      try {
        // Discovery is at work when the window closes: it has found the network's device.
        await waitFor('the device resolved', () => app.log().includes(`Service resolved: ${device}`), {
          timeoutMs: 120000,
          intervalMs: 100
        });
        const pid = app.pid();
        await app.request('DELETE', '/window').catch(() => {});
        await waitFor('the program to end', () => !pid || !fs.existsSync(`/proc/${pid}`));
        const lines = app
          .log()
          .split('\n')
          .filter((line) => discoveryLine.test(line));
        endings.push(`run ${run}: ${lines.at(-1)?.replace(/^.*\] /, '') ?? '(no discovery line)'}`);
        console.log(`${endings.at(-1)} (${Date.now() - started} ms)`);
      } finally {
        await app.stop();
      }
    }
    assert.deepEqual(
      endings.filter((e) => !e.endsWith(': Stopped mDNS discovery')),
      [],
      endings.join('\n')
    );
  });
});
