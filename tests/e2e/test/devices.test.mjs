// Device selection end to end: a private test network (real Avahi in network namespaces) with two
// simulated qm4200 devices, and the real program browsing it. The UI scenario runs inside the host
// namespace (netns/devices.scenario.mjs); this file builds and removes the network around it.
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
  { name: 'QM4264R-000101', ip: '10.77.0.11', serial: '7305519000101' },
  { name: 'QM4264R-000102', ip: '10.77.0.12', serial: '7305519000102' }
];
const controlPort = 9100;
// Announced like a device, but its HTTP side answers garbage: it must stay out of the list.
const impostor = { name: 'QM4264R-BADBAD', ip: '10.77.0.13' };
const garbageServer = `require("http").createServer((q, r) => {
  r.writeHead(200, { "content-type": "application/json", "access-control-allow-origin": "*" });
  r.end('{"model": 42, "hostname": ["garbage"]}');
}).listen(8080, "${impostor.ip}", () => console.log('"ready"'));`;

const why = netnsSkipReason();

describe('devices on a test network', { skip: why }, () => {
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
          d.name,
          '--reboot-down-ms',
          '8000'
        ],
        { cwd: rigDir, env, stdio: ['ignore', 'pipe', 'inherit'] }
      );
      rigs.push(rig);
      await startedWith(rig, '"ready"', `simulator ${d.name}`);
    }
    execFileSync(testnet, ['add-device', impostor.name, impostor.ip, '8080'], {
      env,
      stdio: ['ignore', 'ignore', 'inherit']
    });
    const bad = spawn(testnet, ['exec', impostor.name, process.execPath, '-e', garbageServer], {
      env,
      stdio: ['ignore', 'pipe', 'inherit']
    });
    rigs.push(bad);
    await startedWith(bad, '"ready"', 'the garbage server');
  });

  after(() => {
    for (const rig of rigs) rig.kill('SIGTERM');
    if (env.QM_TESTNET) execFileSync(testnet, ['down'], { env, stdio: 'inherit' });
  });

  it('finds both devices, chooses, switches, follows a reboot and shows the session holder', () => {
    const scenarioEnv = {
      ...env,
      QM_E2E_DEVICES: JSON.stringify(devices),
      QM_E2E_IMPOSTOR: impostor.name,
      QM_E2E_CONTROL_PORT: String(controlPort)
    };
    return runNestedTests({
      command: testnet,
      args: ['exec-host'],
      file: process.env.QM_E2E_SCENARIO ?? path.join(repo, 'tests/e2e/netns/devices.scenario.mjs'),
      env: scenarioEnv,
      passes: 4,
      timeoutMs: NESTED_LIMIT_MS
    });
  });
});
