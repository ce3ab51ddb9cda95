// Runs inside the test network's host namespace (see test/routes.test.mjs): the real program, in expert
// mode, finds the simulated device; every route is visited through the interface's own links and by
// loading its address, and shows its own first text with no uncaught error on the page's console.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { App, repo, waitFor } from '../lib/app.mjs';

const device = JSON.parse(process.env.QM_E2E_DEVICE ?? '{}');
const artifacts = path.join(repo, 'tests/artifacts');
const themeKey = 'mode-watcher-mode';

// Each route and the text its content area starts with. The panel and an unknown path have no link:
// they are reached through an in-page link, as the router handles any link of the page.
const routes = [
  { route: '/projects', link: 'header', first: /^Projects\s+Projects available on the QM4200/ },
  { route: '/settings', link: 'header', first: /^Device\s+Display device informations/ },
  { route: '/factory-reset', link: 'header', first: /^Factory-use destructive operation/ },
  { route: '/calibration', link: 'header', first: /^Factory Calibration/ },
  { route: '/about', link: 'footer', first: /^Licenses/ },
  { route: '/panel', link: 'page', first: /^Panel view\s+Live view of the front panel/ },
  { route: '/no-such-page', link: 'page', first: /^404\s+Not Found/ }
];

describe('routes', () => {
  let app;
  after(() => app?.stop());

  const content = () => app.script("return document.getElementById('content')?.innerText.trim() ?? ''");
  // Lines the web view writes for errors nobody caught: a thrown exception or a rejected promise. Its
  // notices of failed requests ("Fetch API cannot load ...", e.g. a candidate address that does not
  // answer) share the prefix but are failures the page handles.
  const uncaught = () =>
    app.output.text
      .split('\n')
      .filter((line) => /CONSOLE JS ERROR (Unhandled Promise Rejection|[A-Za-z]*Error):/.test(line));

  async function shows(route, first, how) {
    await waitFor(`${route} (${how}) to show ${first}`, async () => first.test(await content()));
  }

  async function follow(route, link) {
    const where = link === 'page' ? null : link;
    const clicked = await app.script(
      `const where = arguments[0], route = arguments[1];
       let a = where ? document.querySelector(where + ' a[href="' + route + '"]') : null;
       if (!where) {
         a = document.createElement('a');
         a.href = route;
         document.getElementById('content').append(a);
       }
       a?.click();
       return !!a;`,
      [where, route]
    );
    assert.ok(clicked, `a link to ${route} in the ${link}`);
  }

  before(async () => {
    app = await App.start({
      env: { DBUS_SYSTEM_BUS_ADDRESS: process.env.DBUS_SYSTEM_BUS_ADDRESS, MORVESSA_QM4200_EXPERT: '1' }
    });
  });

  it('carries the built-in window icon', async () => {
    const icon = await waitFor("the window's icon property", () => {
      const out = execFileSync('xprop', ['-name', 'QM4200 Interface', '_NET_WM_ICON'], {
        encoding: 'utf8',
        env: process.env
      });
      return /_NET_WM_ICON\(CARDINAL\) = /.test(out) && out;
    });
    assert.match(icon, /Icon \(32 x 32\)/);
  });

  it("shows every route's own first text, by link and by address, with no uncaught error", async () => {
    const deviceName = `QM4264R #${device.serial.slice(-6)}`;
    await waitFor(
      'the device chosen',
      async () =>
        (await app.script("return document.querySelector('#device-switcher-trigger')?.innerText ?? ''")).includes(
          deviceName
        ),
      { intervalMs: 250 }
    );
    await waitFor('the expert links', () =>
      app.script('return !!document.querySelector(\'header a[href="/calibration"]\')')
    );

    for (const theme of ['light', 'dark']) {
      await app.script(`localStorage.setItem('${themeKey}', '${theme}')`);
      // By address: a full load of the page file, with the interface starting anew each time.
      for (const { route, first } of routes) {
        await app.navigate(`app://localhost${route}`);
        // A full load of a path without a page answers with the start page, which forwards to /projects.
        const expected = route === '/no-such-page' ? routes[0] : { route, first };
        await waitFor(`${route} loaded`, async () => (await app.url()) === `app://localhost${expected.route}`);
        await shows(expected.route, expected.first, 'address');
      }
      await waitFor(
        `the ${theme} theme`,
        async () =>
          (await app.script("return document.documentElement.classList.contains('dark')")) === (theme === 'dark')
      );
      await waitFor('the device chosen again', () =>
        app.script('return !!document.querySelector(\'header a[href="/calibration"]\')')
      );
      await waitFor(
        'the device back in the switcher',
        async () =>
          (await app.script("return document.querySelector('#device-switcher-trigger')?.innerText ?? ''")).includes(
            deviceName
          ),
        { intervalMs: 250 }
      );
      // By link, inside the running interface: from each page to the next.
      for (const { route, link, first } of routes) {
        await follow(route, link);
        await waitFor(`${route} in the address`, async () => (await app.url()) === `app://localhost${route}`);
        await shows(route, first, 'link');
        // Let the page settle and paint before the picture.
        await app.run('await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));');
        await app.screenshot(path.join(artifacts, `route${route.replace(/\//g, '-')}-${theme}.png`));
      }
    }
    assert.deepEqual(uncaught(), []);
  });
});
