// A small W3C WebDriver client for WebKitWebDriver driving the real program (started with --automation).
// Used by the demo to take its screenshot; every wait is bounded.
import { spawn } from 'node:child_process';
import { createServer } from 'node:net';

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecb';

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Retries `probe` until it returns a truthy value or `timeoutMs` passes. */
export async function waitFor(what, probe, timeoutMs = 15000, stepMs = 200) {
  const deadline = Date.now() + timeoutMs;
  let lastError;
  while (Date.now() < deadline) {
    try {
      const value = await probe();
      if (value) return value;
    } catch (error) {
      lastError = error;
    }
    await sleep(stepMs);
  }
  throw new Error(`timed out waiting for ${what}${lastError ? `: ${lastError.message ?? lastError}` : ''}`);
}

/**
 * Starts WebKitWebDriver and a session that runs `binary` with `--automation`. `env` is the program's
 * environment (the driver passes its own on).
 */
export async function startSession({ binary, env = process.env, args = [] }) {
  const port = await freePort();
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let driverErrors = '';
  driver.stderr.on('data', (chunk) => (driverErrors += chunk));
  const base = `http://127.0.0.1:${port}`;

  async function call(method, path, body) {
    const answer = await fetch(`${base}${path}`, {
      method,
      headers: body === undefined ? undefined : { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body)
    });
    const json = await answer.json();
    if (!answer.ok) throw new Error(`${method} ${path}: ${json.value?.message ?? JSON.stringify(json)}`);
    return json.value;
  }

  try {
    await waitFor('WebKitWebDriver', () => call('GET', '/status').then((s) => s.ready !== false), 10000);
    const created = await call('POST', '/session', {
      capabilities: {
        alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: ['--automation', ...args] } }
      }
    });
    const id = created.sessionId;
    const s = (path) => `/session/${id}${path}`;
    const session = {
      id,
      url: () => call('GET', s('/url')),
      navigate: (url) => call('POST', s('/url'), { url }),
      execute: (script, args = []) => call('POST', s('/execute/sync'), { script, args }),
      /** Runs `source` as an async function body; resolves with its value or rejects with its error. */
      run: async (source, args = []) => {
        const script = `const done = arguments[arguments.length - 1];
          (async (...args) => { ${source} })(...Array.from(arguments).slice(0, -1))
            .then((value) => done({ ok: true, value }), (error) => done({ ok: false, error: String(error && error.stack || error) }));`;
        const outcome = await call('POST', s('/execute/async'), { script, args });
        if (!outcome.ok) throw new Error(outcome.error);
        return outcome.value;
      },
      find: async (css) => (await call('POST', s('/element'), { using: 'css selector', value: css }))[ELEMENT],
      findAll: async (css) =>
        (await call('POST', s('/elements'), { using: 'css selector', value: css })).map((e) => e[ELEMENT]),
      text: (element) => call('GET', s(`/element/${element}/text`)),
      click: (element) => call('POST', s(`/element/${element}/click`), {}),
      screenshot: async () => Buffer.from(await call('GET', s('/screenshot')), 'base64'),
      /** Waits until the page's text (document.body.innerText) matches. */
      waitForText: (pattern, timeoutMs) =>
        waitFor(
          `page text ${pattern}`,
          async () => pattern.test(await session.execute('return document.body.innerText')),
          timeoutMs
        ),
      close: async () => {
        await call('DELETE', s('')).catch(() => {});
        driver.kill('SIGTERM');
      }
    };
    return session;
  } catch (error) {
    driver.kill('SIGTERM');
    throw new Error(`${error.message}${driverErrors ? `\n${driverErrors}` : ''}`);
  }
}
