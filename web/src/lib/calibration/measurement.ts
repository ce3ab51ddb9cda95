// Readings and the arithmetic every phase shares: settled and averaged readings, sweep points, the
// error figures of a channel, and the gross checks that end a run on a wiring or instrument fault.
import { CALIBRATION_CONFIG } from './config';
import { InstrumentError } from './errors';
import type { CalibrationPoint, ChannelResult } from './types';

export type Sleep = (ms: number) => Promise<void>;

export const realSleep: Sleep = (ms) =>
  ms > 0 ? new Promise((resolve) => setTimeout(resolve, ms)) : Promise.resolve();

/** The multimeter (its `fetch` is read) or any function that resolves to a reading. */
export type ReadingSource = { fetch(): Promise<number | null> } | (() => Promise<number>);

// The multimeter answers null for a value that is not finite; it stays not-a-number so the checks refuse it.
async function readOnce(source: ReadingSource): Promise<number> {
  const value = typeof source === 'function' ? await source() : await source.fetch();
  return value ?? Number.NaN;
}

export interface SettleOptions {
  tolerance?: number;
  intervalMs?: number;
  maxSamples?: number;
  /** Called before and after every reading and after every pause. */
  throwIfAborted?: () => void;
  sleep?: Sleep;
}

/** Reads until two readings in a row agree within the tolerance, or the readings are used up. */
export async function readSettled(source: ReadingSource, options: SettleOptions = {}): Promise<number> {
  const { tolerance = 0.005, intervalMs = 0, maxSamples = 1, throwIfAborted = () => {}, sleep = realSleep } = options;
  const read = async () => {
    throwIfAborted();
    const value = await readOnce(source);
    throwIfAborted();
    return value;
  };
  let previous = await read();
  for (let i = 1; i < maxSamples; i++) {
    await sleep(intervalMs);
    const value = await read();
    if (Math.abs(value - previous) <= tolerance) return value;
    previous = value;
  }
  return previous;
}

export interface AverageOptions {
  samples?: number;
  intervalMs?: number;
  throwIfAborted?: () => void;
  sleep?: Sleep;
}

/** The mean of several readings, pausing between them. */
export async function readAverage(source: ReadingSource, options: AverageOptions = {}): Promise<number> {
  const defaults = CALIBRATION_CONFIG.measurement.qm4200;
  const {
    samples = defaults.samples,
    intervalMs = defaults.intervalMs,
    throwIfAborted = () => {},
    sleep = realSleep
  } = options;
  if (samples < 1) throw new InstrumentError(`Average measurement requires at least 1 sample, got ${samples}`);
  let sum = 0;
  for (let i = 0; i < samples; i++) {
    if (i > 0) await sleep(intervalMs);
    throwIfAborted();
    sum += await readOnce(source);
    throwIfAborted();
  }
  return sum / samples;
}

export interface ErrorFigures {
  max_error: number;
  avg_error: number;
}

/** The compared value of a point: by default the device's reading when there is one, else the set value. */
export type PointValue = (point: CalibrationPoint) => number;

export const defaultPointValue: PointValue = (point) => point.reading ?? point.set;

/** Largest and mean absolute difference between each point's compared value and the multimeter. */
export function computeErrors(points: CalibrationPoint[], value: PointValue = defaultPointValue): ErrorFigures {
  const errors = points.map((point) => Math.abs(value(point) - point.measured));
  if (errors.length === 0) return { max_error: 0, avg_error: 0 };
  return {
    max_error: Math.max(...errors),
    avg_error: errors.reduce((a, b) => a + b, 0) / errors.length
  };
}

export function channelResult(channel: number, points: CalibrationPoint[], value: PointValue): ChannelResult {
  return { channel, points, ...computeErrors(points, value) };
}

/** Sweep points from start to end that crowd towards both ends. */
export function cosineSweep(start: number, end: number, count: number): number[] {
  if (count < 2) throw new Error('Sweep requires at least 2 points');
  const middle = (start + end) / 2;
  const half = (end - start) / 2;
  return Array.from({ length: count }, (_, i) => {
    if (i === 0) return start;
    if (i === count - 1) return end;
    return middle - half * Math.cos((Math.PI * i) / (count - 1));
  });
}

/** Fails when a voltage is further than the gross-error limit from what was set. */
export function checkVoltageGross(
  measured: number,
  expected: number,
  limit: number = CALIBRATION_CONFIG.abort.gross_error_absolute
): void {
  const error = Math.abs(measured - expected);
  if (!(error <= limit)) {
    throw new InstrumentError(
      `Gross error: expected ~${expected.toFixed(3)}V, measured ${measured.toFixed(3)}V ` +
        `(error=${error.toFixed(3)}V, limit=${String(limit)}V)`
    );
  }
}

/** Fails when a current is further than the limit from what was expected. */
export function checkCurrentGross(measured: number, expected: number, limit: number): void {
  const error = Math.abs(measured - expected);
  if (!(error <= limit)) {
    throw new InstrumentError(
      `Gross current error: expected ~${expected.toFixed(3)}A, measured ${measured.toFixed(3)}A ` +
        `(error=${error.toFixed(3)}A, limit=${String(limit)}A)`
    );
  }
}
