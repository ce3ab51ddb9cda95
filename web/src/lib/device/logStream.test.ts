// The project log stream's bounds, against a body this test feeds piece by piece.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { followLogStream, MAX_LOG_EVENT_CHARS, MAX_LOG_LINE_CHARS } from './logStream';
import type { LogLine } from './managementSchemas';
import { PATIENT_LIMIT_MS } from './timeouts.test-helpers';

/**
 * Serves one streamed answer whose body hands out `pieces` as it is read (undefined ends it, null leaves it
 * open and silent), and tells when it is cancelled.
 */
function serve(pieces: () => string | undefined | null) {
  const body = { pulls: 0, cancelled: false };
  const encoder = new TextEncoder();
  const stream = new ReadableStream<Uint8Array>({
    pull(controller) {
      body.pulls += 1;
      const piece = pieces();
      if (piece === null) return new Promise<void>(() => {});
      if (piece === undefined) controller.close();
      else controller.enqueue(encoder.encode(piece));
    },
    cancel() {
      body.cancelled = true;
    }
  });
  vi.stubGlobal('fetch', async () => new Response(stream, { headers: { 'content-type': 'text/event-stream' } }));
  return body;
}

afterEach(() => vi.unstubAllGlobals());

describe('log stream bounds', () => {
  it('closes a stream whose event never ends, once it passes the bound, and says why', async () => {
    const chunk = 'x'.repeat(64 * 1024);
    let sent = 0;
    // One event's data line that does not end: 16 MiB of it, then the device stays silent.
    const body = serve(() => (sent++ === 0 ? 'event: log\ndata: "' : sent > 256 ? null : chunk));
    const onError = vi.fn();
    const onLine = vi.fn();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    try {
      followLogStream('http://192.0.2.1:8080/v0/logs/stream', { onError, onLine });
      await vi.waitFor(() => expect(onError).toHaveBeenCalled(), { timeout: PATIENT_LIMIT_MS, interval: 5 });
      expect(onError.mock.calls[0]![0].message).toBe(`Log stream event larger than ${MAX_LOG_EVENT_CHARS} characters`);
      expect(warn).toHaveBeenCalledWith(
        '[qm4200:projects]',
        `log stream closed: event larger than ${MAX_LOG_EVENT_CHARS} characters`
      );
      await vi.waitFor(() => expect(body.cancelled).toBe(true), { timeout: PATIENT_LIMIT_MS });
      // Read no further than the bound and one piece.
      expect(body.pulls * chunk.length).toBeLessThan(MAX_LOG_EVENT_CHARS + 3 * chunk.length);
      expect(onLine).not.toHaveBeenCalled();
    } finally {
      warn.mockRestore();
    }
  });

  it('cuts a line longer than the bound with a marker and keeps the stream', async () => {
    const long = 'y'.repeat(MAX_LOG_LINE_CHARS + 10);
    const events = [
      `event: log\ndata: ${JSON.stringify({ stream: 'stdout', line: long })}\n\n`,
      `event: log\ndata: ${JSON.stringify({ stream: 'stderr', line: 'short' })}\n\n`,
      'event: end\ndata:\n\n'
    ];
    serve(() => events.shift());
    const lines: LogLine[] = [];
    const onEnd = vi.fn();
    followLogStream('http://192.0.2.1:8080/v0/logs/stream', { onLine: (l) => lines.push(l), onEnd });
    await vi.waitFor(() => expect(onEnd).toHaveBeenCalled(), { timeout: PATIENT_LIMIT_MS });
    expect(lines).toEqual([
      { stream: 'stdout', line: `${'y'.repeat(MAX_LOG_LINE_CHARS)} [line cut: 10 more characters]` },
      { stream: 'stderr', line: 'short' }
    ]);
  });

  it('reads a line sent in small pieces with work in proportion to its length', async () => {
    // A device may write a line a few characters at a time; each piece then arrives on its own. Looking
    // for the end of the event through everything held so far, piece after piece, costs the square of
    // the line's length: the page stalls long before the bound closes the stream.
    const piece = 16;
    const text = `event: log\ndata: ${JSON.stringify({ stream: 'stdout', line: 'z'.repeat(256 * 1024) })}\n\nevent: end\ndata:\n\n`;
    let at = 0;
    serve(() => (at < text.length ? text.slice(at, (at += piece)) : undefined));
    const indexOf = String.prototype.indexOf;
    let scanned = 0;
    const spy = vi.spyOn(String.prototype, 'indexOf').mockImplementation(function (
      this: string,
      search: string,
      from?: number
    ) {
      if (search === '\n\n') scanned += this.length - (from ?? 0);
      return indexOf.call(this, search, from);
    });
    const lines: LogLine[] = [];
    const onEnd = vi.fn();
    try {
      followLogStream('http://192.0.2.1:8080/v0/logs/stream', { onLine: (l) => lines.push(l), onEnd });
      await vi.waitFor(() => expect(onEnd).toHaveBeenCalled(), { timeout: PATIENT_LIMIT_MS });
    } finally {
      spy.mockRestore();
    }
    expect(lines).toEqual([
      {
        stream: 'stdout',
        line: `${'z'.repeat(MAX_LOG_LINE_CHARS)} [line cut: ${256 * 1024 - MAX_LOG_LINE_CHARS} more characters]`
      }
    ]);
    expect(scanned).toBeLessThan(4 * text.length);
  });
});

describe('log stream delivery', () => {
  it('hands over the lines of pieces at hand together, so that a view draws a burst once', async () => {
    // A device writes a burst line by line; the pieces are all waiting when the page gets to read them.
    const encoder = new TextEncoder();
    const stream = new ReadableStream<Uint8Array>({
      start(controller) {
        for (let n = 0; n < 200; n++)
          controller.enqueue(encoder.encode(`event: log\ndata: {"stream":"stdout","line":"burst ${n}"}\n\n`));
        controller.enqueue(encoder.encode('event: end\ndata:\n\n'));
        controller.close();
      }
    });
    vi.stubGlobal('fetch', async () => new Response(stream));
    // A turn ends where queued work may run in between, as a view's update of its list does.
    const turns: string[][] = [];
    let open = false;
    const onLine = (line: LogLine) => {
      if (!open) {
        open = true;
        turns.push([]);
        queueMicrotask(() => (open = false));
      }
      turns.at(-1)!.push(line.line);
    };
    const onEnd = vi.fn();
    followLogStream('http://192.0.2.1:8080/v0/logs/stream', { onLine, onEnd });
    await vi.waitFor(() => expect(onEnd).toHaveBeenCalled(), { timeout: PATIENT_LIMIT_MS });
    expect(turns.flat()).toEqual(Array.from({ length: 200 }, (_, n) => `burst ${n}`));
    expect(turns).toHaveLength(1);
  });

  it('calls nothing after close, not even for lines already read', async () => {
    const lines = [
      'event: log\ndata: {"stream":"stdout","line":"one"}\n\n',
      'event: log\ndata: {"stream":"stdout","line":"two"}\n\n'
    ];
    const body = serve(() => lines.shift() ?? null);
    const onLine = vi.fn();
    const onError = vi.fn();
    const onEnd = vi.fn();
    const handle = followLogStream('http://192.0.2.1:8080/v0/logs/stream', { onLine, onError, onEnd });
    // Both lines are read; the body then stays open and silent.
    await vi.waitFor(() => expect(body.pulls).toBeGreaterThanOrEqual(3), { timeout: PATIENT_LIMIT_MS });
    const before = onLine.mock.calls.length;
    handle.close();
    await vi.waitFor(() => expect(body.cancelled).toBe(true), { timeout: PATIENT_LIMIT_MS });
    // Whatever was read and not yet handed over would go in a turn queued before this one.
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(onLine).toHaveBeenCalledTimes(before);
    expect(onError).not.toHaveBeenCalled();
    expect(onEnd).not.toHaveBeenCalled();
  });
});

describe('log stream events across pieces', () => {
  const text =
    'event: log\ndata: {"stream":"stdout",\ndata: "line":"é one"}\n\n' +
    ': a comment\n\n' +
    'event: log\ndata: {"stream":"stderr","line":"two\\n"}\n\n' +
    'event: end\ndata:\n\n';

  // However the device's writes cut the text (inside an event, between its two line breaks, inside a
  // character of several bytes), the same events come out.
  it.each([1, 2, 3, 7, 61, text.length])('splits events the same with pieces of %i bytes', async (size) => {
    const bytes = new TextEncoder().encode(text);
    let at = 0;
    const stream = new ReadableStream<Uint8Array>({
      pull(controller) {
        if (at >= bytes.length) return controller.close();
        controller.enqueue(bytes.slice(at, (at += size)));
      }
    });
    vi.stubGlobal('fetch', async () => new Response(stream));
    const lines: LogLine[] = [];
    const onEnd = vi.fn();
    const onError = vi.fn();
    followLogStream('http://192.0.2.1:8080/v0/logs/stream', { onLine: (l) => lines.push(l), onEnd, onError });
    await vi.waitFor(() => expect(onEnd).toHaveBeenCalled(), { timeout: PATIENT_LIMIT_MS });
    expect(lines).toEqual([
      { stream: 'stdout', line: 'é one' },
      { stream: 'stderr', line: 'two\n' }
    ]);
    expect(onError).not.toHaveBeenCalled();
  });
});
