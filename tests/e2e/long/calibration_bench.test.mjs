// Whole calibrations in the real program: a simulated qm4200 on a private test network, wired to a
// simulated bench whose instruments sit on pseudo-terminals named like USB adapters; the real page drives
// them through the bridge, the instrument commands and the drivers. The scenario
// (netns/calibration_bench.scenario.mjs) runs on the host side with a /dev of its own. Several full runs
// take longer than the runner's default limit for a file, so this file lives in long/.
import { after, before, it } from 'node:test';
import { benchSkipReason, hostSideWithPrivateDev, startBenchNetwork } from '../lib/bench_net.mjs';
import { runNestedTests } from '../lib/nested.mjs';

const device = { name: 'QM4264R-000141', ip: '10.77.0.41', serial: '7305519000141' };
const controlPort = 9141;

const skip = benchSkipReason();

let network;
before(async () => {
  if (!skip) network = await startBenchNetwork(device, controlPort);
});
after(() => network?.stop());

// One nested run per scenario test, each with the runner's whole limit: a full calibration on a busy
// machine takes many minutes.
const env = () => ({ QM_E2E_DEVICE: JSON.stringify(device), QM_E2E_CONTROL_PORT: String(controlPort) });
for (const [name, only] of [
  ['a sound bench: the run, the upload and the printed report', 'a sound bench'],
  ['a bench with a broken relay', 'a broken relay'],
  ['no instruments, then no multimeter', 'no instruments'],
  ['page loss during a run', 'page loss'],
  ['a device rebooted during a run', 'a device rebooted'],
  ['a pulled supply', 'a pulled supply']
]) {
  it(name, { skip, timeout: 2400000 }, () =>
    runNestedTests(
      hostSideWithPrivateDev(network, 'calibration_bench.scenario.mjs', { ...env(), QM_BENCH_ONLY: only }, 1, 2300000)
    )
  );
}
