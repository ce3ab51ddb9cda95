// The projects page end to end with two devices on a private test network (real Avahi in network
// namespaces) that both hold a project with the id p2: a late list of the device left behind is not
// shown under the other, Delete reaches only the device whose row it is, and a row's actions keep their
// places through every project state (pictures in tests/artifacts). The scenario runs inside the host
// namespace (netns/projects_two_devices.scenario.mjs); this file builds and removes the network.
import { execFileSync, spawn } from 'node:child_process';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { NESTED_LIMIT_MS, runNestedTests } from '../lib/nested.mjs';
import { ensureDisplay, repo } from '../lib/app.mjs';
import { startedWith } from '../lib/one_device_net.mjs';
import { netnsSkipReason } from '../lib/skip_reason.mjs';

const testnet = path.join(repo, 'scripts/testnet');
const rigDir = path.join(repo, 'tests/rig');
const devices = [
  { name: 'QM4264R-000401', ip: '10.77.0.41', serial: '7305519000401', project: 'alpha-only' },
  { name: 'QM4264R-000402', ip: '10.77.0.42', serial: '7305519000402', project: 'bravo-x' }
];
const controlPort = 9100;

const why = netnsSkipReason();

describe('projects of two devices on a test network', { skip: why }, () => {
  const env = { ...process.env };
  const rigs = [];

  before(async () => {
    await ensureDisplay();
    env.DISPLAY = process.env.DISPLAY;
    env.QM_TESTNET = execFileSync(testnet, ['up'], { encoding: 'utf8' }).trim();
    for (const d of devices) {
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

  it("keeps each device's rows and actions on that device", () =>
    runNestedTests({
      command: testnet,
      args: ['exec-host'],
      file: path.join(repo, 'tests/e2e/netns/projects_two_devices.scenario.mjs'),
      env: { ...env, QM_E2E_DEVICES: JSON.stringify(devices), QM_E2E_CONTROL_PORT: String(controlPort) },
      passes: 2,
      timeoutMs: NESTED_LIMIT_MS
    }));
});
