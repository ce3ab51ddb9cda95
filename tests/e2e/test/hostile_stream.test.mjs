// One device that floods its event stream beside a sound one, end to end on a private test network (real
// Avahi in network namespaces): the program's processes stay within a stated memory bound, the user is
// told which device's stream was closed and why, and the sound device stays listed and answering. The
// scenario (netns/hostile_stream.scenario.mjs) runs on the network's host side; this file builds the
// network and removes it.
import { execFileSync, spawn } from 'node:child_process';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { NESTED_LIMIT_MS, runNestedTests } from '../lib/nested.mjs';
import { ensureDisplay, repo } from '../lib/app.mjs';
import { startedWith } from '../lib/one_device_net.mjs';
import { netnsSkipReason } from '../lib/skip_reason.mjs';

const testnet = path.join(repo, 'scripts/testnet');
const rigDir = path.join(repo, 'tests/rig');
const devices = {
  flood: { name: 'QM4264R-000161', ip: '10.77.0.61', serial: '7305519000161' },
  sound: { name: 'QM4264R-000162', ip: '10.77.0.62', serial: '7305519000162' }
};
const controlPort = 9160;

const why = netnsSkipReason();

describe('a device that floods its event stream beside a sound one', { skip: why }, () => {
  const env = { ...process.env };
  const rigs = [];

  before(async () => {
    await ensureDisplay();
    env.DISPLAY = process.env.DISPLAY;
    env.QM_TESTNET = execFileSync(testnet, ['up'], { encoding: 'utf8' }).trim();
    for (const d of Object.values(devices)) {
      execFileSync(testnet, ['add-device', d.name, d.ip, '8080'], { env, stdio: ['ignore', 'ignore', 'inherit'] });
      const rig = spawn(
        testnet,
        [
          'exec',
          d.name,
          process.execPath,
          '--import',
          'tsx',
          'src/cli.ts',
          '--host',
          d.ip,
          '--port',
          '8080',
          '--control-port',
          String(controlPort),
          '--serial',
          d.serial,
          '--hostname',
          d.name
        ],
        { cwd: rigDir, env, stdio: ['ignore', 'pipe', 'inherit'] }
      );
      rigs.push(rig);
      await startedWith(rig, '"ready"', `simulator ${d.name}`);
    }
  });

  after(() => {
    for (const rig of rigs) rig.kill('SIGTERM');
    if (env.QM_TESTNET) execFileSync(testnet, ['down'], { env, stdio: 'inherit' });
  });

  it('closes the flooding stream within a memory bound, names the device, and keeps the other working', () =>
    runNestedTests({
      command: testnet,
      args: ['exec-host'],
      file: path.join(repo, 'tests/e2e/netns/hostile_stream.scenario.mjs'),
      env: { ...env, QM_E2E_DEVICES: JSON.stringify(devices), QM_E2E_CONTROL_PORT: String(controlPort) },
      passes: 1,
      timeoutMs: NESTED_LIMIT_MS
    }));
});
