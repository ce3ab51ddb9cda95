// The program behaves as a desktop program, not a browser: no navigation menu on a right click, and
// SIGINT or SIGTERM close it the way closing the window does.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import { test } from 'node:test';

import { App, ensureDisplay, launch, makeHome, removeHome, waitFor } from '../lib/app.mjs';

const title = 'QM4200 Interface';
const x11 = (program, args) => execFileSync(program, args, { encoding: 'utf8', env: process.env }).trim();

// The mapped top-level X windows that are menus: a context menu shows as one more popup, typed as a
// menu. Other popups (a tooltip, say) are no menu and do not count.
function mappedWindows() {
  const tree = x11('xwininfo', ['-root', '-children']);
  const ids = [...tree.matchAll(/^\s+(0x[0-9a-f]+) /gm)].map((m) => m[1]);
  return ids.filter((id) => {
    try {
      return (
        /Map State:\s+IsViewable/.test(x11('xwininfo', ['-id', id])) &&
        /_NET_WM_WINDOW_TYPE_(POPUP_|DROPDOWN_)?MENU/.test(x11('xprop', ['-id', id, '_NET_WM_WINDOW_TYPE']))
      );
    } catch {
      return false; // gone meanwhile
    }
  });
}

// Right-clicks the page at the middle of `selector` and returns the popups that appeared.
async function rightClick(app, selector) {
  const window = x11('xdotool', ['search', '--onlyvisible', '--name', title]).split('\n')[0];
  const point = await app.script(
    `const r = document.querySelector(arguments[0]).getBoundingClientRect();
     return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];`,
    [selector]
  );
  const before = new Set(mappedWindows());
  x11('xdotool', ['mousemove', '--window', window, String(point[0]), String(point[1]), 'click', '3']);
  return before;
}

test('a right click shows the editing items in a text field and no menu elsewhere', async () => {
  const app = await App.start();
  try {
    await waitFor('the window', () => App.xwindow(title)?.mapState === 'IsViewable');
    await app.script(`const input = document.createElement("input");
      input.id = "menu-probe"; input.value = "some text";
      input.style = "position:fixed;left:40px;top:200px;width:200px;height:30px;z-index:9999";
      document.body.append(input); input.focus(); input.select();`);

    // In a text field the menu opens (a popup window appears): the filter keeps cut, copy, paste and
    // select all there.
    let before = await rightClick(app, '#menu-probe');
    await waitFor("the text field's context menu", () => mappedWindows().some((id) => !before.has(id)));
    x11('xdotool', ['key', 'Escape']);
    await waitFor('the menu to close', () => mappedWindows().every((id) => before.has(id)));

    // On the page itself WebKit would offer Back, Forward, Stop and Reload: no menu opens at all.
    // The menu is decided when the log says so; a popup would be mapped by then.
    const decided = () => app.log().match(/\[qm_shell::webview\] context menu: .*/g) ?? [];
    await waitFor("the text field's menu decision in the log", () => decided().length === 1);
    assert.deepEqual(decided(), ['[qm_shell::webview] context menu: 4 editing items']);
    before = await rightClick(app, 'main');
    await waitFor("the page's menu decision", () => decided().length === 2);
    assert.equal(decided()[1], '[qm_shell::webview] context menu: none');
    await app.script('return document.readyState');
    assert.deepEqual(
      mappedWindows().filter((id) => !before.has(id)),
      [],
      'a popup window opened'
    );
  } finally {
    await app.stop();
  }
});

for (const signal of ['SIGTERM', 'SIGINT']) {
  test(`${signal} saves the window state and ends the process with status 0`, async () => {
    await ensureDisplay();
    const dirs = makeHome();
    const run = launch(dirs);
    try {
      await waitFor('the first page', () => run.stdout.includes('page loaded: app://localhost/'));
      run.child.kill(signal);
      await waitFor('the process to end', () => run.code !== undefined || run.signal);
      assert.deepEqual([run.code, run.signal], [0, null], run.stderr);
      const state = JSON.parse(fs.readFileSync(dirs.stateFile, 'utf8'));
      assert.deepEqual(Object.keys(state), ['main']);
      assert.match(run.stdout, /termination signal received: closing the windows/);
      assert.match(run.stdout, /DEBUG \[qm_shell::app\] exiting with code 0\n$/);
    } finally {
      run.child.kill('SIGKILL');
      await removeHome(dirs);
    }
  });
}
