// The records shared by the calibration store, the run and the page: phase keys, progress reporters,
// the run's callbacks and the results a run produces (which the saved document and the upload carry).
import type { PHASE_TABLE } from './phaseTable';

export type { EnabledPhases } from './phaseTable';

/** The nine phases of the phase table; `cleanup` reports into the "Setup" record. */
export type PhaseKey = (typeof PHASE_TABLE)[number]['key'];

export type ReporterKey = PhaseKey | 'cleanup';

/** "stopped": the phase the operator's Stop interrupted. */
export type PhaseStatus = 'pending' | 'running' | 'done' | 'error' | 'stopped';

export interface CalibrationPhase {
  name: string;
  status: PhaseStatus;
  progress: number;
  max: number;
  message: string;
}

export type LogLevel = 'info' | 'warn' | 'error';

export interface CalibrationLogEntry {
  level: LogLevel | string;
  message: string;
  /** Milliseconds since the Unix epoch, taken when the entry was added. */
  timestamp: number;
}

export type CalibrationStatus = 'idle' | 'setup' | 'running' | 'done' | 'stopped' | 'error';

/** Writes one phase's progress; looks its record up again at every call. */
export interface PhaseReporter {
  start(max: number, message: string): void;
  advance(count: number, message?: string): void;
  message(text: string): void;
  log(level: LogLevel, text: string): void;
  stop(message: string): void;
}

export interface CalibrationPoint {
  set: number;
  measured: number;
  /** The device's own averaged reading; absent in DAC points. */
  reading?: number;
}

export interface ChannelResult {
  channel: number;
  points: CalibrationPoint[];
  max_error: number;
  avg_error: number;
}

export interface SweepResult {
  points: CalibrationPoint[];
  max_error: number;
  avg_error: number;
}

export interface DutPsuResult {
  voltage: SweepResult;
  current: { load_ohms: number } & SweepResult;
}

export type PassFail = 'pass' | 'fail';

export interface RelayResult {
  relay: number;
  test_voltage: number;
  closed_current: number;
  open_current: number;
  status: PassFail;
  /** Relay 0 only, once a relay-0 current phase has run. */
  calibration?: ChannelResult;
}

export interface UsbResult {
  port: number;
  status: PassFail;
  voltage: number;
}

/** Each field is present only when its phase has completed. */
export interface CalibrationResults {
  dac?: ChannelResult[];
  adc_positive?: ChannelResult[];
  adc_negative?: ChannelResult[];
  dut_psu?: DutPsuResult;
  relays?: RelayResult[];
  usb?: UsbResult[];
}

export interface RunCallbacks {
  onPhaseStart(key: PhaseKey): void;
  onPhaseComplete(key: PhaseKey): void;
  createReporter(key: ReporterKey): PhaseReporter;
  onComplete(results: CalibrationResults): void;
  onStopped(results: CalibrationResults): void;
  onError(error: unknown): void;
}
