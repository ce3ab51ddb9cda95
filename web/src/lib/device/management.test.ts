import { beforeEach, describe, expect, it } from 'vitest';
import { Device } from './device';
import { ValidationError } from './errors';
import type { ManagementClient } from './management';
import type { CalibrationDocument, LogLine } from './managementSchemas';
import { type RequestRecord, useSimulator } from './simulator.test-helpers';
import { PATIENT_LIMIT_MS } from './timeouts.test-helpers';

const sim = useSimulator();
let device: Device;
let management: ManagementClient;

beforeEach(async () => {
  device = await Device.open(sim.host, { label: 'tests' });
  management = device.management;
  await sim.control('DELETE', '/requests');
});

const point = (set: number) => ({ set, measured: set + 0.01 });
const channel = (n: number) => ({ channel: n, points: [point(0), point(5)], max_error: 0.01, avg_error: 0.01 });
const calibration: CalibrationDocument = {
  schema_version: 1,
  tool_version: '0.5.1',
  device_id: '7305519000042',
  timestamp: '2025-01-01T12:00:00Z',
  firmware_version: '0.5.0',
  dac: [channel(0)],
  adc_positive: [channel(0)],
  dut_psu: {
    voltage: { points: [point(12)], max_error: 0.01, avg_error: 0.01 },
    current: { load_ohms: 100, points: [point(0.12)], max_error: 0.01, avg_error: 0.01 }
  },
  relays: [
    { relay: 0, status: 'pass', test_voltage: 5, closed_current: 0.05, open_current: 0, calibration: channel(0) }
  ],
  usb: [{ port: 0, status: 'pass', voltage: 5.02 }]
};

function tarArchive(): Uint8Array {
  const bytes = new Uint8Array(1024);
  bytes.set(new TextEncoder().encode('app/'), 0);
  bytes.set(new TextEncoder().encode('ustar'), 257);
  return bytes;
}

async function lastRequest(): Promise<RequestRecord> {
  const requests = await sim.requests();
  expect(requests.length).toBeGreaterThan(0);
  return requests.at(-1)!;
}

interface Case {
  name: string;
  before?: (m: ManagementClient) => Promise<unknown>;
  call: (m: ManagementClient) => Promise<unknown>;
  sent: {
    method: string;
    path: string;
    query?: Record<string, string>;
    body?: unknown;
    headers?: Record<string, string>;
  };
  answer?: (result: unknown) => void;
}

// The project every simulated device starts with, as a device sends it without its optional members.
const helloNode = {
  id: 'p1',
  name: 'hello-node',
  path: '/data/projects/p1',
  image: 'qm4200/nodejs:20',
  is_default: true,
  state: 'idle'
};

const cases: Case[] = [
  {
    name: 'info',
    call: (m) => m.info(),
    sent: { method: 'GET', path: '/management/info' },
    answer: (r) => expect(r).toMatchObject({ model: 'QM4264R', capabilities: { io: { count: 8 } } })
  },
  {
    name: 'set_calibration',
    call: (m) => m.set_calibration(calibration),
    sent: {
      method: 'PUT',
      path: '/management/calibration',
      body: calibration,
      headers: { 'content-type': 'application/json' }
    },
    answer: (r) => expect(r).toEqual(calibration)
  },
  {
    name: 'get_calibration',
    before: (m) => m.set_calibration(calibration),
    call: (m) => m.get_calibration(),
    sent: { method: 'GET', path: '/management/calibration' },
    answer: (r) => expect(r).toEqual(calibration)
  },
  {
    name: 'get_calibration_state',
    call: (m) => m.get_calibration_state(),
    sent: { method: 'GET', path: '/management/calibration/state' },
    answer: (r) => expect(r).toEqual({ enabled: true, loaded: false, last_error: null, calibrated_at: null })
  },
  {
    name: 'disable_calibration',
    call: (m) => m.disable_calibration(),
    sent: { method: 'PATCH', path: '/management/calibration/state', body: { enabled: false } },
    answer: (r) => expect(r).toMatchObject({ enabled: false })
  },
  {
    name: 'enable_calibration',
    call: (m) => m.enable_calibration(),
    sent: { method: 'PATCH', path: '/management/calibration/state', body: { enabled: true } }
  },
  {
    name: 'datetime',
    call: (m) => m.datetime(),
    sent: { method: 'GET', path: '/management/datetime' },
    answer: (r) => {
      expect(r).toBeInstanceOf(Date);
      expect(Math.abs((r as Date).getTime() - Date.now())).toBeLessThan(5000);
    }
  },
  {
    name: 'setDatetime sends whole seconds',
    call: (m) => m.setDatetime(new Date(Date.UTC(2025, 0, 1, 12, 0, 0, 999))),
    sent: { method: 'POST', path: '/management/datetime', body: { epoch_seconds: 1735732800 } },
    answer: (r) => expect(r).toBeUndefined()
  },
  {
    name: 'getProjects fills in the defaults of members the device leaves out',
    before: () => sim.control('PATCH', '/knobs', { projectsOmitOptional: true }),
    call: (m) => m.getProjects(),
    sent: { method: 'GET', path: '/management/projects' },
    answer: (r) => expect(r).toEqual([{ ...helloNode, ports: [], command: '' }])
  },
  {
    name: 'getProject fills in the defaults of members the device leaves out',
    before: () => sim.control('PATCH', '/knobs', { projectsOmitOptional: true }),
    call: (m) => m.getProject('p1'),
    sent: { method: 'GET', path: '/management/projects/p1' },
    answer: (r) => expect(r).toEqual({ ...helloNode, ports: [], command: '' })
  },
  {
    name: 'listImages',
    call: (m) => m.listImages(),
    sent: { method: 'GET', path: '/management/images' },
    answer: (r) => expect(r).toEqual(['qm4200/nodejs:20', 'qm4200/python:3.12'])
  },
  {
    name: 'getProject',
    call: (m) => m.getProject('p1'),
    sent: { method: 'GET', path: '/management/projects/p1' },
    answer: (r) => expect(r).toMatchObject({ id: 'p1' })
  },
  {
    name: 'createProject',
    call: (m) => m.createProject({ name: 'sensor', template: 'python' }),
    sent: { method: 'POST', path: '/management/projects', body: { name: 'sensor', template: 'python' } },
    answer: (r) => expect(r).toMatchObject({ name: 'sensor', image: 'qm4200/python:3.12' })
  },
  {
    name: 'importProject',
    call: (m) => m.importProject(tarArchive(), 'my app'),
    sent: {
      method: 'POST',
      path: '/management/projects/import',
      body: { bytes: 1024 },
      headers: { 'content-type': 'application/x-tar', 'x-project-name': 'my%20app' }
    },
    answer: (r) => expect(r).toMatchObject({ name: 'my app' })
  },
  {
    name: 'updateProject sends only the change fields',
    call: (m) => m.updateProject('p1', { is_default: true, state: 'running' } as never),
    sent: { method: 'PATCH', path: '/management/projects/p1', body: { is_default: true } },
    answer: (r) => expect(r).toMatchObject({ id: 'p1', is_default: true, state: 'idle' })
  },
  {
    name: 'runProject in normal mode by default',
    call: (m) => m.runProject('p1'),
    sent: { method: 'POST', path: '/management/projects/p1/run', body: { mode: 'normal' } },
    answer: (r) => expect(r).toEqual({ message: 'Project started in normal mode' })
  },
  {
    name: 'runProject in development mode',
    call: (m) => m.runProject('p1', 'development'),
    sent: { method: 'POST', path: '/management/projects/p1/run', body: { mode: 'development' } }
  },
  {
    name: 'stopProject',
    call: (m) => m.stopProject('p1'),
    sent: { method: 'POST', path: '/management/projects/p1/stop' },
    answer: (r) => expect(r).toEqual({ message: 'Project stopped' })
  },
  {
    name: 'getProjectPorts',
    call: (m) => m.getProjectPorts('p1'),
    sent: { method: 'GET', path: '/management/projects/p1/ports' },
    answer: (r) => expect(r).toEqual([])
  },
  {
    name: 'setProjectPorts',
    call: (m) => m.setProjectPorts('p1', [{ host: 8000, container: 80, proto: 'tcp' }]),
    sent: { method: 'PUT', path: '/management/projects/p1/ports', body: [{ host: 8000, container: 80, proto: 'tcp' }] },
    answer: (r) => expect(r).toEqual([{ host: 8000, container: 80, proto: 'tcp' }])
  },
  {
    name: 'addProjectPort',
    call: (m) => m.addProjectPort('p1', { host: 5353, container: 53, proto: 'udp' }),
    sent: { method: 'POST', path: '/management/projects/p1/ports', body: { host: 5353, container: 53, proto: 'udp' } },
    answer: (r) => expect(r).toEqual([{ host: 5353, container: 53, proto: 'udp' }])
  },
  {
    name: 'deleteProjectPort',
    before: (m) => m.addProjectPort('p1', { host: 8000, container: 80, proto: 'tcp' }),
    call: (m) => m.deleteProjectPort('p1', 8000),
    sent: { method: 'DELETE', path: '/management/projects/p1/ports/8000' },
    answer: (r) => expect(r).toBeUndefined()
  },
  {
    name: 'setProjectPassword',
    call: (m) => m.setProjectPassword('p1', 'secret'),
    sent: { method: 'POST', path: '/management/projects/p1/password', body: { password: 'secret' } },
    answer: (r) => expect(r).toBeUndefined()
  },
  {
    name: 'getProjectAuthorizedKeys',
    call: (m) => m.getProjectAuthorizedKeys('p1'),
    sent: { method: 'GET', path: '/management/projects/p1/authorized_keys' },
    answer: (r) => expect(r).toEqual([])
  },
  {
    name: 'setProjectAuthorizedKeys trims the keys',
    call: (m) => m.setProjectAuthorizedKeys('p1', ['  ssh-ed25519 AAAAC3Nz me@bench\n', 'ecdsa-sha2-nistp256 AAAA x']),
    sent: {
      method: 'PUT',
      path: '/management/projects/p1/authorized_keys',
      body: ['ssh-ed25519 AAAAC3Nz me@bench', 'ecdsa-sha2-nistp256 AAAA x']
    },
    answer: (r) => expect(r).toEqual(['ssh-ed25519 AAAAC3Nz me@bench', 'ecdsa-sha2-nistp256 AAAA x'])
  },
  {
    name: 'deleteProject',
    call: (m) => m.deleteProject('p1'),
    sent: { method: 'DELETE', path: '/management/projects/p1' },
    answer: (r) => expect(r).toEqual({ message: 'Project removed' })
  },
  {
    name: 'getProjectLogs with the default tail',
    call: (m) => m.getProjectLogs('p1'),
    sent: { method: 'GET', path: '/management/projects/p1/logs', query: { tail: '1000' } },
    answer: (r) => expect(r).toEqual([{ stream: 'stdout', line: 'created from qm4200/nodejs:20' }])
  },
  {
    name: 'getProjectLogs with a tail',
    call: (m) => m.getProjectLogs('p1', { tail: 5 }),
    sent: { method: 'GET', path: '/management/projects/p1/logs', query: { tail: '5' } }
  },
  {
    name: 'upload_bundle sends the file name unchanged',
    call: (m) => m.upload_bundle(new TextEncoder().encode('qm4200 version=0.6.2\nxxxx'), 'fw 0.6.2 (rc).raucb'),
    sent: {
      method: 'POST',
      path: '/management/update/upload',
      body: { bytes: 25 },
      headers: { 'content-type': 'application/octet-stream', 'x-bundle-filename': 'fw 0.6.2 (rc).raucb' }
    },
    answer: (r) =>
      expect(r).toEqual({
        bundle: 'fw 0.6.2 (rc).raucb',
        version: '0.6.2',
        compatible: 'qm4200',
        description: 'QM4200 firmware 0.6.2'
      })
  },
  {
    name: 'upload_bundle names bundle.raucb by default',
    call: (m) => m.upload_bundle(new Uint8Array([1, 2, 3])),
    sent: { method: 'POST', path: '/management/update/upload', headers: { 'x-bundle-filename': 'bundle.raucb' } }
  },
  {
    name: 'bundle_info',
    before: (m) => m.upload_bundle(new Uint8Array([1])),
    call: (m) => m.bundle_info(),
    sent: { method: 'GET', path: '/management/update/bundle-info' },
    answer: (r) => expect(r).toMatchObject({ bundle: 'bundle.raucb', version: '0.6.0' })
  },
  {
    name: 'install_update',
    before: (m) => m.upload_bundle(new Uint8Array([1])),
    call: (m) => m.install_update(),
    sent: { method: 'POST', path: '/management/update/install' },
    answer: (r) => expect(r).toEqual({ message: 'Installation started', bundle: 'bundle.raucb' })
  },
  {
    name: 'update_status',
    call: (m) => m.update_status(),
    sent: { method: 'GET', path: '/management/update/status' },
    answer: (r) => expect(r).toEqual({ state: 'idle', progress: 0, message: '', error: '', boot: 'confirmed' })
  },
  {
    name: 'reboot',
    call: (m) => m.reboot(),
    sent: { method: 'POST', path: '/management/reboot' },
    answer: (r) => expect(r).toEqual({ message: 'Rebooting' })
  }
];

describe('management calls', () => {
  it.each(cases.map((c) => [c.name, c] as const))('%s', async (_name, c) => {
    if (c.before) {
      await c.before(management);
      await sim.control('DELETE', '/requests');
    }
    const result = await c.call(management);
    const request = await lastRequest();
    expect(request.method).toBe(c.sent.method);
    expect(request.path).toBe(c.sent.path);
    expect(request.query).toEqual(c.sent.query ?? {});
    expect(request.status).toBeLessThan(300);
    if ('body' in c.sent) expect(request.body).toEqual(c.sent.body);
    else if (c.sent.method !== 'POST' || !c.sent.headers) expect(request.body).toBeUndefined();
    expect(request.headers).toMatchObject({ 'x-qm4200-session': device.token, ...c.sent.headers });
    c.answer?.(result);
  });
});

describe('request checks before sending', () => {
  it.each([
    [
      'a key that is not an SSH key',
      (m: ManagementClient) => m.setProjectAuthorizedKeys('p1', ['ssh-ed25519 A', 'rsa-AAAA me']),
      'Not a recognized SSH public key'
    ],
    ['an empty password', (m: ManagementClient) => m.setProjectPassword('p1', ''), undefined],
    [
      'host port 0',
      (m: ManagementClient) => m.setProjectPorts('p1', [{ host: 0, container: 80, proto: 'tcp' }]),
      undefined
    ],
    [
      'host port 65536',
      (m: ManagementClient) => m.addProjectPort('p1', { host: 65536, container: 80, proto: 'tcp' }),
      undefined
    ],
    [
      'a fractional port',
      (m: ManagementClient) => m.setProjectPorts('p1', [{ host: 80, container: 80.5, proto: 'tcp' }]),
      undefined
    ],
    [
      'a protocol other than tcp and udp',
      (m: ManagementClient) => m.addProjectPort('p1', { host: 80, container: 80, proto: 'sctp' as 'tcp' }),
      undefined
    ],
    [
      'a project name that is not text',
      (m: ManagementClient) => m.updateProject('p1', { name: 5 as unknown as string }),
      undefined
    ],
    [
      'a calibration document of another version',
      (m: ManagementClient) => m.set_calibration({ ...calibration, schema_version: 2 as 1 }),
      undefined
    ],
    [
      'a calibration value that is not finite',
      (m: ManagementClient) => m.set_calibration({ ...calibration, dac: [{ ...channel(0), max_error: Infinity }] }),
      undefined
    ]
  ])('refuses %s', async (_name, call, message) => {
    const error = await call(management).then(
      () => undefined,
      (e: unknown) => e
    );
    expect(error).toBeInstanceOf(ValidationError);
    if (message) expect((error as Error).message).toBe(message);
    expect(await sim.requests()).toEqual([]);
  });
});

describe('answer checks', () => {
  it.each([
    [
      'a project without its state',
      '/management/projects/p1',
      { name: 'x', path: '/x', id: 'p1', image: 'i', is_default: false },
      (m: ManagementClient) => m.getProject('p1'),
      'state'
    ],
    [
      'a port out of range',
      '/management/projects',
      [
        {
          name: 'x',
          path: '/x',
          id: 'p1',
          image: 'i',
          is_default: false,
          state: 'idle',
          ports: [{ host: 70000, container: 1, proto: 'tcp' }]
        }
      ],
      (m: ManagementClient) => m.getProjects(),
      '0.ports.0.host'
    ],
    [
      'an unknown update state',
      '/management/update/status',
      { state: 'done', progress: 1, message: '', error: '' },
      (m: ManagementClient) => m.update_status(),
      'state'
    ],
    [
      'a key list with a number',
      '/management/projects/p1/authorized_keys',
      ['ssh-ed25519 A', 7],
      (m: ManagementClient) => m.getProjectAuthorizedKeys('p1'),
      '1'
    ],
    [
      'a log line of another stream',
      '/management/projects/p1/logs',
      [{ stream: 'stdin', line: 'x' }],
      (m: ManagementClient) => m.getProjectLogs('p1'),
      '0.stream'
    ]
  ])('rejects %s', async (_name, path, json, call, where) => {
    await sim.control('POST', '/rules', { method: 'GET', path, respond: { json } });
    const error = await call(management).then(
      () => undefined,
      (e: unknown) => e
    );
    expect(error).toBeInstanceOf(ValidationError);
    expect((error as Error).message).toContain(`${where}: `);
  });
});

describe('project log stream', () => {
  function follow(id: string, tail?: number) {
    const lines: LogLine[] = [];
    const calls: string[] = [];
    const handle = management.streamProjectLogs(
      id,
      {
        onLine: (line) => {
          lines.push(line);
          calls.push('line');
        },
        onEnd: () => calls.push('end'),
        onError: (error) => calls.push(`error: ${error.message}`)
      },
      tail === undefined ? undefined : { tail }
    );
    return { lines, calls, handle };
  }
  const settle = () => new Promise((resolve) => setTimeout(resolve, 150));
  async function until(check: () => boolean): Promise<void> {
    const end = Date.now() + PATIENT_LIMIT_MS;
    while (!check() && Date.now() < end) await new Promise((resolve) => setTimeout(resolve, 20));
    expect(check()).toBe(true);
  }

  it('follows a running project and ends once when it stops', async () => {
    await sim.control('PATCH', '/knobs', { logIntervalMs: 50 });
    await management.runProject('p1');
    const stream = follow('p1', 2);
    await until(() => stream.lines.some((l) => l.line.startsWith('tick')));
    expect(stream.lines.slice(0, 2)).toEqual([
      { stream: 'stdout', line: 'created from qm4200/nodejs:20' },
      { stream: 'stdout', line: 'starting in normal mode' }
    ]);
    await management.stopProject('p1');
    await until(() => stream.calls.includes('end'));
    await settle();
    expect(stream.calls.filter((c) => c !== 'line')).toEqual(['end']);
    const request = (await sim.requests()).find((r) => r.path === '/management/projects/p1/logs/stream')!;
    expect(request.query).toEqual({ tail: '2' });
    expect(request.headers['x-qm4200-session']).toBeUndefined();
  });

  it('reports nothing after close', async () => {
    await management.runProject('p1');
    const stream = follow('p1');
    await until(() => stream.lines.length > 0);
    stream.handle.close();
    const seen = stream.calls.length;
    await management.stopProject('p1');
    await settle();
    expect(stream.calls).toHaveLength(seen);
  });

  it.each([
    [
      'joins data lines of one event',
      'event: log\ndata: {"stream":"stderr",\ndata: "line":"split"}\n\nevent: end\n\n',
      ['line', 'end'],
      [{ stream: 'stderr', line: 'split' }]
    ],
    [
      'drops a log line that does not match',
      'event: log\ndata: {"stream":"stdin","line":"x"}\n\nevent: ping\ndata: 1\n\nevent: end\n\n',
      ['end'],
      []
    ],
    [
      'fails on data that is not JSON',
      'event: log\ndata: {oops\n\nevent: log\ndata: {"stream":"stdout","line":"late"}\n\n',
      ['error: Log stream sent invalid JSON: {oops'],
      []
    ],
    [
      'ends quietly when the body ends without an end event',
      'event: log\ndata: {"stream":"stdout","line":"only"}\n\n',
      ['line'],
      [{ stream: 'stdout', line: 'only' }]
    ]
  ])('%s', async (_name, text, calls, lines) => {
    await sim.control('POST', '/rules', {
      path: '/management/projects/p1/logs/stream',
      respond: { text, contentType: 'text/event-stream' }
    });
    const stream = follow('p1');
    await settle();
    expect(stream.calls).toEqual(calls);
    expect(stream.lines).toEqual(lines);
  });

  it('reports a refused stream through onError', async () => {
    const stream = follow('p404');
    await until(() => stream.calls.length > 0);
    expect(stream.calls).toEqual(['error: Log stream failed: HTTP 404']);
  });

  it('reports a network failure through onError', async () => {
    await sim.control('POST', '/rules', { path: '/management/projects/p1/logs/stream', action: 'drop' });
    const stream = follow('p1');
    await until(() => stream.calls.length > 0);
    expect(stream.calls[0]).toMatch(/^error: /);
  });
});
