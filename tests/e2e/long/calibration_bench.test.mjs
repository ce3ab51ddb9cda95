// Whole calibrations in the real program: a simulated qm4200 on a private test network, wired to a
// simulated bench whose instruments sit on pseudo-terminals named like USB adapters; the real page drives
// them through the bridge, the instrument commands and the drivers. The scenario
// (netns/calibration_bench.scenario.mjs) runs on the host side with a /dev of its own. Several full runs
// take longer than the runner's default limit for a file, so this file lives in long/.
import fs from "node:fs";
import { after, before, it } from "node:test";
import { binary } from "../lib/app.mjs";
import { hostSideWithPrivateDev, startBenchNetwork } from "../lib/bench_net.mjs";
import { runNestedTests } from "../lib/nested.mjs";

const device = { name: "QM4264R-000141", ip: "10.77.0.41", serial: "7305519000141" };
const controlPort = 9141;

const skip =
  process.getuid?.() !== 0
    ? "needs root for network and mount namespaces"
    : !fs.existsSync(binary)
      ? `program not built: ${binary}`
      : !fs.existsSync("/usr/bin/python3")
        ? "the bench's serial lines need /usr/bin/python3"
        : undefined;

let network;
before(async () => {
  if (!skip) network = await startBenchNetwork(device, controlPort);
});
after(() => network?.stop());

it("calibrates on a sound bench, a bench with a broken relay, and no bench at all", { skip, timeout: 2400000 }, async () => {
  const env = { QM_E2E_DEVICE: JSON.stringify(device), QM_E2E_CONTROL_PORT: String(controlPort) };
  await runNestedTests(hostSideWithPrivateDev(network, "calibration_bench.scenario.mjs", env, Number(process.env.QM_BENCH_PASSES ?? 4), 2300000));
});
