// The factory reset page at the window sizes of a factory bench (1280x800 and 1024x640), in the real
// program with one simulated qm4200 on a private test network: each state of a reset is brought into
// view, and after the verified reset the serial field takes the next serial. The device's new host name
// resolves through a hosts file of this test, bound over /etc/hosts in the scenario's own mount namespace,
// so no name goes to the system's resolver. Screenshots go to tests/artifacts/.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, afterEach, before, describe, it } from 'node:test';
import { NESTED_LIMIT_MS, runNestedTests } from '../lib/nested.mjs';
import { App, repo, waitFor } from '../lib/app.mjs';
import { rigControl, startOneDeviceNetwork } from '../lib/one_device_net.mjs';
import { netnsSkipReason } from '../lib/skip_reason.mjs';

const self = fileURLToPath(import.meta.url);
const artifacts = path.join(repo, 'tests/artifacts');
const device = { name: 'QM4264R-000231', ip: '10.77.0.61', serial: '7305519000231' };
const controlPort = 9100;
const inner = process.env.QM_E2E_RESET_INNER === '1';
// One reset per window size, each to a serial of its own.
const sizes = [
  { width: 1280, height: 800, serial: '7305519000232' },
  { width: 1024, height: 640, serial: '7305519000233' }
];
const hostnameOf = (serial) => `QM4264R-${serial.slice(-6)}`;

const control = rigControl(device, controlPort);
const why = netnsSkipReason();

if (inner) {
  describe('the factory reset page', () => {
    let app;
    after(() => app?.stop());
    afterEach((t) => {
      if (app && t.passed === false) process.stderr.write(app.output.text.slice(-20000));
    });

    const statusText = () =>
      app.script("return document.querySelector('[data-testid=factory-reset-status]')?.innerText ?? ''");
    // The status box lies wholly inside the window.
    const statusInView = () =>
      app.script(`const box = document.querySelector('[data-testid=factory-reset-status]');
        if (!box) return false;
        const r = box.getBoundingClientRect();
        return r.top >= 0 && r.bottom <= innerHeight;`);
    const shot = async (name) => {
      await app.run(
        'await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); await new Promise((r) => setTimeout(r, 300));'
      );
      await app.screenshot(path.join(artifacts, `factory-reset-${name}.png`));
    };

    for (const size of sizes) {
      it(`at ${size.width}x${size.height} shows each state of a reset and takes the next serial`, async () => {
        fs.mkdirSync(artifacts, { recursive: true });
        const windowState = {
          main: {
            width: size.width,
            height: size.height,
            x: 0,
            y: 0,
            prev_x: 0,
            prev_y: 0,
            maximized: false,
            visible: true,
            decorated: true,
            fullscreen: false
          }
        };
        app = await App.start({
          env: { DBUS_SYSTEM_BUS_ADDRESS: process.env.DBUS_SYSTEM_BUS_ADDRESS, MORVESSA_QM4200_EXPERT: '1' },
          windowState
        });
        assert.deepEqual(await app.script('return [innerWidth, innerHeight]'), [size.width, size.height]);
        await waitFor(
          'the device chosen',
          async () =>
            /QM4264R #/.test(
              await app.script("return document.querySelector('#device-switcher-trigger')?.innerText ?? ''")
            ),
          {
            intervalMs: 250
          }
        );
        await app.script('document.querySelector(\'a[href="/factory-reset"]\').click()');
        await waitFor('the serial field', () =>
          app.script("return document.activeElement?.id === 'factory-reset-serial'")
        );
        await shot(`${size.width}x${size.height}-1-open`);

        // The device reboots after the reset only when the test takes it down and up.
        await control('PATCH', '/knobs', { rebootPace: 'control' });
        await app.script(
          `const field = document.getElementById('factory-reset-serial');
           field.value = arguments[0];
           field.dispatchEvent(new Event('input', { bubbles: true }));
           field.form.requestSubmit();`,
          [size.serial]
        );
        await waitFor(
          'the reconnect wait in view',
          async () => /^Waiting for verified reconnect/.test(await statusText()) && (await statusInView())
        );
        await shot(`${size.width}x${size.height}-2-rebooting`);

        await control('POST', '/down');
        await control('POST', '/up');
        await waitFor(
          'the verified reset in view',
          async () => /^Factory reset verified/.test(await statusText()) && (await statusInView())
        ).catch(async (error) => {
          throw new Error(`${error.message}; the status reads: ${await statusText()}`);
        });
        assert.match(
          await statusText(),
          new RegExp(`Reconnected to ${hostnameOf(size.serial)} with serial ${size.serial}\\.`)
        );
        // Ready for the next unit's serial: the field is enabled, empty and has the focus.
        assert.deepEqual(
          await app.script(
            "const f = document.getElementById('factory-reset-serial'); return [f.disabled, f.value, document.activeElement === f]"
          ),
          [false, '', true]
        );
        await shot(`${size.width}x${size.height}-3-verified`);
        await app.stop();
        app = undefined;
      });
    }
  });
} else {
  describe('the factory reset page on a test network', { skip: why }, () => {
    let network;
    let hostsDir;

    before(async () => {
      network = await startOneDeviceNetwork(device, controlPort);
      // The names the device takes after its resets, at its address; everything else as the system has it.
      hostsDir = fs.mkdtempSync(path.join(os.tmpdir(), 'qm-reset-hosts-'));
      const names = sizes.map((s) => `${device.ip} ${hostnameOf(s.serial)}\n`).join('');
      fs.writeFileSync(path.join(hostsDir, 'hosts'), fs.readFileSync('/etc/hosts', 'utf8') + names);
    });

    after(() => {
      network?.stop();
      if (hostsDir) fs.rmSync(hostsDir, { recursive: true, force: true });
    });

    it('runs the page scenario inside the host namespace', () => {
      const script = 'mount --bind "$QM_E2E_HOSTS" /etc/hosts && exec "$@"';
      return runNestedTests({
        command: path.join(repo, 'scripts/testnet'),
        args: ['exec-host', 'unshare', '-m', '--propagation', 'private', 'sh', '-c', script, 'sh'],
        file: self,
        env: { ...network.env, QM_E2E_RESET_INNER: '1', QM_E2E_HOSTS: path.join(hostsDir, 'hosts') },
        passes: sizes.length,
        timeoutMs: NESTED_LIMIT_MS
      });
    });
  });
}
