// Every route of the real program, end to end: one simulated qm4200 on a private test network and the
// program in expert mode; the scenario (netns/routes.scenario.mjs) runs on the host side.
import { after, before, it } from 'node:test';
import { NESTED_LIMIT_MS, runNestedTests } from '../lib/nested.mjs';
import { hostSide, startOneDeviceNetwork } from '../lib/one_device_net.mjs';
import { needsProgramBuilt, needsRoot, skipReason } from '../lib/skip_reason.mjs';

const device = { name: 'QM4264R-000141', ip: '10.77.0.41', serial: '7305519000141' };

const skip = skipReason(needsRoot, needsProgramBuilt);

let network;
before(async () => {
  if (!skip) network = await startOneDeviceNetwork(device, 9141);
});
after(() => network?.stop());

it('visits every route by its link and by its address, in light and dark', { skip }, () =>
  runNestedTests(
    hostSide(network, 'routes.scenario.mjs', { QM_E2E_DEVICE: JSON.stringify(device) }, 2, NESTED_LIMIT_MS)
  )
);
