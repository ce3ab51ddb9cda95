// Runs on the test network's host side with a /dev of its own, under a window manager (see
// long/calibration_close.test.mjs): the window is closed while a calibration drives the unit, and what
// the unit and the bench are left in is read back from the simulators once the program has ended.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { afterEach, it } from 'node:test';
import { App, makeHome, repo, waitFor } from '../lib/app.mjs';
import { pageProcess, startAttached } from '../lib/attached_app.mjs';
import { deviceControl, NAMES, pageControls, plug, SLOW_MACHINE } from '../lib/bench_page.mjs';
import { visibleWindow } from '../lib/desktop.mjs';

const device = JSON.parse(process.env.QM_E2E_DEVICE ?? '{}');
const { call, bench, state } = deviceControl(device, process.env.QM_E2E_CONTROL_PORT);
const title = 'QM4200 Interface';
const env = {
  DBUS_SYSTEM_BUS_ADDRESS: process.env.DBUS_SYSTEM_BUS_ADDRESS,
  MORVESSA_QM4200_EXPERT: '1',
  ...SLOW_MACHINE
};
// Reaching a phase takes a set-up and the phases before it; this only stops a hung run.
const RUN_LIMIT_MS = 25 * 60 * 1000;
const artefacts = path.join(repo, 'tests/artifacts/calibration-close');

// The screen as the operator sees it.
function screen(name) {
  fs.mkdirSync(artefacts, { recursive: true });
  execFileSync('import', ['-window', 'root', path.join(artefacts, `${name}.png`)], { env: process.env });
}

let app;
const { bodyText, click } = pageControls(() => app);
afterEach(async () => {
  await app?.stop();
  app = undefined;
});

// Tests to run, by the start of their names (QM_BENCH_ONLY, comma-separated); all by default.
const only = (process.env.QM_BENCH_ONLY ?? '').split(',').filter(Boolean);
const test = (name, options, body) =>
  it(
    name,
    { ...options, skip: only.length && !only.some((prefix) => name.startsWith(prefix)) ? 'not selected' : undefined },
    body
  );

async function openCalibrationPage() {
  await waitFor('the device chosen', async () => (await bodyText()).includes(`QM4264R #${device.serial.slice(-6)}`), {
    intervalMs: 250
  });
  await waitFor('the calibration link', () =>
    app.script('const a = document.querySelector(\'a[href="/calibration"]\'); a?.click(); return !!a')
  );
  await waitFor('the checklist', async () => /Start Calibration/.test(await bodyText()), { intervalMs: 250 });
}

// Starts a run and waits until `reached` holds for the simulators' state ({device, bench}).
async function runUntil(what, reached) {
  await click('Start Calibration');
  await waitFor(
    what,
    async () => {
      if (/Take exclusive control\?/.test(await bodyText())) await click('Continue');
      return reached({ device: await state(), bench: await bench() });
    },
    { timeoutMs: RUN_LIMIT_MS, intervalMs: 250 }
  );
}

function closeWithTheWindowManager() {
  const window = visibleWindow(title);
  assert.ok(window, "the program's window is on the screen");
  execFileSync('wmctrl', ['-i', '-c', window]);
}

async function programEnded(pid) {
  await waitFor('the program to end', () => !fs.existsSync(`/proc/${pid}`), {
    timeoutMs: RUN_LIMIT_MS,
    intervalMs: 250
  });
}

// What a run must leave behind however it ended: the unit's pins inputs, its DUT supply and USB power
// off, its corrections on; the jig open and the bench supply off.
async function unitAndBenchRestored() {
  const unit = await state();
  const driving = unit.gpio.map((pin, n) => [n, pin.config]).filter(([, config]) => config.direction === 'output');
  assert.deepEqual(driving, [], 'no pin drives an output');
  assert.equal(unit.power.dut[0].enabled, false, 'the DUT supply is off');
  assert.deepEqual(
    unit.power.usb.map((port) => port.enabled),
    [false, false],
    'USB power is off'
  );
  assert.equal(unit.calibration.state.enabled, true, "the unit's corrections are on");
  const after = await bench();
  assert.deepEqual(after.jig.closed, [], 'every jig relay open');
  assert.equal(after.supply.output, false, 'the bench supply is off');
}

const analogOutputs = (unit) =>
  unit.gpio.filter((pin) => pin.config.mode === 'analog' && pin.config.direction === 'output');

for (const [name, what, reached] of [
  [
    'closed during the DAC phase',
    'a pin driving its DAC output',
    ({ device: unit }) => analogOutputs(unit).some((pin) => pin.config.value > 1)
  ],
  [
    'closed during the DUT supply phase',
    "the DUT supply on into the jig's load",
    ({ device: unit, bench: b }) => unit.power.dut[0].enabled && [43, 45].every((relay) => b.jig.closed.includes(relay))
  ]
]) {
  test(
    `${name}: the run stops, its clean-up restores the unit and the bench, then the window goes`,
    { timeout: RUN_LIMIT_MS + 300000 },
    async () => {
      plug((await bench()).ports, ['relayBoard', 'meter', 'supply']);
      await call('PATCH', '/bench/knobs', {
        brokenRelay: null,
        deadUsbPort: null,
        lateMeterReplies: 0,
        supplyTakesNoWrites: false
      });
      app = await App.start({ dirs: makeHome(), env });
      await openCalibrationPage();
      await runUntil(what, reached);
      const pid = app.pid();
      closeWithTheWindowManager();
      screen(`${name.replace(/[^a-z]+/gi, '-')}-closing`);
      await programEnded(pid);
      await unitAndBenchRestored();
      const log = app.log();
      assert.match(log, /the window was asked to close during a calibration: stopping the run/);
      assert.match(log, /the calibration stopped for the close, and its clean-up restored the unit and the bench/);
      assert.doesNotMatch(log, /did not stop within|not restored: /);
    }
  );
}

test(
  'a stuck page closed by the window manager: the supply goes off at the request, and past the bound every jig relay opens',
  { timeout: RUN_LIMIT_MS + 600000 },
  async () => {
    plug((await bench()).ports, ['relayBoard', 'meter', 'supply']);
    await call('PATCH', '/bench/knobs', {
      brokenRelay: null,
      deadUsbPort: null,
      lateMeterReplies: 0,
      supplyTakesNoWrites: false
    });
    app = await startAttached({ env });
    await openCalibrationPage();
    // The page frozen while the supply drives a channel, with its jig routing closed.
    const page = await pageProcess(app);
    let frozen = false;
    for (let attempt = 0; attempt < 10 && !frozen; attempt++) {
      if (attempt === 0) await runUntil("the supply's output on", ({ bench: b }) => b.supply.output);
      else
        await waitFor("the supply's output on", async () => (await bench()).supply.output, {
          timeoutMs: RUN_LIMIT_MS,
          intervalMs: 250
        });
      process.kill(page, 'SIGSTOP');
      frozen = (await bench()).supply.output;
      if (!frozen) process.kill(page, 'SIGCONT');
    }
    assert.ok(frozen, 'the page froze with the output on');
    const closedBefore = (await bench()).jig.closed;
    assert.ok(closedBefore.includes(49), `the supply's jig relay closed: ${closedBefore}`);

    const pid = app.pid();
    const asked = Date.now();
    closeWithTheWindowManager();
    await waitFor("the supply's output off", async () => !(await bench()).supply.output, { intervalMs: 50 });
    console.log(
      `# the supply was off ${((Date.now() - asked) / 1000).toFixed(2)} s after the close request (polled every 50 ms)`
    );
    await programEnded(pid);
    const after = await bench();
    assert.deepEqual(after.jig.closed, [], 'every jig relay open');
    assert.equal(after.supply.output, false);

    const log = app.log();
    const at = (pattern) => {
      const index = log.search(pattern);
      assert.ok(index >= 0, `the log holds ${pattern}`);
      return index;
    };
    const supplyOff = at(/the window closes during a calibration: HM310P output switched off/);
    const relaysOpened = at(
      /the calibration did not stop within \d+ s of the close request: every jig relay opened here; not restored: the unit's pins, DUT supply, USB power and calibration corrections may be as the run left them/
    );
    const storage = at(/closing: waiting for its page's storage/);
    const storageEnd = at(/its page's storage did not answer/);
    assert.ok(
      supplyOff < relaysOpened && relaysOpened < storage && storage < storageEnd,
      'supply off, then the bound, then the storage wait'
    );
  }
);

test(
  'a supply that never takes writes: the log says it may still be on, and the next calibration page tells the operator',
  { timeout: RUN_LIMIT_MS },
  async () => {
    plug((await bench()).ports, ['relayBoard', 'meter', 'supply']);
    await call('PATCH', '/bench/knobs', {
      brokenRelay: null,
      deadUsbPort: null,
      lateMeterReplies: 0,
      supplyTakesNoWrites: false
    });
    app = await startAttached({ env });
    await openCalibrationPage();
    assert.deepEqual(await app.invoke('connect_hm310p', { path: NAMES.supply }), { ok: true, value: null });
    assert.deepEqual(await app.invoke('hm310p_set_output', { on: true }), { ok: true, value: null });
    await call('PATCH', '/bench/knobs', { supplyTakesNoWrites: true });
    const writesBefore = (await bench()).supply.requests.length;

    // A reload is the page gone: the supply is to go off, and does not.
    await app.refresh();
    await waitFor('the log line', () =>
      /the page of window main went away: instrument connections closed; the HM310P output may still be on/.test(
        app.log()
      )
    );
    const log = app.log();
    assert.match(
      log,
      /the page of window main went away: could not switch the HM310P output off \(.*\); trying once more/
    );
    assert.match(
      log,
      /the page of window main went away: could not switch the HM310P output off: it may still be on \(/
    );
    assert.doesNotMatch(log, /went away: HM310P output switched off/);
    const after = await bench();
    assert.equal(after.supply.output, true, "the supply's output is still on, as the log says");
    const offWrites = after.supply.requests
      .slice(writesBefore)
      .filter((r) => r.function === 6 && r.address === 1 && r.value === 0);
    assert.equal(offWrites.length, 2, 'the output off was tried twice');

    await openCalibrationPage();
    await waitFor(
      'the notice on the calibration page',
      async () =>
        (await bodyText()).includes(
          'The HM310P output could not be switched off when the page of window main went away: it may still be on. Check the supply.'
        ),
      { intervalMs: 250 }
    );
    screen('supply-notice');
    await call('PATCH', '/bench/knobs', { supplyTakesNoWrites: false });
  }
);
