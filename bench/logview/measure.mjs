// Runs on the test network's host side (see bench/logview/run): the program follows the simulated
// device, its log view open on a running project; a plain windowed list in the same page, fed by its own
// stream of the same log, is the reference. Both take the same 12,000-line burst and the same 1,000
// lines a second, in turns; printed are the medians of the rounds, with ratio and goal.
import { App, waitFor } from '../../tests/e2e/lib/app.mjs';
import { rigControl } from '../../tests/e2e/lib/one_device_net.mjs';
import { appLastRow, installMonitor, installReference, referenceLastRow } from './page_probes.mjs';

const device = JSON.parse(process.env.QM_BENCH_DEVICE);
const control = rigControl(device, Number(process.env.QM_BENCH_CONTROL_PORT));
const rounds = Number(process.env.BENCH_ROUNDS ?? 3);
const goal = 1.5;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const app = await App.start({ env: { DBUS_SYSTEM_BUS_ADDRESS: process.env.DBUS_SYSTEM_BUS_ADDRESS } });
const row = "Array.from(document.querySelectorAll('#content tr')).find((tr) => tr.innerText.includes('hello-node'))";
const dialogOpen = () => app.script("return !!document.querySelector('[data-slot=log-box]')");

async function openView() {
  await app.script(`${row}.querySelector('[aria-label="View logs"]').click()`);
  await waitFor(
    'the log view following the stream',
    async () => (await app.script(`return (() => {${appLastRow}})()`)) !== ''
  );
}
async function closeView() {
  await app.script("document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))");
  await waitFor('the log view closed', async () => !(await dialogOpen()));
}

// One side's burst and stream; `lastRow` reads the newest row that side shows.
async function measure(lastRow, prefix) {
  const shows = async (text) => (await app.script(`return (() => {${lastRow}})()`)) === text;
  await app.run(`(() => {${installMonitor}})(); window.__bench.start();`);
  await control('POST', '/projects/p1/logs', { count: 12000, prefix: `${prefix}burst ` });
  await waitFor('the burst shown', () => shows(`${prefix}burst 11999`), { intervalMs: 50 });
  const burst = await app.script('return window.__bench.stop()');
  // 1,000 lines a second, sent a hundred at a time.
  await app.script('window.__bench.start()');
  for (let n = 0; n < 50; n++) {
    await control('POST', '/projects/p1/logs', { count: 100, prefix: `${prefix}stream ${n} ` });
    await sleep(100);
  }
  await waitFor('the stream shown', () => shows(`${prefix}stream 49 99`), { intervalMs: 50 });
  const stream = await app.script('return window.__bench.stop()');
  return { freeze: burst.longestGapMs, fps: stream.fps, latency: stream.latencyMs };
}

const figures = { app: [], reference: [] };
try {
  await waitFor('the project listed', () =>
    app.script("return document.querySelector('#content')?.innerText.includes('hello-node')")
  );
  await control('PATCH', '/knobs', { logIntervalMs: 3_600_000 });
  await app.script(`${row}.querySelector('[aria-label="Run (normal)"]').click()`);
  await waitFor('the project running', () => app.script(`return ${row}?.innerText.includes('Running')`));
  const url = `http://${device.ip}:8080/v0/management/projects/p1/logs/stream?tail=1000`;
  for (let r = 0; r < rounds; r++) {
    for (const side of r % 2 === 0 ? ['app', 'reference'] : ['reference', 'app']) {
      if (side === 'app') {
        await openView();
        figures.app.push(await measure(appLastRow, `a${r} `));
        await closeView();
      } else {
        await app.run(installReference, [url]);
        await waitFor(
          'the reference following the stream',
          async () => (await app.script(`return (() => {${referenceLastRow}})()`)) !== ''
        );
        figures.reference.push(await measure(referenceLastRow, `r${r} `));
        await app.script('window.__benchReference.stop()');
      }
    }
  }
} finally {
  await app.stop();
}

const of = (side, key) => median(figures[side].map((f) => f[key]));
const line = (what, key, unit, higherIsBetter) => {
  const a = of('app', key);
  const ref = of('reference', key);
  const ratio = higherIsBetter ? ref / a : a / ref;
  console.log(
    `  ${what.padEnd(44)} ${a.toFixed(1).padStart(7)} | ${ref.toFixed(1).padStart(7)} ${unit.padEnd(4)} ${ratio.toFixed(2)}x  goal <= ${goal}x: ${ratio <= goal ? 'met' : 'not met'}`
  );
};
console.log(
  `log view against a plain windowed list in the same page, ${rounds} rounds in turns, medians (app | reference, ratio):`
);
line('12,000-line burst: longest frame gap', 'freeze', 'ms', false);
line('1,000 lines/s: frame rate', 'fps', 'fps', true);
line('1,000 lines/s: input to frame', 'latency', 'ms', false);
console.log('rounds (app | reference):');
for (const key of ['freeze', 'fps', 'latency']) {
  console.log(
    `  ${key}: ${figures.app.map((f) => f[key].toFixed(1)).join(' ')} | ${figures.reference.map((f) => f[key].toFixed(1)).join(' ')}`
  );
}
