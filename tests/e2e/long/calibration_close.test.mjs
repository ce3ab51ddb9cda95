// Closing the window while a calibration drives the unit, in the real program under a window manager:
// a simulated qm4200 on a private test network wired to the simulated bench (see
// calibration_bench.test.mjs); the scenario (netns/calibration_close.scenario.mjs) runs on the host side
// with a /dev of its own, each test in a nested run of its own. Reaching the later phases takes minutes,
// so this file lives in long/.
import { after, before, it } from 'node:test';
import { benchSkipReason, hostSideWithPrivateDev, startBenchNetwork } from '../lib/bench_net.mjs';
import { runNestedTests } from '../lib/nested.mjs';
import { desktopDisplay } from '../lib/window_manager.mjs';

const device = { name: 'QM4264R-000151', ip: '10.77.0.51', serial: '7305519000151' };
const controlPort = 9151;

const skip = benchSkipReason();

let network;
before(async () => {
  if (skip) return;
  // The window manager's close, as on a user's desktop: the network's display is this one.
  await desktopDisplay();
  network = await startBenchNetwork(device, controlPort);
});
after(() => network?.stop());

const env = () => ({ QM_E2E_DEVICE: JSON.stringify(device), QM_E2E_CONTROL_PORT: String(controlPort) });
for (const [name, only] of [
  ['closed during the DAC phase', 'closed during the DAC phase'],
  ['closed during the DUT supply phase', 'closed during the DUT supply phase'],
  ['a stuck page closed by the window manager', 'a stuck page'],
  ['a supply that never takes writes', 'a supply that never takes writes']
]) {
  it(name, { skip, timeout: 2400000 }, () =>
    runNestedTests(
      hostSideWithPrivateDev(network, 'calibration_close.scenario.mjs', { ...env(), QM_BENCH_ONLY: only }, 1, 2300000)
    )
  );
}
