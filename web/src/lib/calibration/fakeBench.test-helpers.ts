// A simulated calibration bench for whole-run tests: the instrument commands answered through a fake
// native bridge, and a fake device, both reading from one model of the jig's wiring. What the multimeter
// and the device read follows from which relays are closed and what the supply and the device drive.
import { CALIBRATION_CONFIG, type CalibrationConfig } from './config';
import type { CalibrationDevice } from './context';
import { type FakeInstrumentBridge, installFakeInstrumentBridge } from './fakeInstrumentBridge.test-helpers';
import type { PhaseKey, PhaseReporter, ReporterKey, RunCallbacks } from './types';

// Relay-board channels of the jig, as wired.
const C_COM = 40;
const DUT_PWR = 43;
const LOAD = 45;
const POL_1 = 46;
const POL_2 = 47;
const VOLTMETER_SELECT = 48;
const PSU_POSITIVE = 49;
const daChannel = (n: number) => (n < 16 ? 2 * n : 2 * (n - 16) + 1);
const contactChannel = (s: number) => 32 + s;

export interface PinState {
  mode: 'input' | 'output';
  out: number;
  /** The voltage the channel holds while nothing drives it. */
  charge: number;
}

/** Errors the bench's parts make, so results can be checked against them. */
export interface BenchErrors {
  dacGain: number;
  adcGain: number;
  dutVoltageGain: number;
  dutCurrentGain: number;
  relay0Gain: number;
  usbVolts: [number, number];
  /** Current through contact s while the jig routes it, given the current the wiring would carry. */
  contactCurrent?: (s: number, modelled: number) => number;
  /** Extra load on an analog channel (amperes drawn per volt), to trip the supply's over-current limit. */
  channelLoad?: (n: number) => number;
  /** A channel that keeps its charge when nothing drives it. */
  holdsCharge?: (n: number) => boolean;
}

export type DeviceFailRule = (call: string, args: unknown[]) => string | Error | undefined;

export class FakeBench {
  readonly bridge: FakeInstrumentBridge;
  readonly closed = new Set<number>();
  readonly pins: PinState[] = Array.from({ length: 32 }, () => ({ mode: 'input', out: 0, charge: 0 }));
  readonly deviceRelays = new Set<number>();
  readonly dut = { enabled: false, target: 0 };
  readonly usb = [{ enabled: false }, { enabled: false }];
  readonly psu = { volts: 0, amps: 0, ocpLimit: 0, ocpEnabled: false, output: false, ocpTripped: false };
  dmmFunction = 'VOLT:DC';
  display = true;
  readonly errors: BenchErrors = {
    dacGain: 0.001,
    adcGain: -0.0005,
    dutVoltageGain: 0.002,
    dutCurrentGain: 0.01,
    relay0Gain: 0.002,
    usbVolts: [5.01, 4.98]
  };
  /** Device calls in order, as "pin3.configure_output 1.5". */
  readonly deviceCalls: string[] = [];
  failDevice: DeviceFailRule = () => undefined;
  /** Called after every device call and instrument command; a test stops the run from here. */
  onCall: (call: string, args: unknown[]) => void = () => {};
  readonly device: CalibrationDevice;

  constructor() {
    this.bridge = installFakeInstrumentBridge();
    this.answerInstruments();
    this.device = this.makeDevice();
  }

  private polarity(): number {
    return this.closed.has(POL_1) && this.closed.has(POL_2) ? -1 : 1;
  }

  /** The supply's voltage where it enters the jig, or null while it does not reach the jig. */
  private supplyAtJig(): number | null {
    if (!this.psu.output || !this.closed.has(PSU_POSITIVE)) return null;
    return this.psu.volts * this.polarity();
  }

  private routedChannels(): number[] {
    return this.pins.map((_, n) => n).filter((n) => this.closed.has(daChannel(n)));
  }

  /** A supply only sources: at 0 V it no longer holds a channel up. */
  private drivesChannel(n: number): boolean {
    const v = this.supplyAtJig();
    return v !== null && v !== 0 && this.closed.has(daChannel(n));
  }

  private pinVoltage(n: number): number {
    const pin = this.pins[n];
    if (this.drivesChannel(n)) pin.charge = this.supplyAtJig() ?? 0;
    else if (pin.mode === 'output') pin.charge = pin.out * (1 + this.errors.dacGain);
    return pin.charge;
  }

  private contactCurrent(s: number): number {
    const v = this.supplyAtJig();
    const path = this.closed.has(contactChannel(s)) && this.closed.has(C_COM) && this.deviceRelays.has(s);
    const modelled = path && v !== null ? v / 16 : 0;
    const routed = this.closed.has(contactChannel(s)) && this.closed.has(C_COM);
    return routed && this.errors.contactCurrent ? this.errors.contactCurrent(s, modelled) : modelled;
  }

  private dutLoadCurrent(): number {
    const loaded = this.dut.enabled && this.closed.has(DUT_PWR) && this.closed.has(LOAD);
    return loaded ? this.dut.target / 10 : 0;
  }

  private supplyCurrent(): number {
    const v = this.supplyAtJig();
    if (v === null) return 0;
    let amps = 0;
    for (let s = 0; s < 8; s++) amps += Math.abs(this.contactCurrent(s));
    for (const n of this.routedChannels()) amps += Math.abs(v) * (this.errors.channelLoad?.(n) ?? 0);
    return amps;
  }

  private checkOvercurrent(): void {
    if (this.psu.ocpEnabled && this.supplyCurrent() > this.psu.ocpLimit) {
      this.psu.ocpTripped = true;
      this.psu.output = false;
    }
  }

  /** What the multimeter reads with the jig as it stands. */
  dmmReading(): number {
    if (this.dmmFunction === 'CURR:DC') {
      let amps = this.dutLoadCurrent();
      for (let s = 0; s < 8; s++) amps += this.contactCurrent(s);
      return amps;
    }
    if (this.closed.has(VOLTMETER_SELECT)) {
      const routed = this.routedChannels();
      return routed.length === 1 ? this.pinVoltage(routed[0]) : 0;
    }
    if (!this.closed.has(LOAD) && this.dut.enabled) return this.dut.target * (1 + this.errors.dutVoltageGain);
    return 0;
  }

  private answerInstruments(): void {
    const r = this.bridge.results;
    const after = (name: string, fn: (a: Record<string, unknown>) => unknown) => (a?: Record<string, unknown>) => {
      const value = fn(a ?? {});
      this.onCall(name, [a]);
      return value;
    };
    r.list_serial_ports = (a: { prefix: string }) =>
      a.prefix === '/dev/ttyACM'
        ? ['/dev/ttyACM0']
        : a.prefix === '/dev/ttyUSB'
          ? ['/dev/ttyUSB0', '/dev/ttyUSB1']
          : [];
    this.bridge.failures.connect_relay_board = (a) =>
      a?.path === '/dev/ttyACM0' ? undefined : 'connect relay board: no answer';
    this.bridge.failures.connect_hm310p = (a) => (a?.path === '/dev/ttyUSB0' ? undefined : 'connect HM310P: no answer');
    this.bridge.failures.connect_bk2831e = (a) =>
      a?.path === '/dev/ttyUSB1' ? undefined : 'connect BK2831E: no answer';
    r.relay_board_open = after('relay_board_open', (a) => this.closed.delete(a.relay as number) && null);
    r.relay_board_close = after('relay_board_close', (a) => {
      this.closed.add(a.relay as number);
      this.checkOvercurrent();
      return null;
    });
    r.relay_board_set = after('relay_board_set', (a) => {
      if (a.closed) this.closed.add(a.relay as number);
      else this.closed.delete(a.relay as number);
      this.checkOvercurrent();
      return null;
    });
    r.relay_board_open_all = after('relay_board_open_all', () => {
      this.closed.clear();
      return null;
    });
    r.hm310p_set_voltage = after('hm310p_set_voltage', (a) => {
      this.psu.volts = a.volts as number;
      this.checkOvercurrent();
      return null;
    });
    r.hm310p_set_current = after('hm310p_set_current', (a) => (this.psu.amps = a.amps as number) && null);
    r.hm310p_set_ocp = after('hm310p_set_ocp', (a) => (this.psu.ocpLimit = a.amps as number) && null);
    r.hm310p_set_ocp_enabled = after(
      'hm310p_set_ocp_enabled',
      (a) => (this.psu.ocpEnabled = a.enabled as boolean) && null
    );
    r.hm310p_set_output = after('hm310p_set_output', (a) => {
      this.psu.output = a.on as boolean;
      if (this.psu.output) this.psu.ocpTripped = false;
      this.checkOvercurrent();
      return null;
    });
    r.hm310p_get_status = after('hm310p_get_status', () => ({
      lock: false,
      beep: false,
      ovp: false,
      ocp: this.psu.ocpTripped,
      opp: false
    }));
    r.bk2831e_set_function = after('bk2831e_set_function', (a) => (this.dmmFunction = a.function as string) && null);
    r.bk2831e_display_set_enabled = after(
      'bk2831e_display_set_enabled',
      (a) => (this.display = a.enabled as boolean) && null
    );
    r.bk2831e_fetch = after('bk2831e_fetch', () => this.dmmReading());
  }

  private call<T>(name: string, args: unknown[], action: () => T): Promise<T> {
    this.deviceCalls.push([name, ...args].join(' '));
    const failure = this.failDevice(name, args);
    if (failure !== undefined) return Promise.reject(failure instanceof Error ? failure : new Error(failure));
    const value = action();
    this.onCall(name, args);
    return Promise.resolve(value);
  }

  private makeDevice(): CalibrationDevice {
    const dutRecord = () => ({
      enabled: this.dut.enabled,
      target_voltage: this.dut.target,
      voltage: this.dut.enabled ? this.dut.target : 0,
      current: this.dutLoadCurrent() * (1 + this.errors.dutCurrentGain)
    });
    return {
      gpio: {
        analog: (n) => ({
          configure_output: (v) =>
            this.call(`pin${n}.configure_output`, [v], () => {
              Object.assign(this.pins[n], { mode: 'output', out: v });
              return { mode: 'analog', direction: 'output', value: v };
            }),
          configure_input: () =>
            this.call(`pin${n}.configure_input`, [], () => {
              // The output stage drains the node as it lets go of it.
              if (this.pins[n].mode === 'output') this.pins[n].charge = 0;
              this.pins[n].mode = 'input';
              return { mode: 'analog', direction: 'input' };
            }),
          read: () =>
            this.call(`pin${n}.read`, [], () => {
              const driven = this.drivesChannel(n) || this.pins[n].mode === 'output';
              const v = this.pinVoltage(n);
              // Left alone, a channel drains a little at every look.
              if (!driven && !this.errors.holdsCharge?.(n)) this.pins[n].charge *= 0.3;
              return v * (1 + this.errors.adcGain);
            })
        })
      },
      power: {
        dut: (n) => ({
          enable: (volts) =>
            this.call(`dut${n}.enable`, [volts], () => {
              Object.assign(this.dut, { enabled: true, target: volts });
              return dutRecord();
            }),
          disable: () =>
            this.call(`dut${n}.disable`, [], () => {
              this.dut.enabled = false;
              return dutRecord();
            }),
          read_voltage: () => this.call(`dut${n}.read_voltage`, [], () => dutRecord().voltage),
          read_current: () => this.call(`dut${n}.read_current`, [], () => dutRecord().current)
        }),
        usb: (i) => ({
          enable: () => this.call(`usb${i}.enable`, [], () => (this.usb[i].enabled = true)),
          disable: () => this.call(`usb${i}.disable`, [], () => (this.usb[i].enabled = false)),
          reset: () => this.call(`usb${i}.reset`, [], () => (this.usb[i].enabled = false)),
          read_voltage: () =>
            this.call(`usb${i}.read_voltage`, [], () => (this.usb[i].enabled ? this.errors.usbVolts[i] : 0))
        }),
        relay_0: {
          read_current: () =>
            this.call('relay_0.read_current', [], () => this.contactCurrent(0) * (1 + this.errors.relay0Gain))
        }
      },
      relays: {
        relay: (s) => ({
          open: () => this.call(`relay${s}.open`, [], () => this.deviceRelays.delete(s) && 'open'),
          close: () =>
            this.call(`relay${s}.close`, [], () => {
              this.deviceRelays.add(s);
              this.checkOvercurrent();
              return 'closed';
            })
        })
      }
    };
  }
}

export interface RecordedRun {
  /** "start setup", "complete dac", "onComplete", "onStopped", "onError <message>". */
  events: string[];
  reporters: ReporterKey[];
  logs: { key: ReporterKey; level: string; text: string }[];
  progress: { key: ReporterKey; op: string; args: unknown[] }[];
  callbacks: RunCallbacks;
  stopped?: unknown;
  completed?: unknown;
  error?: unknown;
}

export function recordRun(hooks: Partial<RunCallbacks> = {}): RecordedRun {
  const run: RecordedRun = {
    events: [],
    reporters: [],
    logs: [],
    progress: [],
    callbacks: undefined as unknown as RunCallbacks
  };
  const reporter = (key: ReporterKey): PhaseReporter => ({
    start: (...args) => void run.progress.push({ key, op: 'start', args }),
    advance: (...args) => void run.progress.push({ key, op: 'advance', args }),
    message: (...args) => void run.progress.push({ key, op: 'message', args }),
    stop: (...args) => void run.progress.push({ key, op: 'stop', args }),
    log: (level, text) => void run.logs.push({ key, level, text })
  });
  run.callbacks = {
    onPhaseStart: (key: PhaseKey) => {
      run.events.push(`start ${key}`);
      hooks.onPhaseStart?.(key);
    },
    onPhaseComplete: (key: PhaseKey) => {
      run.events.push(`complete ${key}`);
      hooks.onPhaseComplete?.(key);
    },
    createReporter: (key) => {
      run.reporters.push(key);
      return reporter(key);
    },
    onComplete: (results) => {
      run.events.push('onComplete');
      run.completed = results;
    },
    onStopped: (results) => {
      run.events.push('onStopped');
      run.stopped = results;
    },
    onError: (error) => {
      run.events.push('onError');
      run.error = error;
      hooks.onError?.(error);
    }
  };
  return run;
}

/** The run's constants with every sweep shortened to `points`. */
export function smallSweeps(points: number): CalibrationConfig {
  const sweep = Object.fromEntries(Object.keys(CALIBRATION_CONFIG.sweep).map((k) => [k, points]));
  return { ...CALIBRATION_CONFIG, sweep: sweep as CalibrationConfig['sweep'] };
}
