// Runs inside the test network's host namespace (see test/projects_two_devices.test.mjs): the real
// program in front of two simulated devices that both hold a project p2.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, afterEach, describe, it } from 'node:test';
import { App, repo, waitFor as waitForCondition } from '../lib/app.mjs';
import { rigControl } from '../lib/one_device_net.mjs';

const [alpha, bravo] = JSON.parse(process.env.QM_E2E_DEVICES ?? '[]');
const controlPort = process.env.QM_E2E_CONTROL_PORT;
const artifacts = path.join(repo, 'tests/artifacts');
const displayName = (d) => `QM4264R #${d.serial.slice(-6)}`;
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

const control = (device, ...request) => rigControl(device, controlPort)(...request);

async function api(device, method, route, body) {
  const answer = await fetch(`http://${device.ip}:8080/v0${route}`, {
    method,
    headers: body === undefined ? {} : { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body)
  });
  assert.ok(answer.ok, `${device.name} ${method} ${route}: ${answer.status}`);
  return answer.json();
}

const projectsOn = async (d) => (await api(d, 'GET', '/management/projects')).map((p) => `${p.id} ${p.name}`);

describe('the projects page with two devices', () => {
  let app;
  after(() => app?.stop());
  afterEach((t) => {
    if (t.passed || !app) return;
    const pageLines = app.output.text.split('\n').filter((line) => /qm4200/.test(line));
    console.log(`page console, last lines:\n${pageLines.slice(-60).join('\n')}`);
  });

  const text = () => app.script('return document.body.innerText');
  const selectedText = () => app.script("return document.querySelector('#device-switcher-trigger')?.innerText ?? ''");
  const waitFor = (what, probe) =>
    waitForCondition(what, probe, { intervalMs: 100, explain: async () => `page: ${(await text()).slice(0, 2000)}` });

  /** Clicks, as the user's pointer does, the element the page script returns. */
  async function click(what, source) {
    let element;
    await waitFor(what, async () => (element = await app.script(source)) !== null);
    await app.request('POST', `/element/${element[ELEMENT]}/click`, {});
  }

  async function choose(device) {
    const name = displayName(device);
    await app.script(
      `if (!document.querySelector('[data-slot=command]')) document.querySelector('#device-switcher-trigger').click()`
    );
    await waitFor(`${name} listed`, () =>
      app.script(`return !!document.querySelector('[data-device-entry="${name}"]')`)
    );
    await app.script(`document.querySelector('[data-device-entry="${name}"]').click()`);
    await waitFor(`${name} chosen`, async () => (await selectedText()).includes(name));
  }

  // The row of the named project, with its actions ready.
  const rowReady = (name) =>
    app.script(
      `const row = [...document.querySelectorAll('tbody tr')].find((r) => r.innerText.includes(arguments[0]));
       const menu = row?.querySelector('button[aria-haspopup], [data-slot=row-actions] > :last-child');
       return !!row && !!menu && !menu.disabled;`,
      [name]
    );

  const listReads = async (device) =>
    (await control(device, 'GET', '/requests')).filter((r) => r.method === 'GET' && r.path === '/management/projects');

  it("shows the followed device's list when the other answers late, and deletes only on the row's device", async () => {
    for (const d of [alpha, bravo]) {
      assert.equal((await api(d, 'POST', '/management/projects', { name: d.project, template: 'nodejs' })).id, 'p2');
      await control(d, 'DELETE', '/requests');
    }
    app = await App.start({ env: { DBUS_SYSTEM_BUS_ADDRESS: process.env.DBUS_SYSTEM_BUS_ADDRESS } });
    await waitFor('a device chosen', async () => /QM4264R #/.test(await selectedText()));
    await choose(bravo);
    await waitFor("bravo's rows", () => rowReady(bravo.project));

    await control(alpha, 'POST', '/rules', { method: 'GET', path: '/management/projects', action: 'hold', times: 1 });
    await choose(alpha);
    await waitFor("alpha's list held", async () => (await control(alpha, 'GET', '/rules/held')).length === 1);
    const bravoReads = (await listReads(bravo)).length;
    await choose(bravo);
    await waitFor(
      "bravo's list read again",
      async () => (await listReads(bravo)).filter((r) => r.status).length > bravoReads
    );
    await waitFor("bravo's rows", () => rowReady(bravo.project));

    // Alpha's answer comes now, late: within the program's one-second limit it is a list, past it (a busy
    // machine) a time-out. The page drops either and says so in its console, or shows it.
    await control(alpha, 'POST', '/rules/release', {});
    const dropped = new RegExp(`dropped a (list|failed) read from ${alpha.ip.replaceAll('.', '\\.')}`);
    await waitFor("alpha's late answer handled by the page", async () => {
      const shown = await text();
      return dropped.test(app.output.text) || shown.includes(alpha.project) || shown.includes('Retry');
    });
    const shown = await text();
    assert.ok(!shown.includes(alpha.project), `alpha's row under bravo:\n${shown}`);
    assert.ok(!shown.includes('Retry'), `alpha's failure under bravo:\n${shown}`);
    assert.ok(shown.includes(bravo.project));
    fs.mkdirSync(artifacts, { recursive: true });
    await app.screenshot(path.join(artifacts, 'projects-two-devices-late-list.png'));

    await click(
      "bravo-x's menu",
      `const row = [...document.querySelectorAll('tbody tr')].find((r) => r.innerText.includes('bravo-x'));
       return [...(row?.querySelectorAll('button') ?? [])].find((b) => b.innerText.trim() === 'Open Menu') ?? null;`
    );
    await click(
      'Delete in the menu',
      `return [...document.querySelectorAll('[role=menuitem]')].find((e) => e.innerText.trim() === 'Delete') ?? null;`
    );
    await click(
      'Delete in the dialog',
      `return [...(document.querySelector('[role=dialog]')?.querySelectorAll('button') ?? [])].find((b) => b.innerText.trim() === 'Delete') ?? null;`
    );
    await waitFor("bravo's p2 deleted", async () => !(await projectsOn(bravo)).includes('p2 bravo-x'));
    await waitFor('the row gone', async () => !(await text()).includes('bravo-x'));
    assert.deepEqual(await projectsOn(alpha), ['p1 hello-node', 'p2 alpha-only']);
    const changes = (await control(alpha, 'GET', '/requests')).filter(
      (r) => !['GET', 'WS', 'OPTIONS'].includes(r.method)
    );
    assert.deepEqual(changes, [], 'requests that change something on alpha');
  });

  it('keeps every action of a row in its place through every project state', async () => {
    // The layout of the one row left on bravo: each action's box, and where the columns start.
    const layout = () =>
      app.script(`
        const row = [...document.querySelectorAll('tbody tr')].find((r) => r.innerText.includes('hello-node'));
        if (!row) return null;
        const box = (e) => { const r = e.getBoundingClientRect(); return [Math.round(r.left), Math.round(r.top), Math.round(r.width)]; };
        const buttons = [...row.querySelectorAll('button')];
        const name = (b) => b.getAttribute('aria-label') ?? b.innerText.trim();
        const acting = buttons.filter((b) => !b.disabled && b.closest('[data-action]')?.style.visibility !== 'hidden').map(name);
        return { places: buttons.map((b) => [name(b), box(b)]), acting, columns: [...row.cells].map((c) => box(c)[0]), status: row.cells[2].innerText.trim() };`);
    const states = [
      ['idle', 'Run (normal)', async () => {}],
      ['running', 'Stop', () => api(bravo, 'POST', '/management/projects/p1/run', { mode: 'normal' })],
      [
        'running-development',
        'Open in VS Code',
        async () => {
          await api(bravo, 'POST', '/management/projects/p1/stop');
          await waitFor('stopped', async () => (await layout())?.status === 'Idle');
          await api(bravo, 'POST', '/management/projects/p1/run', { mode: 'development' });
        }
      ],
      [
        'error',
        'Run (development)',
        () =>
          control(bravo, 'POST', '/events', {
            type: 'management.project',
            data: { change: 'state_changed', id: 'p1', state: 'error' }
          })
      ]
    ];
    let first;
    const statuses = { idle: 'Idle', running: 'Running', 'running-development': 'Running', error: 'Error' };
    for (const [name, action, enter] of states) {
      await enter();
      // The state is shown and the action it brings can be pressed.
      await waitFor(`the row ${name}`, async () => {
        const now = await layout();
        return now?.status === statuses[name] && now.acting.includes(action);
      });
      const now = await layout();
      await app.screenshot(path.join(artifacts, `projects-table-${name}.png`));
      first ??= now;
      assert.deepEqual(now.places, first.places, `action places when ${name}`);
      assert.deepEqual(now.columns, first.columns, `column starts when ${name}`);
    }
  });
});
