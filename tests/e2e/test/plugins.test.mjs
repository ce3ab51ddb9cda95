// Every granted command of the registered plug-ins (HTTP, dialog, file system, window state, opener)
// and the shell's app and window queries, through the real bridge of the real program: each answers
// as its plug-in does, and each is refused outside its grant or scope.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { App, makeHome, waitFor } from '../lib/app.mjs';
import { chooseInFileChooser, pressIn } from '../lib/desktop.mjs';

const hasXdotool = (() => {
  try {
    execFileSync('sh', ['-c', 'command -v xdotool'], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
})();

// A loopback server that records every request it sees.
async function recordingServer() {
  const seen = [];
  const server = http.createServer((request, response) => {
    const chunks = [];
    request.on('data', (chunk) => chunks.push(chunk));
    request.on('end', () => {
      seen.push({
        method: request.method,
        url: request.url,
        headers: request.headers,
        body: Buffer.concat(chunks).toString()
      });
      if (request.url === '/moved') {
        response.writeHead(302, { location: 'https://127.0.0.1/elsewhere' });
        response.end();
        return;
      }
      if (request.url === '/stall') return; // never answers
      response.writeHead(201, 'Made It', { 'x-e2e': 'yes', 'content-type': 'text/plain' });
      response.end(`hello ${request.method}`);
    });
  });
  server.on('connection', () => (server.connections = (server.connections ?? 0) + 1));
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { server, seen, base: `http://127.0.0.1:${server.address().port}` };
}

const notAllowed = (name) => ({ ok: false, error: `Command ${name} not allowed by ACL` });

let app;
let web;
let other;
before(async () => {
  web = await recordingServer();
  other = await recordingServer();
  // A user style sheet with a mistake in it makes GTK warn while it styles the window.
  const dirs = makeHome();
  fs.mkdirSync(path.join(dirs.config, 'gtk-3.0'), { recursive: true });
  fs.writeFileSync(path.join(dirs.config, 'gtk-3.0', 'gtk.css'), 'window { colour-of-e2e: red; }\n');
  app = await App.start({ dirs });
  app.ownsDirs = true;
});
after(async () => {
  await app?.stop();
  web?.server.close();
  other?.server.close();
});

test('the app and window queries answer about this application and its window', async () => {
  // The display's one monitor; its name is the X server's.
  const { value: monitors } = await app.invoke('plugin:window|available_monitors');
  assert.equal(monitors.length, 1);
  assert.equal(typeof monitors[0].name, 'string');
  const monitor = {
    name: monitors[0].name,
    size: { width: 1280, height: 800 },
    position: { x: 0, y: 0 },
    scaleFactor: 1,
    workArea: { position: { x: 0, y: 0 }, size: { width: 1280, height: 800 } }
  };
  const cases = [
    ['plugin:app|name', undefined, { ok: true, value: 'qm4200-interface' }],
    ['plugin:app|version', undefined, { ok: true, value: '0.5.1' }],
    ['plugin:app|identifier', undefined, { ok: true, value: 'com.morvessa.qm4200-interface' }],
    ['plugin:app|bundle_type', undefined, { ok: true, value: null }],
    ['plugin:app|supports_multiple_windows', undefined, { ok: true, value: true }],
    ['plugin:app|remove_listener', { event: 'back-button', channelId: 1 }, { ok: true, value: null }],
    ['plugin:window|title', undefined, { ok: true, value: 'QM4200 Interface' }],
    ['plugin:window|get_all_windows', undefined, { ok: true, value: ['main'] }],
    ['plugin:window|inner_size', undefined, { ok: true, value: { width: 1024, height: 768 } }],
    ['plugin:window|scale_factor', { label: 'main' }, { ok: true, value: 1 }],
    ['plugin:window|is_visible', undefined, { ok: true, value: true }],
    ['plugin:window|is_maximized', undefined, { ok: true, value: false }],
    ['plugin:window|is_minimized', undefined, { ok: true, value: false }],
    ['plugin:window|is_fullscreen', undefined, { ok: true, value: false }],
    ['plugin:window|is_decorated', undefined, { ok: true, value: true }],
    ['plugin:window|is_resizable', undefined, { ok: true, value: true }],
    ['plugin:window|is_maximizable', undefined, { ok: true, value: true }],
    ['plugin:window|is_minimizable', undefined, { ok: true, value: true }],
    ['plugin:window|is_closable', undefined, { ok: true, value: true }],
    ['plugin:window|is_enabled', undefined, { ok: true, value: true }],
    ['plugin:window|is_always_on_top', undefined, { ok: true, value: false }],
    ['plugin:window|theme', undefined, { ok: true, value: 'light' }],
    ['plugin:window|available_monitors', undefined, { ok: true, value: [monitor] }],
    ['plugin:window|primary_monitor', undefined, { ok: true, value: monitor }],
    ['plugin:window|current_monitor', undefined, { ok: true, value: monitor }],
    ['plugin:window|monitor_from_point', { x: 10, y: 790 }, { ok: true, value: monitor }],
    ['plugin:window|monitor_from_point', { x: 1280, y: 10 }, { ok: true, value: null }],
    ['plugin:window|title', { label: 'other' }, { ok: false, error: 'window not found: other' }],
    ['plugin:window|activity_name', undefined, { ok: false, error: 'activity_name is not available on this platform' }],
    [
      'plugin:window|scene_identifier',
      undefined,
      { ok: false, error: 'scene_identifier is not available on this platform' }
    ],
    ['plugin:window|set_title', { value: 'x' }, notAllowed('plugin:window|set_title')],
    ['plugin:window|close', undefined, notAllowed('plugin:window|close')],
    ['plugin:app|set_theme', { theme: 'dark' }, notAllowed('plugin:app|set_theme')]
  ];
  for (const [name, args, expected] of cases) {
    assert.deepEqual(await app.invoke(name, args), expected, `${name} ${JSON.stringify(args)}`);
  }

  const shaped = [
    ['plugin:app|shell_version', (v) => /^\d+\.\d+\.\d+$/.test(v)],
    ['plugin:window|is_focused', (v) => typeof v === 'boolean'],
    ['plugin:window|outer_size', (v) => v.width >= 1024 && v.height >= 768],
    ['plugin:window|inner_position', (v) => Number.isInteger(v.x) && Number.isInteger(v.y)],
    ['plugin:window|outer_position', (v) => Number.isInteger(v.x) && Number.isInteger(v.y)],
    ['plugin:window|cursor_position', (v) => Number.isInteger(v.x) && Number.isInteger(v.y)],
    ['plugin:window|internal_toggle_maximize', (v) => v === null]
  ];
  for (const [name, check] of shaped) {
    const outcome = await app.invoke(name);
    assert.ok(outcome.ok && check(outcome.value), `${name}: ${JSON.stringify(outcome)}`);
  }
  assert.deepEqual(
    await app.run(`return window.__QM__.invoke("plugin:app|register_listener",
      { event: "back-button", handler: new window.__QM__.Channel() });`),
    null
  );
});

test('the window-state commands save and restore through the state file', async () => {
  assert.deepEqual(await app.invoke('plugin:window-state|filename'), { ok: true, value: '.window-state.json' });
  assert.deepEqual(await app.invoke('plugin:window-state|save_window_state', { flags: 63 }), { ok: true, value: null });
  const saved = JSON.parse(fs.readFileSync(app.dirs.stateFile, 'utf8'));
  assert.deepEqual(Object.keys(saved.main), [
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
  assert.equal(saved.main.visible, true);
  const cases = [
    ['plugin:window-state|restore_state', { label: 'main', flags: 63 }, { ok: true, value: null }],
    ['plugin:window-state|restore_state', { label: 'nope', flags: 63 }, { ok: false, error: 'window not found: nope' }],
    [
      'plugin:window-state|save_window_state',
      { flags: 64 },
      {
        ok: false,
        error:
          'invalid args `flags` for command `plugin:window-state|save_window_state`: expected a set of window-state flags from 0 to 63'
      }
    ],
    ['plugin:window-state|forget', undefined, notAllowed('plugin:window-state|forget')]
  ];
  for (const [name, args, expected] of cases) assert.deepEqual(await app.invoke(name, args), expected, name);
  assert.deepEqual(await app.invoke('plugin:window|is_visible'), { ok: true, value: true });
});

describe('the HTTP plug-in', () => {
  const fetchOf = (url, extra = {}) =>
    app.invoke('plugin:http|fetch', { clientConfig: { method: 'GET', url, ...extra } });

  test('fetches inside its scope and answers head and body', async () => {
    const prepared = await fetchOf(`${web.base}/hello`, {
      method: 'POST',
      headers: [
        ['x-asked', '1'],
        ['content-type', 'text/plain']
      ],
      data: [...Buffer.from('ping')]
    });
    assert.ok(prepared.ok && Number.isInteger(prepared.value), JSON.stringify(prepared));
    const rid = prepared.value;
    const head = await app.invoke('plugin:http|fetch_send', { rid });
    assert.ok(head.ok, JSON.stringify(head));
    assert.equal(head.value.status, 201);
    assert.equal(head.value.statusText, 'Made It');
    assert.equal(head.value.url, `${web.base}/hello`);
    assert.equal(head.value.rid, rid);
    assert.deepEqual(
      head.value.headers.find(([name]) => name.toLowerCase() === 'x-e2e'),
      ['x-e2e', 'yes']
    );
    const body = await app.invoke('plugin:http|fetch_read_body', { rid });
    assert.deepEqual(body, { ok: true, value: [...Buffer.from('hello POST')] });
    const last = web.seen.at(-1);
    assert.deepEqual([last.method, last.url, last.headers['x-asked'], last.body], ['POST', '/hello', '1', 'ping']);
    // Read once, the request is released.
    assert.deepEqual(await app.invoke('plugin:http|fetch_read_body', { rid }), {
      ok: false,
      error: `resource id ${rid} is invalid`
    });
  });

  test('answers a redirect as it is and does not follow it', async () => {
    const before = web.seen.length;
    const rid = (await fetchOf(`${web.base}/moved`)).value;
    const head = await app.invoke('plugin:http|fetch_send', { rid });
    assert.equal(head.value.status, 302);
    assert.deepEqual(
      head.value.headers.find(([name]) => name.toLowerCase() === 'location')?.[1],
      'https://127.0.0.1/elsewhere'
    );
    assert.equal(web.seen.length, before + 1);
    assert.deepEqual(await app.invoke('plugin:http|fetch_cancel_body', { rid }), { ok: true, value: null });
  });

  test('cancels a request before and while it is sent', async () => {
    const unsent = (await fetchOf(`${web.base}/never`)).value;
    assert.deepEqual(await app.invoke('plugin:http|fetch_cancel', { rid: unsent }), { ok: true, value: null });
    assert.deepEqual(await app.invoke('plugin:http|fetch_send', { rid: unsent }), {
      ok: false,
      error: `resource id ${unsent} is invalid`
    });
    assert.ok(!web.seen.some((r) => r.url === '/never'));

    const stalled = (await fetchOf(`${web.base}/stall`)).value;
    const sending = app.invoke('plugin:http|fetch_send', { rid: stalled });
    await waitFor('the stalled request to arrive', () => web.seen.some((r) => r.url === '/stall'));
    assert.deepEqual(await app.invoke('plugin:http|fetch_cancel', { rid: stalled }), { ok: true, value: null });
    assert.deepEqual(await sending, { ok: false, error: 'Request cancelled' });
  });

  test('refuses what lies outside its scope before any request goes out', async () => {
    const connectionsBefore = [web.server.connections ?? 0, other.server.connections ?? 0];
    const port = new URL(web.base).port;
    const otherPort = new URL(other.base).port;
    const refused = [
      `https://127.0.0.1:${port}/`,
      `HTTP://127.0.0.1:${port}/`,
      `ftp://127.0.0.1:${port}/`,
      `file:///etc/passwd`,
      `http://127.0.0.1:${port}@127.0.0.1:${otherPort}/`,
      `http://127.0.0.1:${port}/a\r\nX-Injected: 1`,
      `http:/127.0.0.1:${port}/`
    ];
    for (const url of refused) {
      assert.deepEqual(
        await fetchOf(url),
        { ok: false, error: `url not allowed on the configured scope: ${url}` },
        url
      );
    }
    const bad = [
      [{ method: 'GE T', url: `${web.base}/` }, 'invalid HTTP method: GE T'],
      [{ url: `${web.base}/`, headers: [['x-a', '1\r\nX-Injected: 1']] }, 'invalid value for header x-a'],
      [{ url: `${web.base}/`, headers: [['bad name', '1']] }, 'invalid header name: bad name'],
      [{ url: `${web.base}/`, data: [256] }, 'data must be a list of bytes']
    ];
    for (const [clientConfig, error] of bad) {
      assert.deepEqual(await app.invoke('plugin:http|fetch', { clientConfig }), { ok: false, error }, error);
    }
    assert.deepEqual(await app.invoke('plugin:http|fetch_send', { rid: 99999 }), {
      ok: false,
      error: 'resource id 99999 is invalid'
    });
    assert.deepEqual(await app.invoke('plugin:http|fetch_head', { rid: 1 }), notAllowed('plugin:http|fetch_head'));
    assert.deepEqual(
      [web.server.connections ?? 0, other.server.connections ?? 0],
      connectionsBefore,
      'no connection was made'
    );
  });
});

test('the opener reveals items and refuses what its scopes and grants do not admit', async () => {
  const file = path.join(app.dirs.home, 'reveal-me.txt');
  fs.writeFileSync(file, 'x');
  // This run has no session bus, so no file manager answers: the folder is opened instead.
  assert.deepEqual(await app.invoke('plugin:opener|reveal_item_in_dir', { path: file }), { ok: true, value: null });
  await waitFor(
    'the folder to be opened',
    () =>
      fs.existsSync(app.dirs.openedFile) &&
      fs.readFileSync(app.dirs.openedFile, 'utf8').split('\n').includes(app.dirs.home)
  );
  const cases = [
    [
      'plugin:opener|reveal_item_in_dir',
      { path: `${app.dirs.home}/missing` },
      { ok: false, error: `path does not exist: ${app.dirs.home}/missing` }
    ],
    [
      'plugin:opener|reveal_item_in_dir',
      { path: 'relative.txt' },
      { ok: false, error: 'path does not exist: relative.txt' }
    ],
    ['plugin:opener|open_path', { path: file }, notAllowed('plugin:opener|open_path')],
    ...[
      'https://example.invalid/a\nb',
      'https://example.invalid/\u0000',
      'mailto:a@example.invalid\r\nBcc: b',
      'https://example.invalid/\u007f'
    ].map((url) => ['plugin:opener|open_url', { url }, { ok: false, error: `Not allowed to open url ${url}` }])
  ];
  for (const [name, args, expected] of cases)
    assert.deepEqual(await app.invoke(name, args), expected, JSON.stringify(args));
  const opened = fs.readFileSync(app.dirs.openedFile, 'utf8');
  assert.ok(!opened.includes('example.invalid'), opened);
});

test("GTK's warnings reach the log file under their domain, in the log's line format", async () => {
  const line = await waitFor("GTK's warning", () =>
    app
      .log()
      .split('\n')
      .find((l) => l.includes('colour-of-e2e'))
  );
  assert.match(
    line,
    /^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} WARN  \[Gtk\] Theme parsing error: gtk\.css:1:\d+: .*colour-of-e2e/
  );
});

describe(
  'dialogs and the file system',
  { skip: hasXdotool ? false : 'xdotool is not installed (scripts/setup)' },
  () => {
    test('a message box answers the button pressed', async () => {
      const cases = [
        [{ message: 'Continue?', title: 'E2E ask', buttons: 'YesNo' }, 'Return', 'Yes'],
        [{ message: 'Sure?', title: 'E2E confirm', kind: 'warning', buttons: 'OkCancel' }, 'Escape', 'Cancel'],
        [{ message: 'Done.', title: 'E2E note', buttons: { ok: 'Fine' } }, 'Return', 'Fine']
      ];
      for (const [args, key, answer] of cases) {
        const shown = app.invoke('plugin:dialog|message', args);
        await pressIn(args.title, key);
        assert.deepEqual(await shown, { ok: true, value: answer }, args.title);
      }
      assert.deepEqual(await app.invoke('plugin:dialog|ask', { message: 'x' }), notAllowed('plugin:dialog|ask'));
    });

    test('a link in a chosen folder leads to no file that was not chosen', async () => {
      const chosenDir = path.join(app.dirs.home, 'results');
      const secret = path.join(app.dirs.home, 'secret');
      fs.mkdirSync(chosenDir, { recursive: true });
      fs.mkdirSync(path.join(secret, 'inner'), { recursive: true });
      fs.symlinkSync(path.join(secret, 'inner'), path.join(chosenDir, 'link'));
      fs.writeFileSync(path.join(secret, 'report.json'), 'secret');
      const chosen = path.join(chosenDir, 'report.json');
      const picked = app.invoke('plugin:dialog|save', { options: { title: 'Save File' } });
      await chooseInFileChooser('Save File', chosen);
      assert.deepEqual(await picked, { ok: true, value: chosen });

      // To the system "<link>/.." is the secret folder, though the text reads as the chosen one.
      const through = `${chosenDir}/link/../report.json`;
      const refused = (command) => ({
        ok: false,
        error: `forbidden path: ${through}, only files chosen in a file dialog of this run may ${command === 'write_text_file' ? 'be written' : 'be used'}`
      });
      for (const [command, args] of [
        ['write_text_file', { path: through, contents: 'overwritten' }],
        ['read_text_file', { path: through }],
        ['exists', { path: through }]
      ]) {
        assert.deepEqual(await app.invoke(`plugin:fs|${command}`, args), refused(command), command);
      }
      assert.equal(fs.readFileSync(path.join(secret, 'report.json'), 'utf8'), 'secret');
      assert.deepEqual(await app.invoke('plugin:fs|write_text_file', { path: chosen, contents: 'mine' }), {
        ok: true,
        value: null
      });
      assert.equal(fs.readFileSync(chosen, 'utf8'), 'mine');
    });

    test('the file system reaches paths chosen in a dialog and nothing else', async () => {
      const chooseSave = async (target) => {
        const chosen = app.invoke('plugin:dialog|save', { options: { title: 'Save File' } });
        await chooseInFileChooser('Save File', target);
        assert.deepEqual(await chosen, { ok: true, value: target });
      };
      const file = path.join(app.dirs.home, 'chosen.txt');
      const folder = path.join(app.dirs.home, 'chosen-folder');
      const elsewhere = path.join(app.dirs.home, 'elsewhere.txt');
      fs.writeFileSync(elsewhere, 'secret');
      await chooseSave(file);
      await chooseSave(folder);

      const lines = (rid) => app.invoke('plugin:fs|read_text_file_lines_next', { rid });
      assert.deepEqual(await app.invoke('plugin:fs|exists', { path: file }), { ok: true, value: false });
      assert.deepEqual(await app.invoke('plugin:fs|write_text_file', { path: file, contents: 'one\r\ntwo \u00e9\n' }), {
        ok: true,
        value: null
      });
      const cases = [
        ['plugin:fs|exists', { path: file }, { ok: true, value: true }],
        ['plugin:fs|read_text_file', { path: file }, { ok: true, value: 'one\r\ntwo \u00e9\n' }],
        ['plugin:fs|read_file', { path: file }, { ok: true, value: [...Buffer.from('one\r\ntwo \u00e9\n')] }],
        ['plugin:fs|mkdir', { path: folder }, { ok: true, value: null }],
        ['plugin:fs|read_dir', { path: folder }, { ok: true, value: [] }],
        ['plugin:fs|exists', { path: folder }, { ok: true, value: true }],
        ['plugin:fs|mkdir', { path: folder, options: { recursive: true } }, { ok: true, value: null }],
        ['plugin:fs|remove', { path: file }, notAllowed('plugin:fs|remove')],
        ['plugin:fs|copy_file', { fromPath: file, toPath: elsewhere }, notAllowed('plugin:fs|copy_file')]
      ];
      for (const [name, args, expected] of cases)
        assert.deepEqual(await app.invoke(name, args), expected, `${name} ${JSON.stringify(args)}`);

      const rid = (await app.invoke('plugin:fs|read_text_file_lines', { path: file })).value;
      assert.deepEqual(
        [await lines(rid), await lines(rid), await lines(rid)],
        [
          { ok: true, value: 'one' },
          { ok: true, value: 'two \u00e9' },
          { ok: true, value: null }
        ]
      );
      assert.deepEqual(await lines(rid), { ok: false, error: `resource id ${rid} is invalid` });

      for (const command of ['exists', 'mkdir', 'read_dir', 'read_file', 'read_text_file', 'read_text_file_lines']) {
        for (const target of [elsewhere, app.dirs.home, `${folder}/../elsewhere.txt`]) {
          const outcome = await app.invoke(`plugin:fs|${command}`, { path: target });
          assert.deepEqual(
            outcome,
            {
              ok: false,
              error: `forbidden path: ${target}, only files chosen in a file dialog of this run may be used`
            },
            `${command} ${target}`
          );
        }
      }
    });
  }
);
