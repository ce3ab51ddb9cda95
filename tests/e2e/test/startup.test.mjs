// Start-up as a user sees it: the window, its first page, the bridge's first answers, the log.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { App, logLine, waitFor } from '../lib/app.mjs';

let app;
before(async () => {
  app = await App.start({ env: { MORVESSA_QM4200_EXPERT: '1' } });
});
after(async () => {
  await app?.stop();
});

test('the window is created hidden, then shown by the window-state restore', async () => {
  const log = app.log();
  const created = log.indexOf('window main created hidden');
  const shown = log.indexOf('showing window main');
  assert.ok(created >= 0, log);
  assert.ok(shown > created, 'shown only after it was created hidden');
  assert.equal(App.xwindow('QM4200 Interface')?.mapState, 'IsViewable');
});

test('the window is titled "QM4200 Interface" at 1024x768', async () => {
  const x = App.xwindow('QM4200 Interface');
  assert.deepEqual([x.width, x.height], [1024, 768]);
  assert.deepEqual(await app.script('return [innerWidth, innerHeight]'), [1024, 768]);
});

test('a page asks is_expert_mode through the bridge and shows the answer', async () => {
  await app.run(`
    const answer = await window.__QM__.invoke("is_expert_mode");
    const out = document.createElement("output");
    out.id = "e2e-expert";
    out.textContent = "expert mode: " + JSON.stringify(answer);
    document.body.append(out);`);
  const element = await app.request('POST', '/element', { using: 'css selector', value: '#e2e-expert' });
  const id = Object.values(element)[0];
  assert.equal(await app.request('GET', `/element/${id}/text`), 'expert mode: true');
});

test('the log file holds lines in the exact format', async () => {
  await app.invoke('plugin:log|log', { level: 3, message: 'hello from the page', location: 'e2e.js:1:2' });
  const log = await waitFor("the page's log line", () => {
    const text = app.log();
    return text.includes('hello from the page') && text;
  });
  const lines = log.split('\n');
  assert.equal(lines.pop(), '', 'every line ends with a line break');
  for (const line of lines) assert.match(line, logLine);
  assert.ok(lines.some((l) => / INFO  \[webview:e2e\.js:1:2\] hello from the page$/.test(l)));
  assert.ok(lines.some((l) => / DEBUG \[qm_shell::webview\] page loaded: app:\/\/localhost\//.test(l)));
});
