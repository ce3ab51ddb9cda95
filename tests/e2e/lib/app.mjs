// Starts the real program under WebKitWebDriver with a private home and XDG folders, and drives it
// through plain W3C WebDriver requests. Every wait is bounded.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startXvfb } from './xvfb.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repo = path.resolve(here, '../../..');
export const binary = process.env.QM_E2E_BINARY ?? path.join(repo, 'build/debug/src/qm4200_interface');
export const identifier = 'com.morvessa.qm4200-interface';

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The one limit of every wait for a condition in these tests: far longer than a healthy wait takes on a
// loaded machine, so it only stops a test that hangs.
export const PATIENT_LIMIT_MS = 120_000;

// Polls `probe` until it returns a truthy value or the patient limit (or `timeoutMs`) is up. A time-out
// names what was awaited, the probe's last error and, when given, what `explain` says of the state then.
export async function waitFor(what, probe, { timeoutMs = PATIENT_LIMIT_MS, intervalMs = 100, explain } = {}) {
  const deadline = Date.now() + timeoutMs;
  let last;
  while (Date.now() < deadline) {
    try {
      const value = await probe();
      if (value) return value;
    } catch (error) {
      last = error;
    }
    await sleep(intervalMs);
  }
  const state = explain ? await explain().catch((error) => `(state unreadable: ${error.message ?? error})`) : '';
  throw new Error(
    `timed out waiting for ${what}${last ? `: ${last.message ?? last}` : ''}${state ? `; ${state}` : ''}`
  );
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// A display for the program: the caller's, or a private Xvfb for this test process.
export async function ensureDisplay() {
  if (process.env.DISPLAY) return process.env.DISPLAY;
  const { display, process: xvfb } = await startXvfb();
  xvfb.unref();
  process.on('exit', () => xvfb.kill());
  process.env.DISPLAY = display;
  return display;
}

// A fresh set of per-user folders; `windowState` pre-seeds ".window-state.json".
export function makeHome({ windowState } = {}) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'qm-e2e-'));
  const dirs = {
    root,
    home: path.join(root, 'home'),
    config: path.join(root, 'config'),
    data: path.join(root, 'data'),
    cache: path.join(root, 'cache'),
    runtime: path.join(root, 'runtime')
  };
  for (const dir of Object.values(dirs)) fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
  dirs.configDir = path.join(dirs.config, identifier);
  dirs.stateFile = path.join(dirs.configDir, '.window-state.json');
  dirs.logFile = path.join(dirs.data, identifier, 'logs', 'qm4200-interface.log');
  // The system's URL handler for this home: a desktop entry that records each URL it is given, the
  // default for every scheme the app hands out and for folders, so no real program starts.
  dirs.openedFile = path.join(root, 'opened-urls');
  fs.mkdirSync(path.join(dirs.data, 'applications'), { recursive: true });
  const opener = path.join(root, 'opener.sh');
  fs.writeFileSync(opener, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${dirs.openedFile}'\n`, { mode: 0o755 });
  fs.writeFileSync(
    path.join(dirs.data, 'applications', 'qm-e2e-opener.desktop'),
    `[Desktop Entry]\nType=Application\nName=e2e opener\nNoDisplay=true\nExec=${opener} %u\n` +
      'MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;x-scheme-handler/tel;x-scheme-handler/vscode;inode/directory;\n'
  );
  fs.writeFileSync(
    path.join(dirs.config, 'mimeapps.list'),
    '[Default Applications]\n' +
      ['http', 'https', 'mailto', 'tel', 'vscode']
        .map((s) => `x-scheme-handler/${s}=qm-e2e-opener.desktop\n`)
        .join('') +
      'inode/directory=qm-e2e-opener.desktop\n'
  );
  if (windowState) {
    fs.mkdirSync(dirs.configDir, { recursive: true });
    fs.writeFileSync(dirs.stateFile, JSON.stringify(windowState, null, 2));
  }
  return dirs;
}

// The processes started with this home: a program and the web view's helper processes, which inherit
// its environment and so its HOME.
function processesOfHome(home) {
  const found = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry) || Number(entry) === process.pid) continue;
    try {
      const environ = fs.readFileSync(`/proc/${entry}/environ`, 'latin1').split('\0');
      if (!environ.includes(`HOME=${home}`)) continue;
      found.push({ pid: Number(entry), exe: fs.readlinkSync(`/proc/${entry}/exe`) });
    } catch {
      // gone or not ours
    }
  }
  return found;
}

// Removes a home made by makeHome once the processes that ran with it are gone. For homes a test
// passes to App.start itself (App.stop removes only the ones it made).
export async function removeHome(dirs) {
  for (const { pid } of processesOfHome(dirs.home)) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {
      // already ended
    }
  }
  // Until they are gone, however long a busy machine takes: a folder removed under a living one fails
  // the removal, and with it the test.
  await waitFor("the home's processes to end", () => processesOfHome(dirs.home).length === 0).catch(() => {});
  // The web view's helper processes can still be writing their caches for a moment, so removal
  // retries on ENOTEMPTY.
  fs.rmSync(dirs.root, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
}

// The program's environment: this run's home and XDG folders, no update check, then `env`.
export function programEnv(dirs, env) {
  return {
    PATH: process.env.PATH,
    DISPLAY: process.env.DISPLAY,
    HOME: dirs.home,
    XDG_CONFIG_HOME: dirs.config,
    XDG_DATA_HOME: dirs.data,
    XDG_CACHE_HOME: dirs.cache,
    XDG_RUNTIME_DIR: dirs.runtime,
    MORVESSA_QM4200_UPDATE_CHECK: 'none',
    ...env
  };
}

// Starts the program directly, without a driver, and collects its output and exit status.
export function launch(dirs, env = {}) {
  const child = spawn(binary, [], {
    env: programEnv(dirs, env),
    stdio: ['ignore', 'pipe', 'pipe']
  });
  const run = { child, stdout: '', stderr: '', code: undefined, signal: undefined };
  child.stdout.on('data', (c) => (run.stdout += c));
  child.stderr.on('data', (c) => (run.stderr += c));
  child.on('exit', (code, signal) => {
    run.code = code;
    run.signal = signal;
  });
  return run;
}

export class App {
  constructor(driver, port, session, dirs, output) {
    this.driver = driver;
    this.port = port;
    this.session = session;
    this.dirs = dirs;
    this.output = output;
  }

  // Starts the program through a WebKitWebDriver of its own; resolves once the first page has loaded.
  // `firstPageMs` bounds the wait for that page (a loaded machine can take long to start a web view).
  static async start({ env = {}, windowState, dirs, firstPageMs = PATIENT_LIMIT_MS } = {}) {
    if (!fs.existsSync(binary)) throw new Error(`program not built: ${binary}`);
    await ensureDisplay();
    const ownsDirs = !dirs;
    dirs ??= makeHome({ windowState });
    const port = await freePort();
    const output = { text: '' };
    const driver = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
      env: programEnv(dirs, env),
      stdio: ['ignore', 'pipe', 'pipe']
    });
    driver.stdout.on('data', (chunk) => (output.text += chunk));
    driver.stderr.on('data', (chunk) => (output.text += chunk));
    const base = `http://127.0.0.1:${port}`;
    await waitFor('WebKitWebDriver', async () => (await (await fetch(`${base}/status`)).json()).value.ready);
    let response;
    try {
      response = await fetch(`${base}/session`, {
        method: 'POST',
        headers: { 'content-type': 'application/json' },
        body: JSON.stringify({
          capabilities: {
            alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: ['--automation'] } }
          }
        })
      });
    } catch (error) {
      // The driver gave no answer at all (it or the program it starts hung or died): what they printed
      // is the only account of why.
      driver.kill();
      throw new Error(`no session: ${error.message} (${error.cause?.code ?? 'no code'})\n${output.text}`);
    }
    const body = await response.json();
    if (!response.ok) {
      driver.kill();
      throw new Error(`no session: ${JSON.stringify(body)}\n${output.text}`);
    }
    const app = new App(driver, port, body.value.sessionId, dirs, output);
    app.ownsDirs = ownsDirs;
    // A page script's own waits have the patient limit; the driver's default (30 s) would cut them short.
    await app.request('POST', '/timeouts', { script: PATIENT_LIMIT_MS + 30_000 });
    await app.waitForProjectsPage({ timeoutMs: firstPageMs });
    return app;
  }

  // The start page forwards to the projects page, a document of its own: a script run between the two
  // runs in the start page, which finds no body yet and whose requests end with it ("Load failed").
  waitForProjectsPage({ timeoutMs = PATIENT_LIMIT_MS } = {}) {
    return waitFor(
      'the projects page loaded',
      async () =>
        (await this.script(`return document.readyState === "complete" && location.pathname === "/projects"`)) === true,
      { timeoutMs }
    );
  }

  async request(method, route, body) {
    const response = await fetch(`http://127.0.0.1:${this.port}/session/${this.session}${route}`, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body)
    });
    const text = await response.text();
    const parsed = text ? JSON.parse(text) : {};
    if (!response.ok) throw new Error(`${method} ${route}: ${JSON.stringify(parsed.value ?? parsed)}`);
    return parsed.value;
  }

  script(source, args = []) {
    return this.request('POST', '/execute/sync', { script: source, args });
  }

  // Runs `source` as the body of an async function in the page and returns what it returns.
  run(source, args = []) {
    const wrapped = `const done = arguments[arguments.length - 1];
      (async (...args) => { ${source} })(...Array.from(arguments).slice(0, -1))
        .then((value) => done({ ok: true, value }), (error) => done({ ok: false, error: String(error) }));`;
    return this.request('POST', '/execute/async', { script: wrapped, args }).then((r) => {
      if (!r.ok) throw new Error(r.error);
      return r.value;
    });
  }

  // The outcome of one bridge call, as {ok, value} or {ok: false, error}.
  invoke(name, args) {
    return this.request('POST', '/execute/async', {
      script: `const done = arguments[2];
        window.__QM__.invoke(arguments[0], arguments[1] ?? undefined)
          .then((value) => done({ ok: true, value }), (error) => done({ ok: false, error }));`,
      args: [name, args ?? null]
    });
  }

  url() {
    return this.request('GET', '/url');
  }

  navigate(url) {
    return this.request('POST', '/url', { url });
  }

  refresh() {
    return this.request('POST', '/refresh', {});
  }

  // The web view's screenshot waits for the page's next painted frame, and without accelerated
  // compositing a page that holds still paints none. While the picture is taken, an empty pixel in a
  // corner is shown and hidden on every animation frame: the page paints, and the picture is the same.
  async screenshot(file) {
    await this.script(
      `if (window.__qmShotTicker) return;
       const dot = document.createElement("div");
       dot.style.cssText = "position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none";
       document.documentElement.append(dot);
       const tick = () => {
         dot.style.visibility = dot.style.visibility === "hidden" ? "visible" : "hidden";
         window.__qmShotTicker.frame = requestAnimationFrame(tick);
       };
       window.__qmShotTicker = { dot };
       tick();`
    ).catch(() => {}); // a page that is gone or crashed is pictured as it is
    let png;
    try {
      png = await this.request('GET', '/screenshot');
    } finally {
      await this.script(
        `const ticker = window.__qmShotTicker;
         if (ticker) { cancelAnimationFrame(ticker.frame); ticker.dot.remove(); delete window.__qmShotTicker; }`
      ).catch(() => {});
    }
    // Artefact folders are not in a fresh clone.
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, Buffer.from(png, 'base64'));
  }

  // The program's process: the one running our binary with this test's home.
  pid() {
    return this.processes().find((entry) => entry.exe === fs.realpathSync(binary))?.pid;
  }

  // Every process of this run: the program and the web view's helper processes.
  processes() {
    return processesOfHome(this.dirs.home);
  }

  // The X window titled `title`: its size and whether it is mapped.
  static xwindow(title) {
    try {
      const info = execFileSync('xwininfo', ['-name', title], {
        encoding: 'utf8',
        env: process.env,
        stdio: ['ignore', 'pipe', 'ignore']
      });
      const number = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(info)?.[1]);
      return { width: number('Width'), height: number('Height'), mapState: /Map State:\s+(\w+)/.exec(info)?.[1] };
    } catch {
      return undefined;
    }
  }

  log() {
    return fs.existsSync(this.dirs.logFile) ? fs.readFileSync(this.dirs.logFile, 'utf8') : '';
  }

  // Ends the session and the program, whatever state they are in.
  async stop() {
    try {
      await fetch(`http://127.0.0.1:${this.port}/session/${this.session}`, { method: 'DELETE' });
    } catch {
      // the driver may already be gone
    }
    const killAll = () => {
      for (const { pid } of this.processes()) {
        try {
          process.kill(pid, 'SIGKILL');
        } catch {
          // already ended
        }
      }
    };
    killAll();
    this.driver.kill();
    await waitFor('WebKitWebDriver to end', () => this.driver.exitCode !== null || this.driver.signalCode !== null, {
      timeoutMs: 5000
    }).catch(() => {});
    // Helper processes started while the program was being killed are caught by a second round.
    killAll();
    // The driver's grace above may end early; this wait has the patient limit, as the removal below
    // needs the processes gone.
    await waitFor("the run's processes to end", () => this.processes().length === 0).catch(() => {});
    // The web view's helper processes can still be writing their caches for a moment after the program
    // ended, so removal retries on ENOTEMPTY.
    if (this.ownsDirs) fs.rmSync(this.dirs.root, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
  }
}

export const logLine = /^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} (ERROR|WARN |INFO |DEBUG|TRACE) \[[^\]]+\] /;
