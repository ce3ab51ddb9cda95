// Runs inside the test network's host namespace (see test/calibration_page.test.mjs): the real program
// finds the simulated device, and a calibration started with no bench instrument attached fails at the
// relay board, leaving the device's corrections switched on again.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, it } from 'node:test';
import { App, makeHome, repo, waitFor } from '../lib/app.mjs';

const device = JSON.parse(process.env.QM_E2E_DEVICE ?? '{}');
const controlUrl = `http://${device.ip}:${process.env.QM_E2E_CONTROL_PORT}/control/state`;

// The web view's helper processes may still write their caches for a moment after the program ends,
// so the folders are removed with retries.
const dirs = makeHome();
let app;
after(async () => {
  await app?.stop();
  fs.rmSync(dirs.root, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
});

const bodyText = () => app.script('return document.body.innerText');
// Lets the view paint what the page just changed, so a screenshot shows it.
const painted = () =>
  app.run(`await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    await new Promise((r) => setTimeout(r, 500));`);

it('starts a calibration without instruments and ends in "Calibration failed" at the relay board', async () => {
  app = await App.start({
    dirs,
    env: { DBUS_SYSTEM_BUS_ADDRESS: process.env.DBUS_SYSTEM_BUS_ADDRESS, MORVESSA_QM4200_EXPERT: '1' }
  });
  await waitFor('the device chosen', async () => (await bodyText()).includes(`QM4264R #${device.serial.slice(-6)}`), {
    intervalMs: 250
  });
  await waitFor('the calibration link', () =>
    app.script('const a = document.querySelector(\'a[href="/calibration"]\'); a?.click(); return !!a')
  );
  await waitFor('the checklist', async () => /Before starting, ensure:[\s\S]*Start Calibration/.test(await bodyText()));
  await app.script(
    "Array.from(document.querySelectorAll('button')).find((b) => b.innerText.trim() === 'Start Calibration').click()"
  );
  await waitFor('the failure', async () => /Calibration failed/.test(await bodyText()), { intervalMs: 250 });
  // The failure box lies below the nine steps, past the fold of the 1024x768 window: the page brings it
  // into view by itself.
  const errorBox = () =>
    app.script(`const r = document.querySelector('[data-testid="calibration-error"]').getBoundingClientRect();
      return { top: r.top, bottom: r.bottom, viewport: window.innerHeight, width: window.innerWidth };`);
  assert.deepEqual([(await errorBox()).width, (await errorBox()).viewport], [1024, 768]);
  await waitFor(
    'the failure box in view',
    async () => {
      const box = await errorBox();
      return box.top >= 0 && box.bottom <= box.viewport;
    },
    { intervalMs: 100 }
  ).catch(async (error) => {
    throw new Error(`${error.message}: ${JSON.stringify(await errorBox())}`);
  });
  await painted();
  await app.screenshot(path.join(repo, 'tests/artifacts/page-calibration-failed-in-view.png'));

  const text = await bodyText();
  assert.match(text, /\[info\] Disabling QM4200 calibration corrections before measurement/);
  assert.match(text, /\[info\] Detecting relay board\.\.\./);
  assert.match(text, /\[error\] Relay board not found/);
  assert.match(text, /\[info\] QM4200 calibration corrections re-enabled/);
  assert.match(text, /Reset/);
  const state = await (await fetch(controlUrl)).json();
  assert.equal(state.session.label, 'interface calibration');
  assert.equal(state.calibration.state.enabled, true);
  await waitFor('the holder banner', async () =>
    /This device is controlled by interface calibration \(remote\)/.test(await bodyText())
  );
  // The log sits below the failure box; show it too.
  await app.run(`document.getElementById("content").scrollTo(0, 1e6);`);
  await painted();
  await app.screenshot(path.join(repo, 'tests/artifacts/page-calibration-failed.png'));
});
