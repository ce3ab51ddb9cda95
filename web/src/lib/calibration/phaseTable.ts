// The calibration's phases, declared once: their keys, the titles of their steps, and for each measuring
// phase the function that runs it and where its result goes. Display order is run order; the store's
// records, the run's sequence, the phase switches and the key types all follow from this table.
import type { PhaseContext } from './context';
import { runAdcNegativePhase, runAdcPositivePhase } from './phases/adc';
import { runDacPhase } from './phases/dac';
import { runDutPsuPhase } from './phases/dutPsu';
import { runRelaysPhase } from './phases/relays';
import { attachRelay0Calibration, runRelay0NegativePhase, runRelay0PositivePhase } from './phases/relay0';
import { runUsbPhase } from './phases/usb';
import type { CalibrationPoint, CalibrationResults } from './types';

/** What a run has gathered: the results of completed phases and relay 0's sweep points. */
export interface RunRecord {
  results: CalibrationResults;
  relay0Points: CalibrationPoint[];
}

/** A phase that measures: the run calls `perform` when the phase is switched on. */
export interface MeasuringPhase<K extends string = string> {
  key: K;
  name: string;
  /** Runs the phase and stores what it produced. */
  perform(ctx: PhaseContext, record: RunRecord): Promise<void>;
}

function measuring<K extends string, T>(
  key: K,
  name: string,
  run: (ctx: PhaseContext) => Promise<T>,
  keep: (record: RunRecord, value: T) => void
): MeasuringPhase<K> {
  return { key, name, perform: async (ctx, record) => keep(record, await run(ctx)) };
}

/** Relay 0's calibration covers the points of every relay-0 phase so far, forward ones first. */
function gatherRelay0(record: RunRecord, points: CalibrationPoint[]): void {
  record.relay0Points.push(...points);
  attachRelay0Calibration(record.results, record.relay0Points);
}

/** The detection of the instruments; it always runs first and has no switch. */
const SETUP = { key: 'setup', name: 'Setup' } as const;

/** The phases that measure, in the order they run. */
export const MEASURING_PHASES = [
  measuring('dac', 'DAC Calibration', runDacPhase, (r, v) => void (r.results.dac = v)),
  measuring('adcPositive', 'ADC Calibration (+)', runAdcPositivePhase, (r, v) => void (r.results.adc_positive = v)),
  measuring('adcNegative', 'ADC Calibration (-)', runAdcNegativePhase, (r, v) => void (r.results.adc_negative = v)),
  measuring('dutPsu', 'DUT PSU Calibration', runDutPsuPhase, (r, v) => void (r.results.dut_psu = v)),
  measuring('relays', 'Relay Testing', runRelaysPhase, (r, v) => void (r.results.relays = v)),
  measuring('relay0CurrentPositive', 'Relay 0 Current Calibration (+)', runRelay0PositivePhase, gatherRelay0),
  measuring('relay0CurrentNegative', 'Relay 0 Current Calibration (-)', runRelay0NegativePhase, gatherRelay0),
  measuring('usb', 'USB 5V Testing', runUsbPhase, (r, v) => void (r.results.usb = v))
] as const;

/** Every phase in display order: the set-up, then the measuring phases. */
export const PHASE_TABLE = [SETUP, ...MEASURING_PHASES] as const;

export type MeasuringPhaseKey = (typeof MEASURING_PHASES)[number]['key'];

/** The switch of each measuring phase. */
export type EnabledPhases = Record<MeasuringPhaseKey, boolean>;

/** Every measuring phase switched on: what a factory run does. */
export const ENABLED_PHASES: EnabledPhases = Object.fromEntries(
  MEASURING_PHASES.map((phase) => [phase.key, true])
) as EnabledPhases;
