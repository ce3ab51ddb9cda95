import { z } from 'zod';
import { notFound } from './api-error.ts';
import type { SimulatedDevice } from './device.ts';
import { indexParam, type Router } from './router.ts';
import { parseBody } from './validate.ts';

export type RelayState = 'open' | 'closed';
const Action = z.object({ action: z.enum(['open', 'close']) });

export class RelaysState {
  states: RelayState[];

  constructor(device: SimulatedDevice) {
    this.states = Array.from({ length: device.capabilities.relays.count }, () => 'open' as RelayState);
  }
}

export function registerRelayRoutes(router: Router, device: SimulatedDevice): void {
  const relays = () => device.relays;
  const toState = (action: 'open' | 'close'): RelayState => (action === 'open' ? 'open' : 'closed');

  router.add('POST', '/relays/reset', () => {
    device.relays = new RelaysState(device);
    device.events.emit('relays.reset');
    return undefined;
  });
  router.add('GET', '/relays', () => relays().states);
  router.add('POST', '/relays', async (ctx) => {
    const state = toState(parseBody(Action, await ctx.json(), ctx.path).action);
    relays().states = relays().states.map(() => state);
    device.events.emit('relays.states', relays().states);
    return relays().states;
  });
  router.add('GET', '/relays/:n', (ctx) => {
    const n = indexParam(ctx, 'n');
    if (n >= relays().states.length) throw notFound(ctx.path, `No relay ${n} on this device`);
    return { state: relays().states[n] };
  });
  router.add('POST', '/relays/:n', async (ctx) => {
    const n = indexParam(ctx, 'n');
    if (n >= relays().states.length) throw notFound(ctx.path, `No relay ${n} on this device`);
    relays().states[n] = toState(parseBody(Action, await ctx.json(), ctx.path).action);
    device.events.emit('relays.state', { state: relays().states[n] });
    return { state: relays().states[n] };
  });
}
