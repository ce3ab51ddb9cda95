import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import WebSocket from 'ws';
import { gzipSync } from 'node:zlib';
import { z } from 'zod';
import { eventually, json, type RunningDevice, startDevice } from './test-helpers.ts';

// The answer shapes a client of the device relies on, written out independently of the simulator's code.
const range = z.object({ min: z.number().min(-24).max(24), max: z.number().min(-24).max(24) });
const typed = <T extends [string, ...string[]]>(types: T) =>
  z.array(z.object({ type: z.enum(types), count: z.number().min(1) }));
const DeviceInfo = z.strictObject({
  model: z.string(),
  hostname: z.string(),
  serial_number: z.string().regex(/^\d{13}$/),
  firmware_version: z.string(),
  firmware_commit: z.string(),
  hardware_version: z.number().optional(),
  disk_used: z.number(),
  disk_total: z.number(),
  docker_used: z.number(),
  ram_used: z.number().optional(),
  ram_total: z.number().optional(),
  cpu_temperature: z.number().optional(),
  capabilities: z.strictObject({
    io: z.object({ count: z.number().min(1), input_voltage: range, output_voltage: range }),
    relays: z.object({
      count: z.number().min(0),
      max_current: z.number(),
      max_voltage: z.number(),
      on_resistance: z.number().min(0)
    }),
    usb_ports: typed(['3.0', '2.0']),
    ethernet: typed(['1000BASE-T', '100BASE-T', '10BASE-T']),
    communication: typed(['can', 'rs232', 'rs485', 'i2c', 'spi', 'uart']),
    power_supply: z.object({ count: z.number().min(1), output_voltage: range, current: z.object({ max: z.number() }) }),
    current_measurement: z.array(
      z.object({ type: z.enum(['low_precision', 'high_precision']), source: z.string(), resolution: z.number().min(0) })
    ),
    hmi: z.object({
      display: z.object({ type: z.string(), size: z.object({ width: z.number().min(1), height: z.number().min(1) }) }),
      input: z.object({ count: z.number().min(0), type: z.string() }),
      speaker: z.object({ count: z.number().min(0), type: z.string() })
    })
  })
});
const ErrorBody = z.strictObject({ code: z.string(), message: z.string(), suggestion: z.string(), path: z.string() });
const PortMap = z.strictObject({ host: z.number().int(), container: z.number().int(), proto: z.enum(['tcp', 'udp']) });
const Project = z.strictObject({
  name: z.string(),
  path: z.string(),
  id: z.string(),
  image: z.string(),
  is_default: z.boolean(),
  ports: z.array(PortMap).optional(),
  command: z.string().optional(),
  state: z.enum(['idle', 'running', 'error']),
  mode: z.enum(['normal', 'development']).optional()
});
const UpdateStatus = z.strictObject({
  state: z.enum(['idle', 'installing', 'failed']),
  progress: z.number(),
  message: z.string(),
  error: z.string(),
  boot: z.enum(['confirmed', 'pending', 'unknown']).optional()
});
const Envelope = z.strictObject({
  type: z.string(),
  id: z.number().int(),
  ts: z.number(),
  data: z.unknown().optional()
});

let sim: RunningDevice;
const api = (path: string, init?: RequestInit) => fetch(`${sim.base}${path}`, init);
const sendJson = (method: string, path: string, body: unknown, headers: Record<string, string> = {}) =>
  api(path, { method, headers: { 'content-type': 'application/json', ...headers }, body: JSON.stringify(body) });
const control = (method: string, path: string, body?: unknown) =>
  fetch(`${sim.controlBase}${path}`, { method, body: body === undefined ? undefined : JSON.stringify(body) }).then(
    json
  );

beforeAll(async () => {
  sim = await startDevice();
});
afterAll(async () => {
  await sim.stop();
});
beforeEach(async () => {
  await control('POST', '/reset');
});

describe('identity and CORS', () => {
  it('answers the information record with the configured identity', async () => {
    await control('PATCH', '/identity', { firmwareVersion: '0.4.2' });
    const info = DeviceInfo.parse(await json(await api('/management/info')));
    expect(info).toMatchObject({
      model: 'QM4264R',
      hostname: 'QM4264R-000042',
      serial_number: '7305519000042',
      firmware_version: '0.4.2'
    });
  });

  it('answers preflights and plain requests for any origin', async () => {
    const preflight = await api('/management/projects/p1', {
      method: 'OPTIONS',
      headers: {
        origin: 'app://localhost',
        'access-control-request-method': 'PATCH',
        'access-control-request-headers': 'content-type,x-qm4200-session'
      }
    });
    expect(preflight.status).toBe(204);
    expect(preflight.headers.get('access-control-allow-origin')).toBe('*');
    expect(preflight.headers.get('access-control-allow-methods')).toContain('PATCH');
    expect(preflight.headers.get('access-control-allow-headers')).toContain('x-qm4200-session');
    const plain = await api('/management/info', { headers: { origin: 'app://localhost' } });
    expect(plain.headers.get('access-control-allow-origin')).toBe('*');
  });

  it('answers unknown resources and bad bodies with error bodies', async () => {
    const missing = await api('/management/nothing');
    expect(missing.status).toBe(404);
    expect(ErrorBody.parse(await json(missing)).code).toBe('RESOURCE_NOT_FOUND');
    const badJson = await api('/management/datetime', {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: '{'
    });
    expect(badJson.status).toBe(400);
    ErrorBody.parse(await json(badJson));
    const wrongMethod = await api('/management/info', { method: 'DELETE' });
    expect(wrongMethod.status).toBe(405);
  });
});

describe('control session', () => {
  it('opens a session, reports its holder, and refuses a token that was taken over', async () => {
    const first = z
      .object({ token: z.string() })
      .parse(await json(await sendJson('POST', '/session/open', { kind: 'remote', label: 'interface calibration' })));
    const state = await json(await api('/session/state'));
    expect(state).toMatchObject({ active: true, kind: 'remote', label: 'interface calibration' });
    await sendJson('POST', '/session/open', { kind: 'remote' });
    const refused = await sendJson('POST', '/relays/0', { action: 'close' }, { 'x-qm4200-session': first.token });
    expect(refused.status).toBe(403);
    expect(ErrorBody.parse(await json(refused)).code).toBe('ACCESS_REVOKED');
  });

  it('needs a session for I/O changes only when told so', async () => {
    expect((await sendJson('POST', '/relays/0', { action: 'close' })).status).toBe(200);
    await control('PATCH', '/knobs', { requireSession: true });
    const refused = await sendJson('POST', '/relays/0', { action: 'close' });
    expect(ErrorBody.parse(await json(refused)).code).toBe('DEVICE_NOT_OPEN');
    expect((await api('/relays')).status).toBe(200);
  });

  it('has no sessions and no events on old firmware', async () => {
    await control('PATCH', '/knobs', { oldFirmware: true });
    expect((await sendJson('POST', '/session/open', { kind: 'remote' })).status).toBe(404);
    const ws = new WebSocket(`${sim.base.replace('http', 'ws')}/events`);
    const status = await new Promise<number>((resolve) =>
      ws.on('unexpected-response', (_req, res) => resolve(res.statusCode ?? 0))
    );
    expect(status).toBe(404);
  });
});

describe('projects', () => {
  it('creates, refuses a taken name, renames, maps ports and keys', async () => {
    const created = Project.parse(
      await json(await sendJson('POST', '/management/projects', { name: 'sensor', template: 'python' }))
    );
    expect(created.image).toContain('python');
    const taken = await sendJson('POST', '/management/projects', { name: 'sensor', template: 'nodejs' });
    expect(taken.status).toBe(409);
    expect(ErrorBody.parse(await json(taken)).code).toBe('CONFIGURATION_CONFLICT');
    const P = `/management/projects/${created.id}`;
    expect(Project.parse(await json(await sendJson('PATCH', P, { name: 'sensor-2', is_default: true }))).name).toBe(
      'sensor-2'
    );
    const ports = await json(await sendJson('PUT', `${P}/ports`, [{ host: 8000, container: 80, proto: 'tcp' }]));
    expect(z.array(PortMap).parse(ports)).toHaveLength(1);
    expect((await sendJson('POST', `${P}/ports`, { host: 8000, container: 81, proto: 'tcp' })).status).toBe(409);
    expect((await sendJson('POST', `${P}/ports`, { host: 0, container: 81, proto: 'tcp' })).status).toBe(400);
    expect((await api(`${P}/ports/8000`, { method: 'DELETE' })).ok).toBe(true);
    expect((await sendJson('PUT', `${P}/authorized_keys`, ['ssh-ed25519 AAAA me'])).ok).toBe(true);
    expect((await sendJson('PUT', `${P}/authorized_keys`, ['rsa-foo'])).status).toBe(400);
    expect((await sendJson('POST', `${P}/password`, { password: '' })).status).toBe(400);
  });

  it('imports a tar archive named by a URI-encoded header', async () => {
    const tar = Buffer.alloc(1024);
    tar.write('app/', 0);
    tar.write('ustar', 257);
    const imported = await api('/management/projects/import', {
      method: 'POST',
      headers: { 'content-type': 'application/x-tar', 'x-project-name': encodeURIComponent('my app') },
      body: tar
    });
    expect(Project.parse(await json(imported)).name).toBe('my app');
    const notTar = await api('/management/projects/import', {
      method: 'POST',
      headers: { 'content-type': 'application/x-tar', 'x-project-name': 'x' },
      body: 'hello'
    });
    expect(notTar.status).toBe(400);
  });

  it('takes the archive types the page offers: .tar, .tar.gz and .tgz, and refuses a gzip of something else', async () => {
    const tar = Buffer.alloc(1024);
    tar.write('app/', 0);
    tar.write('ustar', 257);
    const cases: [string, Buffer, number][] = [
      ['plain', tar, 200],
      ['gzip', gzipSync(tar), 200],
      ['gzip-not-tar', gzipSync(Buffer.from('hello world')), 400],
      ['cut-gzip', gzipSync(tar).subarray(0, 12), 400]
    ];
    for (const [name, body, status] of cases) {
      const answer = await api('/management/projects/import', {
        method: 'POST',
        headers: { 'content-type': 'application/x-tar', 'x-project-name': name },
        body: new Uint8Array(body)
      });
      expect([name, answer.status]).toEqual([name, status]);
    }
  });

  it('streams logs as server-sent events and ends the stream when the project stops', async () => {
    const P = '/management/projects/p1';
    // No ticker lines: on a busy machine one could come before the stream opens and be its first line.
    await control('PATCH', '/knobs', { logIntervalMs: 3_600_000 });
    await sendJson('POST', `${P}/run`, { mode: 'development' });
    const response = await api(`${P}/logs/stream?tail=1`);
    expect(response.headers.get('content-type')).toBe('text/event-stream');
    const reader = response.body!.getReader();
    let text = '';
    const decoder = new TextDecoder();
    const readUntil = async (needle: string) => {
      for (let i = 0; i < 200 && !text.includes(needle); i++) {
        const { value, done } = await reader.read();
        if (done) break;
        text += decoder.decode(value);
      }
    };
    await control('POST', '/projects/p1/logs', { count: 1 });
    await readUntil('line 0');
    await api(`${P}/stop`, { method: 'POST' });
    await readUntil('event: end');
    expect(text).toMatch(/^event: log\ndata: \{"stream":"stdout","line":"starting in development mode"\}\n\n/);
    expect(text).toContain('event: end');
    const logs = await json(await api(`${P}/logs?tail=2`));
    expect(logs).toEqual([
      expect.objectContaining({ stream: expect.any(String) }),
      { stream: 'stdout', line: 'stopped' }
    ]);
  });
});

describe('firmware update and reboot', () => {
  it('takes a bundle, installs it, reboots away and back with the new firmware and a pending boot', async () => {
    // The new boot stays pending until it has been read once, however late the test gets to read it.
    await control('PATCH', '/knobs', { bootConfirmAfterReads: 1 });
    const bundle = Buffer.concat([Buffer.from('qm4200 bundle version=0.7.1\n'), Buffer.alloc(150_000, 7)]);
    const uploaded = await api('/management/update/upload', {
      method: 'POST',
      headers: { 'content-type': 'application/octet-stream', 'x-bundle-filename': 'qm 0.7.1.raucb' },
      body: bundle
    });
    expect(await json(uploaded)).toEqual({
      bundle: 'qm 0.7.1.raucb',
      version: '0.7.1',
      compatible: 'qm4200',
      description: 'QM4200 firmware 0.7.1'
    });
    const requests = (await control('GET', '/requests')) as {
      path: string;
      body?: unknown;
      headers: Record<string, string>;
    }[];
    expect(requests.at(-1)).toMatchObject({
      path: '/management/update/upload',
      body: { bytes: bundle.length },
      headers: { 'content-length': String(bundle.length) }
    });
    expect(await json(await api('/management/update/install', { method: 'POST' }))).toEqual({
      message: 'Installation started',
      bundle: 'qm 0.7.1.raucb'
    });
    await eventually(
      async () => UpdateStatus.parse(await json(await api('/management/update/status'))).progress === 100
    );
    expect(await json(await api('/management/reboot', { method: 'POST' }))).toEqual({ message: 'Rebooting' });
    await eventually(
      async () =>
        !(await api('/management/info').then(
          () => true,
          () => false
        ))
    );
    await eventually(async () =>
      api('/management/info').then(
        (r) => r.ok,
        () => false
      )
    );
    expect(DeviceInfo.parse(await json(await api('/management/info'))).firmware_version).toBe('0.7.1');
    expect(UpdateStatus.parse(await json(await api('/management/update/status'))).boot).toBe('pending');
    await eventually(
      async () => UpdateStatus.parse(await json(await api('/management/update/status'))).boot === 'confirmed'
    );
  });

  it('leaves the boot out of its status, as a firmware that does not report it, when asked', async () => {
    expect(await json(await api('/management/update/status'))).toHaveProperty('boot', 'confirmed');
    await control('PATCH', '/knobs', { statusOmitsBoot: true });
    expect(await json(await api('/management/update/status'))).toEqual({
      state: 'idle',
      progress: 0,
      message: '',
      error: ''
    });
  });

  it('moves installation, reboot, boot confirmation and factory reset on only as far as the test drives them', async () => {
    await control('PATCH', '/knobs', { installPace: 'status-reads', rebootPace: 'control', bootConfirmAfterReads: 2 });
    const status = async () => UpdateStatus.parse(await json(await api('/management/update/status')));
    const info = async () => DeviceInfo.parse(await json(await api('/management/info')));
    const bundle = Buffer.from('qm4200 bundle version=0.7.2\n');
    await api('/management/update/upload', {
      method: 'POST',
      headers: { 'content-type': 'application/octet-stream' },
      body: bundle
    });
    await api('/management/update/install', { method: 'POST' });
    const reads = [];
    for (let i = 0; i < 6; i++) reads.push((({ state, progress }) => `${state} ${progress}`)(await status()));
    expect(reads).toEqual(['installing 20', 'installing 40', 'installing 60', 'installing 80', 'idle 100', 'idle 100']);

    // The reboot is accepted, and the old boot goes on answering until the test takes the device down.
    await api('/management/reboot', { method: 'POST' });
    expect([(await info()).firmware_version, (await status()).boot]).toEqual(['0.5.0', 'confirmed']);
    await control('POST', '/down');
    await expect(api('/management/info')).rejects.toThrow();
    await control('POST', '/up');
    expect((await info()).firmware_version).toBe('0.7.2');
    expect([(await status()).boot, (await status()).boot, (await status()).boot]).toEqual([
      'pending',
      'pending',
      'confirmed'
    ]);

    const accepted = await sendJson('POST', '/management/factory_reset', {
      confirm: true,
      serial_number: '7305519000023'
    });
    expect(accepted.status).toBe(202);
    expect((await info()).hostname).toBe('QM4264R-000042');
    await control('POST', '/down');
    await control('POST', '/up');
    expect((await info()).hostname).toBe('QM4264R-000023');
  });

  it('can install for ever', async () => {
    await control('PATCH', '/knobs', { installPace: 'never' });
    await api('/management/update/upload', {
      method: 'POST',
      headers: { 'content-type': 'application/octet-stream' },
      body: 'x'
    });
    await api('/management/update/install', { method: 'POST' });
    for (let i = 0; i < 8; i++)
      expect(await json(await api('/management/update/status'))).toMatchObject({ state: 'installing', progress: 0 });
  });

  it('refuses a bundle sent as another content type', async () => {
    const response = await api('/management/update/upload', {
      method: 'POST',
      headers: { 'content-type': 'text/plain' },
      body: 'x'
    });
    expect(response.status).toBe(415);
  });

  it('factory-resets to a new serial and returns under the hostname it implies', async () => {
    const bad = await sendJson('POST', '/management/factory_reset', { confirm: true, serial_number: '1234567000001' });
    expect(bad.status).toBe(400);
    const accepted = await sendJson('POST', '/management/factory_reset', {
      confirm: true,
      serial_number: '7305519000022'
    });
    expect(accepted.status).toBe(202);
    await eventually(async () =>
      api('/management/info').then(
        async (r) => DeviceInfo.parse(await json(r)).hostname === 'QM4264R-000022',
        () => false
      )
    );
    expect(await json(await api('/management/projects'))).toEqual([]);
  });
});

describe('test switches', () => {
  it('holds a request until the test releases it, then answers as the device would', async () => {
    await control('POST', '/rules', { method: 'GET', path: '/management/projects', action: 'hold', times: 1 });
    let answered = false;
    const held = api('/management/projects').then(async (r) => {
      answered = true;
      return json(r);
    });
    await eventually(
      async () =>
        JSON.stringify(await control('GET', '/rules/held')) === '[{"method":"GET","path":"/management/projects"}]'
    );
    // Meanwhile the device answers everything else.
    expect((await api('/management/info')).ok).toBe(true);
    expect(answered).toBe(false);
    await sendJson('PATCH', '/management/projects/p1', { name: 'renamed while held' });
    expect(await control('POST', '/rules/release', {})).toEqual({ released: 1 });
    expect(((await held) as { name: string }[]).map((p) => p.name)).toEqual(['renamed while held']);
    expect(await control('GET', '/rules/held')).toEqual([]);
  });

  it('delays, drops, stalls and scripts answers', async () => {
    await control('POST', '/rules', { path: '/management/info', delayMs: 300, times: 1 });
    const started = Date.now();
    await api('/management/info');
    expect(Date.now() - started).toBeGreaterThanOrEqual(290);
    await control('POST', '/rules', { path: '/management/*', action: 'drop', times: 1 });
    await expect(api('/management/projects')).rejects.toThrow();
    await control('POST', '/rules', { path: '/management/info', action: 'stall-body', times: 1 });
    await expect(api('/management/info', { signal: AbortSignal.timeout(300) }).then((r) => r.text())).rejects.toThrow();
    await control('POST', '/rules', {
      path: '/management/info',
      action: 'stall-body',
      respond: { status: 500 },
      times: 1
    });
    // The head comes however long a busy machine takes; the test gives up on the stalled body itself.
    const giveUp = new AbortController();
    const stalled = await api('/management/info', { signal: giveUp.signal });
    expect(stalled.status).toBe(500);
    const body = stalled.text();
    giveUp.abort();
    await expect(body).rejects.toThrow();
    await control('POST', '/rules', {
      method: 'GET',
      path: '/management/info',
      respond: { status: 500, text: 'boom' },
      times: 1
    });
    const scripted = await api('/management/info');
    expect([scripted.status, await scripted.text()]).toEqual([500, 'boom']);
    expect((await api('/management/info')).status).toBe(200);
  });

  it('refuses connections while down', async () => {
    await control('POST', '/down');
    await expect(api('/management/info')).rejects.toThrow();
    await control('POST', '/up');
    expect((await api('/management/info')).status).toBe(200);
  });
});

describe('event stream', () => {
  it('sends every change as an envelope and passes raw frames through', async () => {
    const ws = new WebSocket(`${sim.base.replace('http', 'ws')}/events`);
    const frames: string[] = [];
    ws.on('message', (data) => frames.push(String(data)));
    await new Promise((resolve) => ws.on('open', resolve));
    await sendJson('POST', '/relays/3', { action: 'close' });
    await api('/hmi/screen/progress', { method: 'DELETE' });
    await control('POST', '/events/raw', { text: 'not json' });
    await eventually(() => frames.length === 3);
    const [relay, progress] = frames.slice(0, 2).map((f) => Envelope.parse(JSON.parse(f)));
    expect(relay).toMatchObject({ type: 'relays.state', data: { state: 'closed' } });
    expect(progress!.type).toBe('hmi.progress');
    expect(progress!.data).toBeUndefined();
    expect(progress!.id).toBeGreaterThan(relay!.id);
    expect(frames[2]).toBe('not json');
    ws.close();
  });
});

describe('stream floods', () => {
  type FloodState = {
    events: { clients: number; flood: { running: boolean; sent: number; grownChars: number; growing: number } };
    logStreams: Record<string, { open: number; endless: number; endlessChars: number }>;
  };
  const state = () => control('GET', '/state') as Promise<FloodState>;
  const openEvents = async (options: WebSocket.ClientOptions = {}) => {
    const ws = new WebSocket(`${sim.base.replace('http', 'ws')}/events`, options);
    const frames: string[] = [];
    const closed = new Promise<number>((resolve) => ws.on('close', resolve));
    ws.on('message', (data) => frames.push(String(data)));
    ws.on('error', () => {});
    await new Promise((resolve) => ws.on('open', resolve));
    await eventually(async () => (await state()).events.clients === 1);
    return { ws, frames, closed };
  };

  it('floods events from its start to its stop, numbered in order, and nothing after the stop', async () => {
    const { ws, frames } = await openEvents();
    await control('POST', '/events/flood', {
      perSecond: 1000,
      type: 'session.state',
      data: { active: true, kind: 'remote' },
      countField: 'label'
    });
    await eventually(() => frames.length >= 300);
    const stopped = (await control('DELETE', '/events/flood')) as { running: boolean; sent: number };
    expect(stopped.running).toBe(false);
    await control('POST', '/events', { type: 'hmi.clear' });
    await eventually(() => frames.some((f) => f.includes('hmi.clear')));
    const events = frames.map((f) => Envelope.parse(JSON.parse(f)));
    expect(events).toHaveLength(stopped.sent + 1);
    expect(events.slice(0, -1).map((e) => e.data)).toEqual(
      Array.from({ length: stopped.sent }, (_, n) => ({ active: true, kind: 'remote', label: String(n) }))
    );
    ws.close();
  });

  it('sends one frame of the size asked for', async () => {
    const { ws, frames } = await openEvents();
    await control('POST', '/events/huge', { chars: 3 * 1024 * 1024 });
    await eventually(() => frames.length === 1);
    expect(frames[0]).toHaveLength(3 * 1024 * 1024);
    expect(Envelope.parse(JSON.parse(frames[0]!))).toMatchObject({
      type: 'hmi.text',
      data: { text: expect.stringMatching(/^x+$/) }
    });
    ws.close();
  });

  it('grows a message until the client closes, or until stopped, which ends it as one event', async () => {
    const refusing = await openEvents({ maxPayload: 1024 * 1024 });
    expect(await control('POST', '/events/grow')).toEqual({ started: 1 });
    await refusing.closed;
    await eventually(async () => (await state()).events.flood.growing === 0);

    const patient = await openEvents({ maxPayload: 64 * 1024 * 1024 });
    const before = (await state()).events.flood.grownChars;
    await control('POST', '/events/grow');
    await eventually(async () => (await state()).events.flood.grownChars >= before + 3 * 1024 * 1024);
    // While it grows, other events wait: a frame between its fragments would break the message.
    await control('POST', '/events', { type: 'hmi.clear' });
    await control('DELETE', '/events/grow');
    await eventually(() => patient.frames.length === 2);
    const grown = Envelope.parse(JSON.parse(patient.frames[0]!));
    expect(grown).toMatchObject({ type: 'hmi.text', data: { text: expect.stringMatching(/^x+$/) } });
    expect((grown.data as { text: string }).text.length).toBeGreaterThanOrEqual(2 * 1024 * 1024);
    expect(Envelope.parse(JSON.parse(patient.frames[1]!)).type).toBe('hmi.clear');
    await eventually(async () => (await state()).events.flood.growing === 0);
    patient.ws.close();
  });

  it('writes a log line without end until the reader closes, or until stopped, which ends the line', async () => {
    const P = '/management/projects/p1';
    await control('PATCH', '/knobs', { logIntervalMs: 3_600_000 });
    await sendJson('POST', `${P}/run`, {});
    const follow = async () => {
      const abort = new AbortController();
      const reader = (await api(`${P}/logs/stream?tail=0`, { signal: abort.signal })).body!.getReader();
      await eventually(async () => (await state()).logStreams.p1!.open === 1);
      const decoder = new TextDecoder();
      let text = '';
      const readUntil = async (done: () => boolean) => {
        while (!done()) {
          const { value, done: ended } = await reader.read();
          if (ended) break;
          text += decoder.decode(value, { stream: true });
        }
      };
      return { abort, readUntil, text: () => text };
    };

    const first = await follow();
    expect(await control('POST', '/projects/p1/logs/endless', { chunkChars: 1000 })).toEqual({ started: 1 });
    await first.readUntil(() => first.text().length > 1024 * 1024);
    expect(first.text()).toMatch(/^event: log\ndata: \{"stream":"stdout","line":"x+$/);
    first.abort.abort();
    await eventually(async () => {
      const { open, endless } = (await state()).logStreams.p1!;
      return open === 0 && endless === 0;
    });

    const second = await follow();
    await control('POST', '/projects/p1/logs/endless');
    await eventually(async () => (await state()).logStreams.p1!.endless === 1);
    // Lines written meanwhile wait until the line in progress is over, then follow it.
    await control('POST', '/projects/p1/logs', { count: 1, prefix: 'after ' });
    await control('DELETE', '/projects/p1/logs/endless');
    await sendJson('POST', `${P}/stop`, {});
    await second.readUntil(() => second.text().includes('event: end'));
    const events = second.text().split('\n\n').filter(Boolean);
    expect(events[0]).toMatch(/^event: log\ndata: \{"stream":"stdout","line":"x+"\}$/);
    expect(events.slice(1)).toEqual([
      'event: log\ndata: {"stream":"stdout","line":"after 0"}',
      'event: log\ndata: {"stream":"stdout","line":"stopped"}',
      'event: end\ndata: '
    ]);
  });
});

describe('I/O resources', () => {
  it('validates pin configurations and reads outputs back', async () => {
    const out = { mode: 'digital', direction: 'output', value: true, vol: 0, voh: 5, vil: 1.25, vih: 3.75 };
    expect(await json(await sendJson('PATCH', '/gpio/2/config', out))).toEqual(out);
    expect(await json(await api('/gpio/2/state'))).toEqual({ value: true });
    expect(
      (
        await sendJson('PATCH', '/gpio/2/config', {
          mode: 'digital',
          direction: 'output',
          value: true,
          vol: 0,
          voh: 30,
          vil: 1,
          vih: 2
        })
      ).status
    ).toBe(400);
    await sendJson('PATCH', '/gpio/0/config', { mode: 'analog', direction: 'output', value: 12.5 });
    expect(await json(await api('/gpio/0/state'))).toEqual({ value: 12.5 });
    expect((await api('/gpio/8/state')).status).toBe(404);
    expect(await json(await sendJson('POST', '/gpio/sync', { action: 'hold' }))).toEqual({ action: 'hold' });
    expect(await json(await api('/gpio/sync'))).toEqual({ hold_state: 'held' });
  });

  it('drives power, relays, screen and buses', async () => {
    expect(await json(await sendJson('PATCH', '/power/dut/0', { enabled: true, target_voltage: 12 }))).toEqual({
      enabled: true,
      target_voltage: 12,
      voltage: 12,
      current: 0.12
    });
    expect((await api('/power/dut/1')).status).toBe(404);
    expect(await json(await sendJson('PATCH', '/power/usb/1', { enabled: true }))).toMatchObject({
      enabled: true,
      voltage: 5.02
    });
    expect((await api('/power/usb/2')).status).toBe(404);
    expect(await json(await sendJson('POST', '/relays', { action: 'close' }))).toEqual(Array(8).fill('closed'));
    expect((await sendJson('PATCH', '/hmi/screen/colors', { text: '#FFF' })).status).toBe(400);
    expect(await json(await sendJson('POST', '/hmi/speaker/play', { sound_id: 'success', volume: 40 }))).toEqual({
      sound_id: 'success',
      volume: 40
    });
    await api('/com/rs232/0/start_rx', { method: 'POST' });
    await sendJson('POST', '/com/rs232/0/write', [65, 63]);
    expect(await json(await api('/com/rs232/0/read'))).toEqual([65, 63]);
    expect(await (await sendJson('POST', '/com/i2c/0/write', { address: 80, data: [1, 2] })).text()).toBe('2');
    expect(await json(await sendJson('POST', '/com/i2c/0/read', { address: 80, length: 3 }))).toEqual([1, 2, 255]);
    expect(await json(await sendJson('PATCH', '/com/can/1/config', { baud_rate: 250000 }))).toMatchObject({
      baud_rate: 250000,
      enabled: false
    });
    expect((await sendJson('PATCH', '/com/can/1/config', { baud_rate: 250001 })).status).toBe(400);
    await control('POST', '/knob', { rotation_delta: 2 });
    await control('POST', '/knob', { rotation_delta: 2 });
    expect(await json(await api('/hmi/knob/get_knob_event'))).toEqual({
      button_pressed: false,
      button_held: false,
      rotation_delta: 4
    });
    for (const group of ['com', 'hmi', 'gpio', 'power', 'relays'])
      expect((await api(`/${group}/reset`, { method: 'POST' })).status).toBe(204);
    expect(await json(await api('/relays'))).toEqual(Array(8).fill('open'));
  });
});
