// Start-up without a driver: the notice for an invalid log level, and the fatal start-up errors.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";

import { binary, ensureDisplay, makeHome, removeHome, waitFor } from "../lib/app.mjs";

function start(dirs, env) {
  const child = spawn(binary, [], {
    env: {
      PATH: process.env.PATH,
      DISPLAY: process.env.DISPLAY,
      HOME: dirs.home,
      XDG_CONFIG_HOME: dirs.config,
      XDG_DATA_HOME: dirs.data,
      XDG_CACHE_HOME: dirs.cache,
      XDG_RUNTIME_DIR: dirs.runtime,
      MORVESSA_QM4200_UPDATE_CHECK: "none",
      ...env,
    },
    stdio: ["ignore", "pipe", "pipe"],
  });
  const run = { child, stdout: "", stderr: "", code: undefined };
  child.stdout.on("data", (c) => (run.stdout += c));
  child.stderr.on("data", (c) => (run.stderr += c));
  child.on("exit", (code) => (run.code = code));
  return run;
}

test("an invalid log level prints its notice and start-up goes on at DEBUG", async (t) => {
  await ensureDisplay();
  const dirs = makeHome();
  t.after(() => removeHome(dirs));
  const run = start(dirs, { MORVESSA_QM4200_LOG_LEVEL: "verbose" });
  try {
    await waitFor("the first page", () => run.stdout.includes("page loaded: app://localhost/"));
    assert.equal(run.stderr.split("\n")[0], 'Invalid MORVESSA_QM4200_LOG_LEVEL value "verbose", falling back to "debug"');
    assert.match(run.stdout, / DEBUG \[qm_shell::app\] window main created hidden/);
  } finally {
    run.child.kill("SIGKILL");
  }
});

test("a log folder that cannot be created ends start-up with the fatal text", async (t) => {
  await ensureDisplay();
  const dirs = makeHome();
  t.after(() => removeHome(dirs));
  fs.rmSync(dirs.data, { recursive: true });
  fs.writeFileSync(dirs.data, "a file where the data folder should be");
  const run = start(dirs, {});
  await waitFor("the process to end", () => run.code !== undefined, { timeoutMs: 10000 });
  assert.equal(run.code, 1);
  assert.match(run.stderr, /^error while running qm4200-interface application: .*logs.*\n$/);
});

test("no display ends start-up with the fatal text", async (t) => {
  const dirs = makeHome();
  t.after(() => removeHome(dirs));
  const run = start(dirs, { DISPLAY: "", WAYLAND_DISPLAY: "" });
  await waitFor("the process to end", () => run.code !== undefined, { timeoutMs: 10000 });
  assert.equal(run.code, 1);
  assert.match(run.stderr, /^error while running qm4200-interface application: /);
  assert.equal(fs.existsSync(path.join(dirs.data, "com.morvessa.qm4200-interface/logs")), false);
});
