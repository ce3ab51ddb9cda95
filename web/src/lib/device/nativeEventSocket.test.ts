// The page side of the event stream the native side reads, with the bridge faked where the page meets
// it: the calls made, and the channel's messages played as the native side sends them.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Bridge } from '$lib/ipc';
import { EventStream } from './events';
import { NativeEventSocket, type NativeStreamEvent } from './nativeEventSocket';

class FakeChannel {
  static made = new Map<number, FakeChannel>();
  static nextId = 1;
  readonly id = FakeChannel.nextId++;
  onmessage: (message: unknown) => void = () => {};
  closed = false;
  constructor() {
    FakeChannel.made.set(this.id, this);
  }
  toJSON() {
    return { __channel__: this.id };
  }
  close() {
    this.closed = true;
  }
}

interface Call {
  name: string;
  args: Record<string, unknown>;
}

let calls: Call[];
// How the next openings are answered; each answers with a stream id by default.
let answerOpen: (args: Record<string, unknown>) => Promise<unknown>;

function installBridge() {
  calls = [];
  let nextStream = 1;
  answerOpen = async () => nextStream++;
  const bridge: Bridge = {
    invoke: async (name, args) => {
      const plain = JSON.parse(JSON.stringify(args ?? {})) as Record<string, unknown>;
      calls.push({ name, args: plain });
      if (name === 'plugin:event-stream|open') return answerOpen(plain);
      if (name === 'plugin:event-stream|close') return null;
      throw `Command ${name} not found`;
    },
    Channel: FakeChannel as unknown as Bridge['Channel'],
    listen: async () => () => {}
  };
  window.__QM__ = bridge;
}

/** The channel of the n-th opening (from 0). */
function channelOf(opening: number): FakeChannel {
  const opens = calls.filter((c) => c.name === 'plugin:event-stream|open');
  const handle = opens[opening]!.args.onEvent as { __channel__: number };
  return FakeChannel.made.get(handle.__channel__)!;
}
const send = (opening: number, message: NativeStreamEvent) => channelOf(opening).onmessage(message);
const settled = () => new Promise((resolve) => setTimeout(resolve, 0));

/** What a socket's handlers were told, in order. */
function record(socket: NativeEventSocket): string[] {
  const seen: string[] = [];
  socket.onopen = () => seen.push('open');
  socket.onerror = () => seen.push('error');
  socket.onmessage = ({ data }) => seen.push(typeof data === 'string' ? `message ${data}` : 'message, not text');
  socket.onclose = ({ code, reason }) => seen.push(`close ${code} ${reason}`);
  return seen;
}

beforeEach(() => {
  installBridge();
  vi.spyOn(console, 'debug').mockImplementation(() => {});
});
afterEach(() => {
  delete window.__QM__;
  delete window.__QM_NATIVE_EVENT_STREAM__;
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('the native event socket', () => {
  it('asks for the device its URL names and fires what the channel carries, in order, until the close', async () => {
    const cases = [
      ['ws://10.77.0.51:8080/v0/events', { host: '10.77.0.51', port: 8080 }],
      ['ws://[fd00::51]:8081/v0/events', { host: 'fd00::51', port: 8081 }],
      ['ws://10.77.0.52/v0/events', { host: '10.77.0.52', port: 80 }]
    ] as const;
    for (const [url, device] of cases) {
      calls = [];
      const seen = record(new NativeEventSocket(url));
      await settled();
      expect(calls).toEqual([
        { name: 'plugin:event-stream|open', args: { ...device, onEvent: { __channel__: expect.any(Number) } } }
      ]);
      send(0, { event: 'Open' });
      send(0, { event: 'Message', data: { text: '{"type":"hmi.clear","ts":1}' } });
      send(0, { event: 'Message', data: { binary: true } });
      send(0, { event: 'Close', data: { code: 1001, reason: 'going away' } });
      send(0, { event: 'Message', data: { text: 'after the close' } });
      expect(seen).toEqual([
        'open',
        'message {"type":"hmi.clear","ts":1}',
        'message, not text',
        'close 1001 going away'
      ]);
      expect(channelOf(0).closed).toBe(true);
    }
  });

  it('tells a failure before the close, also when the native side refuses the opening', async () => {
    const failed = record(new NativeEventSocket('ws://10.77.0.51:8080/v0/events'));
    await settled();
    send(0, { event: 'Error', data: { message: 'timed out after 5000 ms' } });
    send(0, { event: 'Close', data: { code: 1006, reason: '' } });
    expect(failed).toEqual(['error', 'close 1006 ']);

    answerOpen = async () => {
      throw 'Command plugin:event-stream|open not allowed by ACL';
    };
    const refused = record(new NativeEventSocket('ws://10.77.0.51:8080/v0/events'));
    await settled();
    expect(refused).toEqual(['error', 'close 1006 ']);
  });

  it('closes the native stream once, also when asked before the opening was answered', async () => {
    let answer: (id: number) => void = () => {};
    answerOpen = () => new Promise((resolve) => (answer = resolve));
    const socket = new NativeEventSocket('ws://10.77.0.51:8080/v0/events');
    socket.close();
    socket.close();
    await settled();
    expect(calls.map((c) => c.name)).toEqual(['plugin:event-stream|open']);
    answer(7);
    await settled();
    expect(calls.slice(1)).toEqual([{ name: 'plugin:event-stream|close', args: { id: 7 } }]);

    // A stream that has ended is not asked to close.
    answerOpen = async () => 8;
    const ended = new NativeEventSocket('ws://10.77.0.51:8080/v0/events');
    await settled();
    send(1, { event: 'Close', data: { code: 1000, reason: '' } });
    ended.close();
    await settled();
    expect(calls.filter((c) => c.name === 'plugin:event-stream|close')).toHaveLength(1);
  });

  it('takes only the URL of a device event stream', () => {
    for (const url of [
      'ws://10.77.0.51:8080/v0/other',
      'http://10.77.0.51:8080/v0/events',
      'ws://10.77.0.51/v0/events?x=1'
    ]) {
      expect(() => new NativeEventSocket(url), url).toThrow(`Not a device's event stream: ${url}`);
    }
    expect(calls).toEqual([]);
  });
});

describe('the event stream on the native side', () => {
  beforeEach(() => {
    window.__QM_NATIVE_EVENT_STREAM__ = true;
  });

  it('opens, dispatches, and after a close for a message too big tells why and reconnects as after any loss', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const stream = new EventStream('10.77.0.51:8080');
    const texts: string[] = [];
    const cutOffs: string[] = [];
    const states: boolean[] = [];
    stream.on('hmi.text', (event) => texts.push(event.data!.text));
    stream.onCutOff((reason) => cutOffs.push(reason));
    stream.onStateChange((connected) => states.push(connected));

    const opened = stream.connect();
    expect(calls).toHaveLength(1);
    expect(calls[0]!.args).toMatchObject({ host: '10.77.0.51', port: 8080 });
    send(0, { event: 'Open' });
    await opened;
    send(0, { event: 'Message', data: { text: '{"type":"hmi.text","ts":1,"data":{"text":"hello"}}' } });
    expect(texts).toEqual(['hello']);

    send(0, { event: 'Error', data: { message: 'a message larger than 3 MiB' } });
    send(0, { event: 'Close', data: { code: 1009, reason: 'a message larger than 3 MiB' } });
    expect(cutOffs).toEqual(['a message larger than 3 MiB']);
    expect(stream.connected).toBe(false);
    vi.advanceTimersByTime(499);
    await vi.advanceTimersByTimeAsync(0);
    expect(calls).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(calls).toHaveLength(2);
    send(1, { event: 'Open' });
    expect(stream.connected).toBe(true);
    expect(states).toEqual([true, false, true]);

    // Any other loss is no cut-off.
    send(1, { event: 'Close', data: { code: 1006, reason: '' } });
    expect(cutOffs).toHaveLength(1);
    stream.close();
  });

  it('fails a first opening the native side could not make, and closing abandons one under way', async () => {
    const stream = new EventStream('10.77.0.51:8080');
    const refused = stream.connect();
    expect(calls).toHaveLength(1);
    send(0, { event: 'Error', data: { message: '10.77.0.51 is not an address of a device on the local network' } });
    send(0, { event: 'Close', data: { code: 1006, reason: '' } });
    await expect(refused).rejects.toThrow('Failed to connect to ws://10.77.0.51:8080/v0/events');

    const abandoned = stream.connect();
    expect(calls).toHaveLength(2);
    stream.close();
    await vi.waitFor(() => expect(calls.map((c) => c.name)).toContain('plugin:event-stream|close'));
    send(1, { event: 'Error', data: { message: 'closed before it opened' } });
    send(1, { event: 'Close', data: { code: 1006, reason: '' } });
    await expect(abandoned).rejects.toThrow('Failed to connect to');
    expect(stream.connected).toBe(false);
  });
});
