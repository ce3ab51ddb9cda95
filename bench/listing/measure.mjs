// Runs inside the test network's host namespace (see bench/listing/run): for one number of devices,
// the time from their announcement to all of them listed in the program's device switcher, beside the
// time avahi-browse, running at the same moment, takes to resolve all of them. Sides alternate; each
// round starts from an empty cache (the announcer's goodbyes). Prints one JSON line per round.
//   node bench/listing/measure.mjs COUNT ROUNDS ANNOUNCER_NAME ANNOUNCEMENT_FILE
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { App, waitFor } from '../../tests/e2e/lib/app.mjs';
import { startedWith } from '../../tests/e2e/lib/one_device_net.mjs';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const testnet = path.join(repo, 'scripts/testnet');
const [count, rounds, announcerName, announcementFile] = [
  Number(process.argv[2]),
  Number(process.argv[3]),
  process.argv[4],
  process.argv[5]
];
const patient = { timeoutMs: 300_000, intervalMs: 20 };

function cachedInstances() {
  const out = execFileSync('avahi-browse', ['-p', '-c', '-t', '_qm4200_server._tcp'], { encoding: 'utf8' });
  return out.split('\n').filter((l) => l.startsWith('+;')).length;
}

async function announce() {
  const child = spawn(
    testnet,
    [
      'exec',
      announcerName,
      process.execPath,
      path.join(repo, 'tests/e2e/lib/mdns_announcer.mjs'),
      fs.readFileSync(announcementFile, 'utf8')
    ],
    { stdio: ['ignore', 'pipe', 'inherit'] }
  );
  await startedWith(child, '"ready"', 'the mDNS announcer');
  return async () => {
    child.kill('SIGTERM');
    await new Promise((resolve) => child.once('exit', resolve));
    await waitFor('the goodbyes in the cache', () => cachedInstances() === 0, patient);
  };
}

async function browseRound() {
  const browse = spawn('avahi-browse', ['-r', '-p', '_qm4200_server._tcp'], { stdio: ['ignore', 'pipe', 'ignore'] });
  const resolved = new Set();
  let out = '';
  let allAt;
  browse.stdout.on('data', (chunk) => {
    out += chunk;
    const lines = out.split('\n');
    out = lines.pop();
    for (const l of lines) if (l.startsWith('=;') && l.includes(';IPv4;')) resolved.add(l.split(';')[3]);
    if (allAt === undefined && resolved.size >= count) allAt = Date.now();
  });
  // Its client is connected and browsing once the daemon's answer for the (still empty) type is in.
  await new Promise((resolve) => setTimeout(resolve, 500));
  const start = Date.now();
  const stop = await announce();
  await waitFor(`avahi-browse resolving ${count}`, () => allAt !== undefined, patient);
  browse.kill('SIGTERM');
  await stop();
  return allAt - start;
}

async function appRound() {
  const app = await App.start({
    env: { DBUS_SYSTEM_BUS_ADDRESS: process.env.DBUS_SYSTEM_BUS_ADDRESS, MORVESSA_QM4200_LOG_LEVEL: 'INFO' }
  });
  try {
    await waitFor(
      'the device switcher',
      () => app.script("return document.querySelector('#device-switcher-trigger') !== null"),
      patient
    );
    await app.script(`document.querySelector('#device-switcher-trigger').click();
      window.__listedAt = undefined;
      window.__curve = [];
      const poll = setInterval(() => {
        const n = document.querySelectorAll('[data-device-entry]').length;
        if (window.__curve.at(-1)?.[1] !== n) window.__curve.push([Date.now(), n]);
        if (n < ${count}) return;
        window.__listedAt = Date.now();
        clearInterval(poll);
      }, 5);`);
    await new Promise((resolve) => setTimeout(resolve, 500));
    const start = Date.now();
    const stop = await announce();
    const listedAt = await waitFor(
      `the switcher listing ${count}`,
      () => app.script('return window.__listedAt'),
      patient
    );
    await stop();
    // The native list is complete at its last "Added/updated" line (the log's clock is this machine's).
    const added = app
      .log()
      .split('\n')
      .filter((l) => l.includes('Added/updated QM4200 device'))
      .map((l) => Date.parse(`${l.slice(0, 23).replace(' ', 'T')}Z`) - start);
    console.log(JSON.stringify({ count, side: 'native list', ms: Math.max(...added) }));
    if (process.env.BENCH_CURVE) {
      // When the page asked each device, and how many the switcher listed when.
      const fetches = await app.script(`return performance.getEntriesByType('resource')
        .filter((e) => e.name.includes('/management/info'))
        .map((e) => [Math.round(performance.timeOrigin + e.startTime), Math.round(e.duration)])`);
      console.log(JSON.stringify({ fetches: fetches.map(([t, d]) => [t - start, d]) }));
      console.log(
        JSON.stringify({ curve: (await app.script('return window.__curve')).map(([t, n]) => [t - start, n]) })
      );
    }
    return listedAt - start;
  } finally {
    await app.stop();
  }
}

for (let r = 0; r < rounds; r++) {
  for (const side of r % 2 === 0 ? ['app', 'avahi-browse'] : ['avahi-browse', 'app']) {
    const ms = side === 'app' ? await appRound() : await browseRound();
    console.log(JSON.stringify({ count, side, ms }));
  }
}
