// Runs inside the test network's host namespace (see test/stream_flood.test.mjs): the real program follows
// the simulated device, which floods its streams as the control API tells it. While each flood runs, the
// page keeps answering round trips (a frame drawn, a call through the bridge, a click that changes what it
// shows), the program's processes stay within a stated memory bound, and the page shows what it kept: the
// newest events, the newest log lines, a cut line with its marker, the reason a stream was closed.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { App, repo, waitFor } from '../lib/app.mjs';
import { webProcesses } from '../lib/attached_app.mjs';
import { FloodWatch, MiB } from '../lib/flood_watch.mjs';

const device = JSON.parse(process.env.QM_E2E_DEVICE ?? '{}');
const controlPort = process.env.QM_E2E_CONTROL_PORT;
const artifacts = path.join(repo, 'tests/artifacts');

// How much more memory than before the floods each of the program's processes (the program, which reads
// the event stream, the page's and the web view's network process) may hold at any sample: generous for
// processes that keep what they are meant to keep (every log line since the view opened, garbage not yet
// collected; about 300 MiB more at the peak here), far below what one that keeps whatever the device sends
// reaches.
const GROWTH_LIMIT = 768 * MiB;
// The page's bounds, as the page states them, and the program's bound on an event message.
const LINE_CHARS = 64 * 1024;
const EVENT_CHARS = 1024 * 1024;
const EVENT_MESSAGE_BOUND = '3 MiB';

async function control(method, route, body) {
  const answer = await fetch(`http://${device.ip}:${controlPort}/control${route}`, {
    method,
    body: body === undefined ? undefined : JSON.stringify(body)
  });
  const value = await answer.json();
  assert.ok(answer.ok, `control ${method} ${route}: ${answer.status} ${JSON.stringify(value)}`);
  return value;
}
const deviceState = () => control('GET', '/state');

describe('streams under a flood', () => {
  let app;
  // The program's processes, with their memory before the floods and the most seen since.
  let watch;
  const whileFlooding = (what, probe) => watch.whileFlooding(what, probe);
  const memoryNow = () => watch.memoryNow();

  const bannerText = () =>
    app.script(
      "return document.querySelector('[data-testid=session-banner]')?.innerText.replace(/\\s+/g, ' ').trim() ?? ''"
    );
  const logBox = () => app.script("return document.querySelector('[data-slot=log-box]')?.innerText ?? ''");
  const logRows = () =>
    app.script(
      "return Array.from(document.querySelectorAll('[data-slot=log-box] [data-slot=log-row]'), (row) => row.textContent)"
    );
  const pageConsole = () => app.output.text;
  // The notices shown, as the user reads them.
  const notices = () => app.script("return document.querySelector('[data-sonner-toaster]')?.innerText ?? ''");
  const cutOffNotice = `QM4264R #${device.serial.slice(-6)}: event stream closed`;
  // How many times the page asked for the project's log stream.
  const streamRequests = async () =>
    (await control('GET', '/requests')).filter((r) => r.path === '/management/projects/p1/logs/stream').length;

  before(async () => {
    app = await App.start({ env: { DBUS_SYSTEM_BUS_ADDRESS: process.env.DBUS_SYSTEM_BUS_ADDRESS } });
    const deviceName = `QM4264R #${device.serial.slice(-6)}`;
    await waitFor(
      'the device chosen',
      async () =>
        (await app.script("return document.querySelector('#device-switcher-trigger')?.innerText ?? ''")).includes(
          deviceName
        ),
      { intervalMs: 250 }
    );
    // The root layout follows the chosen device's session state on its event stream.
    await waitFor('the page on the event stream', async () => (await deviceState()).events.clients === 1);
    await waitFor('the project listed', () =>
      app.script("return document.querySelector('#content')?.innerText.includes('hello-node')")
    );
    const page = await waitFor("the page's process", () => {
      const pids = webProcesses(app);
      return pids.length === 1 && pids[0];
    });
    const network = app.processes().find(({ exe }) => path.basename(exe) === 'WebKitNetworkProcess');
    assert.ok(network, "the web view's network process");
    watch = new FloodWatch(
      app,
      [
        { what: 'program', pid: app.pid() },
        { what: "page's process", pid: page },
        { what: "web view's network process", pid: network.pid }
      ],
      GROWTH_LIMIT
    );
  });

  after(async () => {
    watch?.report();
    await app?.stop();
  });

  it('follows a thousand events a second and shows the newest, answering all along', async () => {
    // Every event names another holder of the control session; the page's banner shows the latest.
    await control('POST', '/events/flood', {
      perSecond: 1000,
      type: 'session.state',
      data: { active: true, kind: 'remote' },
      countField: 'label'
    });
    const shown = new Set();
    await whileFlooding('five thousand events and the banner following them', async () => {
      const banner = /^This device is controlled by (\d+) \(remote\)$/.exec(await bannerText());
      if (banner) shown.add(banner[1]);
      return (await deviceState()).events.flood.sent >= 5000 && shown.size >= 5;
    });
    // A click that changes what the page shows: the device switcher opens with the device, and closes.
    const switcherOpen = () => app.script("return !!document.querySelector('[data-slot=command]')");
    await app.script("document.querySelector('#device-switcher-trigger').click()");
    await whileFlooding('the switcher open on the device', () =>
      app
        .script(
          `return Array.from(document.querySelectorAll('[data-device-entry]'), (e) => e.getAttribute('data-device-entry')).join()`
        )
        .then((listed) => listed === `QM4264R #${device.serial.slice(-6)}`)
    );
    await app.screenshot(path.join(artifacts, 'stream-flood-events.png'));
    await app.script("document.querySelector('#device-switcher-trigger').click()");
    await whileFlooding('the switcher closed', async () => !(await switcherOpen()));
    await control('DELETE', '/events/flood');
    // The event after the flood is shown once the page has gone through the flood's backlog. (On a
    // loaded machine the page may also miss a poll of the device's health, let the device go and take
    // it back on a new connection; then it reads the state anew, which shows the same.)
    await control('POST', '/session/hold', { kind: 'remote', label: 'after the flood' });
    await whileFlooding(
      'the event after the flood shown',
      async () => (await bannerText()) === 'This device is controlled by after the flood (remote)'
    );
    assert.equal((await deviceState()).events.clients, 1, 'the page on the event stream');
    await control('POST', '/session/revoke');
    await waitFor('the banner gone', async () => (await bannerText()) === '');
  });

  it('closes the stream on a frame of 100 MiB and goes on with the next event', async () => {
    const { opened } = (await deviceState()).events;
    await control('POST', '/events/huge', { chars: 100 * MiB });
    // The program reads no more of the frame than its bound, closes the stream and says why; the page
    // opens a new one. (On a loaded machine the page can also let the device go while the frame is on its
    // way, a health poll missed meanwhile; the frame then goes with its connection.)
    await whileFlooding('the stream closed and opened again', async () => {
      const events = (await deviceState()).events;
      if (events.opened > opened && events.clients === 1) return true;
      throw new Error(
        `not closed yet; event connections opened ${events.opened}, open ${events.clients}, last closed ${JSON.stringify(events.lastClose)}; ${memoryNow()}`
      );
    });
    if ((await deviceState()).events.lastClose?.code === 1009) {
      await waitFor('the notice naming the device', async () => {
        const shown = await notices();
        return shown.includes(cutOffNotice) && shown.includes(`a message larger than ${EVENT_MESSAGE_BOUND}`);
      });
    }
    await control('POST', '/session/hold', { kind: 'remote', label: 'after the big frame' });
    await whileFlooding(
      'the next event shown',
      async () => (await bannerText()) === 'This device is controlled by after the big frame (remote)'
    );
    await control('POST', '/session/revoke');
    await waitFor('the banner gone', async () => (await bannerText()) === '');
  });

  it('keeps every log line, cuts a long line and closes a stream whose line never ends', async () => {
    await control('PATCH', '/knobs', { logIntervalMs: 3_600_000 });
    const row =
      "Array.from(document.querySelectorAll('#content tr')).find((tr) => tr.innerText.includes('hello-node'))";
    await app.script(`${row}.querySelector('[aria-label="Run (normal)"]').click()`);
    await waitFor('the project running', () => app.script(`return ${row}?.innerText.includes('Running')`));
    await app.script(`${row}.querySelector('[aria-label="View logs"]').click()`);
    await waitFor(
      'the log view following the stream',
      async () => (await logBox()).includes('starting in normal mode') && (await deviceState()).logStreams.p1.open === 1
    );

    // A burst of lines, each written on its own: the view keeps them all and draws the rows in view.
    const burst = 12000;
    const streamsBefore = await streamRequests();
    await control('POST', '/projects/p1/logs', { count: burst });
    await whileFlooding('the last of the burst shown', async () => (await logRows()).at(-1) === `line ${burst - 1}`);
    const rows = await logRows();
    assert.ok(rows.length < 100, `${rows.length} rows drawn`);
    assert.deepEqual(
      rows,
      Array.from({ length: rows.length }, (_, n) => `line ${burst - rows.length + n}`)
    );
    // Scrolled to its start, the view shows the lines from before the burst. (A view that let the device
    // go and took it back meanwhile follows a new stream, from its last 1,000.)
    if ((await streamRequests()) === streamsBefore) {
      await app.script("document.querySelector('[data-slot=log-box]').scrollTop = 0");
      await whileFlooding('the start of the log shown', async () =>
        (await logRows()).includes('starting in normal mode')
      );
    }

    // One long line: shown cut, with its marker.
    const long = 'y'.repeat(200_000);
    await control('POST', '/projects/p1/logs', { count: 1, prefix: long });
    const marker = ` [line cut: ${long.length + 1 - LINE_CHARS} more characters]`;
    await whileFlooding(
      'the cut line shown',
      async () => (await logRows()).at(-1) === long.slice(0, LINE_CHARS) + marker
    );
    await waitFor('the view at its end', () =>
      app.script(
        "const box = document.querySelector('[data-slot=log-box]'); return box.scrollTop + box.clientHeight >= box.scrollHeight - 1"
      )
    );
    await app.screenshot(path.join(artifacts, 'stream-flood-cut-line.png'));

    // A click that changes what the view shows.
    await app.script(
      "Array.from(document.querySelectorAll('[role=dialog] button')).find((b) => b.innerText.trim() === 'Clear').click()"
    );
    await waitFor('the view cleared', async () => (await logBox()).trim() === 'No logs yet.');

    // A line that never ends, written in small pieces as fast as the page reads them: the page closes the
    // stream and says why.
    assert.deepEqual(await control('POST', '/projects/p1/logs/endless', { chunkChars: 1024 }), { started: 1 });
    const reason = `Log stream event larger than ${EVENT_CHARS} characters`;
    await whileFlooding('the stream closed by the page', async () => {
      const { open, endless, endlessChars } = (await deviceState()).logStreams.p1;
      if (open === 0 && endless === 0 && endlessChars >= EVENT_CHARS && (await logBox()).includes(`Error: ${reason}`))
        return true;
      // A view that took the device back follows a new stream: the line starts again on that one.
      if (open === 1 && endless === 0) await control('POST', '/projects/p1/logs/endless', { chunkChars: 1024 });
      return false;
    });
    assert.ok(
      pageConsole().includes(`[qm4200:projects] log stream closed: event larger than ${EVENT_CHARS} characters`)
    );
    await app.screenshot(path.join(artifacts, 'stream-flood-log-line.png'));
    await watch.roundTrip();
    watch.check('the end');
  });

  // The program reads no more of a message than its bound: a message that never ends closes the stream,
  // and the page opens it again.
  it('gives up a message that never ends', async () => {
    await app.script(
      "Array.from(document.querySelectorAll('[role=dialog] button')).find((b) => b.textContent.trim() === 'Close')?.click()"
    );
    const { opened } = (await deviceState()).events;
    try {
      assert.deepEqual(await control('POST', '/events/grow'), { started: 1 });
      await whileFlooding(
        'the connection given up and opened again',
        async () => (await deviceState()).events.opened > opened
      );
      // Closed as a message too big, it is told; a page that let the device go meanwhile closed it itself.
      if ((await deviceState()).events.lastClose?.code === 1009) {
        await waitFor('the notice naming the device', async () => (await notices()).includes(cutOffNotice));
      }
    } finally {
      // Cut, not ended: an ended message would reach the page whole.
      await control('POST', '/events/disconnect');
      await waitFor('the page back on the event stream', async () => {
        const events = (await deviceState()).events;
        return events.opened > opened && events.clients === 1;
      });
    }
  });
});
