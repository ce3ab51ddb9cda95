import type { SimulatedDevice } from '../device.ts';
import { type DeviceErrors, JigPhysics } from './jig_physics.ts';

/**
 * The small, fixed errors the device under calibration makes; what a calibration run must find. Gains
 * are relative, offsets in volts or amperes. Per analog channel n the DAC and ADC gains grow with n, so
 * every channel's correction differs.
 */
export const DEVICE_ERRORS: DeviceErrors = {
  dacGain: (n) => 0.0012 + 0.00002 * n,
  dacOffset: 0.003,
  adcGain: (n) => -0.0008 + 0.00001 * n,
  adcOffset: 0.002,
  dutVoltageGain: 0.004,
  dutVoltageOffset: -0.01,
  dutOutputOhms: 0,
  dutCurrentGain: 0.01,
  dutCurrentOffset: 0.002,
  relay0Gain: -0.005,
  relay0Offset: 0.0004
};

/** The numbers of `DEVICE_ERRORS` as a record for the control API (gains listed per channel). */
export function describeErrors(e: DeviceErrors, channels = 32): Record<string, unknown> {
  const each = (f: (n: number) => number) => Array.from({ length: channels }, (_, n) => f(n));
  return { ...e, dacGain: each(e.dacGain), adcGain: each(e.adcGain) };
}

export interface BenchKnobs {
  /** A dry contact of the device that never conducts, though the device reports it closed. */
  brokenRelay: number | null;
  /** A USB port of the device whose 5 V never comes up. */
  deadUsbPort: number | null;
  /** How many of the meter's next :FETC? replies come late: only when the next line reaches it. */
  lateMeterReplies: number;
  /** The supply hears its writes but neither takes nor answers them (its registers stay as they were). */
  supplyTakesNoWrites: boolean;
}

/**
 * One physical bench around one simulated qm4200: the jig's physics over the device's pins, DUT supply
 * and relays, and the knobs that make its parts misbehave.
 */
export class Wiring extends JigPhysics {
  readonly knobs: BenchKnobs;

  constructor(device: SimulatedDevice) {
    const knobs: BenchKnobs = { brokenRelay: null, deadUsbPort: null, lateMeterReplies: 0, supplyTakesNoWrites: false };
    super(
      {
        analogOutput: (n) => {
          const config = device.gpio.pins[n]?.config;
          return config?.mode === 'analog' && config.direction === 'output' ? (config.value ?? 0) : null;
        },
        dutSupply: () => {
          const dut = device.power.dut[0]!;
          return { enabled: dut.enabled, targetVolts: dut.target_voltage };
        },
        contactClosed: (s) => device.relays.states[s] === 'closed'
      },
      DEVICE_ERRORS,
      // A broken contact never conducts, though the device reports it closed.
      { contactCurrent: (s, modelled) => (s === knobs.brokenRelay ? 0 : modelled) }
    );
    this.knobs = knobs;
  }

  usbVolts(port: number, nominal: number): number {
    return this.knobs.deadUsbPort === port ? 0 : nominal;
  }
}
