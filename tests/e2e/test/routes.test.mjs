// Every route of the real program, end to end: one simulated qm4200 on a private test network (real
// Avahi in network namespaces) and the program in expert mode; the scenario (netns/routes.scenario.mjs)
// runs on the host side.
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, it } from "node:test";
import { runNestedTests } from "../lib/nested.mjs";
import { binary, ensureDisplay, repo } from "../lib/app.mjs";

const testnet = path.join(repo, "scripts/testnet");
const device = { name: "QM4264R-000141", ip: "10.77.0.41", serial: "7305519000141" };
const controlPort = 9141;

const skip =
  process.getuid?.() !== 0
    ? "needs root for network namespaces"
    : !fs.existsSync(binary)
      ? `program not built: ${binary}`
      : undefined;

const env = { ...process.env };
let rig;

before(async () => {
  if (skip) return;
  await ensureDisplay();
  env.DISPLAY = process.env.DISPLAY;
  env.QM_TESTNET = execFileSync(testnet, ["up"], { encoding: "utf8" }).trim();
  execFileSync(testnet, ["add-device", device.name, device.ip, "8080"], { env, stdio: ["ignore", "ignore", "inherit"] });
  const args = ["--import", "tsx", "src/cli.ts", "--host", device.ip, "--port", "8080", "--control-port", String(controlPort),
    "--serial", device.serial, "--hostname", device.name];
  rig = spawn(testnet, ["exec", device.name, process.execPath, ...args], { cwd: path.join(repo, "tests/rig"), env, stdio: ["ignore", "pipe", "inherit"] });
  await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("the device simulator did not start within 20 s")), 20000);
    rig.stdout.on("data", (chunk) => String(chunk).includes('"ready"') && (clearTimeout(timer), resolve()));
    rig.once("exit", (code) => (clearTimeout(timer), reject(new Error(`the device simulator exited with ${code}`))));
  });
});

after(() => {
  rig?.kill("SIGTERM");
  if (env.QM_TESTNET) execFileSync(testnet, ["down"], { env, stdio: "inherit" });
});

it("visits every route by its link and by its address, in light and dark", { skip }, async () => {
  await runNestedTests({
    command: testnet,
    args: ["exec-host"],
    file: path.join(repo, "tests/e2e/netns/routes.scenario.mjs"),
    env: { ...env, QM_E2E_DEVICE: JSON.stringify(device) },
    passes: 2,
    timeoutMs: 170000,
  });
});
