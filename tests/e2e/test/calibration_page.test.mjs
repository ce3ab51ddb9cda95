// The calibration page end to end: one simulated qm4200 on a private test network (real Avahi in network
// namespaces) and the real program; the scenario (netns/calibration.scenario.mjs) runs on the host side.
import fs from 'node:fs';
import { after, before, it } from 'node:test';
import { NESTED_LIMIT_MS, runNestedTests } from '../lib/nested.mjs';
import { hostSide, startOneDeviceNetwork } from '../lib/one_device_net.mjs';
import { needsProgramBuilt, needsRoot, skipReason } from '../lib/skip_reason.mjs';

const device = { name: 'QM4264R-000131', ip: '10.77.0.31', serial: '7305519000131' };
const controlPort = 9131;
const benchPorts = fs.readdirSync('/dev').filter((name) => /^tty(ACM|USB)/.test(name));

const skip = skipReason(needsRoot, needsProgramBuilt, () =>
  benchPorts.length > 0 ? `serial ports present (${benchPorts.join(', ')}): the run would probe them` : undefined
);

let network;
before(async () => {
  if (!skip) network = await startOneDeviceNetwork(device, controlPort);
});
after(() => network?.stop());

it('a calibration without instruments fails at the relay board', { skip }, async () => {
  const env = { QM_E2E_DEVICE: JSON.stringify(device), QM_E2E_CONTROL_PORT: String(controlPort) };
  await runNestedTests(hostSide(network, 'calibration.scenario.mjs', env, 1, NESTED_LIMIT_MS));
});
