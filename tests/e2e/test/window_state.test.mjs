// The window-state file across runs: written at close, restored at start, and a hidden window stays
// hidden. Closing ends the process.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { test } from 'node:test';

import { App, makeHome, removeHome, waitFor } from '../lib/app.mjs';

const title = 'QM4200 Interface';

test('closing the window writes .window-state.json and the process ends', async () => {
  const app = await App.start();
  try {
    const pid = app.pid();
    assert.ok(pid, 'the program runs');
    await app.request('DELETE', '/window').catch(() => {});
    // A process that hangs at its end never gets here; how fast a busy machine lets it end is no test.
    await waitFor('the process to end', () => !fs.existsSync(`/proc/${pid}`));

    const text = fs.readFileSync(app.dirs.stateFile, 'utf8');
    const state = JSON.parse(text);
    assert.deepEqual(Object.keys(state), ['main']);
    assert.deepEqual(Object.keys(state.main), [
      'width',
      'height',
      'x',
      'y',
      'prev_x',
      'prev_y',
      'maximized',
      'visible',
      'decorated',
      'fullscreen'
    ]);
    assert.equal(state.main.width, 1024);
    assert.equal(state.main.height, 768);
    assert.equal(state.main.visible, true);
    assert.equal(text, JSON.stringify(state, null, 2), 'pretty-printed');
    assert.match(app.log(), /DEBUG \[qm_shell::app\] exiting with code 0\n$/);
  } finally {
    await app.stop();
  }
});

test('a later start restores the saved geometry', async () => {
  const windowState = {
    main: {
      width: 900,
      height: 640,
      x: 120,
      y: 60,
      prev_x: 120,
      prev_y: 60,
      maximized: false,
      visible: true,
      decorated: true,
      fullscreen: false
    }
  };
  const app = await App.start({ windowState });
  try {
    await waitFor('the restored size', () => App.xwindow(title)?.width === 900);
    const x = App.xwindow(title);
    assert.deepEqual([x.width, x.height, x.mapState], [900, 640, 'IsViewable']);
    const position = await app.request('GET', '/window/rect');
    assert.deepEqual([position.x, position.y], [120, 60]);
  } finally {
    await app.stop();
  }
});

test('a window saved hidden stays hidden', async () => {
  const windowState = {
    main: {
      width: 1024,
      height: 768,
      x: 0,
      y: 0,
      prev_x: 0,
      prev_y: 0,
      maximized: false,
      visible: false,
      decorated: true,
      fullscreen: false
    }
  };
  const app = await App.start({ windowState });
  try {
    assert.notEqual(App.xwindow(title)?.mapState, 'IsViewable');
    assert.equal(await app.script('return document.visibilityState'), 'hidden');
    assert.match(app.log(), /window main stays hidden as saved/);
  } finally {
    await app.stop();
  }
});

test('a failed save is logged once and the application still closes', async (t) => {
  const dirs = makeHome();
  t.after(() => removeHome(dirs));
  // A file where the configuration folder should be: the state cannot be written.
  fs.rmSync(dirs.config, { recursive: true });
  fs.writeFileSync(dirs.config, 'not a folder');
  const app = await App.start({ dirs });
  try {
    const pid = app.pid();
    await app.request('DELETE', '/window').catch(() => {});
    await waitFor('the process to end', () => !fs.existsSync(`/proc/${pid}`));
    const failures = app
      .log()
      .split('\n')
      .filter((l) => l.includes('Failed to save window state: '));
    assert.equal(failures.length, 1);
    assert.match(failures[0], / ERROR \[qm4200_interface_lib\] Failed to save window state: /);
  } finally {
    await app.stop();
  }
});

test('reloading on /settings shows the settings route', async () => {
  const app = await App.start();
  try {
    // The route's own content, not the layout's: the header's "Settings" link is on every page.
    const content = () => app.script(`return document.getElementById("content")?.innerText ?? ""`);
    // The start page forwards to /projects; a navigation before that forward has happened is undone by it.
    await waitFor('the projects page', async () => /Create a new remote project/.test(await content()));
    await app.navigate('app://localhost/settings');
    await waitFor('the settings page', async () => /Dark mode/.test(await content()));
    await app.refresh();
    await waitFor(
      'the settings page after the reload',
      async () => (await app.url()) === 'app://localhost/settings' && /Dark mode/.test(await content())
    );
    assert.equal(await app.url(), 'app://localhost/settings');
  } finally {
    await app.stop();
  }
});

test('plugin:process|exit ends the program after saving the window state', async () => {
  const app = await App.start();
  try {
    const pid = app.pid();
    await app.script(`window.__QM__.invoke("plugin:process|exit", { code: 0 });`).catch(() => {});
    await waitFor('the process to end', () => !fs.existsSync(`/proc/${pid}`));
    assert.equal(JSON.parse(fs.readFileSync(app.dirs.stateFile, 'utf8')).main.width, 1024);
  } finally {
    await app.stop();
  }
});

test('plugin:process|restart starts the program afresh', async () => {
  const app = await App.start();
  try {
    const pid = app.pid();
    await app.script(`window.__QM__.invoke("plugin:process|restart");`).catch(() => {});
    // The same process is replaced by a new start: the log begins again with a new window.
    await waitFor('the new start', () => app.log().split('window main created hidden').length === 3).catch((error) => {
      // What the restarted program got to is the only account of a start that did not come.
      throw new Error(`${error.message}; the log's end:\n${app.log().split('\n').slice(-30).join('\n')}`);
    });
    assert.equal(app.pid(), pid, 'restarted in place');
    assert.ok(fs.existsSync(app.dirs.stateFile), 'the state was saved before the restart');
  } finally {
    await app.stop();
  }
});

test('a state file that cannot be read means no saved state: the window opens and the log says why', async (t) => {
  for (const [what, put, logged] of [
    ['a folder in its place', (file) => fs.mkdirSync(file), /WARN .*window state file .* cannot be read: /],
    [
      'damaged JSON',
      (file) => fs.writeFileSync(file, '{"main": {"width": 9'),
      /WARN .*ignoring unreadable window state file /
    ]
  ]) {
    await t.test(what, async () => {
      const dirs = makeHome();
      fs.mkdirSync(dirs.configDir, { recursive: true });
      put(dirs.stateFile);
      const app = await App.start({ dirs });
      try {
        await waitFor('the window shown', () => App.xwindow(title)?.mapState === 'IsViewable');
        assert.match(app.log(), logged);
      } finally {
        await app.stop();
        await removeHome(dirs);
      }
    });
  }
});
