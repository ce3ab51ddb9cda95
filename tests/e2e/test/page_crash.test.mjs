// The page's process can die (a crash, the memory limit): the window loads the page again instead of
// staying blank, but only a few times in a row; then it says so in a native message.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";

import { App, binary, ensureDisplay, freePort, makeHome, programEnv, repo, waitFor } from "../lib/app.mjs";

const artefacts = path.join(repo, "build/e2e-artefacts");

// The web view's page processes of the program: WebKitWebProcess processes whose parent chain reaches it.
function webProcesses(app) {
  const programPid = app.pid();
  const parentOf = (pid) => Number(/\)\s+\S+\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/stat`, "utf8"))[1]);
  const found = [];
  for (const { pid, exe } of app.processes()) {
    try {
      if (path.basename(exe) !== "WebKitWebProcess") continue;
      for (let up = parentOf(pid); up > 1; up = parentOf(up)) {
        if (up === programPid) {
          found.push(pid);
          break;
        }
      }
    } catch {
      // ended meanwhile
    }
  }
  return found;
}

// WebKitWebDriver ends its session when the page's process dies ("session deleted because of page crash
// or hang"), and a new session would start a new program. So the test starts the program itself with
// the web view's inspector server on loopback, and the driver attaches to that program: each new session
// drives the same window.
async function startAttached() {
  await ensureDisplay();
  const dirs = makeHome();
  const inspector = `127.0.0.1:${await freePort()}`;
  const env = programEnv(dirs, { WEBKIT_INSPECTOR_SERVER: inspector });
  const output = { text: "" };
  const program = spawn(binary, ["--automation"], { env, stdio: ["ignore", "pipe", "pipe"] });
  program.stdout.on("data", (chunk) => (output.text += chunk));
  program.stderr.on("data", (chunk) => (output.text += chunk));
  const port = await freePort();
  const driver = spawn("WebKitWebDriver", [`--port=${port}`, "--host=127.0.0.1", `--target=${inspector}`], {
    env,
    stdio: ["ignore", "pipe", "pipe"],
  });
  driver.stdout.on("data", (chunk) => (output.text += chunk));
  driver.stderr.on("data", (chunk) => (output.text += chunk));
  const app = new App(driver, port, undefined, dirs, output);
  app.ownsDirs = true;
  await waitFor("WebKitWebDriver", async () => (await (await fetch(`http://127.0.0.1:${port}/status`)).json()).value.ready);
  await newSession(app);
  await waitFor("the first page", async () => (await app.script("return document.readyState")) === "complete", {
    timeoutMs: 30000,
  });
  return app;
}

// Opens a session on the running program; it listens on its inspector port only a while after it started.
async function newSession(app) {
  app.session = await waitFor(
    "a WebDriver session",
    async () => {
      const response = await fetch(`http://127.0.0.1:${app.port}/session`, {
        method: "POST",
        headers: { "content-type": "application/json" },
        body: JSON.stringify({ capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary, args: ["--automation"] } } } }),
      });
      const body = await response.json();
      if (!response.ok) throw new Error(JSON.stringify(body.value));
      return body.value.sessionId;
    },
    { timeoutMs: 60000, intervalMs: 500 },
  );
}

// Kills the page's process and returns its pid once a different one serves the window.
async function killPageProcess(app) {
  const [victim] = await waitFor("the page process", () => {
    const pids = webProcesses(app);
    return pids.length === 1 && pids;
  });
  process.kill(victim, "SIGKILL");
  await waitFor("the killed process to end", () => !webProcesses(app).includes(victim));
  return victim;
}

// The page answers WebDriver again: a fresh document of the app, fully loaded, with its layout drawn.
// Calls fail while the process is gone or the page is loading, so they are retried until the limit.
async function pageIsBack(app) {
  return waitFor(
    "the page to come back",
    async () => {
      try {
        return (await app.script(`return document.readyState === "complete" && !document.getElementById("e2e-before-crash")
          && document.querySelector("main") !== null && location.href`)) || false;
      } catch (error) {
        if (/invalid session id/.test(error.message)) await newSession(app);
        throw error;
      }
    },
    { timeoutMs: 60000, intervalMs: 250 },
  );
}

test("a killed page process is replaced and the page comes back", async () => {
  const app = await startAttached();
  try {
    const before = await app.script(`const marker = document.createElement("output");
      marker.id = "e2e-before-crash"; document.body.append(marker); return location.href`);
    const victim = await killPageProcess(app);

    assert.equal(await pageIsBack(app), before);
    const now = webProcesses(app);
    assert.equal(now.length, 1);
    assert.notEqual(now[0], victim);
    // The page works, not just shows: it still reaches the program through the bridge.
    assert.deepEqual(await app.invoke("plugin:app|name"), { ok: true, value: "qm4200-interface" });
    assert.match(app.log(), /ERROR \[qm_shell::webview\] the page process of window main crashed/);
    assert.match(app.log(), /\[qm_shell::webview\] reloading the page of window main/);
    await app.screenshot(path.join(artefacts, "page-back-after-crash.png"));
  } finally {
    await app.stop();
  }
});

test("a page that keeps losing its process is reloaded three times, then a message names the log", async () => {
  const app = await startAttached();
  try {
    for (let round = 1; round <= 3; round++) {
      await killPageProcess(app);
      await pageIsBack(app);
    }
    await killPageProcess(app);

    const title = "Page stopped working";
    await waitFor("the native message", () => App.xwindow(title)?.mapState === "IsViewable", { timeoutMs: 30000 });
    const log = app.log();
    assert.equal(log.match(/reloading the page of window main/g)?.length, 3, log);
    assert.match(log, /ERROR \[qm_shell::webview\] the page of window main keeps failing; no more reloads/);
    // No fourth reload: no page process serves the window any more.
    assert.deepEqual(webProcesses(app), []);
  } finally {
    await app.stop();
  }
});
