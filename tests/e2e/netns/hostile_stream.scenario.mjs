// Runs inside the test network's host namespace (see test/hostile_stream.test.mjs): the real program in
// front of two simulated devices, one of which floods its event stream as its control API tells it,
// with a message that never ends and with a frame of 100 MiB. The program closes that stream, tells the
// user which device it was and why, and opens it again; its processes stay within a stated memory bound
// throughout, and the other device stays listed and answering. A reload leaves no stream behind.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, describe, it } from 'node:test';
import { App, repo, waitFor } from '../lib/app.mjs';
import { webProcesses } from '../lib/attached_app.mjs';
import { FloodWatch, MiB } from '../lib/flood_watch.mjs';
import { rigControl } from '../lib/one_device_net.mjs';

const { flood, sound } = JSON.parse(process.env.QM_E2E_DEVICES ?? '{}');
const controlPort = process.env.QM_E2E_CONTROL_PORT;
const artifacts = path.join(repo, 'tests/artifacts');
const displayName = (d) => `QM4264R #${d.serial.slice(-6)}`;
const control = (device, ...request) => rigControl(device, controlPort)(...request);
const eventsOf = async (device) => (await control(device, 'GET', '/state')).events;

// The bounds: how much more memory than before the floods each of the program's processes may hold at any
// sample. The program reads the event streams and holds at most a message of 3 MiB per stream and 3 MiB
// handed to the page and not yet taken: 6 MiB more at the most here. Its sanitizers keep freed memory
// for a while to catch its use (256 MiB by default, which a flood fills): here they keep 16 MiB. The
// page's process collects its garbage when it likes (70 MiB more at the most here), and the web view's
// network process no longer carries the event streams. A process that holds a message that never ends
// passes its bound within seconds: the network process grew by 43 to 55 MiB a second.
const PROGRAM_GROWTH_LIMIT = 64 * MiB;
const WEB_VIEW_GROWTH_LIMIT = 256 * MiB;
const SANITIZER_OPTIONS = 'quarantine_size_mb=16';
const EVENT_MESSAGE_BOUND = '3 MiB';

describe('a device that floods its event stream beside a sound one', () => {
  let app;
  let watch;
  after(async () => {
    watch?.report();
    await app?.stop();
  });

  const selectedText = () => app.script("return document.querySelector('#device-switcher-trigger')?.innerText ?? ''");
  const listed = () =>
    app.script(
      "return Array.from(document.querySelectorAll('[data-device-entry]'), (e) => e.getAttribute('data-device-entry'))"
    );
  const bothListed = async () => {
    const names = await listed();
    return names.includes(displayName(flood)) && names.includes(displayName(sound));
  };
  const openSwitcher = () =>
    app.script(
      "if (!document.querySelector('[data-slot=command]')) document.querySelector('#device-switcher-trigger').click()"
    );
  const notices = () => app.script("return document.querySelector('[data-sonner-toaster]')?.innerText ?? ''");
  const bannerText = () =>
    app.script(
      "return document.querySelector('[data-testid=session-banner]')?.innerText.replace(/\\s+/g, ' ').trim() ?? ''"
    );

  async function choose(device) {
    const name = displayName(device);
    await openSwitcher();
    await waitFor(`${name} listed`, () =>
      app.script(`return !!document.querySelector('[data-device-entry="${name}"]')`)
    );
    await app.script(`document.querySelector('[data-device-entry="${name}"]').click()`);
    await waitFor(`${name} chosen`, async () => (await selectedText()).includes(name));
  }

  // Starts a flood on the flooding device's stream and waits, both devices listed all along, until the
  // program has closed that stream as too big and the page has opened it again. A page that let the
  // device go meanwhile (a health poll missed on a loaded machine) closed the stream itself: the flood
  // then starts again on the new one.
  async function floodUntilClosed(what, start) {
    let opened = (await eventsOf(flood)).opened;
    await start();
    await watch.whileFlooding(`${what}: the stream closed and opened again, both devices listed`, async () => {
      const events = await eventsOf(flood);
      if (!(await bothListed()) || events.opened <= opened || events.clients !== 1) return false;
      if (events.lastClose?.code === 1009) return true;
      opened = events.opened;
      await start();
      return false;
    });
    await watch.whileFlooding(`${what}: the notice naming the device and the reason`, async () => {
      const shown = await notices();
      return (
        shown.includes(`${displayName(flood)}: event stream closed`) &&
        shown.includes(`The device sent a message larger than ${EVENT_MESSAGE_BOUND}.`)
      );
    });
  }

  it('closes the flooding stream within the bound, names the device, and keeps the other one working', async () => {
    app = await App.start({
      env: { DBUS_SYSTEM_BUS_ADDRESS: process.env.DBUS_SYSTEM_BUS_ADDRESS, ASAN_OPTIONS: SANITIZER_OPTIONS }
    });
    await waitFor('a device chosen', async () => /QM4264R #/.test(await selectedText()));
    await choose(flood);
    await waitFor("the page on the flooding device's event stream", async () => (await eventsOf(flood)).clients === 1);
    const page = await waitFor("the page's process", () => {
      const pids = webProcesses(app);
      return pids.length === 1 && pids[0];
    });
    const network = app.processes().find(({ exe }) => path.basename(exe) === 'WebKitNetworkProcess');
    assert.ok(network, "the web view's network process");
    watch = new FloodWatch(
      app,
      [
        { what: 'program', pid: app.pid(), limit: PROGRAM_GROWTH_LIMIT },
        { what: "page's process", pid: page },
        { what: "web view's network process", pid: network.pid }
      ],
      WEB_VIEW_GROWTH_LIMIT
    );

    // The switcher stays open through the floods, listing the devices the page keeps.
    await openSwitcher();
    await waitFor('both devices listed', bothListed);
    await floodUntilClosed('a message that never ends', () => control(flood, 'POST', '/events/grow'));
    await floodUntilClosed('a frame of 100 MiB', () => control(flood, 'POST', '/events/huge', { chars: 100 * MiB }));
    await app.screenshot(path.join(artifacts, 'hostile-stream-notice.png'));
    watch.check('the end of the floods');

    // The sound device answers: chosen, it is read, and its events reach the page.
    await choose(sound);
    await waitFor("the page on the sound device's event stream alone", async () => {
      return (await eventsOf(sound)).clients === 1 && (await eventsOf(flood)).clients === 0;
    });
    await control(sound, 'POST', '/session/hold', { kind: 'remote', label: 'the sound device' });
    await waitFor(
      'its event shown',
      async () => (await bannerText()) === 'This device is controlled by the sound device (remote)'
    );
    await control(sound, 'POST', '/session/revoke');
    await waitFor('the banner gone', async () => (await bannerText()) === '');

    // Events that add up to far more than the program hands the page at once: as the page takes them,
    // the program reads on, and the event after them arrives.
    await control(sound, 'POST', '/events/flood', {
      perSecond: 1000,
      type: 'session.state',
      data: { active: true, kind: 'remote', padding: 'p'.repeat(4096) },
      countField: 'label'
    });
    await watch.whileFlooding(
      'events of 16 MiB in all',
      async () => (await eventsOf(sound)).flood.sent * 4096 >= 16 * MiB
    );
    await control(sound, 'DELETE', '/events/flood');
    await control(sound, 'POST', '/session/hold', { kind: 'remote', label: 'after the events' });
    await watch.whileFlooding(
      'the event after them shown',
      async () => (await bannerText()) === 'This device is controlled by after the events (remote)'
    );
    await control(sound, 'POST', '/session/revoke');
    await waitFor('the banner gone again', async () => (await bannerText()) === '');

    // A reload: the new page opens its stream, and the old page's stream is closed with it.
    const openedBefore = (await eventsOf(flood)).opened + (await eventsOf(sound)).opened;
    await app.script('setTimeout(() => location.reload(), 0)');
    await waitFor('the reloaded page on one event stream, none left open behind it', async () => {
      const [f, s] = [await eventsOf(flood), await eventsOf(sound)];
      return f.opened + s.opened > openedBefore && f.clients + s.clients === 1;
    });
  });
});
