import { describe, expect, it } from 'vitest';
import { ValidationError } from './errors';
import type { GpioClient } from './gpio';
import { type IoCase, runCase, useSimulatedDevice, withInfo } from './io.test-helpers';

const env = useSimulatedDevice();

const cases: IoCase<GpioClient>[] = [
  { name: 'reset', call: (g) => g.reset(), sent: { method: 'POST', path: '/gpio/reset' }, answer: undefined },
  {
    name: 'hold',
    call: (g) => g.hold(),
    sent: { method: 'POST', path: '/gpio/sync', body: { action: 'hold' } },
    answer: { action: 'hold' }
  },
  {
    name: 'release',
    call: (g) => g.release(),
    sent: { method: 'POST', path: '/gpio/sync', body: { action: 'release' } },
    answer: { action: 'release' }
  },
  {
    name: 'read_sync while held',
    before: (g) => g.hold(),
    call: (g) => g.read_sync(),
    sent: { method: 'GET', path: '/gpio/sync' },
    answer: { hold_state: 'held' }
  },
  {
    name: 'read_config of a fresh pin',
    call: (g) => g.read_config(7),
    sent: { method: 'GET', path: '/gpio/7/config' },
    answer: { mode: 'digital', direction: 'input', vil: 0.8, vih: 2 }
  },
  {
    name: 'digital configure_input',
    call: (g) => g.digital(1).configure_input({ vil: 1, vih: 2.5 }),
    sent: { method: 'PATCH', path: '/gpio/1/config', body: { mode: 'digital', direction: 'input', vil: 1, vih: 2.5 } },
    answer: { mode: 'digital', direction: 'input', vil: 1, vih: 2.5 }
  },
  {
    name: 'digital configure_output with its own thresholds',
    call: (g) => g.digital(2).configure_output({ value: true, vol: 0, voh: 12, vil: 2, vih: 9 }),
    sent: {
      method: 'PATCH',
      path: '/gpio/2/config',
      body: { mode: 'digital', direction: 'output', value: true, vol: 0, voh: 12, vil: 2, vih: 9 }
    },
    answer: { mode: 'digital', direction: 'output', value: true, vol: 0, voh: 12, vil: 2, vih: 9 }
  },
  {
    name: 'digital configure_output: thresholds a quarter of the swing inside',
    call: (g) => g.digital(2).configure_output({ value: 1, vol: 0, voh: 5 }),
    sent: {
      method: 'PATCH',
      path: '/gpio/2/config',
      body: { mode: 'digital', direction: 'output', value: true, vol: 0, voh: 5, vil: 1.25, vih: 3.75 }
    },
    answer: { mode: 'digital', direction: 'output', value: true, vol: 0, voh: 5, vil: 1.25, vih: 3.75 }
  },
  {
    name: 'digital configure_output: one threshold given, the other derived',
    call: (g) => g.digital(0).configure_output({ value: false, vol: 2, voh: 10, vih: 7 }),
    sent: {
      method: 'PATCH',
      path: '/gpio/0/config',
      body: { mode: 'digital', direction: 'output', value: false, vol: 2, voh: 10, vil: 4, vih: 7 }
    }
  },
  {
    name: 'digital configure_open_drain',
    call: (g) => g.digital(3).configure_open_drain({ value: false, vil: 0.8, vih: 2 }),
    sent: {
      method: 'PATCH',
      path: '/gpio/3/config',
      body: { mode: 'digital', direction: 'open_drain', value: false, vil: 0.8, vih: 2 }
    },
    answer: { mode: 'digital', direction: 'open_drain', value: false, vil: 0.8, vih: 2 }
  },
  {
    name: 'digital write: a number is sent as its truth value',
    before: (g) => g.digital(4).configure_output({ value: false, vol: 0, voh: 3.3 }),
    call: (g) => g.digital(4).write(1),
    sent: { method: 'PUT', path: '/gpio/4/state', body: { value: true } },
    answer: true
  },
  {
    name: 'digital read of a driven output',
    before: (g) => g.digital(4).configure_output({ value: true, vol: 0, voh: 3.3 }),
    call: (g) => g.digital(4).read(),
    sent: { method: 'GET', path: '/gpio/4/state' },
    answer: true
  },
  {
    name: 'analog configure_input',
    call: (g) => g.analog(5).configure_input(),
    sent: { method: 'PATCH', path: '/gpio/5/config', body: { mode: 'analog', direction: 'input' } },
    answer: { mode: 'analog', direction: 'input' }
  },
  {
    name: 'analog configure_output',
    call: (g) => g.analog(6).configure_output(12.5),
    sent: { method: 'PATCH', path: '/gpio/6/config', body: { mode: 'analog', direction: 'output', value: 12.5 } },
    answer: { mode: 'analog', direction: 'output', value: 12.5 }
  },
  {
    name: 'analog read of an output reads what it drives',
    before: (g) => g.analog(6).configure_output(3.3),
    call: (g) => g.analog(6).read(),
    sent: { method: 'GET', path: '/gpio/6/state' },
    answer: 3.3
  },
  {
    name: 'analog write',
    before: (g) => g.analog(6).configure_output(0),
    call: (g) => g.analog(6).write(7),
    sent: { method: 'PUT', path: '/gpio/6/state', body: { value: 7 } },
    answer: 7
  }
];

describe('GPIO calls', () => {
  it.each(cases.map((c) => [c.name, c] as const))('%s', async (_name, c) => {
    await runCase(env, env.device.gpio, c);
  });

  it('takes its pin count from the information record', () => {
    expect(env.device.gpio.count).toBe(8);
    const device = withInfo(env.device, (info) => ({
      ...info,
      capabilities: { ...info.capabilities, io: { ...info.capabilities.io, count: 32 } }
    }));
    expect(device.gpio.count).toBe(32);
    expect(device.gpio.analog(31).n).toBe(31);
  });

  it('reads an input against the voltage applied from outside', async () => {
    const pin = env.device.gpio.analog(0);
    await pin.configure_input();
    await env.sim.control('POST', '/gpio/0', { volts: -4.5 });
    expect(await pin.read()).toBe(-4.5);
  });
});

const outOfRange = (n: number, path: string) =>
  `Invalid GPIO pin ${n} (RESOURCE_NOT_FOUND)\n    Suggestion: Use a pin number between 0 and 7\n    Path: ${path}`;

describe('pin numbers outside the device fail before sending', () => {
  it.each([
    ['digital(count)', (g: GpioClient) => g.digital(8), outOfRange(8, '/gpio/8')],
    ['analog(-1)', (g: GpioClient) => g.analog(-1), outOfRange(-1, '/gpio/-1')],
    ['analog(1.5)', (g: GpioClient) => g.analog(1.5), outOfRange(1.5, '/gpio/1.5')],
    ['read_config(count)', (g: GpioClient) => g.read_config(8), outOfRange(8, '/gpio/8/config')]
  ])('%s', async (_name, call, message) => {
    let failure: unknown;
    try {
      await call(env.device.gpio);
    } catch (error) {
      failure = error;
    }
    expect(failure).toBeInstanceOf(Error);
    expect(failure).not.toBeInstanceOf(ValidationError);
    expect((failure as Error).message).toBe(message);
    expect(await env.sim.requests()).toEqual([]);
  });

  it('read_config of a pin outside the device rejects its promise rather than throwing at the call', async () => {
    let promise: Promise<unknown> | undefined;
    expect(() => (promise = env.device.gpio.read_config(8))).not.toThrow();
    await expect(promise).rejects.toThrow(outOfRange(8, '/gpio/8/config'));
  });

  it('accepts the last pin', () => {
    expect(env.device.gpio.digital(7).n).toBe(7);
  });
});

describe('pin settings are checked before sending', () => {
  it.each([
    [
      'a given threshold outside -25 to 25',
      (g: GpioClient) => g.digital(0).configure_output({ value: true, vol: 0, voh: 24, vih: 26 })
    ],
    ['output levels above 24 V', (g: GpioClient) => g.digital(0).configure_output({ value: true, vol: 0, voh: 30 })],
    ['output without its levels', (g: GpioClient) => g.digital(0).configure_output({ value: true } as never)],
    ['input without thresholds', (g: GpioClient) => g.digital(0).configure_input({ vil: 1 } as never)],
    [
      'open drain with a text value',
      (g: GpioClient) => g.digital(0).configure_open_drain({ value: 'high', vil: 1, vih: 2 } as never)
    ],
    ['analog output above 24 V', (g: GpioClient) => g.analog(0).configure_output(24.5)],
    ['analog output below 0 V', (g: GpioClient) => g.analog(0).configure_output(-1)],
    ['digital write of a text', (g: GpioClient) => g.digital(0).write('on' as never)]
  ])('%s', async (_name, call) => {
    await expect(call(env.device.gpio)).rejects.toBeInstanceOf(ValidationError);
    expect(await env.sim.requests()).toEqual([]);
  });

  it('passes an analog write to the device unchecked', async () => {
    await env.device.gpio.analog(0).configure_output(1);
    await expect(env.device.gpio.analog(0).write(30)).rejects.toThrow(/INVALID_PARAMETER|status 400/);
    const requests = await env.sim.requests();
    expect(requests.at(-1)).toMatchObject({ method: 'PUT', path: '/gpio/0/state', body: { value: 30 } });
  });

  it('refuses an answer that is not a pin configuration', async () => {
    await env.sim.control('POST', '/rules', {
      path: '/gpio/0/config',
      respond: { json: { mode: 'analog', direction: 'sideways' } }
    });
    await expect(env.device.gpio.read_config(0)).rejects.toBeInstanceOf(ValidationError);
  });
});
