// The pages in the real program: screenshots of the main pages in both themes (kept under
// tests/artifacts/ for a look), and the theme choice surviving a restart.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, describe, it } from 'node:test';
import { App, makeHome, removeHome, repo, waitFor } from '../lib/app.mjs';

const artifacts = path.join(repo, 'tests/artifacts');
const themeKey = 'mode-watcher-mode';

// Closes the window the way a user does, then waits for the program and the web view's helper
// processes to end on their own, as on a desktop: the storage process writes out what reached it as it
// ends, which App.stop, killing the helpers with the program, would cut short. `onClosing` runs once
// the program is closing (it has said it waits for its page's storage, or it has ended already).
async function closeWindow(app, { onClosing } = {}) {
  const pid = app.pid();
  const ended = () => !pid || !fs.existsSync(`/proc/${pid}`);
  const closed = app.request('DELETE', '/window').catch(() => {});
  if (onClosing) {
    await waitFor(
      'the program to close its window',
      () => ended() || /closing: waiting for its page's storage/.test(app.log())
    );
    onClosing();
  }
  await closed;
  await waitFor('the program to end', ended);
  await waitFor("the web view's helper processes to end", () =>
    app.processes().every(({ pid }) => !/^WebKit(Network|Web)Pro/.test(processName(pid)))
  );
  await app.stop();
}

// A process's short name ("" once it has ended).
function processName(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '';
  }
}

const isDark = (app) => app.script("return document.documentElement.classList.contains('dark')");

async function openRoute(app, route, text) {
  await app.navigate(`app://localhost${route}`);
  await waitFor(`${route} to show ${text}`, async () => text.test(await app.script('return document.body.innerText')));
}

describe('pages', () => {
  let app;
  after(() => app?.stop());

  it('renders /projects, /settings and /about in light and dark', async () => {
    fs.mkdirSync(artifacts, { recursive: true });
    app = await App.start();
    for (const theme of ['light', 'dark']) {
      await app.script(`localStorage.setItem('${themeKey}', '${theme}')`);
      for (const [route, text] of [
        ['/projects', /Select a device to access all features/],
        ['/settings', /Dark mode/],
        ['/about', /Licenses[\s\S]*Zstandard/]
      ]) {
        await openRoute(app, route, text);
        await waitFor(`theme ${theme}`, async () => (await isDark(app)) === (theme === 'dark'));
        // The footer and the header are there on every page.
        await waitFor(`${route}'s header and footer`, async () => {
          const body = await app.script('return document.body.innerText');
          return /About · v0\.5\.1 \([0-9a-f]{7,}\)/.test(body) && /Discovering devices/.test(body);
        });
        await app.screenshot(path.join(artifacts, `page${route.replace('/', '-')}-${theme}.png`));
      }
    }
    // A path without a route shows the error page inside the layout.
    await app.run(
      "const a = document.createElement('a'); a.href = '/nowhere'; document.getElementById('content').append(a); a.click();"
    );
    await waitFor('the error page', async () =>
      /404[\s\S]*Not Found/.test(await app.script('return document.body.innerText'))
    );
    await app.screenshot(path.join(artifacts, 'page-not-found.png'));

    // The start page and "/" both end on the projects page.
    for (const start of ['app://localhost/index.html', 'app://localhost/']) {
      await app.navigate(start);
      await waitFor(`${start} to forward to /projects`, async () => (await app.url()) === 'app://localhost/projects');
    }
  });

  it('keeps the theme chosen with the dark-mode button across a restart', async (t) => {
    await app?.stop();
    const dirs = makeHome();
    // The home is this test's: its app ends with it, then the folders go.
    t.after(async () => {
      await app?.stop();
      app = undefined;
      await removeHome(dirs);
    });
    app = await App.start({ dirs });
    await openRoute(app, '/settings', /Dark mode/);
    assert.equal(await app.script(`return localStorage.getItem('${themeKey}')`), 'system');
    const before = await isDark(app);
    // The web view's storage process is held from the choice until the program is closing, as a busy
    // machine can leave it: the choice is still on its way to it when the window closes.
    const storage = app.processes().find(({ pid }) => processName(pid).startsWith('WebKitNetworkPr'));
    assert.ok(storage, "the web view's storage process runs");
    process.kill(storage.pid, 'SIGSTOP');
    let held = true;
    const release = () => {
      if (held) process.kill(storage.pid, 'SIGCONT');
      held = false;
    };
    t.after(release);
    await app.run("document.querySelector('[data-testid=theme-toggle]').click()");
    await waitFor('the theme to change', async () => (await isDark(app)) !== before);
    const stored = await app.script(`return localStorage.getItem('${themeKey}')`);
    assert.equal(stored, before ? 'light' : 'dark');
    await closeWindow(app, { onClosing: release });

    app = await App.start({ dirs });
    await openRoute(app, '/settings', /Dark mode/);
    assert.equal(await app.script(`return localStorage.getItem('${themeKey}')`), stored);
    assert.equal(await isDark(app), !before);
  });
});
