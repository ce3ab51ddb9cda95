// Typed access to the native side through the shell's bridge (window.__QM__), which the shell injects
// into every page before any page script runs.

export interface BridgeChannel<T> {
  onmessage: (message: T) => void;
  toJSON(): unknown;
  /** Stops delivery to this channel. */
  close?(): void;
}

export interface Bridge {
  invoke(name: string, args?: Record<string, unknown> | Uint8Array): Promise<unknown>;
  Channel: new <T>() => BridgeChannel<T>;
  listen(event: string, handler: (event: { event: string; payload: unknown }) => void): Promise<() => void>;
}

declare global {
  interface Window {
    __QM__?: Bridge;
  }
}

function bridge(): Bridge {
  const b = typeof window === 'undefined' ? undefined : window.__QM__;
  if (!b) throw new Error('The native bridge is not available');
  return b;
}

/** Calls a command; resolves with its JSON result, rejects with its one error text. */
export function invoke<T>(name: string, args?: Record<string, unknown> | Uint8Array): Promise<T> {
  try {
    return bridge().invoke(name, args) as Promise<T>;
  } catch (error) {
    return Promise.reject(error instanceof Error ? error.message : String(error));
  }
}

/** A channel a command sends messages over (progress of a transfer); pass it as an argument. */
export class Channel<T> {
  readonly #inner: BridgeChannel<T>;
  #handler: (message: T) => void = () => {};

  constructor(onmessage?: (message: T) => void) {
    this.#inner = new (bridge().Channel)<T>();
    this.#inner.onmessage = (message) => this.#handler(message);
    if (onmessage) this.#handler = onmessage;
  }

  set onmessage(handler: (message: T) => void) {
    this.#handler = handler;
  }

  toJSON(): unknown {
    return this.#inner.toJSON();
  }

  /** Stops delivery: messages sent later are dropped, and the bridge forgets the channel. */
  close(): void {
    this.#handler = () => {};
    this.#inner.close?.();
  }
}

export type UnlistenFn = () => void;

/** Listens to an event emitted by the native side; resolves with the function that stops listening. */
export function listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<UnlistenFn> {
  try {
    return bridge().listen(event, (e) => handler(e.payload as T));
  } catch (error) {
    return Promise.reject(error instanceof Error ? error.message : String(error));
  }
}
