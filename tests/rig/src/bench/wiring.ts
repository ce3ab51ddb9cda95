import type { SimulatedDevice } from '../device.ts';

/** The relay-board channels of the calibration jig, as the jig is wired. */
export const JIG = {
  /** The jig's line to the device's analog channel n. */
  analog: (n: number) => (n < 16 ? 2 * n : 2 * (n - 16) + 1),
  /** The jig's line to the device's dry contact s. */
  contact: (s: number) => 32 + s,
  C_COM: 40,
  USB1: 41,
  USB2: 42,
  DUT_PWR: 43,
  CURRENT_CALIBRE: 44,
  LOAD: 45,
  POL_1: 46,
  POL_2: 47,
  VOLTMETER_SELECT: 48,
  PSU_POSITIVE_SWITCH: 49
} as const;

/** Resistance of the jig's current loop through a dry contact and the load (ohms). */
export const CONTACT_LOOP_OHMS = 16;
/** The jig's load on the device's DUT supply (ohms). */
export const DUT_LOAD_OHMS = 10;

/**
 * The small, fixed errors the device under calibration makes; what a calibration run must find. Gains
 * are relative, offsets in volts or amperes. Per analog channel n the DAC and ADC gains grow with n, so
 * every channel's correction differs.
 */
export interface DeviceErrors {
  dacGain: (n: number) => number;
  dacOffset: number;
  adcGain: (n: number) => number;
  adcOffset: number;
  /** The DUT supply's output against its target, and its own current reading. */
  dutVoltageGain: number;
  dutVoltageOffset: number;
  dutCurrentGain: number;
  dutCurrentOffset: number;
  /** Relay 0's current measurement. */
  relay0Gain: number;
  relay0Offset: number;
}

export const DEVICE_ERRORS: DeviceErrors = {
  dacGain: (n) => 0.0012 + 0.00002 * n,
  dacOffset: 0.003,
  adcGain: (n) => -0.0008 + 0.00001 * n,
  adcOffset: 0.002,
  dutVoltageGain: 0.004,
  dutVoltageOffset: -0.01,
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

export interface SupplyState {
  output: boolean;
  /** Set-points as the supply took them, in volts and amperes. */
  volts: number;
  amps: number;
  ocpAmps: number;
  ocpEnabled: boolean;
  ocpTripped: boolean;
}

/**
 * One physical bench around one simulated qm4200: the jig's 50 relays, the supply's output, the meter's
 * function. The instruments change it; the meter and the device read what it puts on their inputs.
 */
export class Wiring {
  readonly closed = new Set<number>();
  readonly supply: SupplyState = { output: false, volts: 0, amps: 0, ocpAmps: 0, ocpEnabled: false, ocpTripped: false };
  meterFunction = 'VOLT:DC';
  readonly errors = DEVICE_ERRORS;
  knobs: BenchKnobs = { brokenRelay: null, deadUsbPort: null, lateMeterReplies: 0, supplyTakesNoWrites: false };

  constructor(private readonly device: SimulatedDevice) {}

  private polarity(): number {
    return this.closed.has(JIG.POL_1) && this.closed.has(JIG.POL_2) ? -1 : 1;
  }

  /** The supply's voltage where it enters the jig, or null while it does not reach it. */
  private supplyAtJig(): number | null {
    if (!this.supply.output || !this.closed.has(JIG.PSU_POSITIVE_SWITCH)) return null;
    return this.supply.volts * this.polarity();
  }

  private routedChannels(): number[] {
    return Array.from({ length: 32 }, (_, n) => n).filter((n) => this.closed.has(JIG.analog(n)));
  }

  private analogOutput(n: number): number | null {
    const config = this.device.gpio.pins[n]?.config;
    return config?.mode === 'analog' && config.direction === 'output' ? (config.value ?? 0) : null;
  }

  /** The true voltage on analog channel n: its own DAC when it drives, else the supply when routed to it. */
  channelVolts(n: number): number {
    const driven = this.analogOutput(n);
    if (driven !== null) return driven * (1 + this.errors.dacGain(n)) + this.errors.dacOffset;
    const supply = this.supplyAtJig();
    return supply !== null && this.closed.has(JIG.analog(n)) ? supply : 0;
  }

  /** What the device's ADC reads on channel n. */
  adcReading(n: number): number {
    return this.channelVolts(n) * (1 + this.errors.adcGain(n)) + this.errors.adcOffset;
  }

  /** The DUT supply's true output voltage. */
  dutVolts(): number {
    const dut = this.device.power.dut[0]!;
    if (!dut.enabled) return 0;
    return dut.target_voltage * (1 + this.errors.dutVoltageGain) + this.errors.dutVoltageOffset;
  }

  dutAmps(): number {
    return this.closed.has(JIG.DUT_PWR) && this.closed.has(JIG.LOAD) ? this.dutVolts() / DUT_LOAD_OHMS : 0;
  }

  /** The device's own reading of its DUT supply: the target it was given, and the current it measures. */
  dutReading(): { voltage: number; current: number } {
    const dut = this.device.power.dut[0]!;
    const amps = this.dutAmps();
    return {
      voltage: dut.enabled ? dut.target_voltage : 0,
      current: dut.enabled ? amps * (1 + this.errors.dutCurrentGain) + this.errors.dutCurrentOffset : 0
    };
  }

  /** Current through dry contact s while the jig routes it and the device closes it. */
  contactAmps(s: number): number {
    const supply = this.supplyAtJig();
    const routed = this.closed.has(JIG.contact(s)) && this.closed.has(JIG.C_COM);
    const conducts = this.device.relays.states[s] === 'closed' && this.knobs.brokenRelay !== s;
    return routed && conducts && supply !== null ? supply / CONTACT_LOOP_OHMS : 0;
  }

  /** Relay 0's own current measurement. */
  relay0Reading(): number {
    if (this.device.relays.states[0] !== 'closed') return 0;
    return this.contactAmps(0) * (1 + this.errors.relay0Gain) + this.errors.relay0Offset;
  }

  usbVolts(port: number, nominal: number): number {
    return this.knobs.deadUsbPort === port ? 0 : nominal;
  }

  /** What the meter reads with the jig as it stands, in its present function. */
  meterReading(): number {
    if (this.meterFunction === 'CURR:DC') {
      let amps = this.dutAmps();
      for (let s = 0; s < 8; s++) amps += this.contactAmps(s);
      return amps;
    }
    if (this.closed.has(JIG.VOLTMETER_SELECT)) {
      const routed = this.routedChannels();
      return routed.length === 1 ? this.channelVolts(routed[0]!) : 0;
    }
    return this.closed.has(JIG.LOAD) ? 0 : this.dutVolts();
  }

  /** The supply trips its output off when it sources more than its over-current limit. */
  checkOvercurrent(): void {
    if (!this.supply.ocpEnabled || this.supplyAtJig() === null) return;
    let amps = 0;
    for (let s = 0; s < 8; s++) amps += Math.abs(this.contactAmps(s));
    if (amps > this.supply.ocpAmps) {
      this.supply.ocpTripped = true;
      this.supply.output = false;
    }
  }
}
