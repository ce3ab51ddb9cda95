import { z } from 'zod';
import { notFound } from './api-error.ts';
import type { SimulatedDevice } from './device.ts';
import { indexParam, type RequestContext, type Router } from './router.ts';
import { parseBody } from './validate.ts';

const DutChange = z.object({ enabled: z.boolean().optional(), target_voltage: z.number().min(-25).max(25).optional() });
const UsbChange = z.object({ enabled: z.boolean() });

/** USB ports drop a little under load; the figures of an idle port with a small device attached. */
const USB_VOLTS = 5.02;
const USB_AMPS = 0.12;

/** The DUT supply, the USB port power and the relay-0 current measurement. */
export class PowerState {
  dut = [{ enabled: false, target_voltage: 0 }];
  usb: { enabled: boolean }[];

  constructor(private readonly device: SimulatedDevice) {
    const ports = device.capabilities.usb_ports.reduce((sum, p) => sum + p.count, 0);
    this.usb = Array.from({ length: ports }, () => ({ enabled: false }));
  }

  dutRecord(n: number) {
    const dut = this.dut[n]!;
    const voltage = dut.enabled ? dut.target_voltage : 0;
    const bench = this.device.bench;
    if (bench && n === 0)
      return { enabled: dut.enabled, target_voltage: dut.target_voltage, ...bench.wiring.dutReading() };
    return {
      enabled: dut.enabled,
      target_voltage: dut.target_voltage,
      voltage,
      current: voltage / this.device.knobs.dutLoadOhms
    };
  }

  usbRecord(n: number) {
    const on = this.usb[n]!.enabled;
    const volts = this.device.bench?.wiring.usbVolts(n, USB_VOLTS) ?? USB_VOLTS;
    return { enabled: on, current: on ? USB_AMPS : 0, voltage: on ? volts : 0 };
  }
}

export function registerPowerRoutes(router: Router, device: SimulatedDevice): void {
  const power = () => device.power;
  const dutIndex = (ctx: RequestContext) => {
    const n = indexParam(ctx, 'n');
    if (n >= power().dut.length) throw notFound(ctx.path, `No DUT supply ${n} on this device`);
    return n;
  };
  const usbIndex = (ctx: RequestContext) => {
    const n = indexParam(ctx, 'n');
    if (n >= power().usb.length) throw notFound(ctx.path, `No USB port ${n} on this device`);
    return n;
  };

  router.add('POST', '/power/reset', () => {
    device.power = new PowerState(device);
    device.events.emit('power.reset');
    return undefined;
  });
  router.add('GET', '/power/dut/:n', (ctx) => power().dutRecord(dutIndex(ctx)));
  router.add('PATCH', '/power/dut/:n', async (ctx) => {
    const n = dutIndex(ctx);
    const change = parseBody(DutChange, await ctx.json(), ctx.path);
    Object.assign(power().dut[n]!, change);
    const record = power().dutRecord(n);
    device.events.emit('power.dut', record);
    return record;
  });
  router.add('POST', '/power/dut/:n/reset', (ctx) => {
    const n = dutIndex(ctx);
    power().dut[n] = { enabled: false, target_voltage: 0 };
    device.events.emit('power.dut', power().dutRecord(n));
    return undefined;
  });
  router.add('GET', '/power/usb/:n', (ctx) => power().usbRecord(usbIndex(ctx)));
  router.add('PATCH', '/power/usb/:n', async (ctx) => {
    const n = usbIndex(ctx);
    power().usb[n]!.enabled = parseBody(UsbChange, await ctx.json(), ctx.path).enabled;
    const record = power().usbRecord(n);
    device.events.emit('power.usb', record);
    return record;
  });
  router.add('POST', '/power/usb/:n/reset', (ctx) => {
    const n = usbIndex(ctx);
    power().usb[n]!.enabled = false;
    device.events.emit('power.usb', power().usbRecord(n));
    return undefined;
  });
  router.add('GET', '/power/relay/:n', (ctx) => {
    if (indexParam(ctx, 'n') !== 0) throw notFound(ctx.path, 'Only relay 0 has a current measurement');
    if (device.bench) return { current: device.bench.wiring.relay0Reading() };
    return { current: device.relays.states[0] === 'closed' ? device.knobs.relay0Current : 0 };
  });
}
