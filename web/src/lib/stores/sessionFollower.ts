import type { PolledDevice, SessionState } from './types';

interface Subscription {
  device: PolledDevice;
  cancelled: boolean;
  removeListeners: (() => void)[];
  // session.state events received so far
  events: number;
}

/**
 * Follows who controls one device at a time: reads its session state, then keeps it current from the
 * device's "session.state" events. Following another device (or none) ends the previous subscription.
 */
export class SessionFollower {
  #current: Subscription | undefined;

  constructor(private readonly publish: (state: SessionState | undefined) => void) {}

  async follow(device: PolledDevice | undefined): Promise<void> {
    this.stop();
    if (!device) return;
    const sub: Subscription = { device, cancelled: false, removeListeners: [], events: 0 };
    this.#current = sub;
    try {
      const state = await device.session.state();
      if (sub.cancelled) return;
      this.publish(state);
      sub.removeListeners.push(
        device.events.on('session.state', (event) => {
          sub.events += 1;
          if (!sub.cancelled) this.publish(event.data as SessionState);
        }),
        // A change while the stream was down was never sent.
        device.events.onReconnect(() => void this.#readAgain(sub))
      );
      await device.events.connect();
    } catch (error) {
      console.debug('[qm4200:session] holder subscription unavailable (old firmware?)', error);
      if (!sub.cancelled) this.publish(undefined);
    }
  }

  async #readAgain(sub: Subscription): Promise<void> {
    const eventsBefore = sub.events;
    try {
      const state = await sub.device.session.state();
      // An event that came meanwhile is at least as new as the answer, which may predate its change.
      if (!sub.cancelled && sub.events === eventsBefore) this.publish(state);
    } catch (error) {
      console.debug('[qm4200:session] reading the holder again after a reconnection failed', error);
    }
  }

  stop(): void {
    const sub = this.#current;
    this.#current = undefined;
    if (sub) {
      sub.cancelled = true;
      for (const remove of sub.removeListeners) remove();
      sub.device.events.close();
    }
    this.publish(undefined);
  }
}
