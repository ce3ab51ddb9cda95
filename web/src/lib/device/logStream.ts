// A project's live log: server-sent events, "log" events carrying one log line each, ended by "end".
import { deviceFetch } from './deviceFetch';
import { LogLine } from './managementSchemas';

// A device decides how much it sends: an event that never ends must not grow the page without bound,
// nor a log line fill the dialog.
export const MAX_LOG_EVENT_CHARS = 1024 * 1024;
export const MAX_LOG_LINE_CHARS = 64 * 1024;

export interface LogStreamCallbacks {
  onLine?: (line: LogLine) => void;
  onEnd?: () => void;
  onError?: (error: Error) => void;
}

export interface LogStreamHandle {
  close(): void;
}

/** Follows the log at `url` until `close`, an "end" event, the end of the body or a failure. No time-out
 * and no session header: only `close` ends a quiet stream. */
export function followLogStream(url: string, callbacks: LogStreamCallbacks): LogStreamHandle {
  const abort = new AbortController();
  let finished = false;
  let closed = false;
  let reader: ReadableStreamDefaultReader<Uint8Array> | undefined;
  // The callbacks are told at the end of the turn: pieces already at hand are read one after another
  // without a break, so their lines go together, and a view that draws on each arrival draws a burst
  // once, not once per piece.
  let told: (() => void)[] = [];
  const deliver = () => {
    const calls = told;
    told = [];
    for (const call of calls) {
      if (closed) return;
      call();
    }
  };
  const tell = (call: () => void) => {
    if (told.length === 0) setTimeout(deliver, 0);
    told.push(call);
  };
  const finish = () => {
    finished = true;
    abort.abort();
    void reader?.cancel().catch(() => {});
  };
  const fail = (error: Error) => {
    if (finished) return;
    finish();
    tell(() => callbacks.onError?.(error));
  };

  const run = async () => {
    const answer = await deviceFetch('GET', url, { signal: abort.signal });
    if (!answer.ok || !answer.body) {
      fail(new Error(`Log stream failed: HTTP ${answer.status}`));
      void answer.body?.cancel().catch(() => {});
      return;
    }
    reader = answer.body.getReader();
    const decoder = new TextDecoder();
    // The text of the event not yet ended, in the pieces it came in: each piece is searched once for the
    // end of an event, so a line sent a few characters at a time costs its length, not its square.
    let pending: string[] = [];
    let pendingChars = 0;
    let pendingEndsWithBreak = false;
    /** Returns false when the stream is over. */
    const take = (text: string): boolean => {
      let from = 0;
      for (;;) {
        let block: string;
        if (from === 0 && pendingEndsWithBreak && text.startsWith('\n')) {
          // The empty line began at the end of the last piece.
          block = pending.join('').slice(0, -1);
          from = 1;
        } else {
          const end = text.indexOf('\n\n', from);
          if (end < 0) break;
          block = pending.join('') + text.slice(from, end);
          from = end + 2;
        }
        pending = [];
        pendingChars = 0;
        pendingEndsWithBreak = false;
        if (!handleEvent(block) || finished) return false;
      }
      const rest = from === 0 ? text : text.slice(from);
      if (rest !== '') {
        pending.push(rest);
        pendingChars += rest.length;
        pendingEndsWithBreak = rest.endsWith('\n');
      }
      return true;
    };
    for (;;) {
      const { value, done } = await reader.read();
      if (finished) return;
      if (done) {
        finished = true;
        return;
      }
      if (!take(decoder.decode(value, { stream: true }))) return;
      if (pendingChars > MAX_LOG_EVENT_CHARS) {
        console.warn('[qm4200:projects]', `log stream closed: event larger than ${MAX_LOG_EVENT_CHARS} characters`);
        fail(new Error(`Log stream event larger than ${MAX_LOG_EVENT_CHARS} characters`));
        return;
      }
    }
  };

  /** Returns false when the stream is over. */
  const handleEvent = (block: string): boolean => {
    let name = 'message';
    let data = '';
    for (const line of block.split('\n')) {
      if (line.startsWith('event:')) name = line.slice(6).trim();
      else if (line.startsWith('data:')) data += line.slice(5).trim();
    }
    if (name === 'end') {
      finish();
      tell(() => callbacks.onEnd?.());
      return false;
    }
    if (name !== 'log' || data === '') return true;
    let value: unknown;
    try {
      value = JSON.parse(data);
    } catch {
      fail(new Error(`Log stream sent invalid JSON: ${data}`));
      return false;
    }
    const line = LogLine.safeParse(value);
    if (line.success) {
      const cut = cutLine(line.data);
      tell(() => callbacks.onLine?.(cut));
    }
    return true;
  };

  run().catch((error: unknown) => fail(error instanceof Error ? error : new Error(String(error))));
  return {
    close: () => {
      closed = true;
      told = [];
      finish();
    }
  };
}

function cutLine(line: LogLine): LogLine {
  const extra = line.line.length - MAX_LOG_LINE_CHARS;
  if (extra <= 0) return line;
  return { ...line, line: `${line.line.slice(0, MAX_LOG_LINE_CHARS)} [line cut: ${extra} more characters]` };
}
