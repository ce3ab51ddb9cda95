// The calibration page end to end: one simulated qm4200 on a private test network (real Avahi in network
// namespaces) and the real program; the scenario (netns/calibration.scenario.mjs) runs on the host side.
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, it } from "node:test";
import { runNestedTests } from "../lib/nested.mjs";
import { binary, ensureDisplay, repo } from "../lib/app.mjs";

const testnet = path.join(repo, "scripts/testnet");
const device = { name: "QM4264R-000131", ip: "10.77.0.31", serial: "7305519000131" };
const controlPort = 9131;
const benchPorts = fs.readdirSync("/dev").filter((name) => /^tty(ACM|USB)/.test(name));

const skip =
  process.getuid?.() !== 0
    ? "needs root for network namespaces"
    : !fs.existsSync(binary)
      ? `program not built: ${binary}`
      : benchPorts.length > 0
        ? `serial ports present (${benchPorts.join(", ")}): the run would probe them`
        : undefined;

const env = { ...process.env };
let rig;

// Resolves once the child has printed `marker`; fails when it exits first or after `ms`.
function startedWith(child, marker, what, ms) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${what} did not start within ${ms} ms`)), ms);
    child.stdout.on("data", (chunk) => String(chunk).includes(marker) && (clearTimeout(timer), resolve()));
    child.once("exit", (code) => (clearTimeout(timer), reject(new Error(`${what} exited with ${code}`))));
  });
}

before(async () => {
  if (skip) return;
  await ensureDisplay();
  env.DISPLAY = process.env.DISPLAY;
  env.QM_TESTNET = execFileSync(testnet, ["up"], { encoding: "utf8" }).trim();
  execFileSync(testnet, ["add-device", device.name, device.ip, "8080"], { env, stdio: ["ignore", "ignore", "inherit"] });
  const args = ["--import", "tsx", "src/cli.ts", "--host", device.ip, "--port", "8080", "--control-port", String(controlPort),
    "--serial", device.serial, "--hostname", device.name];
  rig = spawn(testnet, ["exec", device.name, process.execPath, ...args], { cwd: path.join(repo, "tests/rig"), env, stdio: ["ignore", "pipe", "inherit"] });
  await startedWith(rig, '"ready"', "the device simulator", 20000);
});

after(() => {
  rig?.kill("SIGTERM");
  if (env.QM_TESTNET) execFileSync(testnet, ["down"], { env, stdio: "inherit" });
});

it("a calibration without instruments fails at the relay board", { skip }, async () => {
  const scenarioEnv = { ...env, QM_E2E_DEVICE: JSON.stringify(device), QM_E2E_CONTROL_PORT: String(controlPort) };
  await runNestedTests({
    command: testnet,
    args: ["exec-host"],
    file: path.join(repo, "tests/e2e/netns/calibration.scenario.mjs"),
    env: scenarioEnv,
    passes: 1,
    timeoutMs: 120000,
  });
});
