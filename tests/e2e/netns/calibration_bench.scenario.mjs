// Runs on the test network's host side with a /dev of its own (see long/calibration_bench.test.mjs): the
// bench's terminals get the names of USB adapters here, the real program finds the simulated device and
// the page calibrates it through the real instrument commands, drivers and serial lines.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, it } from 'node:test';
import { App, makeHome, repo, waitFor } from '../lib/app.mjs';
import { differences, expectedCalibration } from '../lib/calibration_expect.mjs';
import { pageIsBack, pageProcess, startAttached } from '../lib/attached_app.mjs';
import { chooseInFileChooser } from '../lib/desktop.mjs';
import { deviceControl, NAMES, pageControls, plug as plugLines, SLOW_MACHINE } from '../lib/bench_page.mjs';

const device = JSON.parse(process.env.QM_E2E_DEVICE ?? '{}');
const artefacts = path.join(repo, 'tests/artifacts/calibration-bench');
// A whole run takes minutes; this only stops a hung one.
const RUN_LIMIT_MS = 25 * 60 * 1000;

const { call, bench } = deviceControl(device, process.env.QM_E2E_CONTROL_PORT);
// The lines as the bench has them now: a cable pulled and plugged in again gets a new one.
const plug = async (instruments) => plugLines((await bench()).ports, instruments);

const dirs = makeHome();
let app;
before(async () => {
  fs.mkdirSync(artefacts, { recursive: true });
  app = await App.start({
    dirs,
    env: { DBUS_SYSTEM_BUS_ADDRESS: process.env.DBUS_SYSTEM_BUS_ADDRESS, MORVESSA_QM4200_EXPERT: '1', ...SLOW_MACHINE }
  });
  await waitFor('the device chosen', async () => (await bodyText()).includes(`QM4264R #${device.serial.slice(-6)}`), {
    intervalMs: 250
  });
  await waitFor('the calibration link', () =>
    app.script('const a = document.querySelector(\'a[href="/calibration"]\'); a?.click(); return !!a')
  );
});
after(async () => {
  await app?.stop();
  fs.rmSync(dirs.root, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
});

const { bodyText, button, click } = pageControls(() => app);
// Brings the page's styles up to date before a screenshot (the driver's screenshot paints the view
// afresh). No animation frame is waited for: a page whose theme just changed may not give one soon.
const painted = () => app.script('return getComputedStyle(document.body).backgroundColor');

// The theme as the settings page stores it, taken up by a fresh load of the page; the run's page is then
// left alone but for reading its text and its screenshots (no theme changes while it runs).
let mode = 'light';
async function useTheme(wanted) {
  if (wanted === mode) return;
  mode = wanted;
  await app.script("localStorage.setItem('mode-watcher-mode', arguments[0])", [mode]);
  await app.refresh();
  await waitFor(
    'the page in its theme',
    async () =>
      (await app.script(
        "return document.readyState === 'complete' && document.documentElement.classList.contains('dark')"
      )) ===
      (mode === 'dark'),
    { intervalMs: 250 }
  );
  // The reloaded page finds and chooses the device afresh before the calibration page can offer a run.
  await waitFor(
    'the device chosen again',
    async () => (await bodyText()).includes(`QM4264R #${device.serial.slice(-6)}`),
    { intervalMs: 250 }
  );
  await waitFor('the calibration link', () =>
    app.script('const a = document.querySelector(\'a[href="/calibration"]\'); a?.click(); return !!a')
  );
}

// The page as the user sees it, in the run's theme: from the display, once the page has drawn what it
// says (the driver's screenshot can show the frame before).
async function shoot(name) {
  await painted();
  await app.run('await new Promise((r) => setTimeout(r, 500));');
  screen(`${name}-${mode}`);
}

const PHASES = [
  'Setup',
  'DAC Calibration',
  'ADC Calibration (+)',
  'ADC Calibration (-)',
  'DUT PSU Calibration',
  'Relay Testing',
  'Relay 0 Current Calibration (+)',
  'Relay 0 Current Calibration (-)',
  'USB 5V Testing'
];
const escape = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
// The index of the phase whose step shows the "Running" badge.
const runningPhase = async (text) => {
  text ??= await bodyText();
  // The running step's message may stand between its title and its badge.
  return PHASES.findIndex((name) => new RegExp(`(^|\\n)\\d*\\s*${escape(name)}\\n([^\\n]*\\n)?Running`).test(text));
};
// Tests to run, by the start of their names (QM_BENCH_ONLY, comma-separated); all by default.
const only = (process.env.QM_BENCH_ONLY ?? '').split(',').filter(Boolean);
const skip = (name) => (only.length && !only.some((prefix) => name.startsWith(prefix)) ? 'not selected' : undefined);
const test = (name, options, body) => it(name, { ...options, skip: skip(name) }, body);

// The screen as the user sees it, taken from the display itself: while a run goes, the page is left alone
// but for reading its text.
function screen(name) {
  execFileSync('import', ['-window', 'root', path.join(artefacts, `${name}.png`)], { env: process.env });
}

// Starts a run in the theme `mode` from the checklist; resolves with the time of the press.
async function begin(name, theme) {
  for (const again of ['New Calibration', 'Reset']) if (await button(again)) await click(again);
  await useTheme(theme);
  await waitFor('the checklist', async () => /Before starting, ensure:[\s\S]*Start Calibration/.test(await bodyText()));
  await shoot(`${name}-00-checklist`);
  const started = Date.now();
  await click('Start Calibration');
  return started;
}

// Starts a run in the theme `mode` and follows it to its end, taking each phase's page once as it runs.
// Another client's hold on the device (an earlier run's session) is taken over as the user would.
async function run(name, end, theme) {
  const started = await begin(name, theme);
  const seen = new Set();
  let tookOver = false;
  await waitFor(
    "the run's end",
    async () => {
      const text = await bodyText();
      if (!tookOver && /Take exclusive control\?/.test(text)) {
        tookOver = true;
        screen(`${name}-00-takeover-${mode}`);
        await click('Continue');
        return false;
      }
      const index = await runningPhase(text);
      if (index >= 0 && !seen.has(index)) {
        seen.add(index);
        const phase = PHASES[index]
          .replace('(+)', 'plus')
          .replace('(-)', 'minus')
          .replace(/[^A-Za-z0-9]+/g, '-')
          .toLowerCase();
        screen(`${name}-${String(index + 1).padStart(2, '0')}-${phase}-${mode}`);
      }
      return end.test(text);
    },
    { timeoutMs: RUN_LIMIT_MS, intervalMs: 2000 }
  );
  const seconds = (Date.now() - started) / 1000;
  await app.run(`document.getElementById("content").scrollTo(0, 1e6);`);
  await shoot(`${name}-10-end`);
  return { seconds, phasesSeen: [...seen].sort((a, b) => a - b).map((i) => PHASES[i]) };
}

test(
  'a sound bench: every phase done, the upload carries the corrections the bench implies, the printed report reads back',
  { timeout: RUN_LIMIT_MS + 300000 },
  async () => {
    await plug(['relayBoard', 'meter', 'supply']);
    // The first reading of the run comes late: after the driver has given up waiting for it.
    await call('PATCH', '/bench/knobs', { brokenRelay: null, deadUsbPort: null, lateMeterReplies: 1 });
    const { seconds, phasesSeen } = await run('sound', /Calibration completed|Calibration failed/, 'light');
    console.log(`# the sound run took ${seconds.toFixed(1)} s; phases seen running: ${phasesSeen.join(', ')}`);
    const text = await bodyText();
    assert.doesNotMatch(text, /Calibration failed/, text);
    assert.equal(
      await app.script(`return document.querySelector('[data-testid="calibration-verdict"]').dataset.verdict`),
      'pass'
    );
    const done = await app.script(`return (document.body.innerText.match(/Done/g) ?? []).length`);
    assert.ok(done >= 9, `nine phases done, saw ${done}`);
    assert.match(text, /Relays\s+8\/8/);
    assert.match(text, /USB 5V\s+2\/2/);

    const after = await bench();
    assert.equal(after.meter.lateRepliesSent, 1, 'the late reply came');
    assert.deepEqual(after.meter.pacingFaults, [], 'every line reached the meter after its settle pause');
    assert.equal(after.supply.output, false, 'the supply is off after the run');
    assert.deepEqual(after.jig.closed, [], 'every jig relay open after the run');

    // The upload: what the device received, point by point, against what the bench's errors imply.
    await click('Upload to QM4200');
    await waitFor('the upload', async () =>
      /Calibration uploaded to QM4200 and corrections enabled/.test(await bodyText())
    );
    const state = await call('GET', '/state');
    const uploaded = state.calibration.document;
    assert.equal(uploaded.device_id, device.serial);
    assert.equal(state.calibration.state.enabled, true);
    const want = expectedCalibration(after.errors);
    const found = [];
    for (const part of ['dac', 'adc_positive', 'adc_negative']) {
      want[part].forEach((channel, n) => found.push(...differences(`${part}[${n}]`, uploaded[part][n], channel, 5e-4)));
    }
    found.push(...differences('dut_psu.voltage', uploaded.dut_psu.voltage, want.dut_psu.voltage, 5e-4));
    found.push(...differences('dut_psu.current', uploaded.dut_psu.current, want.dut_psu.current, 5e-4));
    found.push(...differences('relays[0].calibration', uploaded.relays[0].calibration, want.relay0, 5e-5));
    assert.deepEqual(found.slice(0, 20), [], `${found.length} differences`);
    assert.deepEqual(
      uploaded.relays.map((r) => [r.relay, r.status, r.closed_current, r.open_current]),
      Array.from({ length: 8 }, (_, s) => [s, 'pass', 0.0625, 0])
    );
    assert.deepEqual(uploaded.usb, [
      { port: 0, status: 'pass', voltage: 5.02 },
      { port: 1, status: 'pass', voltage: 5.02 }
    ]);

    // Print Test Report through the real save dialog, then the PDF read back.
    const pdf = path.join(dirs.root, 'report.pdf');
    await click('Print Test Report');
    await chooseInFileChooser('Save File', pdf);
    await waitFor('the report', async () => /Test report saved to/.test(await bodyText()), { timeoutMs: 120000 });
    await shoot('sound-11-printed');
    checkReport(pdf, state.identity);
  }
);

// Every fixed text of the report, the unit's values, the fonts, and the pages as images for a look.
function checkReport(pdf, identity) {
  execFileSync('pdftoppm', ['-png', '-r', '60', pdf, path.join(artefacts, 'report-page')]);
  // In the order the page's content was laid out, so a cell's wrapped lines stay together.
  const text = execFileSync('pdftotext', ['-raw', pdf, '-'], { encoding: 'utf8' }).replace(/\s+/g, ' ');
  const now = new Date();
  const date = `${String(now.getDate()).padStart(2, '0')}/${String(now.getMonth() + 1).padStart(2, '0')}/${now.getFullYear()}`;
  const fixed = [
    'QM4264R - Factory Calibration and Test Report',
    '1. Document Purpose',
    'This document presents the factory calibration and final inspection results for the QM4264R identified below. It combines:',
    'unit identification,',
    'used calibration equipment,',
    'programmable power supply calibration records,',
    'current measurement calibration records,',
    'core functional verification,',
    'final release approval.',
    'This report is structured as a factory calibration and release record for the unit under test.',
    '2. Product Identification',
    'Product',
    'QM4264R Test Sequencer',
    'Serial Number (S/N)',
    'Hardware Revision',
    'Firmware Revision',
    'Manufacturing Date',
    '3. Calibration and Test Setup',
    '3.1. Used Equipment',
    'Equipment',
    'Purpose',
    'BK Precision multimeter',
    'Reference instrument for voltage and current calibration',
    'Test PC',
    'Firmware loading, API-based checks, production utilities',
    'Power supply',
    'Input supply used during factory calibration and test',
    'USB cable',
    'Communication with host PC',
    'Suitable load / calibration fixture',
    'Stable load condition for current verification',
    '3.2. Environmental Conditions',
    'Parameter',
    'Recorded Value',
    'Ambient temperature',
    '23°C',
    'Relative humidity',
    '45%',
    'Warm-up time before calibration',
    '15 minutes',
    '3.3. Test Setup Used',
    'The following setup was used during factory calibration and test:',
    'the QM4264R was powered from its 24 V DC input supply,',
    'the unit was connected to the test PC using Ethernet,',
    'the calibration fixture or load was applied for current verification,',
    'the unit was allowed to reach thermal stability before final values were recorded.',
    '4. Pre-Calibration Inspection',
    'Check',
    'Status',
    'Visual inspection of enclosure and connectors',
    'Front panel terminal blocks present',
    'DB connectors mechanically verified',
    'USB communication established',
    'Unit powers up normally',
    'Comments:',
    '5. Calibration Summary',
    'The recorded factory workflow was:',
    'verification of unit power-up and communication,',
    'calibration of programmable output voltage,',
    'calibration of analog voltage inputs',
    'calibration of analog voltage outputs,',
    'calibration of current measurements,',
    'functional verification of all interfaces,',
    'review of results and final release decision.',
    '6. Voltage Calibration',
    '6.1. Reference Instrument',
    'Reference DMM Model',
    'BK Precision',
    'Reference DMM Serial Number',
    '123A15205',
    'Calibration Certificate / Due Date',
    'December 2026',
    '6.2. Voltage Calibration acceptance criteria',
    'Target',
    'Tolerance (± mV)',
    'Analog inputs',
    '20 mV',
    'Analog outputs',
    '50 mV',
    '7. Current Calibration',
    '7.1. Current Measurement Method',
    '7.2. Current Calibration acceptance criteria',
    'Tolerance',
    'Power supply current',
    '±3 mA',
    'Relay current',
    '±10 uA',
    'USB port current',
    '±10 mA',
    '8. Functional Verification',
    '8.1. Core Functional Checks',
    'Test',
    'USB communication with host PC',
    'Ethernet interface basic link test',
    'LCD / Speaker HMI basic operation',
    'Rotary encoder / push button operation',
    'Programmable power output enable / disable',
    'Power output measurement readback',
    'General purpose I/O check',
    'Relay check',
    '8.2. Extended Checks',
    'USB host ports power switching',
    'CAN interface',
    'RS232 / RS485 communication test',
    'I2C communication test',
    'SPI communication test',
    'UART communication test',
    'USB device enumeration test',
    '9. Final Disposition',
    'Calibration Result',
    'Functional Test Result',
    'Unit Released for Shipment',
    'YES',
    'Comments / Deviations',
    '10. Approval Record',
    'Test Date',
    'Operator Name',
    'Operator Signature',
    'Reviewer Name',
    'Reviewer Signature',
    '11. Revision Notes',
    'Version',
    'Change',
    '1.0',
    'Initial structure for QM4264R factory calibration and test report'
  ];
  const missing = fixed.filter((t) => !text.includes(t));
  assert.deepEqual(missing, [], 'fixed texts missing from the report');
  assert.ok(text.includes(`Serial Number (S/N) ${identity.serialNumber}`), 'the serial number in its row');
  assert.ok(text.includes(`Firmware Revision ${identity.firmwareVersion}`), 'the firmware revision in its row');
  assert.match(text, /Hardware Revision v\S+/);
  assert.equal(text.split(date).length - 1, 2, 'the date in Manufacturing Date and Test Date');
  assert.ok((text.match(/PASS/g) ?? []).length >= 22, 'every inspection and test line passes');
  const fonts = execFileSync('pdffonts', [pdf], { encoding: 'utf8' });
  for (const font of ['Montserrat-Regular', 'Montserrat-Bold', 'DejaVuSansMono-Bold'])
    assert.match(fonts, new RegExp(font), fonts);
  fs.copyFileSync(pdf, path.join(artefacts, 'report.pdf'));
}

test(
  'a broken relay: the run ends with a failed contact, upload refused, the supply off and every port free again',
  { timeout: RUN_LIMIT_MS + 300000 },
  async () => {
    await plug(['relayBoard', 'meter', 'supply']);
    await call('PATCH', '/bench/knobs', { brokenRelay: 3, deadUsbPort: null, lateMeterReplies: 0 });
    const { seconds } = await run('broken-relay', /Calibration completed|Calibration failed/, 'dark');
    console.log(`# the broken-relay run took ${seconds.toFixed(1)} s`);
    const text = await bodyText();
    assert.match(text, /Calibration completed with test failures/);
    assert.equal(
      await app.script(`return document.querySelector('[data-testid="calibration-verdict"]').dataset.verdict`),
      'fail'
    );
    assert.match(text, /\[error\] Relay 3: FAIL — closed=0\.000A open=0\.0000A/);
    assert.match(text, /Relays\s+7\/8/);
    assert.match(
      text,
      /Upload disabled because relay or USB pass\/fail tests failed\. Fix hardware and rerun calibration\./
    );
    assert.deepEqual(await button('Upload to QM4200'), { disabled: true });
    // The report would certify the unit as passed: a failed unit gets none, and a red line says why. Its
    // results can still be saved.
    assert.deepEqual(await button('Print Test Report'), { disabled: true });
    assert.match(
      text,
      /Test report disabled because relay or USB pass\/fail tests failed\. Fix hardware and rerun calibration\./
    );
    assert.deepEqual(await button('Save Report'), { disabled: false });

    const after = await bench();
    assert.equal(after.supply.output, false, 'the supply is off after the run');
    const last = after.supply.requests.at(-1);
    assert.deepEqual([last.function, last.address, last.value], [6, 1, 0], 'its last order was output off');
    assert.deepEqual(after.jig.closed, [], 'every jig relay open');
    assert.deepEqual(after.meter.pacingFaults, []);
    // Every port was let go: each opens again at once, and talks.
    for (const [command, name] of [
      ['connect_relay_board', NAMES.relayBoard],
      ['connect_hm310p', NAMES.supply],
      ['connect_bk2831e', NAMES.meter]
    ]) {
      assert.deepEqual(await app.invoke(command, { path: name }), { ok: true, value: null }, command);
    }
    assert.deepEqual(await app.invoke('hm310p_get_status'), {
      ok: true,
      value: { lock: false, beep: false, ovp: false, ocp: false, opp: false }
    });
    assert.deepEqual(await app.invoke('disconnect_all_instruments'), { ok: true, value: null });
  }
);

test(
  'no instruments, then no multimeter: what the operator sees names what is missing',
  { timeout: 300000 },
  async () => {
    await call('PATCH', '/bench/knobs', { brokenRelay: null });
    await plug([]);
    await run('no-instruments', /Calibration failed/, 'light');
    let text = await bodyText();
    assert.match(text, /\[error\] Relay board not found/);
    assert.match(text, /No device responded\. Scanned: /);
    assert.match(text, /\[info\] QM4200 calibration corrections re-enabled/);

    await plug(['relayBoard', 'supply']);
    await run('no-meter', /Calibration failed/, 'dark');
    text = await bodyText();
    assert.match(text, /\[info\] Relay board connected/);
    assert.match(text, /\[info\] HM310P power supply connected/);
    assert.match(text, /\[error\] BK2831E multimeter not found/);
    assert.match(text, /\[warn\] Disconnecting relay board and PSU after BK2831E probe failure/);
    // What was found was let go again.
    assert.deepEqual(await app.invoke('hm310p_get_status'), { ok: false, error: 'HM310P is not connected' });
    assert.deepEqual(await app.invoke('relay_board_open_all'), { ok: false, error: 'relay board is not connected' });
  }
);

test(
  'page loss: a crash during a run, and a reload, switch the supply output off and empty every slot',
  { timeout: RUN_LIMIT_MS },
  async () => {
    await plug(['relayBoard', 'meter', 'supply']);
    await call('PATCH', '/bench/knobs', { brokenRelay: null, deadUsbPort: null, lateMeterReplies: 0 });
    // A program whose page can die under a driver that survives it.
    await app.stop();
    app = await startAttached({
      env: {
        DBUS_SYSTEM_BUS_ADDRESS: process.env.DBUS_SYSTEM_BUS_ADDRESS,
        MORVESSA_QM4200_EXPERT: '1',
        ...SLOW_MACHINE
      }
    });
    await waitFor('the device chosen', async () => (await bodyText()).includes(`QM4264R #${device.serial.slice(-6)}`), {
      intervalMs: 250
    });
    await waitFor('the calibration link', () =>
      app.script('const a = document.querySelector(\'a[href="/calibration"]\'); a?.click(); return !!a')
    );
    await waitFor('the checklist', async () => /Start Calibration/.test(await bodyText()));
    await click('Start Calibration');
    await waitFor(
      'the run under way',
      async () => {
        const text = await bodyText();
        if (/Take exclusive control\?/.test(text)) await click('Continue');
        return /Running/.test(text);
      },
      { timeoutMs: 120000, intervalMs: 500 }
    );

    // The page is frozen while the supply drives a channel, so nothing it started can switch the output off.
    const page = await pageProcess(app);
    let before;
    for (let attempt = 0; attempt < 10 && before === undefined; attempt++) {
      await waitFor("the supply's output on", async () => (await bench()).supply.output, {
        timeoutMs: RUN_LIMIT_MS,
        intervalMs: 250
      });
      process.kill(page, 'SIGSTOP');
      const now = await bench();
      if (now.supply.output) before = now.supply.requests.length;
      else process.kill(page, 'SIGCONT');
    }
    assert.notEqual(before, undefined, 'the page froze with the output on');
    // A frozen page answers no driver: the display shows what the user sees.
    screen('page-loss-01-frozen-light');
    process.kill(page, 'SIGKILL');
    await waitFor(
      "the supply's output off",
      async () => {
        const now = await bench();
        return (
          !now.supply.output &&
          now.supply.requests.slice(before).some((r) => r.function === 6 && r.address === 1 && r.value === 0)
        );
      },
      { intervalMs: 250 }
    );
    await pageIsBack(app);
    await waitFor('the log line', () =>
      /the page of window main went away: HM310P output switched off, instrument connections closed/.test(app.log())
    );
    for (const [command, error] of [
      ['hm310p_get_status', 'HM310P is not connected'],
      ['bk2831e_fetch', 'BK2831E is not connected'],
      ['relay_board_open_all', 'relay board is not connected']
    ]) {
      assert.deepEqual(await app.invoke(command), { ok: false, error }, command);
    }
    // The ports were let go: each opens again at once.
    for (const [command, name] of [
      ['connect_relay_board', NAMES.relayBoard],
      ['connect_hm310p', NAMES.supply],
      ['connect_bk2831e', NAMES.meter]
    ]) {
      assert.deepEqual(await app.invoke(command, { path: name }), { ok: true, value: null }, command);
    }
    await shoot('page-loss-02-after-crash');

    // A reload is a page gone too: the supply switched on by this page goes off with it.
    assert.deepEqual(await app.invoke('hm310p_set_output', { on: true }), { ok: true, value: null });
    assert.equal((await bench()).supply.output, true);
    await app.refresh();
    await waitFor("the supply's output off after the reload", async () => !(await bench()).supply.output, {
      intervalMs: 250
    });
    await pageIsBack(app);
    await waitFor(
      'the slots emptied',
      async () => (await app.invoke('hm310p_get_status')).error === 'HM310P is not connected'
    );
    assert.deepEqual(await app.invoke('relay_board_open_all'), { ok: false, error: 'relay board is not connected' });

    // Closing the program is the last page gone: the output goes off on the way out.
    assert.deepEqual(await app.invoke('connect_hm310p', { path: NAMES.supply }), { ok: true, value: null });
    assert.deepEqual(await app.invoke('hm310p_set_output', { on: true }), { ok: true, value: null });
    const program = app.pid();
    process.kill(program, 'SIGTERM');
    await waitFor('the program to end', () => !app.processes().some((p) => p.pid === program));
    assert.equal((await bench()).supply.output, false, 'the supply is off after the program ended');
    // SIGTERM closes the window the way the user would: the bench is made safe at the close request.
    assert.match(app.log(), /the window closes: HM310P output switched off, instrument connections closed/);
  }
);

// Waits, during a run, until `condition` holds; another client's hold on the device is taken over.
async function during(what, condition) {
  await waitFor(
    what,
    async () => {
      if (/Take exclusive control\?/.test(await bodyText())) await click('Continue');
      return condition();
    },
    { timeoutMs: RUN_LIMIT_MS, intervalMs: 500 }
  );
}

const correctionsOn = async () => (await call('GET', '/state')).calibration.state.enabled;

test(
  'a device rebooted during a run: the error names the call, and the corrections go back on once it answers',
  { timeout: RUN_LIMIT_MS },
  async () => {
    await plug(['relayBoard', 'meter', 'supply']);
    await call('PATCH', '/bench/knobs', { brokenRelay: null, deadUsbPort: null, lateMeterReplies: 0 });
    // The reboot restarts the device at the test's word and keeps it away until the test brings it back.
    await call('PATCH', '/knobs', { rebootPace: 'control' });
    try {
      await begin('reboot', 'light');
      await during('the DAC phase under way', async () => (await runningPhase()) === 1 && !(await correctionsOn()));
      await call('POST', '/reboot');
      await call('POST', '/down');
      const off = new RegExp(`The calibration corrections of QM4264R #${device.serial.slice(-6)} are OFF`);
      await waitFor('the corrections said to be off', async () => off.test(await bodyText()), {
        timeoutMs: RUN_LIMIT_MS,
        intervalMs: 500
      });
      await shoot('reboot-01-corrections-off');
      assert.equal(await correctionsOn(), false, 'the unit is left uncorrected while it is away');
      const away = await bench();
      assert.equal(away.supply.output, false, 'the supply is off after the run');
      assert.deepEqual(away.jig.closed, [], 'every jig relay open after the run');

      await call('POST', '/up');
      await waitFor('the corrections on again', correctionsOn, { intervalMs: 500 });
      await waitFor(
        'the failure in view, the notice gone',
        async () => {
          const text = await bodyText();
          return (
            /Calibration failed/.test(text) &&
            !off.test(text) &&
            /\[info\] QM4200 calibration corrections re-enabled/.test(text)
          );
        },
        { intervalMs: 500 }
      );
      const error = await app.script(`return document.querySelector('[data-testid="calibration-error"]').innerText`);
      assert.match(
        error,
        new RegExp(
          `gpio\\.analog\\(\\d+\\)\\.\\w+\\([^)]*\\) on QM4264R #${device.serial.slice(-6)} at ${device.ip.replaceAll('.', '\\.')}:8080 failed: connection (refused|reset)`
        ),
        error
      );
      assert.doesNotMatch(await bodyText(), /: Load failed$/m);
      await app.run(`document.getElementById("content").scrollTo(0, 1e6);`);
      await shoot('reboot-02-back');
    } finally {
      await call('PATCH', '/knobs', { rebootPace: 'time' });
    }
  }
);

test(
  "a pulled supply: the failure shown is the first one, the clean-up's come after it in the log",
  { timeout: RUN_LIMIT_MS },
  async () => {
    await plug(['relayBoard', 'meter', 'supply']);
    await call('PATCH', '/bench/knobs', { brokenRelay: null, deadUsbPort: null, lateMeterReplies: 0 });
    try {
      await begin('pulled-supply', 'dark');
      // The supply feeds a channel only in the ADC phases.
      await during("the supply's output on", async () => (await bench()).supply.output);
      await call('POST', '/bench/pull', { instrument: 'supply' });
      await waitFor("the run's end", async () => /Calibration failed/.test(await bodyText()), {
        timeoutMs: RUN_LIMIT_MS,
        intervalMs: 1000
      });
      const error = await app.script(`return document.querySelector('[data-testid="calibration-error"]').innerText`);
      assert.match(error, /Calibration failed\s+HM310P (set voltage|set output|get status): /, error);
      assert.doesNotMatch(error, /set OCP/, error);
      const text = await bodyText();
      assert.match(
        text,
        /\[warn\] Cleanup after HM310P .+ also failed to set the HM310P over-current limit back to 2 A: HM310P set OCP: /
      );
      assert.deepEqual((await bench()).jig.closed, [], 'every jig relay open after the run');
      await app.run(`document.getElementById("content").scrollTo(0, 1e6);`);
      await shoot('pulled-supply-01-end');
    } finally {
      await call('POST', '/bench/plug', { instrument: 'supply' });
    }
  }
);
