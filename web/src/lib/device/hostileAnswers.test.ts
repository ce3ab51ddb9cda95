// A device that answers what no device answers: a redirect to this machine's own loopback, an answer
// that never ends. A small server of the test's own stands for it; a listener on loopback records
// whatever reaches the place the redirects point to.
import { createServer, type Server, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { sendFactoryReset } from '$lib/factoryReset/request';
import { Device } from './device';
import { MAX_ANSWER_BYTES } from './deviceFetch';
import { followLogStream } from './logStream';
import { useSimulator } from './simulator.test-helpers';

type Behaviour = 'redirect' | 'endless' | 'endless-error' | 'info' | 'announced-too-long';

const sim = useSimulator();

let listener: Server;
let stolen: string[] = [];
let device: Server;
let deviceHost = '';
const behaviours = new Map<string, Behaviour>();
// Bytes the device wrote into endless answers, and how many of those the client gave up.
let endlessSent = 0;
let endlessCut = 0;
let info = '';

const listen = (server: Server) =>
  new Promise<number>((resolve) =>
    server.listen(0, '127.0.0.1', () => resolve((server.address() as AddressInfo).port))
  );

// Writes as fast as the client reads, until it goes away.
function endless(response: ServerResponse, status: number): void {
  response.writeHead(status, { 'content-type': 'application/json' });
  response.write('["');
  const chunk = 'x'.repeat(64 * 1024);
  const more = () => {
    while (!response.destroyed && response.write(chunk)) endlessSent += chunk.length;
  };
  response.on('drain', more);
  response.on('close', () => (endlessCut += 1));
  more();
}

beforeAll(async () => {
  listener = createServer((request, response) => {
    stolen.push(`${request.method} ${request.url}`);
    response.end('{}');
  });
  const listenerPort = await listen(listener);
  device = createServer((request, response) => {
    const path = (request.url ?? '').split('?')[0]!;
    switch (behaviours.get(path)) {
      case 'redirect':
        response.writeHead(302, { location: `http://127.0.0.1:${listenerPort}/stolen?from=${path}` }).end();
        return;
      case 'endless':
        return endless(response, 200);
      case 'endless-error':
        return endless(response, 500);
      case 'announced-too-long':
        response.writeHead(200, { 'content-type': 'application/json', 'content-length': MAX_ANSWER_BYTES + 1 });
        response.write('{');
        return;
      case 'info':
        response.writeHead(200, { 'content-type': 'application/json' }).end(info);
        return;
      default:
        response.writeHead(404).end();
    }
  });
  deviceHost = `127.0.0.1:${await listen(device)}`;
});

afterAll(async () => {
  await Promise.all([listener, device].map((s) => new Promise((resolve) => s.close(resolve))));
});

beforeEach(async () => {
  behaviours.clear();
  stolen = [];
  endlessSent = 0;
  endlessCut = 0;
  info = await (await fetch(`http://${sim.host}/v0/management/info`)).text();
});

const base = () => `http://${deviceHost}/v0`;
const logStream = (path: string) =>
  new Promise<Error>((resolve) => {
    followLogStream(`${base()}${path}`, { onError: resolve, onEnd: () => resolve(new Error('ended')) });
  });

// Each road of a device call, with the path the device answers on and the method the call names.
const calls: [string, string, string, () => Promise<unknown>][] = [
  ['the information read at opening', '/management/info', 'GET', () => Device.open(deviceHost, { readonly: true })],
  [
    'a call through the request function ("Run")',
    '/management/projects/p1/run',
    'POST',
    async () => {
      behaviours.set('/v0/management/info', 'info');
      return (await Device.open(deviceHost, { readonly: true })).management.runProject('p1');
    }
  ],
  [
    'the control-session request',
    '/session/open',
    'POST',
    () => {
      behaviours.set('/v0/management/info', 'info');
      return Device.open(deviceHost, { label: 'test' });
    }
  ],
  [
    'the project log stream',
    '/management/projects/p1/logs/stream',
    'GET',
    async () => {
      throw await logStream('/management/projects/p1/logs/stream');
    }
  ]
];

describe('a redirect from a device', () => {
  it.each(calls)(
    'fails %s with a text naming the call, and nothing reaches its target',
    async (_, path, method, call) => {
      behaviours.set(`/v0${path}`, 'redirect');
      await expect(call()).rejects.toThrow(
        `${method} ${base()}${path} was answered with a redirect, which device calls do not follow`
      );
      expect(stolen).toEqual([]);
    }
  );

  it('fails the factory reset request, which reaches nothing else either', async () => {
    behaviours.set('/v0/management/factory_reset', 'redirect');
    await expect(sendFactoryReset(deviceHost, '7305519000042')).rejects.toThrow(
      `POST ${base()}/management/factory_reset was answered with a redirect, which device calls do not follow`
    );
    expect(stolen).toEqual([]);
  });
});

describe('an answer that never ends', () => {
  it.each(calls.slice(0, 3))(
    'ends %s past the bound with a text naming the call, and the rest is not read',
    async (_, path, method, call) => {
      behaviours.set(`/v0${path}`, 'endless');
      await expect(call()).rejects.toThrow(
        `${method} ${base()}${path}: the answer is larger than ${MAX_ANSWER_BYTES} bytes`
      );
      await expect.poll(() => endlessCut, { timeout: 60_000 }).toBe(1);
      // What the device got out before the client let go: the bound, and what the sockets hold.
      expect(endlessSent).toBeLessThan(MAX_ANSWER_BYTES + 16 * 1024 * 1024);
    }
  );

  it('ends an error answer that never ends the same way', async () => {
    behaviours.set('/v0/management/info', 'endless-error');
    await expect(Device.open(deviceHost, { readonly: true })).rejects.toThrow(
      `GET ${base()}/management/info: the answer is larger than ${MAX_ANSWER_BYTES} bytes`
    );
  });

  it('refuses an answer announced longer than the bound without reading it', async () => {
    behaviours.set('/v0/management/info', 'announced-too-long');
    await expect(Device.open(deviceHost, { readonly: true })).rejects.toThrow(
      `GET ${base()}/management/info: the answer is larger than ${MAX_ANSWER_BYTES} bytes`
    );
  });
});
