// The selection follows its device to another address: one simulated qm4200 announced with two addresses
// on a private test network (real Avahi in network namespaces), each address served by its own simulator
// process of the same device. The address the program chose stops answering (its simulator holds every
// request, a black hole for HTTP) while mDNS goes on, and a changed TXT record re-announces the device
// before the health poll gives up on it. The pages must then work on the other address: the session
// banner shows who holds the device, and "Update time" reaches it. The outer run builds the network and
// runs this same file again inside the host namespace, where the program runs.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, afterEach, before, describe, it } from 'node:test';
import { NESTED_LIMIT_MS, runNestedTests } from '../lib/nested.mjs';
import { App, ensureDisplay, repo, waitFor } from '../lib/app.mjs';
import { startedWith } from '../lib/one_device_net.mjs';
import { netnsSkipReason } from '../lib/skip_reason.mjs';

const self = fileURLToPath(import.meta.url);
const testnet = path.join(repo, 'scripts/testnet');
const rigDir = path.join(repo, 'tests/rig');
const artifacts = path.join(repo, 'tests/artifacts');
const device = { name: 'QM4264R-000301', serial: '7305519000301', first: '10.77.0.31', second: '10.77.0.32' };
const controlPort = 9100;
const inner = process.env.QM_E2E_SELECTION_INNER === '1';

async function control(ip, method, route, body) {
  const answer = await fetch(`http://${ip}:${controlPort}/control${route}`, {
    method,
    body: body === undefined ? undefined : JSON.stringify(body)
  });
  assert.ok(answer.ok, `control ${ip} ${method} ${route}: ${answer.status}`);
  return answer.json();
}

/** Announces the device again with a changed TXT record, as a device does when its state changes. */
function changeTxt(stateDir, text) {
  const dir = path.join(stateDir, 'devices', device.name);
  const file = path.join(dir, 'services', 'qm4200.service');
  const service = fs.readFileSync(file, 'utf8').replace(/\s*<txt-record>[^<]*<\/txt-record>/g, '');
  fs.writeFileSync(file, service.replace('</port>', `</port>\n    <txt-record>${text}</txt-record>`));
  process.kill(Number(fs.readFileSync(path.join(dir, 'avahi.pid'), 'utf8')), 'SIGHUP');
}

const why = netnsSkipReason();

if (inner) {
  describe('the selection on a device with two addresses', () => {
    let app;
    after(() => app?.stop());
    afterEach((t) => {
      if (app && t.passed === false) process.stderr.write(app.output.text.slice(-20000));
    });

    const text = () => app.script('return document.body.innerText');
    const banner = () => app.script("return document.querySelector('[data-testid=session-banner]')?.innerText ?? ''");
    const posts = async (ip, route) =>
      (await control(ip, 'GET', '/requests')).filter((r) => r.method === 'POST' && r.path === route);

    it('leaves the address that stopped answering when the device is announced again', async () => {
      // The second address holds its answers at first, so the program opens the device at the first.
      await control(device.second, 'POST', '/rules', { path: '/management/info', action: 'stall' });
      app = await App.start({ env: { DBUS_SYSTEM_BUS_ADDRESS: process.env.DBUS_SYSTEM_BUS_ADDRESS } });
      await waitFor('the device chosen', async () => /QM4264R #000301/.test(await text()), { intervalMs: 250 });
      await waitFor(
        'the session followed at the first address',
        async () => (await control(device.first, 'GET', '/state')).events.clients > 0,
        {
          intervalMs: 250
        }
      );
      await control(device.second, 'DELETE', '/rules');
      await control(device.second, 'DELETE', '/requests');

      // The first address goes silent: every request is held, the event connection cut.
      await control(device.first, 'POST', '/rules', { path: '*', action: 'stall' });
      await control(device.first, 'POST', '/events/disconnect');
      changeTxt(process.env.QM_TESTNET, 'state=busy');

      // Someone takes the device; only the address that still answers can tell the pages.
      await control(device.second, 'POST', '/session/hold', { kind: 'project', label: 'bench runner', project: 'p1' });
      await waitFor(
        'the session banner',
        async () => /This device is controlled by bench runner \(project\)/.test(await banner()),
        {
          intervalMs: 250
        }
      );
      // The web view paints a moment after the DOM changed; two frames later the picture shows it.
      await app.run(
        'await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); await new Promise((r) => setTimeout(r, 300));'
      );
      fs.mkdirSync(artifacts, { recursive: true });
      await app.screenshot(path.join(artifacts, 'selection-follows-banner.png'));

      await app.script('document.querySelector(\'a[href="/settings"]\').click()');
      await waitFor('Update time', () =>
        app.script(
          `const b = Array.from(document.querySelectorAll('button')).find((e) => e.innerText.trim() === 'Update time');
           if (!b || b.disabled) return false; b.click(); return true;`
        )
      );
      await waitFor(
        'the time set at the address that answers',
        async () => (await posts(device.second, '/management/datetime')).length === 1,
        {
          intervalMs: 250
        }
      ).catch(async (error) => {
        const seen = (await control(device.second, 'GET', '/requests')).map((r) => `${r.method} ${r.path}`);
        throw new Error(`${error.message}; the second address saw: ${seen.join(', ')}`);
      });
    });
  });
} else {
  describe('the selection on a test network', { skip: why }, () => {
    const env = { ...process.env };
    const rigs = [];

    before(async () => {
      await ensureDisplay();
      env.DISPLAY = process.env.DISPLAY;
      env.QM_TESTNET = execFileSync(testnet, ['up'], { encoding: 'utf8' }).trim();
      execFileSync(testnet, ['add-device', device.name, device.first, '8080', '--addr', `${device.second}/24`], {
        env,
        stdio: ['ignore', 'ignore', 'inherit']
      });
      // One device behind both addresses: two simulators with its serial number and host name.
      for (const ip of [device.first, device.second]) {
        const rig = spawn(
          testnet,
          [
            'exec',
            device.name,
            process.execPath,
            '--import',
            'tsx',
            'src/cli.ts',
            '--host',
            ip,
            '--port',
            '8080',
            '--control-port',
            String(controlPort),
            '--serial',
            device.serial,
            '--hostname',
            device.name
          ],
          { cwd: rigDir, env, stdio: ['ignore', 'pipe', 'inherit'] }
        );
        rigs.push(rig);
        await startedWith(rig, '"ready"', `the simulator at ${ip}`);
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
        env: { ...env, QM_E2E_SELECTION_INNER: '1' },
        passes: 1,
        timeoutMs: NESTED_LIMIT_MS
      }));
  });
}
