// A simulated calibration bench for whole-run tests: the instrument commands answered through a fake
// native bridge, and a fake device, both reading from the rig's model of the jig (the one the program's
// end-to-end bench uses too). What the multimeter and the device read follows from which relays are
// closed and what the supply and the device drive.
import { CALIBRATION_CONFIG, type CalibrationConfig } from './config';
import type { CalibrationDevice } from './context';
import { type FakeInstrumentBridge, installFakeInstrumentBridge } from './fakeInstrumentBridge.test-helpers';
import { type DeviceErrors, type JigFaults, JigPhysics } from '$rig/bench/jig_physics';
import type { PhaseKey, PhaseReporter, ReporterKey, RunCallbacks } from './types';

export interface PinState {
  mode: 'input' | 'output';
  out: number;
}

/** Errors the bench's parts make, so results can be checked against them. */
export interface BenchErrors extends DeviceErrors, JigFaults {
  usbVolts: [number, number];
}

export type DeviceFailRule = (call: string, args: unknown[]) => string | Error | undefined;

export class FakeBench {
  readonly bridge: FakeInstrumentBridge;
  readonly pins: PinState[] = Array.from({ length: 32 }, () => ({ mode: 'input', out: 0 }));
  readonly deviceRelays = new Set<number>();
  readonly dut = { enabled: false, target: 0 };
  readonly usb = [{ enabled: false }, { enabled: false }];
  display = true;
  readonly errors: BenchErrors = {
    dacGain: () => 0.001,
    dacOffset: 0,
    adcGain: () => -0.0005,
    adcOffset: 0,
    dutVoltageGain: 0.002,
    dutVoltageOffset: 0,
    // Under the jig's 10 ohm load the output sags back to its target.
    dutOutputOhms: 0.02,
    dutCurrentGain: 0.01,
    dutCurrentOffset: 0,
    relay0Gain: 0.002,
    relay0Offset: 0,
    usbVolts: [5.01, 4.98]
  };
  readonly jig = new JigPhysics(
    {
      analogOutput: (n) => (this.pins[n].mode === 'output' ? this.pins[n].out : null),
      dutSupply: () => ({ enabled: this.dut.enabled, targetVolts: this.dut.target }),
      contactClosed: (s) => this.deviceRelays.has(s)
    },
    this.errors,
    this.errors,
    // Left alone, a channel drains a little at every look.
    0.3
  );
  readonly closed = this.jig.closed;
  readonly psu = this.jig.supply;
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
      this.jig.checkOvercurrent();
      return null;
    });
    r.relay_board_set = after('relay_board_set', (a) => {
      if (a.closed) this.closed.add(a.relay as number);
      else this.closed.delete(a.relay as number);
      this.jig.checkOvercurrent();
      return null;
    });
    r.relay_board_open_all = after('relay_board_open_all', () => {
      this.closed.clear();
      return null;
    });
    r.hm310p_set_voltage = after('hm310p_set_voltage', (a) => {
      this.psu.volts = a.volts as number;
      this.jig.checkOvercurrent();
      return null;
    });
    r.hm310p_set_current = after('hm310p_set_current', (a) => (this.psu.amps = a.amps as number) && null);
    r.hm310p_set_ocp = after('hm310p_set_ocp', (a) => (this.psu.ocpAmps = a.amps as number) && null);
    r.hm310p_set_ocp_enabled = after(
      'hm310p_set_ocp_enabled',
      (a) => (this.psu.ocpEnabled = a.enabled as boolean) && null
    );
    r.hm310p_set_output = after('hm310p_set_output', (a) => {
      this.psu.output = a.on as boolean;
      if (this.psu.output) this.psu.ocpTripped = false;
      this.jig.checkOvercurrent();
      return null;
    });
    r.hm310p_get_status = after('hm310p_get_status', () => ({
      lock: false,
      beep: false,
      ovp: false,
      ocp: this.psu.ocpTripped,
      opp: false
    }));
    r.bk2831e_set_function = after(
      'bk2831e_set_function',
      (a) => (this.jig.meterFunction = a.function as string) && null
    );
    r.bk2831e_display_set_enabled = after(
      'bk2831e_display_set_enabled',
      (a) => (this.display = a.enabled as boolean) && null
    );
    r.bk2831e_fetch = after('bk2831e_fetch', () => this.jig.meterReading());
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
    const dutRecord = () => ({ enabled: this.dut.enabled, target_voltage: this.dut.target, ...this.jig.dutReading() });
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
              if (this.pins[n].mode === 'output') this.jig.releaseChannel(n);
              this.pins[n].mode = 'input';
              return { mode: 'analog', direction: 'input' };
            }),
          read: () => this.call(`pin${n}.read`, [], () => this.jig.adcReading(n))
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
          read_current: () => this.call('relay_0.read_current', [], () => this.jig.relay0Reading())
        }
      },
      relays: {
        relay: (s) => ({
          open: () => this.call(`relay${s}.open`, [], () => this.deviceRelays.delete(s) && 'open'),
          close: () =>
            this.call(`relay${s}.close`, [], () => {
              this.deviceRelays.add(s);
              this.jig.checkOvercurrent();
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
