// A private test network (real Avahi in network namespaces) with one simulated qm4200 on it, for the
// end-to-end files whose scenario then runs on the network's host side.
import { execFileSync, spawn } from 'node:child_process';
import path from 'node:path';
import { PATIENT_LIMIT_MS, ensureDisplay, repo } from './app.mjs';

const testnet = path.join(repo, 'scripts/testnet');

// Resolves once the child has printed `marker`; fails when it exits first or after `ms` (the patient limit).
export function startedWith(child, marker, what, ms = PATIENT_LIMIT_MS) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${what} did not start within ${ms} ms`)), ms);
    child.stdout.on('data', (chunk) => String(chunk).includes(marker) && (clearTimeout(timer), resolve()));
    child.once('exit', (code) => (clearTimeout(timer), reject(new Error(`${what} exited with ${code}`))));
  });
}

/** Brings the network up with `device` ({name, ip, serial}) answering on port 8080; returns its env and stop. */
export async function startOneDeviceNetwork(device, controlPort) {
  await ensureDisplay();
  const env = { ...process.env, DISPLAY: process.env.DISPLAY };
  env.QM_TESTNET = execFileSync(testnet, ['up'], { encoding: 'utf8' }).trim();
  let rig;
  const stop = () => {
    rig?.kill('SIGTERM');
    execFileSync(testnet, ['down'], { env, stdio: 'inherit' });
  };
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
      device.name
    ];
    rig = spawn(testnet, ['exec', device.name, process.execPath, ...args], {
      cwd: path.join(repo, 'tests/rig'),
      env,
      stdio: ['ignore', 'pipe', 'inherit']
    });
    await startedWith(rig, '"ready"', 'the device simulator');
  } catch (error) {
    stop();
    throw error;
  }
  return { env, stop };
}

/** Runs a scenario file of netns/ on the network's host side. */
export function hostSide(network, file, env, passes, timeoutMs) {
  return {
    command: testnet,
    args: ['exec-host'],
    file: path.join(repo, 'tests/e2e/netns', file),
    env: { ...network.env, ...env },
    passes,
    timeoutMs
  };
}

/** The control API of the simulated device `device` ({name, ip}) on `port`: (method, route, body) → its JSON answer. */
export function rigControl(device, port) {
  return async (method, route, body) => {
    const answer = await fetch(`http://${device.ip}:${port}/control${route}`, {
      method,
      body: body === undefined ? undefined : JSON.stringify(body)
    });
    if (!answer.ok) throw new Error(`control ${device.name ?? device.ip} ${method} ${route}: ${answer.status}`);
    return answer.json();
  };
}
