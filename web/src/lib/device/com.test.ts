import { describe, expect, it } from 'vitest';
import type { ComClient } from './com';
import { DeviceApiError, ValidationError } from './errors';
import { type IoCase, runCase, script, useSimulatedDevice } from './io.test-helpers';

const env = useSimulatedDevice();

const canDefaults = {
  enabled: false,
  baud_rate: 500000,
  termination_resistors: false,
  rx_filter: { extended_id: false, id: 0, mask: 0 }
};
const serialDefaults = { enabled: false, baud_rate: 115200, data_bits: 8, stop_bits: '1', parity: 'none' };

const cases: IoCase<ComClient>[] = [
  { name: 'reset', call: (c) => c.reset(), sent: { method: 'POST', path: '/com/reset' }, answer: undefined },
  {
    name: 'CAN configure sends only the change',
    call: (c) => c.can(0).configure({ baud_rate: 250000 }),
    sent: { method: 'PATCH', path: '/com/can/0/config', body: { baud_rate: 250000 } },
    answer: { ...canDefaults, baud_rate: 250000 }
  },
  {
    name: 'CAN enable without a change',
    call: (c) => c.can(1).enable(),
    sent: { method: 'PATCH', path: '/com/can/1/config', body: { enabled: true } },
    answer: { ...canDefaults, enabled: true }
  },
  {
    name: 'RS-232 enable with a change',
    call: (c) => c.rs232(0).enable({ baud_rate: 9600, parity: 'even' }),
    sent: { method: 'PATCH', path: '/com/rs232/0/config', body: { baud_rate: 9600, parity: 'even', enabled: true } },
    answer: { ...serialDefaults, enabled: true, baud_rate: 9600, parity: 'even' }
  },
  {
    name: 'RS-485 disable',
    before: (c) => c.rs485(0).enable({ termination_resistors: true }),
    call: (c) => c.rs485(0).disable(),
    sent: { method: 'PATCH', path: '/com/rs485/0/config', body: { enabled: false } },
    answer: { ...serialDefaults, termination_resistors: true }
  },
  {
    name: 'UART configure',
    call: (c) => c.uart(0).configure({ vcc: 1.8, stop_bits: '2' }),
    sent: { method: 'PATCH', path: '/com/uart/0/config', body: { vcc: 1.8, stop_bits: '2' } },
    answer: { ...serialDefaults, vcc: 1.8, stop_bits: '2' }
  },
  {
    name: 'SPI configure',
    call: (c) => c.spi(0).configure({ mode: 3 }),
    sent: { method: 'PATCH', path: '/com/spi/0/config', body: { mode: 3 } },
    answer: { enabled: false, baud_rate: 1_000_000, vcc: 3.3, mode: 3 }
  },
  {
    name: 'I2C configure',
    call: (c) => c.i2c(0).configure({ baud_rate: 400000 }),
    sent: { method: 'PATCH', path: '/com/i2c/0/config', body: { baud_rate: 400000 } },
    answer: { enabled: false, baud_rate: 400000, vcc: 3.3 }
  },
  {
    name: 'CAN tx of one frame, defaults filled in',
    call: (c) => c.can(0).tx({ id: 0x123, data: [1, 2] }),
    sent: {
      method: 'POST',
      path: '/com/can/0/write',
      body: { id: 0x123, extended_id: false, rtr: false, data: [1, 2] }
    },
    answer: { id: 0x123, extended_id: false, rtr: false, data: [1, 2] }
  },
  {
    name: 'CAN tx of a list of frames',
    call: (c) => c.can(0).tx([{ id: 1 }, { id: 2, extended_id: true, dlc: 0 }]),
    sent: {
      method: 'POST',
      path: '/com/can/0/write',
      body: [
        { id: 1, extended_id: false, rtr: false, data: [] },
        { id: 2, extended_id: true, rtr: false, dlc: 0, data: [] }
      ]
    },
    answer: [
      { id: 1, extended_id: false, rtr: false, data: [] },
      { id: 2, extended_id: true, rtr: false, dlc: 0, data: [] }
    ]
  },
  {
    name: 'CAN rx returns the frames received',
    before: async (c) => {
      await c.can(1).start_rx();
      await c.can(1).tx({ id: 7, data: [9] });
    },
    call: (c) => c.can(1).rx(),
    sent: { method: 'GET', path: '/com/can/1/read' },
    answer: [{ id: 7, extended_id: false, rtr: false, data: [9] }]
  },
  {
    name: 'RS-232 tx of text: characters above 127 become "?"',
    call: (c) => c.rs232(0).tx('Aé'),
    sent: { method: 'POST', path: '/com/rs232/0/write', body: [65, 63] },
    answer: [65, 63]
  },
  {
    name: 'RS-485 tx of bytes',
    call: (c) => c.rs485(0).tx([0, 1, 255]),
    sent: { method: 'POST', path: '/com/rs485/0/write', body: [0, 1, 255] },
    answer: [0, 1, 255]
  },
  {
    name: 'UART rx returns the bytes received',
    before: async (c) => {
      await c.uart(0).start_rx();
      await c.uart(0).tx('hi');
    },
    call: (c) => c.uart(0).rx(),
    sent: { method: 'GET', path: '/com/uart/0/read' },
    answer: [104, 105]
  },
  {
    name: 'RS-232 start_rx',
    call: (c) => c.rs232(0).start_rx(),
    sent: { method: 'POST', path: '/com/rs232/0/start_rx' },
    answer: undefined
  },
  {
    name: 'CAN stop_rx',
    call: (c) => c.can(0).stop_rx(),
    sent: { method: 'POST', path: '/com/can/0/stop_rx' },
    answer: undefined
  },
  {
    name: 'SPI trx returns the bytes read back',
    call: (c) => c.spi(0).trx([0x9f, 0, 0]),
    sent: { method: 'POST', path: '/com/spi/0/write_read', body: [0x9f, 0, 0] },
    answer: [0x9f, 0, 0]
  },
  {
    name: 'I2C tx answers the decimal count of its text answer',
    call: (c) => c.i2c(0).tx({ address: 0x50, start: true, data: 'ab' }),
    sent: { method: 'POST', path: '/com/i2c/0/write', body: { address: 0x50, start: true, data: [97, 98] } },
    answer: 2
  },
  {
    name: 'I2C rx',
    before: (c) => c.i2c(0).tx({ address: 0x50, data: [1, 2] }),
    call: (c) => c.i2c(0).rx({ address: 0x50, stop: true, length: 3 }),
    sent: { method: 'POST', path: '/com/i2c/0/read', body: { address: 0x50, stop: true, length: 3 } },
    answer: [1, 2, 255]
  }
];

describe('bus calls', () => {
  it.each(cases.map((c) => [c.name, c] as const))('%s', async (_name, c) => {
    await runCase(env, env.device.com, c);
  });

  it('reads the devices on a USB port', async () => {
    const state = await env.device.com.usb(0).state();
    expect(state.devices).toHaveLength(1);
    expect(state.devices[0]).toMatchObject({ vendor_id: 0x0403, product: 'FT232R USB UART', serial_number: null });
    expect((await env.sim.requests()).map((r) => `${r.method} ${r.path}`)).toEqual(['GET /com/usb/0/state']);
  });

  it('leaves bus numbers to the device', async () => {
    const failure = await env.device.com
      .can(9)
      .configure({ enabled: true })
      .catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(DeviceApiError);
    expect((failure as DeviceApiError).code).toBe('RESOURCE_NOT_FOUND');
    expect((await env.sim.requests()).map((r) => r.path)).toEqual(['/com/can/9/config']);
  });
});

describe('bus requests are checked before sending', () => {
  it.each([
    ['a CAN baud rate not in the list', (c: ComClient) => c.can(0).configure({ baud_rate: 12345 as never })],
    ['RS-232 data bits of 9', (c: ComClient) => c.rs232(0).configure({ data_bits: 9 })],
    ['an RS-485 baud rate above 20,000,000', (c: ComClient) => c.rs485(0).enable({ baud_rate: 20_000_001 })],
    ['a UART supply of 1.5 V', (c: ComClient) => c.uart(0).configure({ vcc: 1.5 })],
    ['SPI mode 4', (c: ComClient) => c.spi(0).configure({ mode: 4 })],
    ['an I2C speed not in the list', (c: ComClient) => c.i2c(0).configure({ baud_rate: 200000 as never })],
    ['a CAN frame of nine data bytes', (c: ComClient) => c.can(0).tx({ id: 1, data: [1, 2, 3, 4, 5, 6, 7, 8, 9] })],
    ['a CAN frame time-out of 0', (c: ComClient) => c.can(0).tx({ id: 1, timeout: 0 })],
    ['a byte of 256', (c: ComClient) => c.rs232(0).tx([256])],
    ['a text longer than 65,536 characters', (c: ComClient) => c.uart(0).tx('x'.repeat(65537))],
    ['an I2C read of nothing', (c: ComClient) => c.i2c(0).rx({ address: 0x50, length: 0 })],
    ['an I2C write without data', (c: ComClient) => c.i2c(0).tx({ address: 0x50 } as never)]
  ])('%s', async (_name, call) => {
    await expect(call(env.device.com)).rejects.toBeInstanceOf(ValidationError);
    expect(await env.sim.requests()).toEqual([]);
  });
});

describe('bus answers', () => {
  it('normalises serial data that arrives as text', async () => {
    await script(env.sim, { method: 'GET', path: '/com/rs232/0/read', respond: { json: 'Hé!' }, times: 1 });
    expect(await env.device.com.rs232(0).rx()).toEqual([72, 63, 33]);
  });

  it.each([
    ['a JSON number', { json: 5 }, 5],
    ['text with a line break', { text: '12\n', contentType: 'text/plain' }, 12]
  ])('reads the I2C write count from %s', async (_name, respond, count) => {
    await script(env.sim, { method: 'POST', path: '/com/i2c/0/write', respond, times: 1 });
    expect(await env.device.com.i2c(0).tx({ address: 1, data: [0] })).toBe(count);
  });

  it.each([
    [
      'an I2C write count that is not a number',
      (c: ComClient) => c.i2c(0).tx({ address: 1, data: [0] }),
      '/com/i2c/0/write',
      { text: 'done', contentType: 'text/plain' }
    ],
    ['received bytes out of range', (c: ComClient) => c.rs485(0).rx(), '/com/rs485/0/read', { json: [1, 300] }],
    [
      'a configuration lacking a field',
      (c: ComClient) => c.spi(0).configure({ mode: 1 }),
      '/com/spi/0/config',
      { json: { enabled: true } }
    ]
  ])('refuses %s', async (_name, call, path, respond) => {
    await script(env.sim, { path, respond, times: 1 });
    await expect(call(env.device.com)).rejects.toBeInstanceOf(ValidationError);
  });
});
