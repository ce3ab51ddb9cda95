// The IPC bridge: one outcome per call, the router's and the permission check's texts, channels and
// events, and messages the native side must survive.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { App, sleep, waitFor } from '../lib/app.mjs';

let app;
before(async () => {
  app = await App.start();
});
after(async () => {
  await app?.stop();
});

test("each call gets its one outcome: the answer, the router's text or the permission check's", async () => {
  const cases = [
    ['is_expert_mode', undefined, { ok: true, value: false }],
    ['update_check_policy', undefined, { ok: true, value: 'none' }],
    ['get_discovered_qm4200', {}, { ok: true, value: [] }],
    ['nope', undefined, { ok: false, error: 'Command nope not found' }],
    ['Is_expert_mode', undefined, { ok: false, error: 'Command Is_expert_mode not found' }],
    ['plugin:window|show', undefined, { ok: false, error: 'Command plugin:window|show not allowed by ACL' }],
    ['plugin:window|set_size', { size: 1 }, { ok: false, error: 'Command plugin:window|set_size not allowed by ACL' }],
    ['plugin:nope|x', undefined, { ok: false, error: 'Command plugin:nope|x not allowed by ACL' }],
    [
      'is_program_installed',
      {},
      {
        ok: false,
        error:
          'invalid args `program` for command `is_program_installed`: command is_program_installed missing required key program'
      }
    ],
    ['is_program_installed', { program: 'sh' }, { ok: true, value: true }],
    ['plugin:resources|close', { rid: 999 }, { ok: false, error: 'resource id 999 is invalid' }]
  ];
  for (const [name, args, expected] of cases) {
    assert.deepEqual(await app.invoke(name, args), expected, name);
  }
});

test('a bytes payload reaches the router as bytes', async () => {
  const outcome = await app.run(`
    try { return await window.__QM__.invoke("is_program_installed", new Uint8Array([1, 2])); }
    catch (error) { return error; }`);
  assert.equal(
    outcome,
    'invalid args `program` for command `is_program_installed`: command is_program_installed expected a value for key program but the IPC call used a bytes payload'
  );
});

test('the opener admits only its scopes, and the file system only chosen paths', async () => {
  assert.deepEqual(await app.invoke('plugin:opener|open_url', { url: 'file:///etc/passwd' }), {
    ok: false,
    error: 'Not allowed to open url file:///etc/passwd'
  });
  assert.deepEqual(await app.invoke('plugin:opener|open_url', { url: 'ftp://example.invalid/' }), {
    ok: false,
    error: 'Not allowed to open url ftp://example.invalid/'
  });
  const written = await app.invoke('plugin:fs|write_text_file', { path: `${app.dirs.home}/x.json`, contents: '{}' });
  assert.equal(written.ok, false);
  assert.match(written.error, /^forbidden path: /);
});

test('events reach listeners until they stop listening', async () => {
  const received = await app.run(`
    const seen = [];
    const unlisten = await window.__QM__.listen("e2e-ping", (event) => seen.push(event.payload));
    await window.__QM__.invoke("plugin:event|emit", { event: "e2e-ping", payload: { n: 1 } });
    await window.__QM__.invoke("plugin:event|emit_to", { target: "main", event: "e2e-ping", payload: 2 });
    await new Promise((resolve) => setTimeout(resolve, 300));
    unlisten();
    await new Promise((resolve) => setTimeout(resolve, 100));
    await window.__QM__.invoke("plugin:event|emit", { event: "e2e-ping", payload: 3 });
    await new Promise((resolve) => setTimeout(resolve, 300));
    return seen;`);
  assert.deepEqual(received, [{ n: 1 }, 2]);
  assert.deepEqual(await app.invoke('plugin:event|emit', { event: 'bad name!' }), {
    ok: false,
    error: 'Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.'
  });
});

test('channels serialise to their handle, one id each', async () => {
  const [a, b] = await app.run(`
    const { Channel } = window.__QM__;
    return JSON.parse(JSON.stringify([new Channel(), new Channel()]));`);
  assert.deepEqual(Object.keys(a), ['__channel__']);
  assert.ok(Number.isInteger(a.__channel__));
  assert.equal(b.__channel__, a.__channel__ + 1);
});

test('malformed messages never crash the program and never leave a call open', async () => {
  const outcomes = await app.run(`
    const post = (m) => window.webkit.messageHandlers.qm.postMessage(m);
    post("not json"); post(42); post({}); post('{"id":1,"cmd":"is_expert_mode"}');
    const settle = (p) => p.then((value) => ({ ok: true, value }), (error) => ({ ok: false, error: String(error) }));
    const cyclic = {}; cyclic.self = cyclic;
    return [
      await settle(window.__QM__.invoke("is_expert_mode", { big: 1n })),
      await settle(window.__QM__.invoke("is_expert_mode", cyclic)),
      await settle(window.__QM__.invoke(17)),
      await settle(window.__QM__.invoke("is_expert_mode")),
    ];`);
  assert.equal(outcomes[0].ok, false);
  assert.match(outcomes[0].error, /^invalid IPC arguments for is_expert_mode: /);
  assert.equal(outcomes[1].ok, false);
  assert.deepEqual(outcomes[2], { ok: false, error: 'invalid IPC message: the command name must be a string' });
  assert.deepEqual(outcomes[3], { ok: true, value: false });
  assert.match(app.log(), /WARN  \[qm_shell::webview\] ignoring an IPC message/);
});

test('an answer for a page that has reloaded is dropped, and the new page works', async () => {
  await app.script(`window.__QM__.invoke("wait_for_port", { host: "127.0.0.1", port: 9, timeoutMs: 1500, intervalMs: 100 });
    window.e2eOld = true; location.reload();`);
  await waitFor('the reloaded page', () => app.script('return window.e2eOld === undefined'));
  // The old page's call ends after its own 1.5 s; its answer then finds the new page.
  await sleep(1500);
  assert.deepEqual(await app.invoke('is_expert_mode'), { ok: true, value: false });
  assert.ok(app.pid(), 'the program still runs');
});

// The largest real call (a calibration run's document for the report) is well under half a MiB; a
// message above the bound is refused whole, before anything reads it.
const messageLimit = 4 * 1024 * 1024;

test('a call above the message size bound is refused with its size, and one under it is answered', async () => {
  const outcomes = await app.run(`
    const settle = (p) => p.then((value) => ({ ok: true, value }), (error) => ({ ok: false, error: String(error) }));
    const limit = ${messageLimit};
    return [
      await settle(window.__QM__.invoke("is_expert_mode", { pad: "x".repeat(limit - 1000) })),
      await settle(window.__QM__.invoke("is_expert_mode", { pad: "x".repeat(limit) })),
      // Three bytes per character once encoded: over the bound although the text has fewer characters.
      await settle(window.__QM__.invoke("is_expert_mode", { pad: "\\u20ac".repeat(limit / 2) })),
      await settle(window.__QM__.invoke("is_expert_mode")),
    ];`);
  assert.deepEqual(outcomes[0], { ok: true, value: false });
  // The size counts the whole message: the text plus the bridge's few hundred bytes around it.
  for (const [outcome, textBytes] of [
    [outcomes[1], messageLimit],
    [outcomes[2], (messageLimit / 2) * 3]
  ]) {
    assert.equal(outcome.ok, false);
    const size = /^IPC message for is_expert_mode is too large: (\d+) bytes, the limit is 4194304 bytes$/.exec(
      outcome.error
    );
    assert.ok(size, outcome.error);
    assert.ok(Number(size[1]) > textBytes && Number(size[1]) < textBytes + 500, outcome.error);
  }
  assert.deepEqual(outcomes[3], { ok: true, value: false });
});

test('a message above the bound posted past the bridge is dropped unread, and the program goes on', async () => {
  await app.script(`window.webkit.messageHandlers.qm.postMessage('{"pad":"' + "x".repeat(64 * 1024 * 1024) + '"}');`);
  await waitFor(
    'the refusal in the log',
    () =>
      /WARN  \[qm_shell::webview\] ignoring an IPC message: 67108874 bytes is above the limit of 4194304 bytes/.test(
        app.log()
      ),
    { timeoutMs: 180000 }
  );
  assert.deepEqual(await app.invoke('is_expert_mode'), { ok: true, value: false });
});
