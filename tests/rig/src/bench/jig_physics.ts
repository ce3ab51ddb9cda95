// The calibration jig as the bench simulators model it: which relay-board channel is which line, and what
// the multimeter and the device under calibration read, given the closed relays, the bench supply and
// what the device drives. Both the rig's bench on pseudo-terminals and the pages' in-process bench use
// it, so it imports nothing: each brings its own view of the device.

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

export const ANALOG_CHANNELS = 32;
export const DRY_CONTACTS = 8;
/** Resistance of the jig's current loop through a dry contact and the load (ohms). */
export const CONTACT_LOOP_OHMS = 16;
/** The jig's load on the device's DUT supply (ohms). */
export const DUT_LOAD_OHMS = 10;

/**
 * The errors the device under calibration makes; what a calibration run must find. Gains are relative,
 * offsets in volts or amperes; the analog gains are per channel.
 */
export interface DeviceErrors {
  dacGain: (n: number) => number;
  dacOffset: number;
  adcGain: (n: number) => number;
  adcOffset: number;
  /** The DUT supply's output against its target, its output resistance, and its own current reading. */
  dutVoltageGain: number;
  dutVoltageOffset: number;
  dutOutputOhms: number;
  dutCurrentGain: number;
  dutCurrentOffset: number;
  /** Relay 0's current measurement. */
  relay0Gain: number;
  relay0Offset: number;
}

/** Faults of the bench itself, beyond what the wiring gives. */
export interface JigFaults {
  /** Current through contact s while the jig routes it, given the current the wiring would carry. */
  contactCurrent?: (s: number, modelled: number) => number;
  /** Extra load on an analog channel (amperes drawn per volt), to trip the supply's over-current limit. */
  channelLoad?: (n: number) => number;
  /** A channel that keeps its charge when nothing drives it. */
  holdsCharge?: (n: number) => boolean;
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

/** What the jig sees of the device under calibration. */
export interface DeviceSide {
  /** The voltage analog channel n's DAC is set to, or null while the pin is not an output. */
  analogOutput(n: number): number | null;
  /** The DUT supply the jig loads: whether it is on, and the voltage it was told. */
  dutSupply(): { enabled: boolean; targetVolts: number };
  /** Whether the device has closed its dry contact s. */
  contactClosed(s: number): boolean;
}

/**
 * One bench around one device: the jig's 50 relays, the supply's output, the meter's function and the
 * charge each analog channel holds. The instruments change it; the meter and the device read what it
 * puts on their inputs.
 */
export class JigPhysics {
  readonly closed = new Set<number>();
  readonly supply: SupplyState = { output: false, volts: 0, amps: 0, ocpAmps: 0, ocpEnabled: false, ocpTripped: false };
  meterFunction = 'VOLT:DC';
  private readonly charge: number[] = Array.from({ length: ANALOG_CHANNELS }, () => 0);

  /**
   * `chargeKeptPerLook`: the share of its charge a channel left alone still holds at the device's next
   * reading of it (0: it reads drained at once).
   */
  constructor(
    private readonly device: DeviceSide,
    readonly errors: DeviceErrors,
    private readonly faults: JigFaults = {},
    private readonly chargeKeptPerLook = 0
  ) {}

  private polarity(): number {
    return this.closed.has(JIG.POL_1) && this.closed.has(JIG.POL_2) ? -1 : 1;
  }

  /** The supply's voltage where it enters the jig, or null while it does not reach it. */
  private supplyAtJig(): number | null {
    if (!this.supply.output || !this.closed.has(JIG.PSU_POSITIVE_SWITCH)) return null;
    return this.supply.volts * this.polarity();
  }

  private routedChannels(): number[] {
    return Array.from({ length: ANALOG_CHANNELS }, (_, n) => n).filter((n) => this.closed.has(JIG.analog(n)));
  }

  /** A supply only sources: at 0 V it no longer holds a channel up. */
  private supplyDrives(n: number): boolean {
    const v = this.supplyAtJig();
    return v !== null && v !== 0 && this.closed.has(JIG.analog(n));
  }

  /** The true voltage on analog channel n: its own DAC while it drives, else the supply while it drives
   * the routed channel, else the charge the channel still holds. */
  channelVolts(n: number): number {
    const dac = this.device.analogOutput(n);
    if (dac !== null) this.charge[n] = dac * (1 + this.errors.dacGain(n)) + this.errors.dacOffset;
    else if (this.supplyDrives(n)) this.charge[n] = this.supplyAtJig() ?? 0;
    return this.charge[n]!;
  }

  /** What the device's ADC reads on channel n. A channel left alone has lost charge since the last look. */
  adcReading(n: number): number {
    const driven = this.device.analogOutput(n) !== null || this.supplyDrives(n);
    if (!driven && !this.faults.holdsCharge?.(n)) this.charge[n]! *= this.chargeKeptPerLook;
    return this.channelVolts(n) * (1 + this.errors.adcGain(n)) + this.errors.adcOffset;
  }

  /** The pin's output stage drains the channel as it lets go of it. */
  releaseChannel(n: number): void {
    this.charge[n] = 0;
  }

  /** The DUT supply's true output voltage without load. */
  dutVolts(): number {
    const dut = this.device.dutSupply();
    if (!dut.enabled) return 0;
    return dut.targetVolts * (1 + this.errors.dutVoltageGain) + this.errors.dutVoltageOffset;
  }

  /** The current the DUT supply drives through the jig's load. */
  dutAmps(): number {
    const loaded = this.closed.has(JIG.DUT_PWR) && this.closed.has(JIG.LOAD);
    return loaded ? this.dutVolts() / (DUT_LOAD_OHMS + this.errors.dutOutputOhms) : 0;
  }

  /** The device's own reading of its DUT supply: the target it was given, and the current it measures. */
  dutReading(): { voltage: number; current: number } {
    const dut = this.device.dutSupply();
    const amps = this.dutAmps();
    return {
      voltage: dut.enabled ? dut.targetVolts : 0,
      current: dut.enabled ? amps * (1 + this.errors.dutCurrentGain) + this.errors.dutCurrentOffset : 0
    };
  }

  /** Current through dry contact s while the jig routes it and the device closes it. */
  contactAmps(s: number): number {
    const supply = this.supplyAtJig();
    const routed = this.closed.has(JIG.contact(s)) && this.closed.has(JIG.C_COM);
    const modelled = routed && this.device.contactClosed(s) && supply !== null ? supply / CONTACT_LOOP_OHMS : 0;
    return routed && this.faults.contactCurrent ? this.faults.contactCurrent(s, modelled) : modelled;
  }

  /** Relay 0's own current measurement. */
  relay0Reading(): number {
    if (!this.device.contactClosed(0)) return 0;
    return this.contactAmps(0) * (1 + this.errors.relay0Gain) + this.errors.relay0Offset;
  }

  /** What the meter reads with the jig as it stands, in its present function. */
  meterReading(): number {
    if (this.meterFunction === 'CURR:DC') {
      let amps = this.dutAmps();
      for (let s = 0; s < DRY_CONTACTS; s++) amps += this.contactAmps(s);
      return amps;
    }
    if (this.closed.has(JIG.VOLTMETER_SELECT)) {
      const routed = this.routedChannels();
      return routed.length === 1 ? this.channelVolts(routed[0]!) : 0;
    }
    return this.closed.has(JIG.LOAD) ? 0 : this.dutVolts();
  }

  /** What the supply sources into the jig, in amperes. */
  private supplyAmps(): number {
    const v = this.supplyAtJig();
    if (v === null) return 0;
    let amps = 0;
    for (let s = 0; s < DRY_CONTACTS; s++) amps += Math.abs(this.contactAmps(s));
    for (const n of this.routedChannels()) amps += Math.abs(v) * (this.faults.channelLoad?.(n) ?? 0);
    return amps;
  }

  /** The supply trips its output off when it sources more than its over-current limit. */
  checkOvercurrent(): void {
    if (this.supply.ocpEnabled && this.supplyAmps() > this.supply.ocpAmps) {
      this.supply.ocpTripped = true;
      this.supply.output = false;
    }
  }
}
