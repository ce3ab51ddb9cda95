// The page-side record of one calibration run: status, the nine phase records shown as steps, results,
// error and log. One instance for the whole application; leaving the calibration page keeps it as it is.
import type {
  CalibrationLogEntry,
  CalibrationPhase,
  CalibrationResults,
  CalibrationStatus,
  PhaseKey,
  PhaseReporter,
  ReporterKey
} from './types';
import type { MeasuredUnit } from './measuredUnit';
import { PHASE_TABLE } from './phaseTable';

function pending(name: string): Readonly<CalibrationPhase> {
  return Object.freeze({ name, status: 'pending', progress: 0, max: 0, message: '' });
}

/** The phase records a run starts from, in display order. Never changed; the store holds copies. */
export const INITIAL_PHASES: readonly Readonly<CalibrationPhase>[] = Object.freeze(
  PHASE_TABLE.map((phase) => pending(phase.name))
);

/** The record index of each phase key; the clean-up reports into the "Setup" record. */
export const PHASE_INDEX: Readonly<Record<ReporterKey, number>> = Object.freeze({
  ...(Object.fromEntries(PHASE_TABLE.map((phase, index) => [phase.key, index])) as Record<PhaseKey, number>),
  cleanup: 0
});

/** The record index for a key; keys outside the map report into the "Setup" record. */
export function phaseIndexOf(key: string): number {
  return Object.hasOwn(PHASE_INDEX, key) ? PHASE_INDEX[key as ReporterKey] : 0;
}

export interface CalibrationStore {
  status: CalibrationStatus;
  currentPhase: PhaseKey | null;
  phases: CalibrationPhase[];
  error: string | null;
  results: CalibrationResults | null;
  /** The unit the run measured: the results are its results. */
  unit: MeasuredUnit | null;
  /** The unit has taken these results as its calibration (an upload of them succeeded). */
  calibrationStored: boolean;
  logs: CalibrationLogEntry[];
}

function freshPhases(): CalibrationPhase[] {
  return INITIAL_PHASES.map((phase) => ({ ...phase }));
}

export const calibrationStore: CalibrationStore = $state({
  status: 'idle',
  currentPhase: null,
  phases: freshPhases(),
  error: null,
  results: null,
  unit: null,
  calibrationStored: false,
  logs: []
});

/** Back to "idle" with fresh phase records, no error, no results (nor their unit) and an empty log. */
export function resetCalibrationStore(): void {
  calibrationStore.status = 'idle';
  calibrationStore.currentPhase = null;
  calibrationStore.phases = freshPhases();
  calibrationStore.error = null;
  calibrationStore.results = null;
  calibrationStore.unit = null;
  calibrationStore.calibrationStored = false;
  calibrationStore.logs = [];
}

/** True while a run is in set-up or running; the page-wide health polling pauses meanwhile. */
export function isCalibrationRunning(): boolean {
  return calibrationStore.status === 'setup' || calibrationStore.status === 'running';
}

/**
 * A reporter for the phase record at `index`, or for a key (resolved through `PHASE_INDEX`). It looks
 * the record up at every call, so after a reset it writes into the new record. It never changes the
 * record's status: only the run's callbacks do.
 */
export function createPhaseReporter(index: number | string): PhaseReporter {
  const at = typeof index === 'string' ? phaseIndexOf(index) : index;
  if (!Number.isInteger(at) || at < 0 || at >= INITIAL_PHASES.length) {
    throw new RangeError(`No calibration phase at index ${at}`);
  }
  const record = () => calibrationStore.phases[at];
  return {
    start(max, message) {
      const phase = record();
      phase.max = max;
      phase.progress = 0;
      phase.message = message;
    },
    advance(count, message) {
      const phase = record();
      phase.progress += count;
      if (message !== undefined) phase.message = message;
    },
    message(text) {
      record().message = text;
    },
    log(level, text) {
      calibrationStore.logs.push({ level, message: text, timestamp: Date.now() });
    },
    stop(message) {
      record().message = message;
    }
  };
}
