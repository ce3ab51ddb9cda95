import { z } from 'zod';
import { ApiError, invalidParameter, notFound } from './api-error.ts';
import type { SimulatedDevice } from './device.ts';
import { indexParam, type RequestContext, type Router } from './router.ts';
import { parseBody } from './validate.ts';

const threshold = z.number().min(-25).max(25);
const level = z.number().min(0).max(24);
const digitalValue = z.union([z.boolean(), z.number().transform((n) => n !== 0)]);

const PinConfig = z.union([
  z.object({ mode: z.literal('analog'), direction: z.literal('input') }),
  z.object({ mode: z.literal('analog'), direction: z.literal('output'), value: level.optional() }),
  z.object({ mode: z.literal('digital'), direction: z.literal('input'), vil: threshold, vih: threshold }),
  z.object({
    mode: z.literal('digital'),
    direction: z.literal('output'),
    value: digitalValue,
    vol: level,
    voh: level,
    vil: threshold,
    vih: threshold
  }),
  z.object({
    mode: z.literal('digital'),
    direction: z.literal('open_drain'),
    value: digitalValue,
    vil: threshold,
    vih: threshold
  })
]);
export type PinConfig = z.infer<typeof PinConfig>;

const SyncRequest = z.object({ action: z.enum(['hold', 'release']) });

interface Pin {
  config: PinConfig;
  /** Voltage applied to the pin from outside (tests set it through the control API). */
  inputVolts: number;
}

function defaultPin(): Pin {
  return { config: { mode: 'digital', direction: 'input', vil: 0.8, vih: 2.0 }, inputVolts: 0 };
}

/** The I/O pins: an output reads back what it drives, an input what is applied to it. */
export class GpioState {
  pins: Pin[];
  holdState: 'held' | 'released' = 'released';

  constructor(private readonly device: SimulatedDevice) {
    this.pins = Array.from({ length: device.capabilities.io.count }, defaultPin);
  }

  pin(n: number, path: string): Pin {
    const pin = this.pins[n];
    if (!pin) throw notFound(path, `No GPIO pin ${n} on this device`);
    return pin;
  }

  value(pin: Pin): boolean | number {
    const c = pin.config;
    if (c.mode === 'analog') {
      if (c.direction === 'output') return c.value ?? 0;
      // On the calibration bench the pin reads what the jig puts on it.
      const bench = this.device.bench;
      return bench ? bench.wiring.adcReading(this.pins.indexOf(pin)) : pin.inputVolts;
    }
    if (c.direction === 'input') return pin.inputVolts >= c.vih;
    // An open-drain pin released high reads what the line is pulled to.
    if (c.direction === 'open_drain') return c.value ? pin.inputVolts >= c.vih : false;
    return c.value;
  }

  /** Applies a voltage to pin n from outside and tells listeners of the pin's new reading. */
  applyInput(n: number, volts: number): void {
    const pin = this.pin(n, `/gpio/${n}`);
    pin.inputVolts = volts;
    this.device.events.emit('gpio.state', { value: this.value(pin) });
  }
}

/** On the calibration bench an analog output drains its channel as it lets go of it. */
function releaseAnalogOutputs(device: SimulatedDevice, pins: Pin[]): void {
  for (const pin of pins) {
    if (pin.config.mode === 'analog' && pin.config.direction === 'output')
      device.bench?.wiring.releaseChannel(device.gpio.pins.indexOf(pin));
  }
}

export function registerGpioRoutes(router: Router, device: SimulatedDevice): void {
  const gpio = () => device.gpio;
  const pinOf = (ctx: RequestContext) => gpio().pin(indexParam(ctx, 'n'), ctx.path);

  router.add('POST', '/gpio/reset', () => {
    releaseAnalogOutputs(device, gpio().pins);
    device.gpio = new GpioState(device);
    device.events.emit('gpio.reset');
    return undefined;
  });
  router.add('GET', '/gpio/sync', () => ({ hold_state: gpio().holdState }));
  router.add('POST', '/gpio/sync', async (ctx) => {
    const request = parseBody(SyncRequest, await ctx.json(), ctx.path);
    gpio().holdState = request.action === 'hold' ? 'held' : 'released';
    device.events.emit('gpio.sync', { hold_state: gpio().holdState });
    return { action: request.action };
  });
  router.add('GET', '/gpio/:n/config', (ctx) => pinOf(ctx).config);
  router.add('PATCH', '/gpio/:n/config', async (ctx) => {
    const pin = pinOf(ctx);
    const config = parseBody(PinConfig, await ctx.json(), ctx.path);
    releaseAnalogOutputs(device, [pin]);
    pin.config = config;
    device.events.emit('gpio.config', pin.config);
    return pin.config;
  });
  router.add('GET', '/gpio/:n/state', (ctx) => ({ value: gpio().value(pinOf(ctx)) }));
  router.add('PUT', '/gpio/:n/state', async (ctx) => {
    const pin = pinOf(ctx);
    const body = (await ctx.json()) as { value?: unknown } | null;
    const c = pin.config;
    if (c.direction === 'input') {
      throw new ApiError(
        409,
        'CONFIGURATION_CONFLICT',
        'The pin is configured as an input',
        'Configure the pin as an output first',
        ctx.path
      );
    }
    if (c.mode === 'analog') {
      c.value = parseBody(z.object({ value: level }), body, ctx.path).value;
    } else {
      const parsed = digitalValue.safeParse(body?.value);
      if (!parsed.success) throw invalidParameter(ctx.path, 'value must be a boolean');
      c.value = parsed.data;
    }
    const state = { value: gpio().value(pin) };
    device.events.emit('gpio.state', state);
    return state;
  });
}
