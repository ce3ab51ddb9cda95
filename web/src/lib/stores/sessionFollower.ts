import type { PolledDevice, SessionState } from './types';

interface Subscription {
  device: PolledDevice;
  cancelled: boolean;
  removeListener?: () => void;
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
    const sub: Subscription = { device, cancelled: false };
    this.#current = sub;
    try {
      const state = await device.session.state();
      if (sub.cancelled) return;
      this.publish(state);
      sub.removeListener = device.events.on('session.state', (event) => {
        if (!sub.cancelled) this.publish(event.data as SessionState);
      });
      await device.events.connect();
    } catch (error) {
      console.debug('[qm4200:session] holder subscription unavailable (old firmware?)', error);
      if (!sub.cancelled) this.publish(undefined);
    }
  }

  stop(): void {
    const sub = this.#current;
    this.#current = undefined;
    if (sub) {
      sub.cancelled = true;
      sub.removeListener?.();
      sub.device.events.close();
    }
    this.publish(undefined);
  }
}
