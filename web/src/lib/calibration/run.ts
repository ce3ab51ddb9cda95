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
import { type EnabledPhases, MEASURING_PHASES, type RunRecord } from './phaseTable';
import type { CalibrationResults, RunCallbacks } from './types';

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
    for (const phase of MEASURING_PHASES) {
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
