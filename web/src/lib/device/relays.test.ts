import { describe, expect, it } from 'vitest';
import { DeviceApiError, ValidationError } from './errors';
import { type IoCase, runCase, script, useSimulatedDevice } from './io.test-helpers';
import type { RelaysClient } from './relays';

const env = useSimulatedDevice();

const all = (state: 'open' | 'closed') => Array.from({ length: 8 }, () => state);

const cases: IoCase<RelaysClient>[] = [
  { name: 'reset', call: (r) => r.reset(), sent: { method: 'POST', path: '/relays/reset' }, answer: undefined },
  { name: 'read', call: (r) => r.read(), sent: { method: 'GET', path: '/relays' }, answer: all('open') },
  {
    name: 'close all',
    call: (r) => r.close(),
    sent: { method: 'POST', path: '/relays', body: { action: 'close' } },
    answer: all('closed')
  },
  {
    name: 'open all',
    before: (r) => r.close(),
    call: (r) => r.open(),
    sent: { method: 'POST', path: '/relays', body: { action: 'open' } },
    answer: all('open')
  },
  {
    name: 'read after closing one',
    before: (r) => r.relay(3).close(),
    call: (r) => r.read(),
    sent: { method: 'GET', path: '/relays' },
    answer: ['open', 'open', 'open', 'closed', 'open', 'open', 'open', 'open']
  },
  {
    name: 'relay close',
    call: (r) => r.relay(5).close(),
    sent: { method: 'POST', path: '/relays/5', body: { action: 'close' } },
    answer: 'closed'
  },
  {
    name: 'relay open',
    before: (r) => r.relay(5).close(),
    call: (r) => r.relay(5).open(),
    sent: { method: 'POST', path: '/relays/5', body: { action: 'open' } },
    answer: 'open'
  },
  { name: 'relay read', call: (r) => r.relay(7).read(), sent: { method: 'GET', path: '/relays/7' }, answer: 'open' },
  {
    name: 'relay is_open',
    call: (r) => r.relay(0).is_open(),
    sent: { method: 'GET', path: '/relays/0' },
    answer: true
  },
  {
    name: 'relay is_closed',
    before: (r) => r.relay(0).close(),
    call: (r) => r.relay(0).is_closed(),
    sent: { method: 'GET', path: '/relays/0' },
    answer: true
  },
  {
    name: 'relay is_closed of an open relay',
    call: (r) => r.relay(1).is_closed(),
    sent: { method: 'GET', path: '/relays/1' },
    answer: false
  }
];

describe('relay calls', () => {
  it.each(cases.map((c) => [c.name, c] as const))('%s', async (_name, c) => {
    await runCase(env, env.device.relays, c);
  });

  it('leaves relay numbers to the device', async () => {
    const relay = env.device.relays.relay(8);
    expect(await env.sim.requests()).toEqual([]);
    const failure = await relay.close().catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(DeviceApiError);
    expect((failure as DeviceApiError).code).toBe('RESOURCE_NOT_FOUND');
  });

  it.each([
    ['an unknown state in the list', '/relays', (r: RelaysClient) => r.read(), ['open', 'ajar']],
    ['a relay answer without its state', '/relays/2', (r: RelaysClient) => r.relay(2).read(), { open: true }]
  ])('refuses %s', async (_name, path, call, json) => {
    await script(env.sim, { path, respond: { json }, times: 1 });
    await expect(call(env.device.relays)).rejects.toBeInstanceOf(ValidationError);
  });
});
