// A firmware update with two devices on a private test network (real Avahi in network namespaces): the
// updated device stays away through its reboot long enough for the program's health poll to move it to
// "Booting", while the other device answers throughout. Afterwards the updated device is the selected
// one, Settings shows its new version, and "Update time" reaches it, not the other. The outer run builds
// the network and runs this same file again inside the host namespace, where the program runs.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, afterEach, before, describe, it } from 'node:test';
import { NESTED_LIMIT_MS, runNestedTests } from '../lib/nested.mjs';
import { App, ensureDisplay, repo, waitFor } from '../lib/app.mjs';
import { chooseInFileChooser } from '../lib/desktop.mjs';
import { rigControl, startedWith } from '../lib/one_device_net.mjs';
import { netnsSkipReason } from '../lib/skip_reason.mjs';

const self = fileURLToPath(import.meta.url);
const testnet = path.join(repo, 'scripts/testnet');
const rigDir = path.join(repo, 'tests/rig');
const artifacts = path.join(repo, 'tests/artifacts');
const updated = { name: 'QM4264R-000221', ip: '10.77.0.51', serial: '7305519000221' };
const other = { name: 'QM4264R-000222', ip: '10.77.0.52', serial: '7305519000222' };
const displayName = (d) => `QM4264R #${d.serial.slice(-6)}`;
const controlPort = 9100;
const inner = process.env.QM_E2E_TWO_DEVICES_INNER === '1';

const control = (device, ...request) => rigControl(device, controlPort)(...request);
const requests = async (device, method, route) =>
  (await control(device, 'GET', '/requests')).filter((r) => r.method === method && r.path === route);
const why = netnsSkipReason();

if (inner) {
  describe('a firmware update beside another device', () => {
    let app;
    after(() => app?.stop());
    afterEach((t) => {
      if (app && t.passed === false) process.stderr.write(app.output.text.slice(-20000));
    });

    const selectedText = async () =>
      (await app.script("return document.querySelector('#device-switcher-trigger')?.innerText ?? ''")).trim();
    const listed = () =>
      app.script(
        `return Array.from(document.querySelectorAll('[data-device-entry]')).map((e) => e.getAttribute('data-device-entry'))`
      );
    const openSwitcher = () =>
      app.script(
        `if (!document.querySelector('[data-slot=command]')) document.querySelector('#device-switcher-trigger').click()`
      );
    const dialogText = () => app.script("return document.querySelector('[role=dialog]')?.innerText ?? ''");
    const identity = () => app.script("return document.querySelector('[data-testid=identity-line]')?.innerText ?? ''");
    const click = (label) =>
      app.script(
        `const b = Array.from(document.querySelectorAll('button')).find((e) => e.innerText.trim().startsWith(arguments[0]));
         if (!b || b.disabled) return false; b.click(); return true;`,
        [label]
      );
    const waitDialog = (what, pattern) =>
      waitFor(what, async () => pattern.test(await dialogText()), { intervalMs: 100 }).catch(async (error) => {
        throw new Error(`${error.message}; the dialog reads: ${await dialogText()}`);
      });
    const shot = async (name) => {
      await app.run(
        'await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); await new Promise((r) => setTimeout(r, 300));'
      );
      await app.screenshot(path.join(artifacts, `firmware-two-devices-${name}.png`));
    };

    it('keeps the updated device selected through a reboot the health poll notices', async () => {
      fs.mkdirSync(artifacts, { recursive: true });
      app = await App.start({ env: { DBUS_SYSTEM_BUS_ADDRESS: process.env.DBUS_SYSTEM_BUS_ADDRESS } });
      await waitFor(
        'both devices in the switcher',
        async () => {
          await openSwitcher();
          return (await listed()).length === 2;
        },
        { intervalMs: 250 }
      );
      await app.script(`document.querySelector('[data-device-entry="${displayName(updated)}"]').click()`);
      await waitFor(`${updated.name} chosen`, async () => (await selectedText()) === displayName(updated));

      await app.script('document.querySelector(\'a[href="/settings"]\').click()');
      await waitFor('Settings on the running firmware', async () => /Version 0\.5\.0\b/.test(await identity()));
      await control(updated, 'PATCH', '/knobs', {
        installPace: 'status-reads',
        rebootPace: 'control',
        bootConfirmAfterReads: 1
      });
      const bundle = path.join(app.dirs.root, 'qm4200-0.6.5.raucb');
      fs.writeFileSync(
        bundle,
        Buffer.concat([Buffer.from('qm4200 bundle version=0.6.5\n'), Buffer.alloc(200_000, 0x5a)])
      );
      await waitFor('Manual update', () => click('Manual update'));
      await waitDialog('the dialog', /Select file[\s\S]*Upload file/);
      assert.ok(await click('Upload file'));
      await chooseInFileChooser('Open File', bundle);
      await waitDialog('the confirmation', /Update from 0\.5\.0 to 0\.6\.5/);
      assert.ok(await click('Install'));
      await waitDialog('the end of the installation', /Installation complete\. Reboot to apply the update\./);
      assert.ok(await click('Reboot now'));
      await waitDialog('the reboot wait', /Waiting for device to reboot\.\.\./);

      // Away until the program has polled the other device five more times: by then the updated one has
      // missed three health polls and gone to "Booting", which once moved the selection to the other.
      await control(updated, 'POST', '/down');
      const before = (await requests(other, 'GET', '/management/info')).length;
      await waitFor(
        'five health polls with the updated device away',
        async () => (await requests(other, 'GET', '/management/info')).length >= before + 5,
        {
          intervalMs: 250
        }
      );
      await shot('1-away');
      await control(updated, 'POST', '/up');
      await waitDialog('the confirmed update', /Successfully updated to v0\.6\.5/);
      await app.script("document.querySelector('[role=dialog] button:has(.sr-only)')?.click()");
      await waitFor('the dialog closed', async () => (await dialogText()) === '');

      await waitFor('the updated device selected', async () => (await selectedText()) === displayName(updated)).catch(
        async (error) => {
          throw new Error(`${error.message}; the switcher shows ${await selectedText()}`);
        }
      );
      await waitFor('Settings on the new firmware', async () => /Version 0\.6\.5\b/.test(await identity())).catch(
        async (error) => {
          throw new Error(`${error.message}; Settings reads: ${await identity()}`);
        }
      );
      await shot('2-settings-after-update');

      // "Update time" goes to the updated device only.
      await control(updated, 'DELETE', '/requests');
      await control(other, 'DELETE', '/requests');
      assert.ok(await click('Update time'));
      await waitFor(
        'the time set on the updated device',
        async () => (await requests(updated, 'POST', '/management/datetime')).length === 1,
        {
          intervalMs: 250
        }
      );
      assert.equal((await requests(other, 'POST', '/management/datetime')).length, 0);
    });
  });
} else {
  describe('a firmware update beside another device on a test network', { skip: why }, () => {
    const env = { ...process.env };
    const rigs = [];

    before(async () => {
      await ensureDisplay();
      env.DISPLAY = process.env.DISPLAY;
      env.QM_TESTNET = execFileSync(testnet, ['up'], { encoding: 'utf8' }).trim();
      for (const d of [updated, other]) {
        execFileSync(testnet, ['add-device', d.name, d.ip, '8080'], { env, stdio: ['ignore', 'ignore', 'inherit'] });
        const rig = spawn(
          testnet,
          [
            'exec',
            d.name,
            process.execPath,
            '--import',
            'tsx',
            'src/cli.ts',
            '--host',
            d.ip,
            '--port',
            '8080',
            '--control-port',
            String(controlPort),
            '--serial',
            d.serial,
            '--hostname',
            d.name
          ],
          { cwd: rigDir, env, stdio: ['ignore', 'pipe', 'inherit'] }
        );
        rigs.push(rig);
        await startedWith(rig, '"ready"', `the simulator ${d.name}`);
      }
    });

    after(() => {
      for (const rig of rigs) rig.kill('SIGTERM');
      if (env.QM_TESTNET) execFileSync(testnet, ['down'], { env, stdio: 'inherit' });
    });

    it('runs the scenario inside the host namespace', () =>
      runNestedTests({
        command: testnet,
        args: ['exec-host'],
        file: self,
        env: { ...env, QM_E2E_TWO_DEVICES_INNER: '1' },
        passes: 1,
        timeoutMs: NESTED_LIMIT_MS
      }));
  });
}
