// Runs on the test network's host side (see bench/projects/run): the program follows the simulated
// device; the page goes to the settings page and back to the projects page, and the time from the
// click on the "Projects" link to the first frame that shows the table's rows is taken, and to the
// first frame whose rows take actions (the page's fresh read of the list is in). The device holds 1,
// 10 and 200 projects (made through its API while the projects page is not shown), in turns: 10 draw
// as many rows as 200, so 200 against 10 is what the list's length itself costs.
import { App, waitFor } from '../../tests/e2e/lib/app.mjs';

const device = JSON.parse(process.env.QM_BENCH_DEVICE);
const api = `http://${device.ip}:8080/v0/management/projects`;
const rounds = Number(process.env.BENCH_ROUNDS ?? 5);
const navigations = 5;
const counts = [1, 10, 200];
const goal = 1.5;
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

async function call(method, url, body) {
  const answer = await fetch(url, {
    method,
    headers: body === undefined ? undefined : { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body)
  });
  if (!answer.ok) throw new Error(`${method} ${url}: ${answer.status} ${await answer.text()}`);
  return answer.status === 204 ? undefined : answer.json();
}

// Brings the device to `count` projects: the first one stays, the others are made or deleted.
async function setProjectCount(count) {
  const listed = await call('GET', api);
  for (const project of listed.slice(count)) await call('DELETE', `${api}/${project.id}`);
  for (let n = listed.length; n < count; n++) {
    await call('POST', api, {
      name: `bench-project-${String(n).padStart(3, '0')}`,
      template: n % 2 ? 'python' : 'nodejs'
    });
  }
}

// Clicks the "Projects" link and resolves with the milliseconds to the first frame painted with the
// table's rows, and to the first with a row action enabled. A frame counts as painted once a task
// posted from its animation-frame callback runs; what the page holds then is what that frame showed.
const timeProjectsLink = `
  const link = document.querySelector('header a[href="/projects"]');
  const painted = () => new Promise((resolve) => requestAnimationFrame(() => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => resolve(performance.now());
    channel.port2.postMessage(0);
  }));
  const start = performance.now();
  link.click();
  let rows;
  for (;;) {
    const now = await painted();
    const names = document.querySelectorAll('#content [data-slot=project-name]').length;
    const live = document.querySelector('#content [aria-label="Ports"]:not(:disabled)') !== null;
    if (names > 0 && rows === undefined) rows = now - start;
    if (live) return { rows, live: now - start };
    if (now - start > 60000) throw new Error('no rows within a minute');
  }`;

const onSettings = `return document.querySelector('#content')?.innerText.includes('Display device informations') === true`;

const app = await App.start({ env: { DBUS_SYSTEM_BUS_ADDRESS: process.env.DBUS_SYSTEM_BUS_ADDRESS } });
const figures = Object.fromEntries(counts.map((c) => [c, { rows: [], live: [] }]));
try {
  await waitFor('the project listed', () =>
    app.script("return document.querySelector('#content')?.innerText.includes('hello-node')")
  );
  for (let r = 0; r < rounds; r++) {
    for (const count of r % 2 === 0 ? counts : [...counts].reverse()) {
      await app.script(`document.querySelector('header a[href="/settings"]').click()`);
      await waitFor('the settings page', () => app.script(onSettings));
      await setProjectCount(count);
      // The first visit after the change reads the new list; the ones timed find it in the store.
      await app.run(timeProjectsLink);
      const next = `return document.querySelector('#content') && [...document.querySelectorAll('#content button')].find((b) => b.innerText.trim() === 'Next')?.disabled === ${count <= 10}`;
      await waitFor(`the table paged for ${count}`, () => app.script(next));
      for (let n = 0; n < navigations; n++) {
        await app.script(`document.querySelector('header a[href="/settings"]').click()`);
        await waitFor('the settings page', () => app.script(onSettings));
        const { rows, live } = await app.run(timeProjectsLink);
        figures[count].rows.push(rows);
        figures[count].live.push(live);
      }
    }
  }
} finally {
  await app.stop();
}

const fmt = (v) => v.toFixed(1).padStart(7);
console.log(
  `projects page, ${rounds} rounds of ${navigations} navigations from the settings page, in turns, medians (1 | 10 | 200 projects, ratios):`
);
for (const [what, key, withGoal] of [
  ['click to first frame with rows', 'rows', true],
  ['click to first frame with rows that act', 'live', false]
]) {
  const [one, ten, many] = counts.map((c) => median(figures[c][key]));
  const ratio = many / one;
  const verdict = withGoal ? `  goal <= ${goal}x: ${ratio <= goal ? 'met' : 'not met'}` : '';
  console.log(
    `  ${what.padEnd(40)} ${fmt(one)} | ${fmt(ten)} | ${fmt(many)} ms  200/1 ${ratio.toFixed(2)}x${verdict}; 200/10 ${(many / ten).toFixed(2)}x`
  );
}
console.log('rounds (1 | 10 | 200):');
for (const key of ['rows', 'live']) {
  console.log(`  ${key}: ${counts.map((c) => figures[c][key].map((v) => v.toFixed(1)).join(' ')).join(' | ')}`);
}
