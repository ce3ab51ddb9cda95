// Runs inside the test network's host namespace (see test/moved_device.test.mjs): the real program lists
// the simulated device; the device reboots and comes back at a new address; the program finds it there.
// The times of the program and of avahi-browse, started at the same moment, are printed.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import path from 'node:path';
import { after, describe, it } from 'node:test';
import { App, repo, waitFor } from '../lib/app.mjs';

const device = JSON.parse(process.env.QM_E2E_DEVICE ?? '{}');
const controlPort = process.env.QM_E2E_CONTROL_PORT;
const testnet = path.join(repo, 'scripts/testnet');
const artifacts = path.join(repo, 'tests/artifacts');
const displayName = `QM4264R #${device.serial.slice(-6)}`;

// What the device received, in order: `seq` counts every request.
async function requests(ip) {
  const answer = await fetch(`http://${ip}:${controlPort}/control/requests`);
  assert.ok(answer.ok, `control requests: ${answer.status}`);
  return answer.json();
}

describe('a device at its new address', () => {
  let app;
  let browse;
  after(async () => {
    browse?.kill('SIGTERM');
    await app?.stop();
  });

  const selectedText = async () =>
    (await app.script("return document.querySelector('#device-switcher-trigger')?.innerText ?? ''")).trim();
  const openSwitcher = () =>
    app.script(
      `if (!document.querySelector('[data-slot=command]')) document.querySelector('#device-switcher-trigger').click()`
    );
  const listed = () =>
    app.script(
      `return Array.from(document.querySelectorAll('[data-device-entry]')).map((e) => e.getAttribute('data-device-entry'))`
    );
  const booting = () => app.script("return document.querySelector('[data-testid=booting-group]')?.innerText ?? ''");
  const ipsListed = async () => {
    const answer = await app.invoke('get_discovered_qm4200');
    return answer.ok ? answer.value.flatMap((r) => r.ips) : [];
  };

  it('is found there, beside avahi-browse', async () => {
    app = await App.start({ env: { DBUS_SYSTEM_BUS_ADDRESS: process.env.DBUS_SYSTEM_BUS_ADDRESS } });
    await waitFor('the device chosen', async () => (await selectedText()) === displayName, { intervalMs: 250 });

    // The reboot at a new lease: the old address is gone, so every request the device gets from then on
    // came to the new one. avahi-browse starts as the new announcement goes out.
    const since = Math.max(0, ...(await requests(device.ip)).map((r) => r.seq));
    execFileSync(testnet, ['move-device', device.name, device.newIp], { stdio: ['ignore', 'ignore', 'inherit'] });
    const moved = Date.now();
    let browseMs;
    browse = spawn('avahi-browse', ['-r', '-p', '_qm4200_server._tcp'], { stdio: ['ignore', 'pipe', 'ignore'] });
    let out = '';
    browse.stdout.on('data', (chunk) => {
      out += chunk;
      if (
        browseMs === undefined &&
        out.split('\n').some((l) => l.startsWith('=;') && l.includes(`;${device.newIp};`))
      ) {
        browseMs = Date.now() - moved;
      }
    });
    await waitFor("the new address in the program's list", async () => (await ipsListed()).includes(device.newIp), {
      intervalMs: 20
    });
    const listedMs = Date.now() - moved;
    await waitFor(
      'the page asking the device at its new address',
      async () =>
        (await requests(device.newIp)).some(
          (r) => r.seq > since && r.method === 'GET' && r.path === '/management/info'
        ),
      { intervalMs: 20 }
    );
    const reachedMs = Date.now() - moved;
    await waitFor('avahi-browse resolving the new address', () => browseMs !== undefined, { intervalMs: 20 });
    console.log(
      `moved device: avahi-browse ${browseMs} ms, program's list ${listedMs} ms, page at the new address ${reachedMs} ms`
    );
    await openSwitcher();
    await waitFor(
      'the device listed, not booting',
      async () => (await listed()).includes(displayName) && !(await booting()).includes(device.name)
    );
    await app.screenshot(path.join(artifacts, 'moved-device.png'));
    assert.equal(await selectedText(), displayName);
  });
});
