// A factory calibration run: finds the bench instruments, runs the enabled phases in their fixed order
// against one opened device, reports progress through the callbacks, honours the operator's stop, and
// always ends with the clean-up once the instruments were found.
import { CALIBRATION_CONFIG, type CalibrationConfig, SUPPLY_LIMITS } from './config';
import type { CalibrationDevice, PhaseContext } from './context';
import { cleanupCalibration } from './cleanup';
import { detectInstruments } from './detect';
import { asError, CalibrationAbortedError } from './errors';
import { CalibrationJig, JigPsu } from './jig';
import { realSleep, type Sleep } from './measurement';
import { runAdcNegativePhase, runAdcPositivePhase } from './phases/adc';
import { runDacPhase } from './phases/dac';
import { runDutPsuPhase } from './phases/dutPsu';
import { runRelaysPhase } from './phases/relays';
import { attachRelay0Calibration, runRelay0NegativePhase, runRelay0PositivePhase } from './phases/relay0';
import { runUsbPhase } from './phases/usb';
import type { CalibrationPoint, CalibrationResults, EnabledPhases, RunCallbacks } from './types';

/** What a run has gathered: the results of completed phases and relay 0's sweep points. */
interface RunRecord {
  results: CalibrationResults;
  relay0Points: CalibrationPoint[];
}

interface Phase {
  key: keyof EnabledPhases;
  /** Runs the phase and stores what it produced. */
  perform(ctx: PhaseContext, record: RunRecord): Promise<void>;
}

function phase<T>(
  key: keyof EnabledPhases,
  run: (ctx: PhaseContext) => Promise<T>,
  store: (record: RunRecord, value: T) => void
): Phase {
  return { key, perform: async (ctx, record) => store(record, await run(ctx)) };
}

/** Relay 0's calibration covers the points of every relay-0 phase so far, forward ones first. */
function gatherRelay0(record: RunRecord, points: CalibrationPoint[]): void {
  record.relay0Points.push(...points);
  attachRelay0Calibration(record.results, record.relay0Points);
}

/** The phases in the order they run. */
export const PHASES: readonly Phase[] = [
  phase('dac', runDacPhase, (r, v) => void (r.results.dac = v)),
  phase('adcPositive', runAdcPositivePhase, (r, v) => void (r.results.adc_positive = v)),
  phase('adcNegative', runAdcNegativePhase, (r, v) => void (r.results.adc_negative = v)),
  phase('dutPsu', runDutPsuPhase, (r, v) => void (r.results.dut_psu = v)),
  phase('relays', runRelaysPhase, (r, v) => void (r.results.relays = v)),
  phase('relay0CurrentPositive', runRelay0PositivePhase, gatherRelay0),
  phase('relay0CurrentNegative', runRelay0NegativePhase, gatherRelay0),
  phase('usb', runUsbPhase, (r, v) => void (r.results.usb = v))
];

export interface RunOptions {
  /** The run's constants; smaller sweeps shorten a run. */
  config?: CalibrationConfig;
  sleep?: Sleep;
  now?: () => number;
}

export async function runCalibration(
  device: CalibrationDevice,
  phases: EnabledPhases,
  callbacks: RunCallbacks,
  signal: AbortSignal,
  options: RunOptions = {}
): Promise<CalibrationResults> {
  if ((phases.relay0CurrentPositive || phases.relay0CurrentNegative) && !phases.relays) {
    throw new Error('Relay 0 current calibration requires relay contact testing to be enabled');
  }
  const { config = CALIBRATION_CONFIG, sleep = realSleep, now = Date.now } = options;

  callbacks.onPhaseStart('setup');
  // A failed detection has already disconnected what it found, so there is nothing to clean up.
  const { dmm, psu: supply, board } = await detectInstruments(device, callbacks.createReporter('setup'));
  callbacks.onPhaseComplete('setup');

  const jig = new CalibrationJig(board);
  const psu = new JigPsu(supply, jig);
  const cleanupReporter = callbacks.createReporter('cleanup');
  const record: RunRecord = { results: {}, relay0Points: [] };
  const checkStop = () => {
    if (signal.aborted) throw new CalibrationAbortedError();
  };
  const context = (reporter: PhaseContext['reporter']): PhaseContext => ({
    device,
    dmm,
    psu,
    jig,
    reporter,
    config,
    checkStop,
    signal,
    sleep,
    now
  });

  let failure: Error | undefined;
  try {
    await psu.setCurrent(SUPPLY_LIMITS.currentA);
    await psu.setOcp(SUPPLY_LIMITS.ocpA);
    await psu.setOcpEnabled(true);
    await dmm.display.set_enabled(false);
    for (const phase of PHASES) {
      // Every phase starts from a known bench, also after one that was left out.
      await psu.setOutput(false);
      await jig.safeReset();
      if (!phases[phase.key]) continue;
      checkStop();
      callbacks.onPhaseStart(phase.key);
      await phase.perform(context(callbacks.createReporter(phase.key)), record);
      callbacks.onPhaseComplete(phase.key);
    }
    callbacks.onComplete(record.results);
  } catch (caught) {
    if (caught instanceof CalibrationAbortedError) {
      callbacks.onStopped(record.results);
    } else {
      failure = asError(caught);
      callbacks.onError(failure);
    }
  }
  await cleanupCalibration({ device, dmm, psu: supply, board, jigPsu: psu, reporter: cleanupReporter }, failure);
  if (failure) throw failure;
  return record.results;
}
