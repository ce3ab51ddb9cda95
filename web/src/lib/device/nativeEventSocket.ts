// A device's event stream read by the native side ("plugin:event-stream"), behind the part of the
// WebSocket interface the stream uses. The web view assembles each WebSocket message whole before the
// page sees it and sets no bound, so a device that sends a message that never ends would fill the web
// view's network process; the native side holds a message only up to a bound, and past it closes the
// stream with status 1009, naming the bound in the reason.
import { Channel, invoke } from '$lib/ipc';
import type { EventSocket, EventSocketClose } from './eventSocket';

/** What the native side sends over the stream's channel: a WebSocket's events, in their order. */
export type NativeStreamEvent =
  | { event: 'Open' }
  | { event: 'Message'; data: { text: string } | { binary: true } }
  | { event: 'Error'; data: { message: string } }
  | { event: 'Close'; data: EventSocketClose };

const LOG_PREFIX = '[qm4200:events]';
// When a stream could not even be asked for.
const NOT_OPENED: EventSocketClose = { code: 1006, reason: '' };

/** The device a stream URL (ws://<IP literal>:<port>/v0/events) names; anything else throws. */
function deviceOf(url: string): { host: string; port: number } {
  const parsed = new URL(url);
  if (parsed.protocol !== 'ws:' || parsed.pathname !== '/v0/events' || parsed.search !== '') {
    throw new Error(`Not a device's event stream: ${url}`);
  }
  // An IPv6 literal is written in brackets in the URL, not in the native call.
  return { host: parsed.hostname.replace(/^\[(.*)\]$/, '$1'), port: parsed.port === '' ? 80 : Number(parsed.port) };
}

export class NativeEventSocket implements EventSocket {
  onopen: (() => void) | null = null;
  onerror: (() => void) | null = null;
  onclose: ((event: EventSocketClose) => void) | null = null;
  onmessage: ((event: { data: unknown }) => void) | null = null;

  readonly #url: string;
  readonly #channel: Channel<NativeStreamEvent>;
  readonly #id: Promise<number | undefined>;
  #closing = false;
  #ended = false;

  constructor(url: string) {
    const device = deviceOf(url);
    this.#url = url;
    this.#channel = new Channel<NativeStreamEvent>((message) => this.#receive(message));
    this.#id = invoke<number>('plugin:event-stream|open', { ...device, onEvent: this.#channel }).then(
      (id) => id,
      (error: unknown) => {
        this.#receive({ event: 'Error', data: { message: String(error) } });
        this.#receive({ event: 'Close', data: NOT_OPENED });
        return undefined;
      }
    );
  }

  /** As WebSocket's: the end is told by the close event, which the native side sends once it is over. */
  close(): void {
    if (this.#closing) return;
    this.#closing = true;
    void this.#id.then((id) => {
      if (id !== undefined && !this.#ended) invoke('plugin:event-stream|close', { id }).catch(() => {});
    });
  }

  #receive(message: NativeStreamEvent): void {
    if (this.#ended) return;
    switch (message.event) {
      case 'Open':
        this.onopen?.();
        return;
      case 'Message':
        // The stream drops binary messages unread, so their content is never passed.
        this.onmessage?.({ data: 'text' in message.data ? message.data.text : new ArrayBuffer(0) });
        return;
      case 'Error':
        console.debug(LOG_PREFIX, 'error', this.#url, message.data.message);
        this.onerror?.();
        return;
      case 'Close':
        this.#ended = true;
        this.#channel.close();
        this.onclose?.(message.data);
    }
  }
}
