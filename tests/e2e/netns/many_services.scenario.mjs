// Runs inside the test network's host namespace (see long/many_services.test.mjs): next to a peer that
// announces a thousand services, the simulated device is still found, listed and selectable, and in the
// end every one of the thousand records is in the program's list.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { after, describe, it } from 'node:test';
import { App, repo, waitFor } from '../lib/app.mjs';

const device = JSON.parse(process.env.QM_E2E_DEVICE ?? '{}');
const flood = JSON.parse(process.env.QM_E2E_FLOOD ?? '{}');
const artifacts = path.join(repo, 'tests/artifacts');
const floodNames = Array.from({ length: flood.count }, (_, i) => `${flood.prefix}${String(i + 1).padStart(4, '0')}`);
const displayName = `QM4264R #${device.serial.slice(-6)}`;
// The bound this test states for the device and for the whole list: patient, as a thousand
// resolutions through two daemons take their time on a busy machine (quiet: about half a minute;
// with three busy loops per core, more than five minutes).
const patient = { timeoutMs: Number(process.env.QM_E2E_FLOOD_BOUND_MS ?? 900000), intervalMs: 1000 };

// What the browsing daemon itself holds of the service type (its cache only, nothing waited for): tells a
// record the daemon never heard of from one the program failed to resolve.
function daemonInstances() {
  try {
    const out = execFileSync('avahi-browse', ['-p', '-c', '-t', '_qm4200_server._tcp'], {
      encoding: 'utf8',
      timeout: 60000
    });
    return new Set(
      out
        .split('\n')
        .filter((l) => l.startsWith('+;'))
        .map((l) => l.split(';')[3])
    );
  } catch (error) {
    return new Set([`(avahi-browse failed: ${error.message})`]);
  }
}

describe('a thousand services beside one device', () => {
  let app;
  after(() => app?.stop());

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
  const records = async () => {
    const answer = await app.invoke('get_discovered_qm4200');
    assert.ok(answer.ok, JSON.stringify(answer));
    return answer.value;
  };

  it("lists every announced record and the device, and says the daemon's errors once per cause", async (t) => {
    // The records listed every half minute, to tell a slow discovery from one that stopped.
    const progress = [];
    const started = Date.now();
    let noted = -30;
    app = await App.start({ env: { DBUS_SYSTEM_BUS_ADDRESS: process.env.DBUS_SYSTEM_BUS_ADDRESS } });
    t.after(async () => {
      if (t.passed !== false) return;
      const list = await records().catch(() => []);
      const names = new Set(list.map((r) => r.hostname));
      const missing = floodNames.filter((n) => !names.has(n));
      const known = daemonInstances();
      process.stderr.write(
        `records listed: ${list.length}; progress (s: records): ${progress.join(', ')}\n` +
          `missing (${missing.length}): ${missing.join(' ')}\n` +
          `of them in the browsing daemon's cache: ${missing.filter((n) => known.has(n)).join(' ') || 'none'} (cache holds ${known.size})\n` +
          `${app
            .log()
            .split('\n')
            .filter((l) => !/Service resolved|Added\/updated/.test(l))
            .slice(-40)
            .join('\n')}\n`
      );
    });
    await waitFor(
      `all ${flood.count + 1} records`,
      async () => {
        const count = (await records()).length;
        const seconds = Math.round((Date.now() - started) / 1000);
        if (seconds >= noted + 30) {
          progress.push(`${seconds}: ${count}`);
          noted = seconds;
        }
        return count === flood.count + 1;
      },
      patient
    );
    const names = (await records()).map((r) => r.hostname);
    assert.deepEqual(
      names.filter((n) => n.startsWith(flood.prefix)),
      floodNames
    );
    assert.ok(names.includes(device.name), names.slice(0, 5).join(', '));
    // Errors of the daemon are said once per cause; repeats only as a count.
    const errors = app
      .log()
      .split('\n')
      .filter((l) => l.includes('mDNS daemon error: '));
    const causes = new Set(
      errors.map((l) => l.replace(/.*mDNS daemon error: /, '').replace(/ \(\d+ more times\)$/, ''))
    );
    assert.ok(errors.length <= 2 * causes.size + 5, errors.slice(0, 10).join('\n'));
    assert.ok(!app.log().includes('Too many objects'), "the daemon's object limit was reached");
  });

  // A thousand records that never answer, all naming one address, share one open of it per round, and
  // the opens wait their turn a few at a time: the device's own open is not held up past its time-out.
  it('chooses the device and lists it selectable', async () => {
    await waitFor('the device chosen', async () => (await selectedText()) === displayName, patient);
    await waitFor(
      'the device in the switcher',
      async () => {
        await openSwitcher();
        return (await listed()).includes(displayName);
      },
      patient
    );
    await app.script(`document.querySelector('[data-device-entry="${displayName}"]').click()`);
    await waitFor('the device chosen from the list', async () => (await selectedText()) === displayName, patient);
    await app.screenshot(path.join(artifacts, 'many-services.png'));
  });
});
