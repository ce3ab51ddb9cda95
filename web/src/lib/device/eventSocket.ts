// What the event stream needs of its connection: the part of the WebSocket interface it uses. In the
// program the native side reads the stream (NativeEventSocket), as every page is told by the marker it
// injects; anywhere else, the page tests among them, the environment's WebSocket does.
import { NativeEventSocket } from './nativeEventSocket';

export interface EventSocketClose {
  code: number;
  reason: string;
}

export interface EventSocket {
  onopen: (() => void) | null;
  onerror: (() => void) | null;
  onclose: ((event: EventSocketClose) => void) | null;
  onmessage: ((event: { data: unknown }) => void) | null;
  close(): void;
}

declare global {
  interface Window {
    __QM_NATIVE_EVENT_STREAM__?: boolean;
  }
}

/** The status with which a side ends a connection over a message too big for it (RFC 6455). */
export const CLOSE_MESSAGE_TOO_BIG = 1009;

export function openEventSocket(url: string): EventSocket {
  if (typeof window !== 'undefined' && window.__QM_NATIVE_EVENT_STREAM__) return new NativeEventSocket(url);
  // A WebSocket has each of these members, with events that carry more.
  return new WebSocket(url) as unknown as EventSocket;
}
