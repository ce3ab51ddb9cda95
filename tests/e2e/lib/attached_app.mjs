// The real program started by the test itself, with the web view's inspector server on loopback, and a
// WebKitWebDriver attached to it. WebKitWebDriver ends its session when the page's process dies, and a
// new session of a driver that starts the program would start a new program; an attached driver's new
// session drives the same window.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { App, PATIENT_LIMIT_MS, binary, ensureDisplay, freePort, makeHome, programEnv, waitFor } from './app.mjs';

// The web view's page processes of the program: WebKitWebProcess processes whose parent chain reaches it.
export function webProcesses(app) {
  const programPid = app.pid();
  const parentOf = (pid) => Number(/\)\s+\S+\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/stat`, 'utf8'))[1]);
  const found = [];
  for (const { pid, exe } of app.processes()) {
    try {
      if (path.basename(exe) !== 'WebKitWebProcess') continue;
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

/** Starts the program with `env` (added to the test home's) and attaches a driver; resolves once the first page loaded. */
export async function startAttached({ dirs = makeHome(), env = {} } = {}) {
  await ensureDisplay();
  const inspector = `127.0.0.1:${await freePort()}`;
  const fullEnv = programEnv(dirs, { WEBKIT_INSPECTOR_SERVER: inspector, ...env });
  const output = { text: '' };
  const program = spawn(binary, ['--automation'], { env: fullEnv, stdio: ['ignore', 'pipe', 'pipe'] });
  program.stdout.on('data', (chunk) => (output.text += chunk));
  program.stderr.on('data', (chunk) => (output.text += chunk));
  const port = await freePort();
  const driver = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1', `--target=${inspector}`], {
    env: fullEnv,
    stdio: ['ignore', 'pipe', 'pipe']
  });
  driver.stdout.on('data', (chunk) => (output.text += chunk));
  driver.stderr.on('data', (chunk) => (output.text += chunk));
  const app = new App(driver, port, undefined, dirs, output);
  app.ownsDirs = true;
  await waitFor(
    'WebKitWebDriver',
    async () => (await (await fetch(`http://127.0.0.1:${port}/status`)).json()).value.ready
  );
  await newSession(app);
  await app.waitForProjectsPage();
  return app;
}

// Opens a session on the running program; it listens on its inspector port only a while after it started.
export async function newSession(app) {
  app.session = await waitFor(
    'a WebDriver session',
    async () => {
      const response = await fetch(`http://127.0.0.1:${app.port}/session`, {
        method: 'POST',
        headers: { 'content-type': 'application/json' },
        body: JSON.stringify({
          capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: ['--automation'] } } }
        })
      });
      const body = await response.json();
      if (!response.ok) throw new Error(JSON.stringify(body.value));
      return body.value.sessionId;
    },
    { intervalMs: 500 }
  );
  // As in App.start: a page script's own waits have the patient limit.
  await app.request('POST', '/timeouts', { script: PATIENT_LIMIT_MS + 30_000 });
}

// The one page process of the program.
export function pageProcess(app) {
  return waitFor('the page process', () => {
    const pids = webProcesses(app);
    return pids.length === 1 && pids[0];
  });
}

// Kills the page's process and returns its pid once it has ended.
export async function killPageProcess(app) {
  const victim = await pageProcess(app);
  process.kill(victim, 'SIGKILL');
  await waitFor('the killed process to end', () => !webProcesses(app).includes(victim));
  return victim;
}

// Resolves once `probe` (run in a fresh document) answers truthy; opens a new session when the page's
// death ended the old one. Calls fail while the process is gone or the page is loading, so they are retried.
export function pageIsBack(app, probe = `return document.readyState === "complete" && location.href`) {
  return waitFor(
    'the page to come back',
    async () => {
      try {
        return (await app.script(probe)) || false;
      } catch (error) {
        if (/invalid session id/.test(error.message)) await newSession(app);
        throw error;
      }
    },
    { intervalMs: 250 }
  );
}
