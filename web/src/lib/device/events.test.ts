// @vitest-environment node
// The stream runs on the web view's WebSocket; here the ws package stands in for it (the page test
// environment's own WebSocket cannot deliver events under Node).
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, type MockInstance, vi } from 'vitest';
import { WebSocket as NodeWebSocket } from 'ws';
import type { DeviceEvent } from './eventPayloads';
import { EventStream, MAX_EVENT_FRAME_CHARS } from './events';
import { useSimulator } from './simulator.test-helpers';
import { PATIENT_LIMIT_MS } from './timeouts.test-helpers';

// Real timers for waiting on real sockets while the stream's own timers are fake.
const realSetTimeout = globalThis.setTimeout;
const pause = (ms: number) => new Promise((resolve) => realSetTimeout(resolve, ms));
async function until(check: () => boolean | Promise<boolean>, what: string): Promise<void> {
  const end = Date.now() + PATIENT_LIMIT_MS;
  while (Date.now() < end) {
    if (await check()) return;
    await pause(10);
  }
  throw new Error(`gave up waiting for ${what}`);
}

const sim = useSimulator();
let stream: EventStream;
let debug: MockInstance<typeof console.debug>;

const attempts = async () => (await sim.control<{ events: { attempts: number } }>('GET', '/state')).events.attempts;
const send = (type: string, data?: unknown) => sim.control('POST', '/events', { type, data });
const reconnectLogs = () =>
  debug.mock.calls.map((args) => String(args[1])).filter((text) => text.startsWith('reconnecting in'));

const pageWebSocket = globalThis.WebSocket;
beforeAll(() => {
  globalThis.WebSocket = NodeWebSocket as unknown as typeof WebSocket;
});
afterAll(() => {
  globalThis.WebSocket = pageWebSocket;
});
beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
  debug = vi.spyOn(console, 'debug').mockImplementation(() => {});
  stream = new EventStream(sim.host);
});
afterEach(() => {
  stream.close();
  vi.useRealTimers();
  debug.mockRestore();
});

describe('connecting', () => {
  it('opens one socket for concurrent connects and resolves both', async () => {
    const url = `ws://${sim.host}/v0/events`;
    expect(stream.url).toBe(url);
    await Promise.all([stream.connect(), stream.connect()]);
    expect(stream.connected).toBe(true);
    await stream.connect();
    expect(await attempts()).toBe(1);
    const upgrade = (await sim.requests()).find((r) => r.method === 'WS')!;
    expect(upgrade.headers['x-qm4200-session']).toBeUndefined();
  });

  it('fails a refused first connection and never retries it', async () => {
    await sim.control('PATCH', '/knobs', { refuseEvents: true });
    await expect(stream.connect()).rejects.toThrow(`Failed to connect to ws://${sim.host}/v0/events`);
    vi.advanceTimersByTime(60_000);
    await pause(50);
    expect(await attempts()).toBe(1);
    expect(vi.getTimerCount()).toBe(0);
    expect(stream.connected).toBe(false);
  });

  it('fails on old firmware, which has no event resource', async () => {
    await sim.control('PATCH', '/knobs', { oldFirmware: true });
    await expect(stream.connect()).rejects.toThrow('Failed to connect to');
  });

  it('times out an opening that takes too long, without retrying', async () => {
    await sim.control('POST', '/rules', { path: '/events', action: 'stall' });
    let outcome: unknown;
    stream.connect({ timeout: 1000 }).then(
      () => (outcome = 'open'),
      (error: Error) => (outcome = error.message)
    );
    await until(async () => (await attempts()) === 1, 'the attempt');
    vi.advanceTimersByTime(999);
    await pause(20);
    expect(outcome).toBeUndefined();
    vi.advanceTimersByTime(1);
    await until(() => outcome !== undefined, 'the time-out');
    expect(outcome).toBe(`Timed out connecting to ws://${sim.host}/v0/events`);
    vi.advanceTimersByTime(60_000);
    await pause(50);
    expect(await attempts()).toBe(1);
  });

  it('makes a connect after close a new attempt, not the abandoned one', async () => {
    await sim.control('POST', '/rules', { path: '/events', action: 'stall', times: 1 });
    let abandoned: unknown;
    stream.connect().then(
      () => (abandoned = 'open'),
      (error: Error) => (abandoned = error.message)
    );
    await until(async () => (await attempts()) === 1, 'the first attempt');
    // Straight after the close, before the abandoned socket has told its end.
    stream.close();
    await stream.connect();
    expect(stream.connected).toBe(true);
    expect(await attempts()).toBe(2);
    await until(() => abandoned !== undefined, 'the abandoned attempt to end');
    expect(abandoned).not.toBe('open');
    // The abandoned attempt's end leaves the new connection alone.
    expect(stream.connected).toBe(true);
  });
});

describe('reconnecting', () => {
  it('retries after 500 ms, doubling to 8 s, and starts again at 500 ms after a successful reopening', async () => {
    const states: boolean[] = [];
    stream.onStateChange((connected) => states.push(connected));
    await stream.connect();
    await sim.control('PATCH', '/knobs', { refuseEvents: true });
    await sim.control('POST', '/events/disconnect');
    await until(() => reconnectLogs().length === 1, 'the first reconnection to be planned');
    expect(stream.connected).toBe(false);

    const delays = [500, 1000, 2000, 4000, 8000, 8000];
    for (const [i, delay] of delays.entries()) {
      expect(reconnectLogs().at(-1)).toBe(`reconnecting in ${delay}ms`);
      const before = await attempts();
      vi.advanceTimersByTime(delay - 1);
      await pause(30);
      expect(await attempts()).toBe(before);
      vi.advanceTimersByTime(1);
      await until(async () => (await attempts()) === before + 1, `attempt ${i + 1}`);
      await until(() => reconnectLogs().length === i + 2, `the reconnection after attempt ${i + 1}`);
    }

    await sim.control('PATCH', '/knobs', { refuseEvents: false });
    vi.advanceTimersByTime(8000);
    await until(() => stream.connected, 'the reopening');
    await sim.control('POST', '/events/disconnect');
    await until(() => reconnectLogs().length === delays.length + 2, 'the reconnection after the loss');
    expect(reconnectLogs().at(-1)).toBe('reconnecting in 500ms');
    expect(states).toEqual([true, false, true, false]);
  });

  it('cancels a pending reconnection on close', async () => {
    await stream.connect();
    await sim.control('POST', '/events/disconnect');
    await until(() => reconnectLogs().length === 1, 'the planned reconnection');
    // The socket library may keep a closing timer of its own; the stream's reconnection timer must go.
    const timers = vi.getTimerCount();
    stream.close();
    expect(vi.getTimerCount()).toBe(timers - 1);
    vi.advanceTimersByTime(60_000);
    await pause(50);
    expect(await attempts()).toBe(1);
    expect(stream.connected).toBe(false);
  });

  it('opens again on connect after close, keeping the listeners', async () => {
    const seen: string[] = [];
    stream.on('hmi.text', (event) => seen.push(event.data!.text));
    await stream.connect();
    stream.close();
    await stream.connect();
    await send('hmi.text', { text: 'again' });
    await until(() => seen.length === 1, 'the event');
    expect(seen).toEqual(['again']);
  });
});

describe('dispatch', () => {
  /** Registers a recorder per key and returns what each one received. */
  function record(...keys: string[]): Record<string, DeviceEvent[]> {
    const seen: Record<string, DeviceEvent[]> = {};
    for (const key of keys) {
      seen[key] = [];
      stream.on(key, (event: DeviceEvent) => seen[key]!.push(event));
    }
    return seen;
  }

  it('drops an event whose payload does not match, for every listener', async () => {
    const seen = record('management.project', '*');
    await stream.connect();
    await send('management.project', { change: 'renamed', id: 'p1' });
    await send('management.project', { change: 'renamed', id: 'p1', name: 'sensor', extra: true });
    await until(() => seen['*']!.length === 1, 'the valid event');
    expect(seen['management.project']).toEqual(seen['*']);
    expect(seen['*']![0]).toMatchObject({
      type: 'management.project',
      data: { change: 'renamed', id: 'p1', name: 'sensor' }
    });
    expect(seen['*']![0]!.data).not.toHaveProperty('extra');
    expect(debug).toHaveBeenCalledWith('[qm4200:events]', 'drop: payload validation failed for management.project');
  });

  it('delivers screen progress and dataless events without a payload', async () => {
    const seen = record('hmi.progress', 'gpio.reset', '*');
    await stream.connect();
    await send('hmi.progress');
    await send('gpio.reset', { ignored: true });
    await send('hmi.progress', { progress: 40 });
    await until(() => seen['*']!.length === 3, 'three events');
    expect(seen['hmi.progress']!.map((e) => e.data)).toEqual([undefined, { progress: 40 }]);
    expect(seen['hmi.progress']![0]).not.toHaveProperty('data');
    expect(seen['gpio.reset']![0]).not.toHaveProperty('data');
    expect(seen['gpio.reset']![0]).toMatchObject({
      type: 'gpio.reset',
      id: expect.any(Number),
      ts: expect.any(Number)
    });
  });

  it('passes an unknown type to "*" only, with its raw payload', async () => {
    const seen = record('vendor.special', '*');
    await stream.connect();
    await send('vendor.special', { anything: [1, 'two'] });
    await until(() => seen['*']!.length === 1, 'the event');
    expect(seen['vendor.special']).toEqual([]);
    expect(seen['*']![0]!.data).toEqual({ anything: [1, 'two'] });
  });

  it('calls type listeners before "*" listeners, in registration order, past a throwing listener', async () => {
    const order: string[] = [];
    stream.on('*', () => order.push('all'));
    stream.on('relays.state', () => {
      order.push('first');
      throw new Error('listener fault');
    });
    stream.on('relays.state', () => order.push('second'));
    await stream.connect();
    await fetch(`http://${sim.host}/v0/relays/2`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: '{"action":"close"}'
    });
    await until(() => order.length === 3, 'all three listeners');
    expect(order).toEqual(['first', 'second', 'all']);
  });

  it('drops frames that are not text, not JSON or not an envelope', async () => {
    const seen = record('*');
    await stream.connect();
    await sim.control('POST', '/events/raw', { base64: Buffer.from('{"type":"hmi.clear","ts":1}').toString('base64') });
    await sim.control('POST', '/events/raw', { text: '{"type":' });
    await sim.control('POST', '/events/raw', { text: '{"type":"hmi.clear"}' });
    await sim.control('POST', '/events/raw', { text: '{"type":"hmi.clear","ts":1,"id":1.5}' });
    await sim.control('POST', '/events/raw', { text: '{"type":"hmi.clear","ts":7,"extra":1}' });
    await until(() => seen['*']!.length === 1, 'the valid frame');
    expect(seen['*']).toEqual([{ type: 'hmi.clear', ts: 7 }]);
    const drops = debug.mock.calls.map((args) => String(args[1])).filter((text) => text.startsWith('drop:'));
    expect(drops).toEqual([
      'drop: non-string frame',
      'drop: invalid JSON',
      'drop: malformed envelope',
      'drop: malformed envelope'
    ]);
  });

  it('delivers a pin level as a boolean and a pin voltage as a number', async () => {
    const seen = record('gpio.state');
    await stream.connect();
    await send('gpio.state', { value: true });
    await send('gpio.state', { value: 3.3 });
    await send('gpio.state', { value: 30 });
    await send('gpio.state', { value: -1.5 });
    await until(() => seen['gpio.state']!.length === 3, 'three pin states');
    expect(seen['gpio.state']!.map((e) => e.data)).toEqual([{ value: true }, { value: 3.3 }, { value: -1.5 }]);
  });

  it('stops calling a listener once it is removed', async () => {
    const seen: number[] = [];
    const off = stream.on('relays.states', (event) => seen.push(event.data!.length));
    await stream.connect();
    await send('relays.states', ['open', 'closed']);
    await until(() => seen.length === 1, 'the first event');
    off();
    await send('relays.states', ['open']);
    await send('relays.states', ['open', 'open', 'open']);
    await pause(100);
    expect(seen).toEqual([2]);
  });
});

describe('bounds', () => {
  it('drops a frame larger than the bound before reading it, and goes on with the next', async () => {
    const seen: DeviceEvent[] = [];
    stream.on('*', (event) => seen.push(event));
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    try {
      await stream.connect();
      await send('vendor.blob', 'x'.repeat(MAX_EVENT_FRAME_CHARS + 1));
      await send('vendor.small', 'ok');
      await until(() => seen.length > 0, 'the small event');
      expect(seen.map((e) => e.type)).toEqual(['vendor.small']);
      expect(warn).toHaveBeenCalledWith(
        '[qm4200:events]',
        `drop: frame larger than ${MAX_EVENT_FRAME_CHARS} characters`
      );
    } finally {
      warn.mockRestore();
    }
  });
});
