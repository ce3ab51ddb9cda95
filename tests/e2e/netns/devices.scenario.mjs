// Runs inside the test network's host namespace (see test/devices.test.mjs): the real program discovers
// the simulated devices through the namespace's own Avahi daemon.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, afterEach, describe, it } from 'node:test';
import { App, repo, waitFor as waitForCondition } from '../lib/app.mjs';

const devices = JSON.parse(process.env.QM_E2E_DEVICES ?? '[]');
const controlPort = process.env.QM_E2E_CONTROL_PORT;
const impostor = process.env.QM_E2E_IMPOSTOR;
const artifacts = path.join(repo, 'tests/artifacts');
const displayName = (d) => `QM4264R #${d.serial.slice(-6)}`;
const names = devices.map(displayName).sort();

async function control(device, method, route, body) {
  const answer = await fetch(`http://${device.ip}:${controlPort}/control${route}`, {
    method,
    body: body === undefined ? undefined : JSON.stringify(body)
  });
  assert.ok(answer.ok, `control ${method} ${route}: ${answer.status}`);
}

describe('device selection', () => {
  let app;
  after(() => app?.stop());

  const selectedText = () => app.script("return document.querySelector('#device-switcher-trigger')?.innerText ?? ''");
  const listed = () =>
    app.script(
      `return Array.from(document.querySelectorAll('[data-device-entry]')).map((e) => e.getAttribute('data-device-entry'))`
    );
  const booting = () => app.script("return document.querySelector('[data-testid=booting-group]')?.innerText ?? ''");
  const openSwitcher = () =>
    app.script(
      `if (!document.querySelector('[data-slot=command]')) document.querySelector('#device-switcher-trigger').click()`
    );
  const banner = () => app.script("return document.querySelector('[data-testid=session-banner]')?.innerText ?? ''");
  // How often each device was asked for its information and how long ago last: whether the page's
  // health polls still run.
  const infoReads = async () => {
    const reads = {};
    for (const d of devices) {
      const log = await (await fetch(`http://${d.ip}:${controlPort}/control/requests`)).json();
      const info = log.filter((r) => r.method === 'GET' && r.path === '/management/info');
      reads[d.name] =
        `${info.length}, last ${info.length ? ((Date.now() - info.at(-1).time) / 1000).toFixed(1) : '-'} s ago`;
    }
    return reads;
  };
  // What the page shows when a wait runs out: the failure then says where the page stopped.
  const pageState = async () =>
    `page: ${JSON.stringify({ selected: (await selectedText()).trim(), listed: await listed(), booting: await booting(), banner: await banner() })}; info reads: ${JSON.stringify(await infoReads())}`;
  const waitFor = (what, probe, options) => waitForCondition(what, probe, { explain: pageState, ...options });

  afterEach((t) => {
    if (t.passed || !app) return;
    // The page's own account of the devices (its console) and the program's log, for the report.
    const pageLines = app.output.text.split('\n').filter((line) => /qm4200/.test(line));
    console.log(`page console, last lines:\n${pageLines.slice(-60).join('\n')}`);
    console.log(`program log, last lines:\n${app.log().split('\n').slice(-40).join('\n')}`);
  });

  it('lists both devices sorted and chooses the first by itself', async () => {
    app = await App.start({ env: { DBUS_SYSTEM_BUS_ADDRESS: process.env.DBUS_SYSTEM_BUS_ADDRESS } });
    await waitFor('a device chosen without a click', async () => /QM4264R #/.test(await selectedText()), {
      intervalMs: 250
    });
    await waitFor(
      'both devices in the switcher',
      async () => {
        await openSwitcher();
        return (await listed()).length === devices.length;
      },
      { intervalMs: 500 }
    );
    assert.deepEqual(await listed(), names);
    if (impostor) {
      // Announced, but answering garbage: it waits under "Booting" and never joins the list.
      await waitFor('the impostor under Booting', async () => (await booting()).includes(impostor));
      assert.ok(!(await listed()).some((n) => n.includes('BADBAD')));
    }
    const chosen = (await selectedText()).trim();
    assert.ok(names.includes(chosen), `chosen: ${chosen}`);
  });

  it('switches to the other device', async () => {
    const before = (await selectedText()).trim();
    const other = names.find((n) => n !== before);
    await waitFor('the switcher open', async () => {
      await openSwitcher();
      return (await listed()).length === devices.length;
    });
    await app.screenshot(path.join(artifacts, 'devices-switcher.png'));
    await app.script(`document.querySelector('[data-device-entry="${other}"]').click()`);
    await waitFor(`${other} chosen`, async () => (await selectedText()).trim() === other);
    assert.equal(await app.script('return document.activeElement?.id'), 'device-switcher-trigger');
  });

  it('moves a rebooting device to Booting and takes it back', async () => {
    const chosen = (await selectedText()).trim();
    const device = devices.find((d) => displayName(d) === chosen);
    const other = names.find((n) => n !== chosen);
    // The device stays away until the test has seen it under Booting, however long that takes.
    await control(device, 'PATCH', '/knobs', { rebootPace: 'control' });
    await control(device, 'POST', '/reboot');
    await control(device, 'POST', '/down');
    await openSwitcher();
    await waitFor(
      'the device in Booting',
      async () => {
        await openSwitcher();
        return (await booting()).includes(device.name);
      },
      { intervalMs: 250 }
    );
    assert.deepEqual(await listed(), [other]);
    // The selection had nowhere to go; the switcher chose the remaining device.
    await waitFor('the other device chosen', async () => (await selectedText()).trim() === other);
    await app.screenshot(path.join(artifacts, 'devices-booting.png'));
    await control(device, 'POST', '/up');
    await waitFor(
      'the device back',
      async () => {
        await openSwitcher();
        return (await listed()).length === devices.length && !(await booting()).includes(device.name);
      },
      { intervalMs: 500 }
    );
    assert.deepEqual(await listed(), names);
  });

  it('shows who controls the selected device', async () => {
    const chosen = (await selectedText()).trim();
    const device = devices.find((d) => displayName(d) === chosen);
    await control(device, 'POST', '/session/hold', { kind: 'remote', label: 'bench operator' });
    const shown = await waitFor('the session banner', banner, { intervalMs: 250 });
    assert.equal(shown.replace(/\s+/g, ' ').trim(), 'This device is controlled by bench operator (remote)');
    await app.screenshot(path.join(artifacts, 'devices-session-banner.png'));
    await control(device, 'POST', '/session/revoke');
    await waitFor(
      'the banner gone',
      async () => !(await app.script("return document.querySelector('[data-testid=session-banner]') !== null"))
    );
  });
});
