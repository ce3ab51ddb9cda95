// What the app's own origin allows its pages: requests to devices over plain http and ws, local
// storage and history; and what it never does: leave the app.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import http from 'node:http';
import { after, before, test } from 'node:test';

import fs from 'node:fs';

import { App, PATIENT_LIMIT_MS, sleep, waitFor } from '../lib/app.mjs';

// A loopback device stand-in: CORS-enabled JSON over http, and a WebSocket that greets once.
function startDevice() {
  const server = http.createServer((request, response) => {
    response.setHeader('Access-Control-Allow-Origin', '*');
    response.setHeader('content-type', 'application/json');
    response.end(JSON.stringify({ path: request.url, origin: request.headers.origin ?? null }));
  });
  const sockets = new Set();
  server.on('connection', (socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });
  server.stop = () => {
    for (const socket of sockets) socket.destroy();
    server.close();
  };
  server.on('upgrade', (request, socket) => {
    const accept = crypto
      .createHash('sha1')
      .update(request.headers['sec-websocket-key'] + '258EAFA5-E914-47DA-95CA-C5AB0DC85B11')
      .digest('base64');
    socket.write(
      'HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n' +
        `Sec-WebSocket-Accept: ${accept}\r\n\r\n`
    );
    const text = Buffer.from('hello over ws');
    socket.write(Buffer.concat([Buffer.from([0x81, text.length]), text]));
    socket.on('error', () => {});
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

let app;
let device;
before(async () => {
  device = await startDevice();
  app = await App.start();
});
after(async () => {
  await app?.stop();
  device?.stop();
});

test('pages fetch from a device over plain http', async () => {
  const { port } = device.address();
  const answer = await app.run(`return (await fetch("http://127.0.0.1:${port}/v0/info")).json();`);
  assert.deepEqual(answer, { path: '/v0/info', origin: 'app://localhost' });
});

test('pages open WebSockets to a device', async () => {
  const { port } = device.address();
  const message = await app.run(`
    return await new Promise((resolve, reject) => {
      const ws = new WebSocket("ws://127.0.0.1:${port}/v0/events");
      ws.onmessage = (event) => { resolve(event.data); ws.close(); };
      ws.onerror = () => reject("ws failed");
      setTimeout(() => reject("ws timed out"), ${PATIENT_LIMIT_MS});
    });`);
  assert.equal(message, 'hello over ws');
});

test("local storage and history work on the app's origin", async () => {
  const result = await app.run(`
    localStorage.setItem("e2e", "kept");
    history.pushState({}, "", "/settings");
    return [localStorage.getItem("e2e"), location.href];`);
  assert.deepEqual(result, ['kept', 'app://localhost/settings']);
});

test('the view never navigates to another origin', async () => {
  const before = await app.url();
  await app.script(`location.href = "http://127.0.0.1:9/elsewhere";`);
  await sleep(700);
  assert.equal(await app.url(), before);
  assert.equal(await app.script('return typeof window.__QM__.invoke'), 'function');
});

test('pages are served without a content-security policy', async () => {
  const policy = await app.run(`return (await fetch("/index.html")).headers.get("content-security-policy");`);
  assert.equal(policy, null);
});

const opened = () => (fs.existsSync(app.dirs.openedFile) ? fs.readFileSync(app.dirs.openedFile, 'utf8') : '');

test("open_url hands http, https, mailto, tel and vscode URLs to the system's handler", async () => {
  const urls = [
    'http://example.invalid/',
    'https://example.invalid/',
    'mailto:a@example.invalid',
    'tel:+100',
    'vscode://vscode-remote/ssh-remote+dev@h:22/workspace?windowId=_blank'
  ];
  for (const url of urls) {
    // A page's choice of program is ignored.
    assert.deepEqual(
      await app.invoke('plugin:opener|open_url', { url, with: '/bin/sh' }),
      { ok: true, value: null },
      url
    );
  }
  await waitFor('the handler to record every URL', () => urls.every((u) => opened().includes(u)));
});

test("links that leave the app go to the system's handler, not into the view", async () => {
  const before = await app.url();
  for (const [target, url] of [
    ['_blank', 'https://example.invalid/blank'],
    ['', 'https://example.invalid/plain']
  ]) {
    await app.script(
      `
      document.querySelector("#e2e-link")?.remove();
      const a = document.createElement("a");
      a.id = "e2e-link"; a.href = arguments[1]; a.target = arguments[0];
      a.textContent = "away"; a.style = "position:fixed;top:0;left:0;z-index:99999;font-size:40px;background:#fff";
      document.body.append(a);`,
      [target, url]
    );
    const element = await app.request('POST', '/element', { using: 'css selector', value: '#e2e-link' });
    await app.request('POST', `/element/${Object.values(element)[0]}/click`, {});
    await waitFor(`${url} at the handler`, () => opened().includes(url));
    assert.equal(await app.url(), before, `target "${target}"`);
  }
  assert.equal((await app.request('GET', '/window/handles')).length, 1);
});
