import { z } from 'zod';
import { notFound } from './api-error.ts';
import type { SimulatedDevice } from './device.ts';
import { indexParam, type RequestContext, Reply, type Router } from './router.ts';
import { parseBody } from './validate.ts';

export type BusKind = 'can' | 'rs232' | 'rs485' | 'spi' | 'i2c' | 'uart';
const BUS_KINDS: BusKind[] = ['can', 'rs232', 'rs485', 'spi', 'i2c', 'uart'];
const STREAM_KINDS = new Set<BusKind>(['can', 'rs232', 'rs485', 'uart']);

const CAN_BAUD_RATES = [
  5000, 10000, 20000, 31250, 33000, 40000, 50000, 80000, 83300, 95000, 100000, 125000, 200000, 250000, 500000, 1000000
] as const;
const stopBits = z.enum(['1', '1.5', '2']);
const parity = z.enum(['none', 'odd', 'even', 'mark', 'space']);
const vcc = z.number().min(1.6).max(5);
const baud = (min: number, max: number) => z.number().int().min(min).max(max);

const CONFIG_SCHEMAS = {
  can: z.object({
    enabled: z.boolean(),
    baud_rate: z.union(CAN_BAUD_RATES.map((rate) => z.literal(rate))),
    termination_resistors: z.boolean(),
    rx_filter: z.object({ extended_id: z.boolean(), id: z.number(), mask: z.number() })
  }),
  rs232: z.object({
    enabled: z.boolean(),
    baud_rate: baud(50, 1_000_000),
    data_bits: z.number().int().min(7).max(8),
    stop_bits: stopBits,
    parity
  }),
  rs485: z.object({
    enabled: z.boolean(),
    baud_rate: baud(300, 20_000_000),
    data_bits: z.number().int().min(7).max(8),
    stop_bits: stopBits,
    parity,
    termination_resistors: z.boolean()
  }),
  uart: z.object({
    enabled: z.boolean(),
    baud_rate: baud(300, 12_000_000),
    vcc,
    data_bits: z.number().int().min(7).max(8),
    stop_bits: stopBits,
    parity
  }),
  spi: z.object({ enabled: z.boolean(), baud_rate: baud(300, 10_000_000), vcc, mode: z.number().int().min(0).max(3) }),
  i2c: z.object({
    enabled: z.boolean(),
    baud_rate: z.union([z.literal(100000), z.literal(400000), z.literal(1000000)]),
    vcc
  })
} satisfies Record<BusKind, z.ZodObject>;

function defaultConfig(kind: BusKind): Record<string, unknown> {
  switch (kind) {
    case 'can':
      return {
        enabled: false,
        baud_rate: 500000,
        termination_resistors: false,
        rx_filter: { extended_id: false, id: 0, mask: 0 }
      };
    case 'rs232':
      return { enabled: false, baud_rate: 115200, data_bits: 8, stop_bits: '1', parity: 'none' };
    case 'rs485':
      return {
        enabled: false,
        baud_rate: 115200,
        data_bits: 8,
        stop_bits: '1',
        parity: 'none',
        termination_resistors: false
      };
    case 'uart':
      return { enabled: false, baud_rate: 115200, vcc: 3.3, data_bits: 8, stop_bits: '1', parity: 'none' };
    case 'spi':
      return { enabled: false, baud_rate: 1_000_000, vcc: 3.3, mode: 0 };
    case 'i2c':
      return { enabled: false, baud_rate: 100000, vcc: 3.3 };
  }
}

const Byte = z.number().int().min(0).max(255);
const Bytes = z.array(Byte).max(65536);
const CanFrame = z.object({
  id: z.number().int().nonnegative(),
  extended_id: z.boolean().default(false),
  rtr: z.boolean().default(false),
  dlc: z.number().int().min(0).max(8).optional(),
  data: z.array(Byte).max(8).default([]),
  timeout: z.number().int().min(1).max(5000).optional()
});
const I2cFlags = {
  start: z.boolean().optional(),
  stop: z.boolean().optional(),
  nack_last_byte: z.boolean().optional()
};
const I2cWrite = z.object({ address: z.number().int().min(0).max(127), ...I2cFlags, data: Bytes });
const I2cRead = z.object({
  address: z.number().int().min(0).max(127),
  ...I2cFlags,
  length: z.number().int().min(1).max(1024)
});

interface Bus {
  config: Record<string, unknown>;
  receiving: boolean;
  received: unknown[];
}

/** The communication buses. Written data loops back into the bus's receive buffer while it receives. */
export class ComState {
  private readonly buses = new Map<string, Bus>();
  /** I2C targets: address → memory read back by reads. */
  readonly i2cMemory = new Map<number, number[]>();

  constructor(private readonly device: SimulatedDevice) {}

  count(kind: BusKind): number {
    return this.device.capabilities.communication.filter((c) => c.type === kind).reduce((sum, c) => sum + c.count, 0);
  }

  bus(kind: BusKind, n: number, path: string): Bus {
    if (n >= this.count(kind)) throw notFound(path, `No ${kind} bus ${n} on this device`);
    const key = `${kind}/${n}`;
    let bus = this.buses.get(key);
    if (!bus) {
      bus = { config: defaultConfig(kind), receiving: false, received: [] };
      this.buses.set(key, bus);
    }
    return bus;
  }

  /** Data arriving on a bus (from the wire, or looped back). */
  receive(kind: BusKind, n: number, items: unknown[]): void {
    const bus = this.bus(kind, n, `/com/${kind}/${n}`);
    if (!bus.receiving) return;
    bus.received.push(...items);
    this.device.events.emit(`com.${kind}_rx`, items);
  }

  reset(): void {
    this.buses.clear();
    this.i2cMemory.clear();
  }
}

function kindParam(ctx: RequestContext, allowed: Iterable<BusKind>): BusKind {
  const kind = ctx.params.kind as BusKind;
  if (![...allowed].includes(kind)) throw notFound(ctx.path);
  return kind;
}

export function registerComRoutes(router: Router, device: SimulatedDevice): void {
  const com = () => device.com;
  const busOf = (ctx: RequestContext, allowed: Iterable<BusKind>) => {
    const kind = kindParam(ctx, allowed);
    const n = indexParam(ctx, 'n');
    return { kind, n, bus: com().bus(kind, n, ctx.path) };
  };

  router.add('POST', '/com/reset', () => {
    com().reset();
    device.events.emit('com.reset');
    return undefined;
  });
  router.add('PATCH', '/com/:kind/:n/config', async (ctx) => {
    const { kind, bus } = busOf(ctx, BUS_KINDS);
    const change = parseBody(CONFIG_SCHEMAS[kind].partial(), await ctx.json(), ctx.path);
    bus.config = { ...bus.config, ...change };
    device.events.emit(`com.${kind}_config`, bus.config);
    return bus.config;
  });
  router.add('GET', '/com/:kind/:n/config', (ctx) => busOf(ctx, BUS_KINDS).bus.config);
  router.add('POST', '/com/:kind/:n/write', async (ctx) => {
    const kind = ctx.params.kind as BusKind;
    if (kind === 'i2c') {
      const { n } = busOf(ctx, ['i2c']);
      const request = parseBody(I2cWrite, await ctx.json(), ctx.path);
      com().i2cMemory.set(request.address, request.data);
      void n;
      return new Reply(200, String(request.data.length), 'text/plain');
    }
    const { n } = busOf(ctx, STREAM_KINDS);
    const body = await ctx.json();
    if (kind === 'can') {
      const frames = parseBody(z.union([CanFrame, z.array(CanFrame)]), body, ctx.path);
      com().receive(kind, n, Array.isArray(frames) ? frames : [frames]);
      return frames;
    }
    const bytes = parseBody(Bytes, body, ctx.path);
    com().receive(kind, n, bytes);
    return bytes;
  });
  router.add('GET', '/com/:kind/:n/read', (ctx) => {
    const { bus } = busOf(ctx, STREAM_KINDS);
    return bus.received.splice(0, bus.received.length);
  });
  router.add('POST', '/com/:kind/:n/start_rx', (ctx) => {
    busOf(ctx, STREAM_KINDS).bus.receiving = true;
    return undefined;
  });
  router.add('POST', '/com/:kind/:n/stop_rx', (ctx) => {
    busOf(ctx, STREAM_KINDS).bus.receiving = false;
    return undefined;
  });
  router.add('POST', '/com/spi/:n/write_read', async (ctx) => {
    ctx.params.kind = 'spi';
    busOf(ctx, ['spi']);
    // MISO is wired to MOSI: the bytes read back are the bytes written.
    return parseBody(Bytes, await ctx.json(), ctx.path);
  });
  router.add('POST', '/com/i2c/:n/read', async (ctx) => {
    ctx.params.kind = 'i2c';
    busOf(ctx, ['i2c']);
    const request = parseBody(I2cRead, await ctx.json(), ctx.path);
    const memory = com().i2cMemory.get(request.address) ?? [];
    return Array.from({ length: request.length }, (_, i) => memory[i] ?? 0xff);
  });
  router.add('GET', '/com/usb/:n/state', (ctx) => {
    const n = indexParam(ctx, 'n');
    const ports = device.capabilities.usb_ports.reduce((sum, p) => sum + p.count, 0);
    if (n >= ports) throw notFound(ctx.path, `No USB port ${n} on this device`);
    if (n !== 0) return { devices: [] };
    return {
      devices: [
        {
          vendor_id: 0x0403,
          product_id: 0x6001,
          device_class: 0,
          device_subclass: 0,
          device_protocol: 0,
          usb_version: '2.0',
          speed: 'full',
          manufacturer: 'FTDI',
          product: 'FT232R USB UART',
          serial_number: null,
          bus: 1,
          port: 1,
          address: 4,
          num_configurations: 1,
          interfaces: [{ number: 0, class: 255, subclass: 255, protocol: 255, num_endpoints: 2 }]
        }
      ]
    };
  });
}
