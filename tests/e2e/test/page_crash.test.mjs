// The page's process can die (a crash, the memory limit): the window loads the page again instead of
// staying blank, but only a few times in a row; then it says so in a native message.
import assert from 'node:assert/strict';
import path from 'node:path';
import { test } from 'node:test';

import { App, repo, waitFor } from '../lib/app.mjs';
import { killPageProcess, pageIsBack, startAttached, webProcesses } from '../lib/attached_app.mjs';

const artefacts = path.join(repo, 'build/e2e-artefacts');

// The page answers WebDriver again: a fresh document of the app, fully loaded, with its layout drawn.
const pageIsBackFresh = (app) =>
  pageIsBack(
    app,
    `return document.readyState === "complete" && !document.getElementById("e2e-before-crash")
          && document.querySelector("main") !== null && location.href`
  );

test('a killed page process is replaced and the page comes back', async () => {
  const app = await startAttached();
  try {
    const before = await app.script(`const marker = document.createElement("output");
      marker.id = "e2e-before-crash"; document.body.append(marker); return location.href`);
    const victim = await killPageProcess(app);

    assert.equal(await pageIsBackFresh(app), before);
    const now = webProcesses(app);
    assert.equal(now.length, 1);
    assert.notEqual(now[0], victim);
    // The page works, not just shows: it still reaches the program through the bridge.
    assert.deepEqual(await app.invoke('plugin:app|name'), { ok: true, value: 'qm4200-interface' });
    assert.match(app.log(), /ERROR \[qm_shell::webview\] the page process of window main crashed/);
    assert.match(app.log(), /\[qm_shell::webview\] reloading the page of window main/);
    await app.screenshot(path.join(artefacts, 'page-back-after-crash.png'));
  } finally {
    await app.stop();
  }
});

test('a page that keeps losing its process is reloaded three times, then a message names the log', async () => {
  const app = await startAttached();
  try {
    for (let round = 1; round <= 3; round++) {
      await killPageProcess(app);
      await pageIsBackFresh(app);
    }
    await killPageProcess(app);

    const title = 'Page stopped working';
    await waitFor('the native message', () => App.xwindow(title)?.mapState === 'IsViewable');
    const log = app.log();
    assert.equal(log.match(/reloading the page of window main/g)?.length, 3, log);
    assert.match(log, /ERROR \[qm_shell::webview\] the page of window main keeps failing; no more reloads/);
    // No fourth reload: no page process serves the window any more.
    assert.deepEqual(webProcesses(app), []);
  } finally {
    await app.stop();
  }
});
