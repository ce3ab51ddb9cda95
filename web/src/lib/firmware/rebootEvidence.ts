// Whether a device has gone down since "Reboot now". An answer alone cannot tell a new boot from the old
// one when the firmware keeps its version (a repair) and its status has no boot report, so the flow
// keeps watch on what only a reboot does: the device's event stream, open before the reboot was asked
// for, is lost, or the device's own address refuses connections.
import { EventStream, formatDeviceAddress } from '$lib/device';

/** The part of the device's event stream the watch uses. */
export interface WatchedStream {
  connect(): Promise<void>;
  onStateChange(listener: (connected: boolean) => void): () => void;
  close(): void;
}

export const openEventStream = (host: string): WatchedStream => new EventStream(host);

/** A failure below HTTP: nothing accepted the connection (or it broke). A slow device times out instead,
 * and a device that answers at all gives an answer, so neither counts. */
export function isConnectionFailure(error: unknown): boolean {
  return error instanceof Error && error.name === 'TypeError';
}

export class RebootEvidence {
  readonly #host: string;
  readonly #address: string;
  readonly #openStream: (host: string) => WatchedStream;
  #stream: WatchedStream | undefined;
  #watching: Promise<void> | undefined;
  #unlisten: (() => void) | undefined;
  #rebootSent = false;
  #wentDown = false;

  constructor(host: string, openStream: (host: string) => WatchedStream = openEventStream) {
    this.#host = host;
    this.#address = formatDeviceAddress(host);
    this.#openStream = openStream;
  }

  /** The device has gone down since the reboot was asked for: any later answer is from a new boot. */
  get wentDown(): boolean {
    return this.#wentDown;
  }

  /** Opens the watch on the event stream, once; every call resolves when that opening has ended. A device
   * without a stream (older firmware) is watched without it. */
  watch(): Promise<void> {
    this.#watching ??= this.#open();
    return this.#watching;
  }

  async #open(): Promise<void> {
    const stream = this.#openStream(this.#host);
    this.#stream = stream;
    this.#unlisten = stream.onStateChange((connected) => {
      if (!connected && this.#rebootSent) this.#wentDown = true;
    });
    try {
      await stream.connect();
    } catch (error) {
      console.info('[qm4200:firmware] no event stream to watch the reboot on', error);
    }
  }

  /** Called just before the reboot request goes out: from now on a lost stream counts. */
  rebootSent(): void {
    this.#rebootSent = true;
  }

  /** An open of `address` failed after the reboot was asked for. Only the address the device served the
   * update at counts: another candidate may never have been served at all. */
  openFailed(address: string, error: unknown): void {
    if (this.#rebootSent && isConnectionFailure(error) && formatDeviceAddress(address) === this.#address) {
      this.#wentDown = true;
    }
  }

  /** Closes the watch; closing it is not taken for the device going down. */
  dispose(): void {
    this.#unlisten?.();
    this.#unlisten = undefined;
    this.#stream?.close();
    this.#stream = undefined;
  }
}
