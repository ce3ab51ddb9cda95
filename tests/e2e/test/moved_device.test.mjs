// A device back from a reboot at another address, end to end: a private test network (real Avahi in
// network namespaces) with one simulated qm4200, and the real program browsing it. The device reboots
// with a new lease: its daemon ends without a goodbye, the old address goes, the daemon announces the
// new one. The UI scenario runs inside the host namespace (netns/moved_device.scenario.mjs) and drives
// the move itself; this file builds and removes the network around it.
import { execFileSync, spawn } from 'node:child_process';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { NESTED_LIMIT_MS, runNestedTests } from '../lib/nested.mjs';
import { ensureDisplay, repo } from '../lib/app.mjs';
import { startedWith } from '../lib/one_device_net.mjs';
import { netnsSkipReason } from '../lib/skip_reason.mjs';

const testnet = path.join(repo, 'scripts/testnet');
const rigDir = path.join(repo, 'tests/rig');
const device = { name: 'QM4264R-000121', ip: '10.77.0.21', newIp: '10.77.0.121', serial: '7305519000121' };
const controlPort = 9100;

const why = netnsSkipReason();

describe('a device that comes back at a new address', { skip: why }, () => {
  const env = { ...process.env };
  let rig;

  before(async () => {
    await ensureDisplay();
    env.DISPLAY = process.env.DISPLAY;
    env.QM_TESTNET = execFileSync(testnet, ['up'], { encoding: 'utf8' }).trim();
    execFileSync(testnet, ['add-device', device.name, device.ip, '8080'], {
      env,
      stdio: ['ignore', 'ignore', 'inherit']
    });
    // It listens on every address of its namespace, so it answers at whichever it has.
    rig = spawn(
      testnet,
      [
        'exec',
        device.name,
        process.execPath,
        '--import',
        'tsx',
        'src/cli.ts',
        '--host',
        '0.0.0.0',
        '--port',
        '8080',
        '--control-port',
        String(controlPort),
        '--serial',
        device.serial,
        '--hostname',
        device.name
      ],
      { cwd: rigDir, env, stdio: ['ignore', 'pipe', 'inherit'] }
    );
    await startedWith(rig, '"ready"', `simulator ${device.name}`);
  });

  after(() => {
    rig?.kill('SIGTERM');
    if (env.QM_TESTNET) execFileSync(testnet, ['down'], { env, stdio: 'inherit' });
  });

  it('lists the device again at its new address', () =>
    runNestedTests({
      command: testnet,
      args: ['exec-host'],
      file: path.join(repo, 'tests/e2e/netns/moved_device.scenario.mjs'),
      env: { ...env, QM_E2E_DEVICE: JSON.stringify(device), QM_E2E_CONTROL_PORT: String(controlPort) },
      passes: 1,
      timeoutMs: NESTED_LIMIT_MS
    }));
});
