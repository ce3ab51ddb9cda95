import { beforeEach, describe, expect, expectTypeOf, it } from 'vitest';
import type { Device } from '$lib/device/device';
import type { CalibrationDevice } from './context';
import { ENABLED_PHASES } from './phaseTable';
import { CalibrationAbortedError, CalibrationStepError, InstrumentError, type WithSecondaryErrors } from './errors';
import { FakeBench, recordRun, smallSweeps } from './fakeBench.test-helpers';
import { computeErrors } from './measurement';
import { runCalibration, type RunOptions } from './run';
import type { CalibrationResults, EnabledPhases } from './types';

const instant: RunOptions['sleep'] = async () => {};
const ONLY_NONE: EnabledPhases = Object.fromEntries(
  Object.keys(ENABLED_PHASES).map((k) => [k, false])
) as EnabledPhases;
const only = (...keys: (keyof EnabledPhases)[]): EnabledPhases => ({
  ...ONLY_NONE,
  ...Object.fromEntries(keys.map((k) => [k, true]))
});

const CLEANUP_COMMANDS = [
  'hm310p_set_output',
  'relay_board_set',
  'relay_board_open_all',
  'bk2831e_display_set_enabled',
  'disconnect_bk2831e',
  'disconnect_hm310p',
  'disconnect_relay_board'
];

let bench: FakeBench;
let controller: AbortController;

beforeEach(() => {
  bench = new FakeBench();
  controller = new AbortController();
});

function start(phases: EnabledPhases, options: RunOptions = {}, hooks = {}) {
  const run = recordRun(hooks);
  const done = runCalibration(bench.device, phases, run.callbacks, controller.signal, {
    sleep: instant,
    config: smallSweeps(5),
    ...options
  });
  return { run, done };
}

/** The instrument commands from the first step of the clean-up on (the last output-off before openAll). */
function cleanupCommands(): string[] {
  const names = bench.bridge.calls.map((c) => c.name);
  const lastOpenAll = names.lastIndexOf('relay_board_open_all');
  return names.slice(lastOpenAll - 2);
}

function deviceCleanupCalls(): string[] {
  return bench.deviceCalls.slice(-3);
}

describe('a full run on the simulated bench', () => {
  it('runs every phase at full size with plausible results and a clean clean-up', async () => {
    const { run, done } = start(ENABLED_PHASES, { config: undefined });
    const results = await done;

    expect(run.events).toEqual([
      'start setup',
      'complete setup',
      ...Object.keys(ENABLED_PHASES).flatMap((k) => [`start ${k}`, `complete ${k}`]),
      'onComplete'
    ]);
    expect(run.reporters).toEqual(['setup', 'cleanup', ...Object.keys(ENABLED_PHASES)]);
    expect(run.completed).toBe(results);

    const dac = results.dac!;
    expect(dac.map((c) => c.channel)).toEqual([...Array(32).keys()]);
    expect(dac.every((c) => c.points.length === 50 && c.points.every((p) => p.reading === undefined))).toBe(true);
    // A 0.1 % gain error is 24 mV at full scale.
    expect(dac[7].max_error).toBeCloseTo(0.024, 9);
    expect(dac[7].points[49]).toEqual({ set: 24, measured: 24 * 1.001 });

    const adcPositive = results.adc_positive!;
    expect(adcPositive).toHaveLength(32);
    expect(adcPositive[31].points).toHaveLength(50);
    expect(adcPositive[31].max_error).toBeCloseTo(25 * 0.0005, 9);
    const adcNegative = results.adc_negative!;
    expect(adcNegative[0].points[49]).toEqual({ set: -25, measured: -25, reading: expect.closeTo(-25 * 0.9995, 9) });

    const dut = results.dut_psu!;
    expect(dut.voltage.points).toHaveLength(50);
    expect(dut.voltage.max_error).toBeCloseTo(13 * 0.002, 9);
    expect(dut.current.load_ohms).toBe(10);
    expect(dut.current.points).toHaveLength(50);
    expect(dut.current.points[0]).toEqual({ set: 0, measured: 0, reading: 0 });
    expect(dut.current.points[49].set).toBe(1.2);
    expect(dut.current.max_error).toBeCloseTo(1.2 * 0.01, 9);

    expect(results.relays!.map((r) => [r.relay, r.status, r.closed_current, r.open_current])).toEqual(
      [...Array(8).keys()].map((s) => [s, 'pass', 1 / 16, 0])
    );
    const calibration = results.relays![0].calibration!;
    expect(calibration.channel).toBe(0);
    expect(calibration.points).toHaveLength(98);
    expect(calibration.points[0].set).toBeCloseTo(0.00041, 5);
    expect(calibration.points[48].set).toBe(0.4);
    expect(calibration.points[49].set).toBeCloseTo(-0.00041, 5);
    expect(calibration.points[97].set).toBe(-0.4);
    expect(calibration.max_error).toBeCloseTo(0.4 * 0.002, 9);
    expect(results.relays!.slice(1).every((r) => r.calibration === undefined)).toBe(true);

    expect(results.usb).toEqual([
      { port: 0, status: 'pass', voltage: expect.closeTo(5.01, 9) },
      { port: 1, status: 'pass', voltage: expect.closeTo(4.98, 9) }
    ]);

    expect(run.logs.filter((l) => l.level !== 'info')).toEqual([]);
    expect(cleanupCommands()).toEqual(CLEANUP_COMMANDS);
    expect(deviceCleanupCalls()).toEqual(['dut0.disable', 'usb0.disable', 'usb1.disable']);
    expect(bench.display).toBe(true);
    expect(bench.closed.size).toBe(0);
  });

  it('sets up the supply, lowers its over-current limit only around the ADC phases, and resets between phases', async () => {
    const { done } = start(ENABLED_PHASES);
    await done;
    const calls = bench.bridge.calls;
    expect(calls.slice(0, 10).map((c) => c.name)).toEqual([
      'list_serial_ports',
      'connect_relay_board',
      'list_serial_ports',
      'connect_hm310p',
      'list_serial_ports',
      'connect_bk2831e',
      'hm310p_set_current',
      'hm310p_set_ocp',
      'hm310p_set_ocp_enabled',
      'bk2831e_display_set_enabled'
    ]);
    expect(calls[6].args).toEqual({ amps: 1.5 });
    expect(calls[9].args).toEqual({ enabled: false });
    expect(bench.bridge.callsOf('hm310p_set_ocp').map((c) => c.args?.amps)).toEqual([2, 0.1, 2, 0.1, 2]);
    // One reset per phase slot, one in the clean-up.
    expect(bench.bridge.callsOf('relay_board_open_all')).toHaveLength(9);
  });

  // What the multimeter is told before each phase measures: a wrong function, range or integration time
  // would still give plausible readings on a bench, so the commands themselves are compared.
  const VOLTS = ['set_function VOLT:DC', 'voltage_dc_set_auto_range true', 'voltage_dc_set_nplc DEFault', 'fetch'];
  const CONTACT_AMPS = ['set_function CURR:DC', 'current_dc_set_range 0.2', 'current_dc_set_nplc DEFault', 'fetch'];
  it.each([
    ['dac', VOLTS],
    ['adcPositive', VOLTS],
    ['adcNegative', VOLTS],
    ['dutPsu', [...VOLTS, 'set_function CURR:DC', 'current_dc_set_range 20', 'current_dc_set_nplc DEFault', 'fetch']],
    ['relays', CONTACT_AMPS],
    ['relay0CurrentPositive', CONTACT_AMPS],
    ['relay0CurrentNegative', CONTACT_AMPS],
    ['usb', []]
  ] as [keyof EnabledPhases, string[]][])(
    'sets the multimeter up for the %s phase before it measures',
    async (key, expected) => {
      const bounds: Partial<Record<keyof EnabledPhases, [number, number]>> = {};
      const phases = key.startsWith('relay0') ? only('relays', key) : only(key);
      const { done } = start(
        phases,
        {},
        {
          onPhaseStart: (k: string) => (bounds[k as keyof EnabledPhases] = [bench.bridge.calls.length, -1]),
          onPhaseComplete: (k: string) =>
            k in bounds && (bounds[k as keyof EnabledPhases]![1] = bench.bridge.calls.length)
        }
      );
      await done;
      const [from, to] = bounds[key]!;
      // The multimeter's commands of the phase, a run of readings shown as one "fetch".
      const trace = bench.bridge.calls
        .slice(from, to)
        .filter((c) => c.name.startsWith('bk2831e_'))
        .map((c) => [c.name.slice('bk2831e_'.length), ...Object.values(c.args ?? {})].join(' '))
        .filter((step, i, all) => step !== 'fetch' || all[i - 1] !== 'fetch');
      expect(trace).toEqual(expected);
    }
  );

  it('gives the texts of every step to the reporters', async () => {
    const { run, done } = start(only('dac', 'dutPsu', 'relays', 'relay0CurrentNegative', 'usb'));
    await done;
    const of = (key: string, op: string) => run.progress.filter((p) => p.key === key && p.op === op).map((p) => p.args);
    expect(of('setup', 'message')).toEqual([
      ['Detecting relay board...'],
      ['Detecting HM310P power supply...'],
      ['Detecting BK Precision 2831E multimeter...']
    ]);
    expect(of('dac', 'start')).toEqual([[32, 'DAC calibration']]);
    expect(of('dac', 'message').slice(0, 3)).toEqual([
      ['Calibrating DA0...'],
      ['DA0: point 1/5 - set 0.00V'],
      ['DA0: point 2/5 - set 3.51V']
    ]);
    expect(of('dac', 'advance')[0]).toEqual([1, 'DA0 done - max_err=0.0240V']);
    expect(of('dac', 'stop')).toEqual([['DAC calibration complete']]);
    expect(of('dutPsu', 'start')).toEqual([
      [5, 'Sweeping 1.6-13V'],
      [5, 'Sweeping 0-1.2A']
    ]);
    expect(of('dutPsu', 'advance').map((a) => a[1])).toEqual([
      '1/5: 1.60V → DMM 1.6032V',
      '2/5: 3.27V → DMM 3.2760V',
      '3/5: 7.30V → DMM 7.3146V',
      '4/5: 11.33V → DMM 11.3532V',
      '5/5: 13.00V → DMM 13.0260V',
      '1/5: 0.000A output disabled → DMM 0.00000A',
      '2/5: 0.160A (actual 0.160A) → DMM 0.16000A',
      '3/5: 0.420A (actual 0.420A) → DMM 0.42000A',
      '4/5: 0.940A (actual 0.940A) → DMM 0.94000A',
      '5/5: 1.200A (actual 1.200A) → DMM 1.20000A'
    ]);
    expect(of('dutPsu', 'stop')).toEqual([['Voltage sweep complete'], ['Current sweep complete']]);
    expect(run.logs.filter((l) => l.key === 'dutPsu').map((l) => l.text)).toEqual([
      'DUT PSU: voltage calibration (1.6-13V, no load)',
      'DUT PSU: current calibration (0-1.2A, 10Ω load)'
    ]);
    expect(of('relays', 'start')).toEqual([[8, 'Testing relay contacts 0-7']]);
    expect(of('relays', 'advance')[2]).toEqual([1, 'Relay 2: pass — closed=0.063A  open=0.0000A']);
    expect(of('relay0CurrentNegative', 'start')).toEqual([[4, 'Relay 0 — reverse sweep (0 → -0.4A)']]);
    expect(of('relay0CurrentNegative', 'advance').at(-1)).toEqual([1, '4/4: ← -0.400A  dmm=-0.4000A  qm4200=-0.4008A']);
    expect(of('relay0CurrentNegative', 'stop')).toEqual([['Reverse sweep done']]);
    expect(of('usb', 'message')).toEqual([
      ['USB0: enabling port...'],
      ['USB0: waiting for voltage to settle...'],
      ['USB1: enabling port...'],
      ['USB1: waiting for voltage to settle...']
    ]);
    expect(of('usb', 'advance')).toEqual([
      [1, 'USB0: 5.010V — pass'],
      [1, 'USB1: 4.980V — pass']
    ]);
  });
});

describe('stopping a run', () => {
  it('during the DAC phase puts the pin back to input, undoes the routing and cleans up with warnings only', async () => {
    bench.onCall = (call, args) => {
      if (call === 'pin3.configure_output' && args[0] !== 0) controller.abort();
    };
    bench.bridge.failures.disconnect_hm310p = 'HM310P is not connected';
    const { run, done } = start(ENABLED_PHASES);
    const results = await done;

    expect(results).toEqual({});
    expect(run.stopped).toBe(results);
    expect(run.events).toEqual(['start setup', 'complete setup', 'start dac', 'onStopped']);
    const pinCalls = bench.deviceCalls.filter((c) => c.startsWith('pin3.'));
    expect(pinCalls).toEqual([
      'pin3.configure_output 0',
      expect.stringMatching(/^pin3.configure_output 3.514718/),
      'pin3.configure_input'
    ]);
    // DA3 is board channel 6: the shared relay opens first.
    const steps = bench.bridge.relaySteps();
    expect(steps.slice(steps.lastIndexOf('close 48') + 1, steps.lastIndexOf('openAll'))).toEqual([
      'open 48',
      'open 6',
      'set 49 false'
    ]);
    expect(run.logs.filter((l) => l.level !== 'info')).toEqual([
      { key: 'cleanup', level: 'warn', text: 'Failed to disconnect PSU: HM310P is not connected' }
    ]);
    expect(cleanupCommands()).toEqual(CLEANUP_COMMANDS);
  });

  it('is noticed before the next phase when asked for during detection', async () => {
    bench.onCall = (call) => {
      if (call === 'bk2831e_display_set_enabled') controller.abort();
    };
    const { run, done } = start(ENABLED_PHASES);
    await expect(done).resolves.toEqual({});
    expect(run.events).toEqual(['start setup', 'complete setup', 'onStopped']);
    expect(bench.deviceCalls).toEqual(['dut0.disable', 'usb0.disable', 'usb1.disable']);
  });

  it('during the USB phase keeps the results of the phases before it', async () => {
    bench.onCall = (call) => {
      if (call === 'usb1.enable') controller.abort();
    };
    const { run, done } = start(only('relays', 'usb'));
    const results = await done;
    expect(Object.keys(results)).toEqual(['relays']);
    expect(run.events.at(-1)).toBe('onStopped');
  });
});

describe('a failing run', () => {
  it('in the ADC (-) phase sets the polarity back and the over-current limit to 2 A before the clean-up', async () => {
    bench.failDevice = (call) =>
      call === 'pin2.read' && bench.closed.has(46) ? 'GET /gpio/2/state timed out' : undefined;
    let atError: { polarity: boolean[]; ocp: number; output: boolean } | undefined;
    const { run, done } = start(
      only('dac', 'adcNegative'),
      {},
      {
        onError: () => {
          atError = {
            polarity: [bench.closed.has(46), bench.closed.has(47)],
            ocp: bench.psu.ocpAmps,
            output: bench.psu.output
          };
        }
      }
    );
    await expect(done).rejects.toThrow('GET /gpio/2/state timed out');
    expect(atError).toEqual({ polarity: [false, false], ocp: 2, output: false });
    expect(run.events).toEqual([
      'start setup',
      'complete setup',
      'start dac',
      'complete dac',
      'start adcNegative',
      'onError'
    ]);
    expect(cleanupCommands()).toEqual(CLEANUP_COMMANDS);
  });

  it('ends on a tripped over-current limit during an ADC sweep', async () => {
    bench.errors.channelLoad = (n) => (n === 4 ? 0.05 : 0);
    const { run, done } = start(only('adcPositive'));
    const text = 'ADC+ ch4: OCP tripped at point 2/5 — set 3.66V, DMM 0.0000V';
    const error = await done.catch((e: unknown) => e);
    expect(error).toBeInstanceOf(InstrumentError);
    expect((error as Error).message).toBe(text);
    expect(run.logs).toContainEqual({ key: 'adcPositive', level: 'error', text });
    expect(bench.psu.ocpAmps).toBe(2);
  });

  it('ends when a channel swept negative does not drain within 30 s', async () => {
    bench.errors.holdsCharge = (n) => n === 6;
    let clock = 0;
    const { run, done } = start(only('adcNegative'), {
      now: () => clock,
      sleep: async (ms) => void (clock += ms)
    });
    const text = 'ADC- ch6: passive discharge timed out — channel still holds residual charge';
    await expect(done).rejects.toThrow(text);
    expect(clock).toBeGreaterThan(30_000);
    expect(run.logs).toContainEqual({ key: 'adcNegative', level: 'error', text });
    expect(bench.deviceCalls.filter((c) => c === 'pin6.configure_output 0')).toEqual([]);
    expect([bench.closed.has(46), bench.closed.has(47)]).toEqual([false, false]);
  });

  it('ends on a gross DAC error with its text', async () => {
    bench.errors.dacGain = () => 0.12;
    const { done } = start(only('dac'), { config: smallSweeps(3) });
    await expect(done).rejects.toThrow('Gross error: expected ~12.000V, measured 13.440V (error=1.440V, limit=1V)');
  });

  it('refuses a multimeter reading that is not a number', async () => {
    bench.bridge.results.bk2831e_fetch = () => null;
    const { done } = start(only('dac'));
    await expect(done).rejects.toThrow('Gross error: expected ~0.000V, measured NaNV (error=NaNV, limit=1V)');
  });

  it('names the failing USB step', async () => {
    bench.failDevice = (call) => (call === 'usb1.reset' ? 'POST /power/usb/1/reset failed' : undefined);
    const { done } = start(only('usb'));
    const error = await done.catch((e: unknown) => e);
    expect(error).toBeInstanceOf(CalibrationStepError);
    expect((error as CalibrationStepError).step).toBe('USB1 reset');
    expect((error as Error).message).toBe('USB1 reset failed: POST /power/usb/1/reset failed');
  });

  it('takes a device call aborted while stopping as a stop', async () => {
    bench.failDevice = (call) => {
      if (call !== 'usb0.enable') return undefined;
      controller.abort();
      return Object.assign(new Error('The operation was aborted'), { name: 'AbortError' });
    };
    const { run, done } = start(only('usb'));
    await expect(done).resolves.toEqual({});
    expect(run.events.at(-1)).toBe('onStopped');
  });

  it('attaches later clean-up failures to the first error and still runs the rest', async () => {
    bench.failDevice = (call) => (call === 'dut0.enable' ? 'DUT supply refused' : undefined);
    bench.bridge.failures.bk2831e_display_set_enabled = (a) =>
      a?.enabled ? 'BK2831E set display: timed out' : undefined;
    const { run, done } = start(only('dutPsu'));
    const error = (await done.catch((e: unknown) => e)) as WithSecondaryErrors;
    expect(error.message).toBe('DUT supply refused');
    expect(run.error).toBe(error);
    expect(error.secondaryErrors).toEqual([
      {
        message: 'Cleanup also failed to re-enable DMM display: BK2831E set display: timed out',
        cause: 'BK2831E set display: timed out'
      }
    ]);
    expect(run.logs.filter((l) => l.level === 'warn')).toEqual([
      {
        key: 'cleanup',
        level: 'warn',
        text: 'Cleanup after DUT supply refused also failed to re-enable DMM display: BK2831E set display: timed out'
      }
    ]);
    expect(cleanupCommands()).toEqual(CLEANUP_COMMANDS);
    expect(bench.deviceCalls.slice(-4)).toEqual(['dut0.disable', 'dut0.disable', 'usb0.disable', 'usb1.disable']);
  });

  it('gives an instrument failure its native text as an error object', async () => {
    bench.bridge.failures.bk2831e_set_function = 'BK2831E set function: timed out';
    const { run, done } = start(only('relays'));
    const error = await done.catch((e: unknown) => e);
    expect(error).toBeInstanceOf(Error);
    expect((error as Error).message).toBe('BK2831E set function: timed out');
    expect(run.error).toBe(error);
  });
});

describe('the first failure', () => {
  // A supply pulled from its port fails every command after it went, with the driver's text.
  function pullSupplyAfter(call: string) {
    let pulled = false;
    const previous = bench.onCall;
    bench.onCall = (name, args) => {
      previous(name, args);
      if (name === call) pulled = true;
    };
    for (const [command, what] of [
      ['hm310p_set_voltage', 'set voltage'],
      ['hm310p_set_output', 'set output'],
      ['hm310p_get_status', 'get status'],
      ['hm310p_set_ocp', 'set OCP'],
      ['hm310p_set_current', 'set current']
    ]) {
      bench.bridge.failures[command] = () =>
        pulled ? `HM310P ${what}: discard serial buffers: Input/output error` : undefined;
    }
  }

  const cases: {
    name: string;
    phases: EnabledPhases;
    arrange: () => void;
    error: string;
    secondary: string[];
  }[] = [
    {
      name: 'a supply pulled during an ADC sweep: its status read, not the over-current limit set back',
      phases: only('adcPositive'),
      arrange: () => pullSupplyAfter('bk2831e_fetch'),
      error: 'HM310P get status: discard serial buffers: Input/output error',
      secondary: [
        'Cleanup also failed to switch the HM310P output off: HM310P set output: discard serial buffers: Input/output error',
        'Cleanup also failed to set the HM310P over-current limit back to 2 A: HM310P set OCP: discard serial buffers: Input/output error',
        'Cleanup also failed to disable PSU output: HM310P set output: discard serial buffers: Input/output error'
      ]
    },
    {
      name: 'a DAC output the device refuses, then its switch back to input',
      phases: only('dac'),
      arrange: () => {
        bench.failDevice = (call, args) =>
          call === 'pin3.configure_output' && args[0] !== 0
            ? 'pin 3 output refused'
            : call === 'pin3.configure_input'
              ? 'pin 3 input refused'
              : undefined;
      },
      error: 'pin 3 output refused',
      secondary: ['Cleanup also failed to switch DA3 back to input: pin 3 input refused']
    },
    {
      name: 'a DUT supply that fails while sweeping and while being switched off',
      phases: only('dutPsu'),
      arrange: () => {
        bench.failDevice = (call) =>
          call === 'dut0.read_voltage'
            ? 'DUT read refused'
            : call === 'dut0.disable'
              ? 'DUT disable refused'
              : undefined;
      },
      error: 'DUT read refused',
      secondary: [
        'Cleanup also failed to disable DUT PSU: DUT disable refused',
        'Cleanup also failed to disable DUT PSU: DUT disable refused'
      ]
    },
    {
      name: 'a channel that cannot be let go after active discharge',
      phases: only('adcPositive'),
      arrange: () => {
        let outputs = 0;
        bench.failDevice = (call) => {
          if (call === 'pin0.configure_output') outputs++;
          if (call === 'pin0.read' && outputs > 0) return 'pin 0 read refused';
          return call === 'pin0.configure_input' && outputs > 0 ? 'pin 0 input refused' : undefined;
        };
      },
      error: 'pin 0 read refused',
      secondary: ['Cleanup also failed to switch DA0 back to input: pin 0 input refused']
    }
  ];

  it.each(cases)("stays the run's error: $name", async ({ phases, arrange, error, secondary }) => {
    arrange();
    const { run, done } = start(phases);
    const failure = (await done.catch((e: unknown) => e)) as WithSecondaryErrors;
    expect(failure.message).toBe(error);
    expect(run.error).toBe(failure);
    expect(failure.secondaryErrors?.map((s) => s.message)).toEqual(secondary);
    // Each later failure is in the log too, after the one it follows.
    const warnings = run.logs.filter((l) => l.level === 'warn').map((l) => l.text);
    expect(warnings).toEqual(secondary.map((s) => s.replace(/^Cleanup also/, `Cleanup after ${error} also`)));
    expect(cleanupCommands()).toEqual(CLEANUP_COMMANDS);
  });

  it('lets a pulled supply still open the channel it fed', async () => {
    pullSupplyAfter('bk2831e_fetch');
    const { done } = start(only('adcPositive'));
    await done.catch(() => {});
    const steps = bench.bridge.relaySteps();
    // DA0 is board channel 0; the shared relay opens first, then the channel's own.
    expect(steps.slice(steps.indexOf('close 48') + 1, steps.indexOf('openAll', steps.indexOf('close 48')))).toEqual([
      'set 49 true',
      'set 49 false',
      'open 48',
      'open 0',
      'set 49 false'
    ]);
  });

  it('does not turn a stop into a failure when a clean-up step of the phase fails', async () => {
    bench.onCall = (call) => {
      if (call === 'pin1.configure_input') controller.abort();
    };
    bench.bridge.failures.relay_board_set = (a) =>
      controller.signal.aborted && a?.relay === 46 ? 'relay board set 46: no answer' : undefined;
    const { run, done } = start(only('adcNegative'));
    await expect(done).resolves.toEqual({});
    expect(run.events.at(-1)).toBe('onStopped');
    expect(run.logs.filter((l) => l.level === 'warn').map((l) => l.text)).toEqual([
      'Cleanup after Calibration stopped by user also failed to set the jig polarity back to normal: relay board set 46: no answer'
    ]);
  });
});

describe('before the phases', () => {
  it.each([['relay0CurrentPositive' as const], ['relay0CurrentNegative' as const]])(
    'refuses %s without the contact test, before detection',
    async (key) => {
      const { run, done } = start({ ...ENABLED_PHASES, relays: false, [key]: true });
      await expect(done).rejects.toThrow('Relay 0 current calibration requires relay contact testing to be enabled');
      expect(run.events).toEqual([]);
      expect(bench.bridge.calls).toEqual([]);
    }
  );

  it('ends a failed detection with its error, without onError or clean-up', async () => {
    bench.bridge.results.list_serial_ports = (a: { prefix: string }) =>
      a.prefix === '/dev/ttyACM' ? [] : ['/dev/ttyUSB0'];
    const { run, done } = start(ENABLED_PHASES);
    await expect(done).rejects.toThrow('No device responded. Scanned: ');
    expect(run.events).toEqual(['start setup']);
    expect(run.logs).toContainEqual({ key: 'setup', level: 'error', text: 'Relay board not found' });
    expect(bench.bridge.callsOf('relay_board_open_all')).toEqual([]);
    expect(bench.deviceCalls).toEqual([]);
  });
});

describe('results that are verdicts, not failures', () => {
  it.each([
    { closed: 0.05, open: 0.001, status: 'pass' },
    { closed: -0.05, open: -0.001, status: 'pass' },
    { closed: 0.0499, open: 0, status: 'fail' },
    { closed: 0.0625, open: 0.0011, status: 'fail' }
  ])('a contact carrying $closed A closed and $open A open is a $status', async ({ closed, open, status }) => {
    bench.errors.contactCurrent = (s, modelled) => (s !== 5 ? modelled : bench.deviceRelays.has(5) ? closed : open);
    const { run, done } = start(only('relays'));
    const results = await done;
    expect(results.relays![5]).toEqual({
      relay: 5,
      test_voltage: 1,
      closed_current: closed,
      open_current: open,
      status
    });
    const failures = run.logs.filter((l) => l.level === 'error');
    expect(failures).toEqual(
      status === 'fail'
        ? [
            {
              key: 'relays',
              level: 'error',
              text: `Relay 5: FAIL — closed=${closed.toFixed(3)}A open=${open.toFixed(4)}A`
            }
          ]
        : []
    );
    expect(run.events.at(-1)).toBe('onComplete');
  });

  it.each([
    { volts: 4.75, status: 'pass' },
    { volts: 4.749, status: 'fail' },
    { volts: 5.25, status: 'pass' },
    { volts: 5.2501, status: 'fail' }
  ])('a USB port at $volts V is a $status', async ({ volts, status }) => {
    bench.errors.usbVolts = [5, volts];
    const { run, done } = start(only('usb'));
    const results = await done;
    expect(results.usb![1].status).toBe(status);
    expect(results.usb![1].voltage).toBeCloseTo(volts, 12);
    const logged = run.logs.filter((l) => l.level !== 'info').map((l) => `${l.level} ${l.text}`);
    expect(logged).toEqual(
      status === 'fail'
        ? [
            `warn USB1: FAIL voltage=${volts.toFixed(3)}V`,
            `error USB1: FAIL - voltage=${volts.toFixed(3)}V (±0.25V of 5.0V)`
          ]
        : []
    );
  });
});

describe('relay 0 calibration', () => {
  function relay0Of(results: CalibrationResults) {
    return results.relays!.find((r) => r.relay === 0)!.calibration!;
  }

  it('gathers the forward points first, then the reverse ones, over both phases', async () => {
    const { done } = start(only('relays', 'relay0CurrentPositive', 'relay0CurrentNegative'), { config: undefined });
    const calibration = relay0Of(await done);
    expect(calibration.points).toHaveLength(98);
    expect(calibration.points.slice(0, 49).every((p) => p.set > 0)).toBe(true);
    expect(calibration.points.slice(49).every((p) => p.set < 0)).toBe(true);
    expect({ max_error: calibration.max_error, avg_error: calibration.avg_error }).toEqual(
      computeErrors(calibration.points, (p) => p.reading ?? 0)
    );
    // The supply follows 16 V per ampere, from about 6.6 mV up to 6.4 V.
    const volts = bench.bridge.callsOf('hm310p_set_voltage').map((c) => c.args?.volts as number);
    const sweepVolts = volts.filter((v) => v !== 1 && v !== 0);
    expect(sweepVolts).toHaveLength(98);
    expect(sweepVolts[0]).toBeCloseTo(0.0066, 4);
    expect(sweepVolts[48]).toBeCloseTo(6.4, 12);
  });

  it('pauses 500 ms before the first point of each sweep', async () => {
    const pauses: number[] = [];
    const { done } = start(only('relays', 'relay0CurrentPositive'), { sleep: async (ms) => void pauses.push(ms) });
    await done;
    expect(pauses.filter((ms) => ms === 500)).toHaveLength(1);
  });

  it('tears down every step after a failing sweep and reports the last failure', async () => {
    let sweepFailed = false;
    bench.failDevice = (call) => {
      if (call === 'relay_0.read_current') {
        sweepFailed = true;
        return 'GET /power/relay/0 timed out';
      }
      return call === 'relay0.open' && sweepFailed ? 'relay 0 stuck' : undefined;
    };
    bench.bridge.failures.relay_board_set = (a) =>
      sweepFailed && a?.relay === 46 ? 'relay board set 46: no answer' : undefined;
    const { done } = start(only('relays', 'relay0CurrentPositive'));
    await expect(done).rejects.toThrow('relay 0 stuck');
    const steps = bench.bridge.relaySteps();
    const teardown = steps.slice(steps.lastIndexOf('set 45 true') + 1, steps.lastIndexOf('openAll'));
    // The polarity step fails half-way; the steps after it still run.
    expect(teardown).toEqual(['set 49 true', 'set 49 false', 'set 46 false', 'open 40', 'open 32', 'set 49 false']);
  });
});

it('takes an opened device as it is', () => {
  expectTypeOf<Device>().toExtend<CalibrationDevice>();
});

it('tells a stop apart from a failure', () => {
  expect(new CalibrationAbortedError().message).toBe('Calibration stopped by user');
});
