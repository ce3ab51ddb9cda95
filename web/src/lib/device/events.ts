// The device's event stream: one WebSocket per device, typed events to listeners, and reconnection with
// a growing delay once the stream has been open.
import { deviceUrl } from './address';
import {
  type DeviceEvent,
  Envelope,
  EVENT_PAYLOADS,
  type EventOf,
  hasPayloadRecord,
  isDataless
} from './eventPayloads';
import { CLOSE_MESSAGE_TOO_BIG, type EventSocket, openEventSocket } from './eventSocket';

export const FIRST_RECONNECT_DELAY_MS = 500;
export const MAX_RECONNECT_DELAY_MS = 8_000;
export const CONNECT_TIMEOUT_MS = 5_000;
// Larger frames are dropped unread: a device must not make the page parse what it cannot hold.
export const MAX_EVENT_FRAME_CHARS = 1024 * 1024;

type Listener = (event: DeviceEvent) => void;
const LOG_PREFIX = '[qm4200:events]';
const debug = (...args: unknown[]) => console.debug(LOG_PREFIX, ...args);

export class EventStream {
  readonly host: string;
  private socket: EventSocket | undefined;
  private readonly listeners = new Map<string, Set<Listener>>();
  private readonly stateListeners = new Set<(connected: boolean) => void>();
  private readonly reconnectListeners = new Set<() => void>();
  private readonly cutOffListeners = new Set<(reason: string) => void>();
  private hasOpened = false;
  private shouldReconnect = false;
  private reconnectDelayMs = FIRST_RECONNECT_DELAY_MS;
  private reconnectTimer: ReturnType<typeof setTimeout> | undefined;
  private isConnected = false;
  private connectPromise: Promise<void> | undefined;

  constructor(host: string) {
    this.host = host;
  }

  get connected(): boolean {
    return this.isConnected;
  }

  get url(): string {
    return deviceUrl(this.host, '/v0/events', 'ws');
  }

  /** Opens the stream; concurrent calls share one attempt, and an open stream resolves at once. */
  connect(options: { timeout?: number } = {}): Promise<void> {
    if (this.isConnected) return Promise.resolve();
    if (this.reconnectTimer !== undefined) {
      clearTimeout(this.reconnectTimer);
      this.reconnectTimer = undefined;
    }
    return this.attempt(options.timeout ?? CONNECT_TIMEOUT_MS);
  }

  /** Stops reconnecting and closes the connection; listeners stay registered. */
  close(): void {
    this.shouldReconnect = false;
    if (this.reconnectTimer !== undefined) clearTimeout(this.reconnectTimer);
    this.reconnectTimer = undefined;
    // The pending attempt is abandoned: a later connect must open anew, not wait for its failure.
    this.connectPromise = undefined;
    const socket = this.socket;
    this.socket = undefined;
    socket?.close();
    this.setConnected(false);
  }

  on<T extends string>(type: T | '*', listener: (event: EventOf<T>) => void): () => void {
    let set = this.listeners.get(type);
    if (!set) {
      set = new Set();
      this.listeners.set(type, set);
    }
    // A fresh wrapper per registration, so the same function can be registered twice and removed once.
    const entry: Listener = (event) => listener(event as EventOf<T>);
    set.add(entry);
    return () => {
      const current = this.listeners.get(type);
      if (!current) return;
      current.delete(entry);
      if (current.size === 0) this.listeners.delete(type);
    };
  }

  onStateChange(listener: (connected: boolean) => void): () => void {
    const entry = (connected: boolean) => listener(connected);
    this.stateListeners.add(entry);
    return () => this.stateListeners.delete(entry);
  }

  /**
   * Registers a listener told each time the stream opens again after it had been open: events of the
   * time in between were never sent, so a follower reads its state again. Returns its removal.
   */
  onReconnect(listener: () => void): () => void {
    const entry = () => listener();
    this.reconnectListeners.add(entry);
    return () => this.reconnectListeners.delete(entry);
  }

  /**
   * Registers a listener told when the stream was closed because the device sent a message too big to
   * read (status 1009), with the reason its reader gave; the stream reconnects as after any loss.
   * Returns its removal.
   */
  onCutOff(listener: (reason: string) => void): () => void {
    const entry = (reason: string) => listener(reason);
    this.cutOffListeners.add(entry);
    return () => this.cutOffListeners.delete(entry);
  }

  private attempt(timeout: number): Promise<void> {
    if (!this.connectPromise) {
      const attempt = this.openSocket(timeout).finally(() => {
        if (this.connectPromise === attempt) this.connectPromise = undefined;
      });
      this.connectPromise = attempt;
    }
    return this.connectPromise;
  }

  private openSocket(timeout: number): Promise<void> {
    const url = this.url;
    return new Promise<void>((resolve, reject) => {
      let socket: EventSocket;
      try {
        socket = openEventSocket(url);
      } catch {
        reject(new Error(`Failed to connect to ${url}`));
        return;
      }
      this.socket = socket;
      let settled = false;
      const settle = (error?: Error) => {
        settled = true;
        clearTimeout(timer);
        if (error) reject(error);
        else resolve();
      };
      const timer = setTimeout(() => {
        if (settled) return;
        settle(new Error(`Timed out connecting to ${url}`));
        socket.close();
      }, timeout);

      socket.onopen = () => {
        if (settled || this.socket !== socket) return;
        debug('open', url);
        this.shouldReconnect = true;
        this.reconnectDelayMs = FIRST_RECONNECT_DELAY_MS;
        const again = this.hasOpened;
        this.hasOpened = true;
        this.setConnected(true);
        settle();
        if (again) this.notifyReconnected();
      };
      socket.onerror = () => {
        debug('error', url);
        if (!settled) settle(new Error(`Failed to connect to ${url}`));
      };
      socket.onclose = (event) => {
        debug('close', url);
        const current = this.socket === socket;
        if (!settled) {
          // Closed before opening, with no error or time-out first: the caller sees it; no retry.
          if (current) {
            this.socket = undefined;
            this.setConnected(false);
          }
          settle(new Error(`Connection to ${url} closed before opening`));
          return;
        }
        if (!current) return;
        this.socket = undefined;
        this.setConnected(false);
        if (event.code === CLOSE_MESSAGE_TOO_BIG) this.notifyCutOff(event.reason);
        this.scheduleReconnect();
      };
      socket.onmessage = (message) => {
        if (this.socket !== socket) return;
        this.handleMessage(message.data);
      };
    });
  }

  private scheduleReconnect(): void {
    if (!this.shouldReconnect || this.reconnectTimer !== undefined) return;
    const delay = this.reconnectDelayMs;
    this.reconnectDelayMs = Math.min(delay * 2, MAX_RECONNECT_DELAY_MS);
    debug(`reconnecting in ${delay}ms`);
    this.reconnectTimer = setTimeout(() => {
      this.reconnectTimer = undefined;
      if (!this.shouldReconnect) return;
      // A failed reconnection is reported to nobody; its close schedules the next one.
      this.attempt(CONNECT_TIMEOUT_MS).catch(() => {});
    }, delay);
  }

  private handleMessage(frame: unknown): void {
    if (typeof frame !== 'string') return debug('drop: non-string frame');
    if (frame.length > MAX_EVENT_FRAME_CHARS) {
      return console.warn(LOG_PREFIX, `drop: frame larger than ${MAX_EVENT_FRAME_CHARS} characters`);
    }
    let value: unknown;
    try {
      value = JSON.parse(frame);
    } catch {
      return debug('drop: invalid JSON');
    }
    const envelope = Envelope.safeParse(value);
    if (!envelope.success) return debug('drop: malformed envelope');
    const { type, id, ts, data } = envelope.data;
    debug('recv', envelope.data);
    const event: DeviceEvent = id === undefined ? { type, ts } : { type, id, ts };

    if (hasPayloadRecord(type)) {
      const payload = EVENT_PAYLOADS[type].safeParse(data);
      if (!payload.success) return debug(`drop: payload validation failed for ${type}`);
      if (payload.data !== undefined) event.data = payload.data;
      debug('dispatch', type);
      this.emitTo(type, event);
      this.emitTo('*', event);
    } else if (isDataless(type)) {
      debug('dispatch (dataless)', type);
      this.emitTo(type, event);
      this.emitTo('*', event);
    } else {
      debug(`drop: unknown type ${type}`);
      if (data !== undefined) event.data = data;
      this.emitTo('*', event);
    }
  }

  private emitTo(key: string, event: DeviceEvent): void {
    const set = this.listeners.get(key);
    if (!set) return;
    for (const listener of [...set]) {
      try {
        listener(event);
      } catch {
        // A failing listener must not keep the event from the others.
      }
    }
  }

  private notifyReconnected(): void {
    for (const listener of [...this.reconnectListeners]) {
      try {
        listener();
      } catch {
        // as for event listeners
      }
    }
  }

  private notifyCutOff(reason: string): void {
    console.warn(LOG_PREFIX, 'closed for a message too big:', reason);
    for (const listener of [...this.cutOffListeners]) {
      try {
        listener(reason);
      } catch {
        // as for event listeners
      }
    }
  }

  private setConnected(connected: boolean): void {
    if (this.isConnected === connected) return;
    this.isConnected = connected;
    for (const listener of [...this.stateListeners]) {
      try {
        listener(connected);
      } catch {
        // as for event listeners
      }
    }
  }
}
