// The application's self-update end to end: the real program checks its built-in update endpoint, which
// is a loopback HTTPS server of this test, finds a newer version and shows the update dialog; installing
// fetches the program file, whose signature is not the built-in key's, so the update is refused and the
// program file stays as it was. The outer run makes a CA, a certificate for the update host and a
// minisign key, and runs this same file again in private network and mount namespaces, where the update
// host resolves to 127.0.0.1 and the system's CA list is this test's own CA. The program under test is
// a copy, so nothing can touch the build. Screenshots go to tests/artifacts/.
//
// The endpoint's answer (one JSON object):
//   {"version": "0.6.0", "date": "<RFC 3339>", "body": "<Markdown release notes>",
//    "url": "https://<host>/<path of the new program file>", "signature": "<text of its .minisig file>"}
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, afterEach, before, describe, it } from 'node:test';
import { NESTED_LIMIT_MS, runNestedTests } from '../lib/nested.mjs';
import { distributionHost } from '../lib/distribution-host.mjs';
import { makeTestCertificates } from '../lib/test-ca.mjs';
import { hasProgram, needsProgramBuilt, needsRoot, skipReason } from '../lib/skip_reason.mjs';

const self = fileURLToPath(import.meta.url);
const inner = process.env.QM_E2E_UPDATE_INNER === '1';
const { App, binary, ensureDisplay, makeHome, removeHome, repo, waitFor } = await import('../lib/app.mjs');
const artifacts = path.join(repo, 'tests/artifacts');
const endpointPath = '/dist/qm4264r/latest.json';
const artefactPath = '/dist/qm4264r/qm4200-interface-0.6.0';

const updateHost = distributionHost;

const sha256 = (file) => createHash('sha256').update(fs.readFileSync(file)).digest('hex');

// A CA, the update host's certificate, the hosts file of the namespace, a minisign key that is not the
// program's, and a copy of the program.
function makeFiles() {
  const { name } = updateHost();
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qm-update-e2e-'));
  const at = (file) => path.join(dir, file);
  makeTestCertificates(dir, name);

  fs.writeFileSync(
    at('new-program'),
    Buffer.concat([Buffer.from('#!/bin/sh\necho 0.6.0\n'), Buffer.alloc(400_000, 0x41)])
  );
  execFileSync('minisign', ['-G', '-W', '-p', at('stranger.pub'), '-s', at('stranger.key')], { stdio: 'ignore' });
  execFileSync(
    'minisign',
    [
      '-S',
      '-s',
      at('stranger.key'),
      '-m',
      at('new-program'),
      '-x',
      at('new-program.minisig'),
      '-t',
      'qm4200-interface 0.6.0'
    ],
    { stdio: 'ignore' }
  );

  fs.mkdirSync(at('bin'));
  fs.copyFileSync(binary, at('bin/qm4200_interface'));
  fs.chmodSync(at('bin/qm4200_interface'), 0o755);
  return { dir, at };
}

// The update endpoint and the program file, each request recorded; `endpointStatus` other than 200
// makes the endpoint fail, and `held` keeps the program file's download part way until it is cleared.
function startUpdateServer(at) {
  const { host, port } = updateHost();
  const program = fs.readFileSync(at('new-program'));
  const state = {
    seen: [],
    endpointStatus: 200,
    held: false,
    body: "## What's new\n\n- Faster start\n- `wait_for_port` keeps its bound\n\n<script>document.title = 'pwned'</script>"
  };
  const answer = () =>
    JSON.stringify({
      version: '0.6.0',
      date: '2026-07-22T10:00:00Z',
      body: state.body,
      url: `https://${host}${artefactPath}`,
      signature: fs.readFileSync(at('new-program.minisig'), 'utf8')
    });
  const server = https.createServer(
    { key: fs.readFileSync(at('server.key')), cert: fs.readFileSync(at('server.crt')) },
    (req, res) => {
      state.seen.push(req.url);
      if (req.url === endpointPath && state.endpointStatus === 200) {
        res.writeHead(200, { 'content-type': 'application/json' }).end(answer());
      } else if (req.url === endpointPath) {
        res.writeHead(state.endpointStatus).end();
      } else if (req.url === artefactPath) {
        // In pieces. While held, past the program's first progress step (64 KiB), only a trickle goes out:
        // enough for its stall limit (a byte a second), so the dialog stays mid-download while the test looks.
        res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': program.length });
        const pieces = 20;
        const size = Math.ceil(program.length / pieces);
        let sent = 0;
        const next = () => {
          if (sent >= program.length) return void res.end();
          const trickle = state.held && sent >= 4 * size;
          res.write(program.subarray(sent, sent + (trickle ? 1 : size)));
          sent += trickle ? 1 : size;
          setTimeout(next, trickle ? 250 : 100);
        };
        next();
      } else {
        res.writeHead(404).end();
      }
    }
  );
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => resolve({ server, state }));
  });
}

const why = skipReason(
  () => needsRoot('network and mount namespaces'),
  needsProgramBuilt,
  () =>
    ['openssl', 'minisign', 'unshare', 'ip'].every((p) => hasProgram(p))
      ? undefined
      : 'openssl, minisign, unshare or ip is missing (scripts/setup)',
  () =>
    fs.existsSync('/etc/ssl/certs/ca-certificates.crt')
      ? undefined
      : 'no system CA list to stand in for (ca-certificates)'
);

if (inner) {
  describe('application update', () => {
    const at = (file) => path.join(process.env.QM_E2E_UPDATE_DIR, file);
    let update;
    let app;
    before(async () => {
      update = await startUpdateServer(at);
    });
    after(() => update?.server.close());
    afterEach(async (t) => {
      if (app && t.passed === false) process.stderr.write(app.output.text.slice(-20000));
      await app?.stop();
      if (app) await removeHome(app.dirs);
      app = undefined;
    });

    const bootEnv = {
      MORVESSA_QM4200_UPDATE_CHECK: 'boot',
      DBUS_SYSTEM_BUS_ADDRESS: process.env.DBUS_SYSTEM_BUS_ADDRESS
    };
    const dialogText = () => app.script("return document.querySelector('[role=dialog]')?.innerText ?? ''");
    const click = (label) =>
      app.script(
        `const b = Array.from(document.querySelectorAll('[role=dialog] button')).find((e) => e.innerText.trim() === arguments[0]);
         if (!b || b.disabled) return false; b.click(); return true;`,
        [label]
      );
    const shot = async (name) => {
      await app.run(
        'await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); await new Promise((r) => setTimeout(r, 300));'
      );
      await app.screenshot(path.join(artifacts, `${name}.png`));
    };

    it('offers the newer version and refuses a program file the built-in key did not sign', async () => {
      const program = at('bin/qm4200_interface');
      const before = sha256(program);
      app = await App.start({ env: bootEnv, dirs: makeHome() });
      await waitFor('the update dialog', async () => (await dialogText()).includes('Update Available'));
      const text = await dialogText();
      assert.match(text, /Version 0\.6\.0 is now available \(released July 22, 2026\)/);
      assert.match(text, /Release Notes:/);
      assert.equal(await app.script("return document.querySelector('[role=dialog] h2')?.innerText"), "What's new");
      assert.equal(await app.script("return document.querySelectorAll('[role=dialog] script').length"), 0);
      assert.notEqual(await app.script('return document.title'), 'pwned');
      // The host also serves the firmware manifest, which the pages read from it at start.
      assert.deepEqual(
        update.state.seen.filter((seen) => seen === endpointPath),
        [endpointPath]
      );
      assert.deepEqual(
        update.state.seen.filter((seen) => seen !== endpointPath && seen !== '/dist/qm4200-server/latest.json'),
        []
      );
      await shot('update-dialog');

      update.state.held = true;
      try {
        assert.ok(await click('Install Now'));
        await waitFor(
          "the download's progress",
          async () => {
            const percent = /Downloading update\.\.\.\s*(\d+)%/.exec(await dialogText())?.[1];
            return percent !== undefined && Number(percent) > 0 && Number(percent) < 100;
          },
          { intervalMs: 50 }
        );
        assert.match(await dialogText(), /Installing\.\.\./);
        await shot('update-installing');
      } finally {
        update.state.held = false;
      }
      await waitFor('the refusal', async () => (await dialogText()).includes('Failed to install update'));
      await shot('update-refused');
      assert.equal(update.state.seen.filter((p) => p === artefactPath).length, 1);
      assert.equal(sha256(program), before, 'the program file is untouched');
      assert.deepEqual(fs.readdirSync(path.dirname(program)), ['qm4200_interface']);

      const log = app.log();
      assert.match(
        log,
        /INFO +\[webview:app:\/\/localhost\/[^\]]+\.js:\d+:\d+\] Update available: 0\.6\.0 from 2026-07-22T10:00:00Z/
      );
      assert.match(
        log,
        /ERROR +\[webview:app:\/\/localhost\/[^\]]+\.js:\d+:\d+\] The update's signature is invalid: the signature was made with key [0-9A-F]{16}, not with the trusted key/
      );

      assert.ok(await click('Later'));
      await waitFor('the dialog to close', async () => (await dialogText()) === '');
    });

    // Release notes whose every element would make the web view fetch from a listener of this test, were
    // the reference kept: the listener must see no request but the page's own marker sent after drawing.
    it('draws release notes that fetch nothing', async () => {
      const requests = [];
      const listener = http.createServer((req, res) => {
        requests.push(req.url);
        res
          .writeHead(200, { 'content-type': 'image/svg+xml', 'access-control-allow-origin': '*' })
          .end("<svg xmlns='http://www.w3.org/2000/svg'/>");
      });
      await new Promise((resolve) => listener.listen(0, '127.0.0.1', resolve));
      const far = `http://127.0.0.1:${listener.address().port}`;
      const vectors = [
        ['mask', `<svg width="20" height="20"><rect width="9" height="9" mask="url(${far}/mask.svg#m)"/></svg>`],
        ['filter', `<svg width="20" height="20"><rect width="9" height="9" filter="url(${far}/filter.svg#f)"/></svg>`],
        [
          'clip-path',
          `<svg width="20" height="20"><rect width="9" height="9" clip-path="url(${far}/clip.svg#c)"/></svg>`
        ],
        [
          'marker',
          `<svg width="20" height="20"><path d="M1 1L9 9" stroke="black" marker-start="url(${far}/marker-start.svg#a)" marker-end="url(${far}/marker-end.svg#b)"/></svg>`
        ],
        [
          'fill and stroke',
          `<svg width="20" height="20"><rect width="9" height="9" fill="url(${far}/fill.svg#g)" stroke="url(${far}/stroke.svg#g)"/></svg>`
        ],
        [
          'use',
          `<svg width="20" height="20"><use href="${far}/use.svg#u"/><use xlink:href="${far}/use-xlink.svg#v"/></svg>`
        ],
        ['image', `<svg width="20" height="20"><image width="9" height="9" href="${far}/image.png"/></svg>`],
        [
          'feImage',
          `<svg width="20" height="20"><filter id="x"><feImage href="${far}/feimage.png"/></filter><rect width="9" height="9" filter="url(#x)"/></svg>`
        ],
        [
          'CSS @import',
          `<div><style>@import url(${far}/import.css);</style></div><svg><style>@import "${far}/svg-import.css";</style></svg>`
        ],
        ['inline style', `<p style="background:url(${far}/style.png)">styled</p>`],
        ['HTML image', `<img src="${far}/img.png" alt="x">`]
      ];
      update.state.body = vectors.map(([name, html]) => `### ${name}\n\n${html}\n`).join('\n');
      try {
        app = await App.start({ env: bootEnv, dirs: makeHome() });
        await waitFor('the update dialog', async () => (await dialogText()).includes('Update Available'));
        assert.equal(
          await app.script("return document.querySelectorAll('[data-testid=release-notes] h3').length"),
          vectors.length
        );
        // Two frames drawn with the notes, then the page's own request: whatever the notes made the web
        // view fetch was asked for before it.
        await app.run(
          `await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
          await fetch(args[0] + "/drawn").catch(() => {});`,
          [far]
        );
        await waitFor("the page's marker", () => requests.includes('/drawn'));
        await shot('update-notes-vectors');
        assert.deepEqual(requests, ['/drawn'], 'requests the release notes made');
        assert.equal(
          await app.script("return document.querySelectorAll('[data-testid=release-notes] :is(svg, math)').length"),
          0
        );
      } finally {
        listener.close();
      }
    });

    it('logs a failed check once and shows no dialog', async () => {
      update.state.endpointStatus = 503;
      app = await App.start({ env: bootEnv, dirs: makeHome() });
      await waitFor("the check's log line", () => /Failed to check for updates:/.test(app.log()));
      const lines = app
        .log()
        .split('\n')
        .filter((l) => /Failed to check for updates:/.test(l));
      assert.equal(lines.length, 1);
      assert.match(
        lines[0],
        /INFO +\[webview:app:\/\/localhost\/[^\]]+\.js:\d+:\d+\] Failed to check for updates: .*HTTP 503/
      );
      assert.equal(await dialogText(), '');
    });
  });
} else {
  describe('application update against a loopback update host', { skip: why }, () => {
    it('runs the update scenario in private namespaces', async (t) => {
      await ensureDisplay();
      const files = makeFiles();
      t.after(() => fs.rmSync(files.dir, { recursive: true, force: true }));
      const env = {
        ...process.env,
        QM_E2E_UPDATE_INNER: '1',
        QM_E2E_UPDATE_DIR: files.dir,
        QM_E2E_UPDATE_HOST: updateHost().host,
        // No system bus: discovery must not reach a daemon outside the namespace.
        DBUS_SYSTEM_BUS_ADDRESS: 'unix:path=/nonexistent/system_bus_socket',
        QM_E2E_BINARY: files.at('bin/qm4200_interface'),
        QM_E2E_HOSTS: files.at('hosts'),
        QM_E2E_CA: files.at('ca.crt')
      };
      const script =
        'ip link set lo up && mount --bind "$QM_E2E_HOSTS" /etc/hosts && ' +
        'mount --bind "$QM_E2E_CA" /etc/ssl/certs/ca-certificates.crt && exec "$@"';
      await runNestedTests({
        command: 'unshare',
        args: ['--net', '--mount', '--propagation', 'private', 'sh', '-c', script, 'sh'],
        file: self,
        env,
        passes: 3,
        timeoutMs: NESTED_LIMIT_MS
      });
    });
  });
}
