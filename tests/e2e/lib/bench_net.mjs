// A private test network with one simulated qm4200 wired to a simulated calibration bench: the relay
// board, the power supply and the multimeter on pseudo-terminals. The scenario runs on the network's host
// side with a /dev of its own (lib/private_dev.sh), where it gives the terminals serial-port names.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { ensureDisplay, repo } from './app.mjs';
import { startedWith } from './one_device_net.mjs';
import { netnsSkipReason } from './skip_reason.mjs';

const testnet = path.join(repo, 'scripts/testnet');

/** Why the bench cannot be set up here, or undefined. */
export function benchSkipReason() {
  return (
    netnsSkipReason() ??
    (fs.existsSync('/usr/bin/python3') ? undefined : "the bench's serial lines need /usr/bin/python3")
  );
}

/** Brings the network up with `device` ({name, ip, serial}) and its bench; returns env, ports and stop. */
export async function startBenchNetwork(device, controlPort) {
  await ensureDisplay();
  const env = { ...process.env, DISPLAY: process.env.DISPLAY };
  env.QM_TESTNET = execFileSync(testnet, ['up'], { encoding: 'utf8' }).trim();
  let rig;
  const stop = () => {
    rig?.kill('SIGTERM');
    execFileSync(testnet, ['down'], { env, stdio: 'inherit' });
  };
  let ports;
  try {
    execFileSync(testnet, ['add-device', device.name, device.ip, '8080'], {
      env,
      stdio: ['ignore', 'ignore', 'inherit']
    });
    const args = [
      '--import',
      'tsx',
      'src/cli.ts',
      '--host',
      device.ip,
      '--port',
      '8080',
      '--control-port',
      String(controlPort),
      '--serial',
      device.serial,
      '--hostname',
      device.name,
      '--bench'
    ];
    rig = spawn(testnet, ['exec', device.name, process.execPath, ...args], {
      cwd: path.join(repo, 'tests/rig'),
      env,
      stdio: ['ignore', 'pipe', 'inherit']
    });
    let out = '';
    rig.stdout.on('data', (chunk) => {
      out += chunk;
      const line = out.split('\n').find((l) => l.includes('"bench"'));
      if (line && !ports) ports = JSON.parse(line).ports;
    });
    await startedWith(rig, '"ready"', 'the device simulator');
  } catch (error) {
    stop();
    throw error;
  }
  return { env, ports, stop };
}

/** Runs a scenario file of netns/ on the network's host side, in a /dev of its own. */
export function hostSideWithPrivateDev(network, file, env, passes, timeoutMs) {
  return {
    command: testnet,
    args: ['exec-host', path.join(repo, 'tests/e2e/lib/private_dev.sh')],
    file: path.join(repo, 'tests/e2e/netns', file),
    env: { ...network.env, ...env, QM_BENCH_PORTS: JSON.stringify(network.ports) },
    passes,
    timeoutMs
  };
}
