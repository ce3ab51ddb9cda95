// The firmware update dialog end to end: a private test network (real Avahi in network namespaces) with
// one simulated qm4200, and the real program updating it from a local bundle chosen in the desktop's
// file chooser (typed with xdotool) and from the firmware distribution server, which is a loopback HTTPS
// server of this test: inside a private mount namespace the server's name resolves to 127.0.0.1 and the
// system's CA list is this test's own CA. The outer run builds the network and the certificates and runs
// this same file again inside the host namespace, where the program runs; screenshots of every step go to
// tests/artifacts/.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, afterEach, before, describe, it } from 'node:test';
import { NESTED_LIMIT_MS, runNestedTests } from '../lib/nested.mjs';
import { distributionHost } from '../lib/distribution-host.mjs';
import { makeTestCertificates } from '../lib/test-ca.mjs';
import { App, ensureDisplay, repo, sleep, waitFor } from '../lib/app.mjs';
import { chooseInFileChooser } from '../lib/desktop.mjs';
import { startedWith } from '../lib/one_device_net.mjs';
import { hasProgram, netnsSkipReason, skipReason } from '../lib/skip_reason.mjs';

const self = fileURLToPath(import.meta.url);
const testnet = path.join(repo, 'scripts/testnet');
const rigDir = path.join(repo, 'tests/rig');
const artifacts = path.join(repo, 'tests/artifacts');
const device = { name: 'QM4264R-000201', ip: '10.77.0.21', serial: '7305519000201' };
const controlPort = 9100;
const inner = process.env.QM_E2E_FIRMWARE_INNER === '1';
// The build's distribution host: the program reads the manifest there, so this test serves it there.
const dist = distributionHost();
const bundleUrl = `https://${dist.host}/dist/qm4200-server/qm4200-0.6.2.raucb`;

// A CA and a certificate for the distribution server's name, and the hosts and CA files that stand in
// for the system's inside the scenario's mount namespace.
function makeDistributionFiles() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qm-dist-'));
  return { dir, ...makeTestCertificates(dir, dist.name) };
}

// The distribution server: the manifest and one bundle, each answer recorded.
function startDistributionServer({ key, cert }) {
  const bundle = Buffer.concat([Buffer.from('qm4200 bundle version=0.6.2\n'), Buffer.alloc(1_500_000, 0x42)]);
  const manifest = JSON.stringify({
    version: '0.6.2',
    notes: 'Fixes',
    pub_date: '2026-12-01T00:00:00Z',
    url: bundleUrl
  });
  const seen = [];
  const server = https.createServer({ key: fs.readFileSync(key), cert: fs.readFileSync(cert) }, (req, res) => {
    seen.push({ path: req.url, acceptEncoding: req.headers['accept-encoding'] });
    if (req.url === '/dist/qm4200-server/latest.json') {
      res.writeHead(200, { 'content-type': 'application/json' }).end(manifest);
    } else if (req.url === new URL(bundleUrl).pathname) {
      res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': bundle.length }).end(bundle);
    } else {
      res.writeHead(404).end();
    }
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(dist.port, '127.0.0.1', () => resolve({ server, seen, bundle }));
  });
}

const why = skipReason(netnsSkipReason, () =>
  hasProgram('xdotool') ? undefined : 'xdotool is not installed (scripts/setup)'
);

async function control(method, route, body) {
  const answer = await fetch(`http://${device.ip}:${controlPort}/control${route}`, {
    method,
    body: body === undefined ? undefined : JSON.stringify(body)
  });
  assert.ok(answer.ok, `control ${method} ${route}: ${answer.status}`);
  return answer.json();
}

// The titles of the visible windows, for a report when the chooser did not do what was typed.
function visibleWindows() {
  try {
    const ids = execFileSync('xdotool', ['search', '--onlyvisible', '--name', '.'], { encoding: 'utf8' })
      .trim()
      .split('\n');
    return ids.map((id) => execFileSync('xdotool', ['getwindowname', id], { encoding: 'utf8' }).trim()).join(', ');
  } catch {
    return '(none)';
  }
}

if (inner) {
  describe('firmware update dialog', () => {
    let app;
    let distribution;
    before(async () => {
      distribution = await startDistributionServer({
        key: process.env.QM_E2E_DIST_KEY,
        cert: process.env.QM_E2E_DIST_CERT
      });
    });
    after(() => {
      distribution?.server.close();
      return app?.stop();
    });
    // On a failure, the program's own output tells why (a crash report, a refused command).
    afterEach((t) => {
      if (app && t.passed === false) process.stderr.write(app.output.text.slice(-20000));
    });

    const text = () => app.script('return document.body.innerText');
    const dialogText = () => app.script("return document.querySelector('[role=dialog]')?.innerText ?? ''");
    const click = (label) =>
      app.script(
        `const b = Array.from(document.querySelectorAll('button')).find((e) => e.innerText.trim().startsWith(arguments[0]));
         if (!b || b.disabled) return false; b.click(); return true;`,
        [label]
      );
    // The web view paints a moment after the DOM changed; wait for two frames before the picture.
    const shot = async (name) => {
      await app.run(
        'await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); await new Promise((r) => setTimeout(r, 300));'
      );
      await app.screenshot(path.join(artifacts, `firmware-${name}.png`));
    };
    const closeDialog = async () => {
      await app.script("document.querySelector('[role=dialog] button:has(.sr-only)')?.click()");
      await waitFor('the dialog closed', async () => (await dialogText()) === '');
    };
    const waitDialog = (what, pattern) =>
      waitFor(what, async () => pattern.test(await dialogText()), { intervalMs: 100 }).catch(async (error) => {
        throw new Error(`${error.message}; the dialog reads: ${await dialogText()}`);
      });

    it('updates the device from a local bundle through install, reboot and boot confirmation', async () => {
      fs.mkdirSync(artifacts, { recursive: true });
      app = await App.start({ env: { DBUS_SYSTEM_BUS_ADDRESS: process.env.DBUS_SYSTEM_BUS_ADDRESS } });
      await waitFor('the device chosen', async () => /QM4264R #000201/.test(await text()), { intervalMs: 250 });
      await app.script('document.querySelector(\'a[href="/settings"]\').click()');
      await waitFor('Manual update', () => click('Manual update'));
      await waitDialog('the dialog', /Firmware Update[\s\S]*Select file[\s\S]*Upload file/);
      await shot('1-select-file');

      const bundle = path.join(app.dirs.root, 'qm4200-0.6.1.raucb');
      fs.writeFileSync(
        bundle,
        Buffer.concat([Buffer.from('qm4200 bundle version=0.6.1\n'), Buffer.alloc(2_000_000, 0x5a)])
      );
      await control('DELETE', '/requests');
      assert.ok(await click('Upload file'));
      await chooseInFileChooser('Open File', bundle);
      await waitDialog('the confirmation', /Update from 0\.5\.0 to 0\.6\.1/).catch(async (error) => {
        throw new Error(`${error.message}; windows: ${visibleWindows()}; dialog: ${await dialogText()}`);
      });
      await shot('2-confirm');
      const requests = await control('GET', '/requests');
      const upload = requests.find((r) => r.path === '/management/update/upload');
      assert.equal(upload.body.bytes, fs.statSync(bundle).size);
      assert.equal(upload.headers['x-bundle-filename'], 'qm4200-0.6.1.raucb');
      assert.ok(
        requests.findIndex((r) => r.path === '/management/datetime') < requests.indexOf(upload),
        'the clock is set first'
      );

      // The device's pace is the test's: the installation holds until the Escape check is done, the
      // reboot goes down and up when told, and the new boot stays pending until the picture is taken.
      await control('PATCH', '/knobs', { installPace: 'never', rebootPace: 'control', bootConfirmAfterReads: 1000 });
      assert.ok(await click('Install'));
      await waitDialog('the installation', /% complete/);
      await shot('3-installing');
      const escape = await app.run(
        "document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })); await new Promise((r) => setTimeout(r, 300)); return !!document.querySelector('[role=dialog]');"
      );
      assert.equal(escape, true, 'Escape does not close the dialog while installing');
      await control('PATCH', '/knobs', { installPace: 'status-reads' });
      await waitDialog('the end of the installation', /Installation complete\. Reboot to apply the update\./);
      await shot('4-reboot');

      assert.ok(await click('Reboot now'));
      await waitDialog('the reboot wait', /Waiting for device to reboot\.\.\./);
      await shot('5-verifying');
      await control('POST', '/down');
      // Away long enough for the app's device list (health poll every second) to notice, so it takes up
      // the rebooted device afresh; the dialog's own wait does not depend on it.
      await sleep(5000);
      await control('POST', '/up');
      await waitDialog('the confirmation wait', /Confirming the update on the device\.\.\./);
      await shot('6-confirming');
      await control('PATCH', '/knobs', { bootConfirmAfterReads: 1 });
      await waitDialog('the confirmed update', /Successfully updated to v0\.6\.1/);
      await shot('7-done');

      await closeDialog();

      // Reopened, the dialog starts clean; a device refusing the bundle over an expired certificate
      // gets the clock text.
      await control('POST', '/rules', {
        method: 'POST',
        path: '/management/update/upload',
        times: 1,
        respond: {
          status: 400,
          json: {
            code: 'INVALID_BUNDLE',
            message: 'Signature check: CERTIFICATE HAS EXPIRED',
            suggestion: 'Check the clock',
            path: '/v0/management/update/upload'
          }
        }
      });
      const small = path.join(app.dirs.root, 'small.raucb');
      fs.writeFileSync(small, 'qm4200 bundle version=0.6.2\n');
      assert.ok(await click('Manual update'));
      await waitDialog('the dialog again', /Select file[\s\S]*Upload file/);
      assert.doesNotMatch(await dialogText(), /Successfully/);
      assert.ok(await click('Upload file'));
      await chooseInFileChooser('Open File', small);
      await waitDialog('the clock text', /Your computer's clock is wrong, so the firmware update was rejected\./);
      await shot('8-clock-error');
      await closeDialog();
    });

    it(
      'streams the manifest\'s bundle from the distribution server at once, and again on "Retry download"',
      { skip: dist.placeholder && 'the program was built without a distribution host' },
      async () => {
        assert.ok(
          distribution.seen.some((r) => r.path === '/dist/qm4200-server/latest.json'),
          "the manifest was read on the build's host"
        );
        // The manifest names 0.6.2, newer than the device's firmware: the row offers the automatic update.
        await waitFor('Update firmware', () => click('Update firmware'));
        await waitDialog(
          "the streamed bundle's confirmation",
          /Download & upload[\s\S]*Update from 0\.6\.1 to 0\.6\.2/
        );
        await shot('9-auto-confirm');
        const fetched = distribution.seen.filter((r) => r.path === new URL(bundleUrl).pathname);
        assert.equal(fetched.length, 1);
        assert.equal(fetched[0].acceptEncoding, 'identity');
        const upload = (await control('GET', '/requests')).filter((r) => r.path === '/management/update/upload').at(-1);
        assert.equal(upload.body.bytes, distribution.bundle.length);
        assert.equal(upload.headers['x-bundle-filename'], 'qm4200-0.6.2.raucb');

        assert.ok(await click('Cancel'));
        await waitDialog(
          'the retry card',
          /Retry download[\s\S]*Download the latest firmware from the cloud and install it/
        );
        await shot('10-auto-retry');
        assert.ok(await click('Retry download'));
        await waitDialog('the second confirmation', /Update from 0\.6\.1 to 0\.6\.2/);
        assert.equal(distribution.seen.filter((r) => r.path === new URL(bundleUrl).pathname).length, 2);
        // The same step in the dark theme, for a look at its colours.
        await app.script("document.documentElement.classList.add('dark')");
        await shot('11-auto-confirm-dark');
        await app.script("document.documentElement.classList.remove('dark')");
        await closeDialog();
      }
    );

    it('shows the new version in Settings after an update whose reboot was too short for the device list to notice', async () => {
      const bundle = path.join(app.dirs.root, 'qm4200-0.6.3.raucb');
      fs.writeFileSync(
        bundle,
        Buffer.concat([Buffer.from('qm4200 bundle version=0.6.3\n'), Buffer.alloc(200_000, 0x5a)])
      );
      await control('PATCH', '/knobs', {
        installPace: 'status-reads',
        rebootPace: 'control',
        bootConfirmAfterReads: 1
      });
      const identity = () =>
        app.script("return document.querySelector('[data-testid=identity-line]')?.innerText ?? ''");
      await waitFor('Settings on the running firmware', async () => /Version 0\.6\.1\b/.test(await identity()));
      assert.ok(await click('Manual update'));
      await waitDialog('the dialog', /Select file[\s\S]*Upload file/);
      assert.ok(await click('Upload file'));
      await chooseInFileChooser('Open File', bundle);
      await waitDialog('the confirmation', /Update from 0\.6\.1 to 0\.6\.3/);
      assert.ok(await click('Install'));
      await waitDialog('the end of the installation', /Installation complete\. Reboot to apply the update\./);
      assert.ok(await click('Reboot now'));
      await waitDialog('the reboot wait', /Waiting for device to reboot\.\.\./);
      // Down and straight up again: no health poll misses the device often enough to take it up afresh.
      await control('POST', '/down');
      await control('POST', '/up');
      await waitDialog('the confirmed update', /Successfully updated to v0\.6\.3/);
      await closeDialog();
      await waitFor('Settings on the new firmware', async () => /Version 0\.6\.3\b/.test(await identity())).catch(
        async (error) => {
          throw new Error(`${error.message}; Settings reads: ${await identity()}`);
        }
      );
      await shot('12-settings-after-update');
    });
  });
} else {
  describe('firmware update on a test network', { skip: why }, () => {
    const env = { ...process.env };
    let rig;

    before(async () => {
      await ensureDisplay();
      env.DISPLAY = process.env.DISPLAY;
      env.QM_TESTNET = execFileSync(testnet, ['up'], { encoding: 'utf8' }).trim();
      execFileSync(testnet, ['add-device', device.name, device.ip, '8080'], {
        env,
        stdio: ['ignore', 'ignore', 'inherit']
      });
      rig = spawn(
        testnet,
        [
          'exec',
          device.name,
          process.execPath,
          '--import',
          'tsx',
          'src/cli.ts',
          '--host',
          device.ip,
          '--port',
          '8080',
          '--control-port',
          String(controlPort),
          '--serial',
          device.serial,
          '--hostname',
          device.name,
          '--reboot-down-ms',
          '5000'
        ],
        { cwd: rigDir, env, stdio: ['ignore', 'pipe', 'inherit'] }
      );
      await startedWith(rig, '"ready"', 'the simulator');
    });

    after(() => {
      rig?.kill('SIGTERM');
      if (env.QM_TESTNET) execFileSync(testnet, ['down'], { env, stdio: 'inherit' });
    });

    it('runs the dialog scenario inside the host namespace', (t) => {
      const files = makeDistributionFiles();
      t.after(() => fs.rmSync(files.dir, { recursive: true, force: true }));
      const scenarioEnv = {
        ...env,
        QM_E2E_FIRMWARE_INNER: '1',
        QM_E2E_DIST_KEY: files.key,
        QM_E2E_DIST_CERT: files.cert,
        QM_E2E_HOSTS: files.hosts,
        QM_E2E_CA: files.ca
      };
      // The bind mounts live only in the scenario's own mount namespace.
      const script =
        'mount --bind "$QM_E2E_HOSTS" /etc/hosts && mount --bind "$QM_E2E_CA" /etc/ssl/certs/ca-certificates.crt && exec "$@"';
      return runNestedTests({
        command: testnet,
        args: ['exec-host', 'unshare', '-m', '--propagation', 'private', 'sh', '-c', script, 'sh'],
        file: self,
        env: scenarioEnv,
        passes: dist.placeholder ? 2 : 3,
        timeoutMs: NESTED_LIMIT_MS
      });
    });
  });
}
