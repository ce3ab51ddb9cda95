import { describe, expect, it, vi } from 'vitest';
import { Device } from './device';
import { DeviceApiError, errorDisplayText, ValidationError } from './errors';
import { useSimulator } from './simulator.test-helpers';
import { withTheDefaultTimeout } from './timeouts.test-helpers';

const sim = useSimulator();

/** The failure of a promise that must fail. */
async function failure(promise: Promise<unknown>): Promise<Error> {
  try {
    await promise;
  } catch (error) {
    return error as Error;
  }
  throw new Error('expected a failure');
}

describe('opening', () => {
  it('opens read-only with one information read and no session header', async () => {
    const device = await Device.open(sim.host, { readonly: true });
    expect(device.info).toMatchObject({ hostname: 'QM4264R-000042', serial_number: '7305519000042' });
    expect([device.token, device.sessionSupported]).toEqual([undefined, true]);
    await device.management.getProjects();
    const requests = await sim.requests();
    expect(requests.map((r) => `${r.method} ${r.path}`)).toEqual(['GET /management/info', 'GET /management/projects']);
    expect(requests.every((r) => !('x-qm4200-session' in r.headers))).toBe(true);
  });

  it('opens with a control session and sends its token on every request', async () => {
    const device = await Device.open(sim.host, { label: 'interface calibration' });
    expect(device.token).toMatch(/^[0-9a-f]{32}$/);
    expect(device.sessionSupported).toBe(true);
    expect(await device.session.state()).toMatchObject({
      active: true,
      kind: 'remote',
      label: 'interface calibration'
    });
    const [info, open, state] = await sim.requests();
    expect(info!.headers['x-qm4200-session']).toBeUndefined();
    expect(open).toMatchObject({
      method: 'POST',
      path: '/session/open',
      body: { kind: 'remote', label: 'interface calibration' }
    });
    expect(open!.headers['content-type']).toBe('application/json');
    expect(state!.headers['x-qm4200-session']).toBe(device.token);
  });

  it('leaves the label out when none is given', async () => {
    await Device.open(sim.host);
    const open = (await sim.requests()).find((r) => r.path === '/session/open');
    expect(open!.body).toEqual({ kind: 'remote' });
  });

  it.each([404, 405])('opens without a session when the session request answers %i', async (status) => {
    await sim.control('POST', '/rules', { path: '/session/open', respond: { status, json: { error: 'no' } } });
    const device = await Device.open(sim.host);
    expect([device.token, device.sessionSupported]).toEqual([undefined, false]);
    await device.management.info();
    expect((await sim.requests()).at(-1)!.headers['x-qm4200-session']).toBeUndefined();
  });

  it('opens old firmware without a session', async () => {
    await sim.control('PATCH', '/knobs', { oldFirmware: true });
    const device = await Device.open(sim.host);
    expect(device.sessionSupported).toBe(false);
  });

  it('refuses an empty address without sending anything', async () => {
    for (const host of ['', '   ']) {
      expect((await failure(Device.open(host))).message).toBe(
        'No device address provided. Pass a host from findDevices() or findLocalDevice().'
      );
    }
    expect(await sim.requests()).toEqual([]);
  });

  it('fails the open when the session answer has no token', async () => {
    await sim.control('POST', '/rules', { path: '/session/open', respond: { json: { tok: 'x' } } });
    expect(await failure(Device.open(sim.host))).toBeInstanceOf(ValidationError);
    await sim.control('POST', '/rules', { path: '/session/open', respond: { text: 'ok' } });
    expect(await failure(Device.open(sim.host))).toBeInstanceOf(ValidationError);
  });

  it('reports a taken-over session as ACCESS_REVOKED', async () => {
    const device = await Device.open(sim.host, { label: 'first' });
    await sim.control('POST', '/session/hold', { kind: 'project', label: 'blinky', project: 'p1' });
    const error = await failure(device.request('/relays/0', { method: 'POST', body: { action: 'close' } }));
    expect(error).toBeInstanceOf(DeviceApiError);
    expect((error as DeviceApiError).code).toBe('ACCESS_REVOKED');
  });
});

describe('failures', () => {
  it('shows a device error with its code, indented suggestion lines and path', async () => {
    const body = {
      code: 'CONFIGURATION_CONFLICT',
      message: 'A project named "demo" already exists',
      suggestion: 'Choose another name\nor delete the old project',
      path: '/management/projects'
    };
    await sim.control('POST', '/rules', {
      method: 'POST',
      path: '/management/projects',
      respond: { status: 409, json: body }
    });
    const device = await Device.open(sim.host, { readonly: true });
    const error = await failure(device.management.createProject({ name: 'demo', template: 'nodejs' }));
    expect(error).toBeInstanceOf(DeviceApiError);
    expect((error as DeviceApiError).detail).toBe('A project named "demo" already exists');
    expect(errorDisplayText(error)).toBe(
      'Error: A project named "demo" already exists (CONFIGURATION_CONFLICT)\n' +
        '    Suggestion: Choose another name\n' +
        '                or delete the old project\n' +
        '    Path: /management/projects'
    );
  });

  it("shows the device's own conflict answer the same way", async () => {
    const device = await Device.open(sim.host, { readonly: true });
    const error = await failure(device.management.createProject({ name: 'hello-node', template: 'nodejs' }));
    expect((error as DeviceApiError).code).toBe('CONFIGURATION_CONFLICT');
    expect(errorDisplayText(error)).toMatch(
      /^Error: .* \(CONFIGURATION_CONFLICT\)\n {4}Suggestion: .+\n {4}Path: \/management\/projects$/
    );
  });

  it.each([
    ['a text body', { status: 500, text: 'boom' }, 'boom'],
    ['a JSON object that is not an error body', { status: 500, json: { oops: 1 } }, '{"oops":1}'],
    [
      'an error body under another content type',
      { status: 500, text: '{"code":"X","message":"m","suggestion":"s","path":"p"}' },
      '{"code":"X","message":"m","suggestion":"s","path":"p"}'
    ],
    [
      'JSON that does not parse',
      { status: 502, text: '{', contentType: 'application/json' },
      'Failed to parse response body'
    ]
  ])('names the request for %s', async (_name, respond, shown) => {
    await sim.control('POST', '/rules', { path: '/management/info', respond });
    const error = await failure(Device.open(sim.host, { readonly: true }));
    expect(error).not.toBeInstanceOf(DeviceApiError);
    expect(error.message).toBe(
      `API request to GET http://${sim.host}/v0/management/info failed with status ${respond.status}: ${shown}`
    );
  });

  it('rejects an information record that does not match, naming the mismatches', async () => {
    const info = await (await fetch(`http://${sim.host}/v0/management/info`)).json();
    info.capabilities.io.count = 0;
    info.capabilities.usb_ports[0].type = '1.1';
    await sim.control('POST', '/rules', { path: '/management/info', respond: { json: info } });
    const error = await failure(Device.open(sim.host, { readonly: true }));
    expect(error).toBeInstanceOf(ValidationError);
    expect(error.message).toContain('capabilities.io.count');
    expect(error.message).toContain('capabilities.usb_ports.0.type');
    expect(errorDisplayText(error)).toMatch(/^ValidationError: Invalid answer from device:\n/);
  });

  it('accepts an information record without the optional figures', async () => {
    const info = await (await fetch(`http://${sim.host}/v0/management/info`)).json();
    for (const key of ['ram_used', 'ram_total', 'cpu_temperature', 'hardware_version']) delete info[key];
    info.extra = 'dropped';
    await sim.control('POST', '/rules', { path: '/management/info', respond: { json: info } });
    const device = await Device.open(sim.host, { readonly: true });
    expect(device.info.ram_used).toBeUndefined();
    expect(device.info).not.toHaveProperty('extra');
  });

  describe('at the one-second limit', () => {
    withTheDefaultTimeout();

    // A limit much longer than a second would run into the test's own limit.
    it('gives up on a device that does not answer within the time-out', async () => {
      await sim.control('POST', '/rules', { path: '/management/info', action: 'stall' });
      const started = Date.now();
      const error = await failure(Device.open(sim.host, { readonly: true }));
      expect(error.name).toBe('TimeoutError');
      expect(Date.now() - started).toBeGreaterThanOrEqual(950);
      expect(errorDisplayText(error)).toMatch(/^TimeoutError: /);
    });

    it('gives up on a device that stops answering in the middle of its answer', async () => {
      const device = await Device.open(sim.host, { readonly: true });
      await sim.control('POST', '/rules', { path: '/management/info', action: 'stall-body' });
      const started = Date.now();
      const error = await failure(device.management.info());
      expect(error.name).toBe('TimeoutError');
      expect(error.message).toBe(`GET http://${sim.host}/v0/management/info timed out after 1000 ms`);
      expect(Date.now() - started).toBeGreaterThanOrEqual(950);
    });

    it('leaves nothing to fire once a call has ended', async () => {
      const device = await Device.open(sim.host, { readonly: true });
      const signals: AbortSignal[] = [];
      const send = globalThis.fetch;
      const spy = vi.spyOn(globalThis, 'fetch').mockImplementation((input, init) => {
        if (init?.signal) signals.push(init.signal);
        return send(input, init);
      });
      try {
        await device.management.info();
      } finally {
        spy.mockRestore();
      }
      // Timers fire in the order they are due: this one is due after the call's limit.
      await new Promise((resolve) => setTimeout(resolve, 1000));
      expect(signals).toHaveLength(1);
      expect(signals[0]!.aborted).toBe(false);
    });

    it.each<[string, (device: Device) => Promise<unknown>, string]>([
      ['an open', () => Device.open(sim.host, { readonly: true }), '/management/info'],
      ['a status read', (device) => device.management.update_status(), '/management/update/status']
    ])('names the call and its limit when %s answers 1.5 s late', async (_case, call, path) => {
      const device = await Device.open(sim.host, { readonly: true });
      await sim.control('POST', '/rules', { method: 'GET', path, delayMs: 1500, times: 1 });
      const error = await failure(call(device));
      expect(errorDisplayText(error)).toBe(`TimeoutError: GET http://${sim.host}/v0${path} timed out after 1000 ms`);
    });
  });

  it('reports a dropped connection and a refused one as network failures, without retrying', async () => {
    const device = await Device.open(sim.host, { readonly: true });
    await sim.control('POST', '/rules', { path: '/management/projects', action: 'drop' });
    expect(await failure(device.management.getProjects())).toBeInstanceOf(TypeError);
    expect((await sim.requests()).filter((r) => r.path === '/management/projects')).toHaveLength(1);
    await sim.control('POST', '/down');
    expect(await failure(device.management.info())).toBeInstanceOf(TypeError);
  });

  it('resolves an empty answer of a resource without a record with null', async () => {
    const device = await Device.open(sim.host, { readonly: true });
    await sim.control('POST', '/rules', { path: '/management/projects/p1/stop', respond: { status: 200, text: '' } });
    expect(await device.management.stopProject('p1')).toBeNull();
    await sim.control('POST', '/rules', {
      path: '/management/projects/p1/stop',
      respond: { status: 200, json: false }
    });
    expect(await device.management.stopProject('p1')).toBeNull();
  });
});

describe('reset', () => {
  it('resets the five groups in order', async () => {
    const device = await Device.open(sim.host, { readonly: true });
    await device.reset();
    const paths = (await sim.requests()).slice(1).map((r) => `${r.method} ${r.path}`);
    expect(paths).toEqual([
      'POST /com/reset',
      'POST /hmi/reset',
      'POST /gpio/reset',
      'POST /power/reset',
      'POST /relays/reset'
    ]);
  });

  it('stops at the first failing group', async () => {
    const device = await Device.open(sim.host, { readonly: true });
    await sim.control('POST', '/rules', { path: '/gpio/reset', respond: { status: 500, text: 'stuck' } });
    await expect(device.reset()).rejects.toThrow('failed with status 500: stuck');
    const paths = (await sim.requests()).slice(1).map((r) => r.path);
    expect(paths).toEqual(['/com/reset', '/hmi/reset', '/gpio/reset']);
  });
});

describe('Device', () => {
  it('names its API version and that it runs beside the device', () => {
    expect(Device.apiVersion).toBe('0.5.0');
    expect(Device.isStandalone()).toBe(false);
  });
});
