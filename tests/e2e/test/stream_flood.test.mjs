// A device that floods its streams, end to end: one simulated qm4200 on a private test network, told
// through its control API to send a thousand events a second, one frame of 100 MiB, a log line that never
// ends; the real program keeps answering its page meanwhile. The scenario (netns/stream_flood.scenario.mjs)
// runs on the network's host side.
import { after, before, it } from 'node:test';
import { NESTED_LIMIT_MS, runNestedTests } from '../lib/nested.mjs';
import { hostSide, startOneDeviceNetwork } from '../lib/one_device_net.mjs';
import { needsProgramBuilt, needsRoot, skipReason } from '../lib/skip_reason.mjs';

const device = { name: 'QM4264R-000151', ip: '10.77.0.51', serial: '7305519000151' };
const controlPort = 9151;

const skip = skipReason(needsRoot, needsProgramBuilt);

let network;
before(async () => {
  if (!skip) network = await startOneDeviceNetwork(device, controlPort);
});
after(() => network?.stop());

it('keeps the page answering while the device floods its event stream and its log stream', { skip }, () =>
  runNestedTests(
    hostSide(
      network,
      'stream_flood.scenario.mjs',
      { QM_E2E_DEVICE: JSON.stringify(device), QM_E2E_CONTROL_PORT: String(controlPort) },
      4,
      NESTED_LIMIT_MS
    )
  )
);
