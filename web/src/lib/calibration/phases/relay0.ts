// Relay-0 current phases: the bench supply drives a current sweep through the device's relay 0 and its
// current measurement, forward and then reversed through the jig's polarity relays. Each phase gives its
// points; the run gathers them into relay 0's calibration.
import { RELAY0_SWEEP } from '../config';
import type { PhaseContext } from '../context';
import { channelResult, checkCurrentGross, cosineSweep, readAverage, readSettled } from '../measurement';
import type { CalibrationPoint, CalibrationResults } from '../types';
import { measureContactCurrent } from './benchSetup';

interface Relay0Direction {
  end: (maxCurrent: number) => number;
  inverted: boolean;
  title: string;
  arrow: string;
  done: string;
  sweepSize: (ctx: PhaseContext) => number;
}

const FORWARD: Relay0Direction = {
  end: (max) => max,
  inverted: false,
  title: 'Relay 0 — forward sweep (0 → +0.4A)',
  arrow: '→',
  done: 'Forward sweep done',
  sweepSize: (ctx) => ctx.config.sweep.relay0Forward
};

const REVERSE: Relay0Direction = {
  end: (max) => -max,
  inverted: true,
  title: 'Relay 0 — reverse sweep (0 → -0.4A)',
  arrow: '←',
  done: 'Reverse sweep done',
  sweepSize: (ctx) => ctx.config.sweep.relay0Reverse
};

async function sweep(ctx: PhaseContext, targets: number[], arrow: string): Promise<CalibrationPoint[]> {
  const { psu, reporter } = ctx;
  const limit = ctx.config.abort.current_gross_error_absolute;
  const points: CalibrationPoint[] = [];
  for (const [i, current] of targets.entries()) {
    ctx.checkStop();
    await psu.setVoltage(Math.abs(current) * RELAY0_SWEEP.voltsPerAmp);
    await psu.setOutput(true);
    if (i === 0) await ctx.sleep(RELAY0_SWEEP.firstPointPauseMs);
    const measured = await readSettled(ctx.dmm, { maxSamples: 8, sleep: ctx.sleep });
    checkCurrentGross(measured, current, limit);
    const reading = await readAverage(() => ctx.device.power.relay_0.read_current(), {
      throwIfAborted: ctx.checkStop,
      sleep: ctx.sleep
    });
    checkCurrentGross(reading, measured, limit);
    points.push({ set: current, measured, reading });
    reporter.advance(
      1,
      `${i + 1}/${targets.length}: ${arrow} ${current.toFixed(3)}A  dmm=${measured.toFixed(4)}A  qm4200=${reading.toFixed(4)}A`
    );
  }
  return points;
}

// Every step is attempted; the last failure is the one that counts.
async function teardown(ctx: PhaseContext): Promise<void> {
  try {
    await ctx.psu.setOutput(false);
  } finally {
    try {
      await ctx.jig.setPolarity(false);
    } finally {
      try {
        await ctx.jig.disconnectDryContact(0);
      } finally {
        await ctx.device.relays.relay(0).open();
      }
    }
  }
}

async function runRelay0Phase(ctx: PhaseContext, direction: Relay0Direction): Promise<CalibrationPoint[]> {
  await measureContactCurrent(ctx);
  await ctx.psu.setOutput(false);
  const end = direction.end(ctx.config.measurement.relay0MaxCurrent);
  // The 0 A point carries nothing worth calibrating against.
  const targets = cosineSweep(0, end, direction.sweepSize(ctx)).slice(1);
  try {
    await ctx.jig.setPolarity(direction.inverted);
    await ctx.jig.routeDryContactToCurrent(0);
    await ctx.device.relays.relay(0).close();
    await ctx.jig.setLoad(true);
    ctx.reporter.start(targets.length, direction.title);
    const points = await sweep(ctx, targets, direction.arrow);
    await ctx.psu.setOutput(false);
    ctx.reporter.stop(direction.done);
    return points;
  } finally {
    await teardown(ctx);
  }
}

export function runRelay0PositivePhase(ctx: PhaseContext): Promise<CalibrationPoint[]> {
  return runRelay0Phase(ctx, FORWARD);
}

export function runRelay0NegativePhase(ctx: PhaseContext): Promise<CalibrationPoint[]> {
  return runRelay0Phase(ctx, REVERSE);
}

/** Gives relay 0's contact result the calibration over every relay-0 point gathered so far. */
export function attachRelay0Calibration(results: CalibrationResults, points: CalibrationPoint[]): void {
  const entry = results.relays?.find((r) => r.relay === 0);
  if (!entry) throw new Error('Relay 0 current calibration requires an existing Relay 0 contact result');
  entry.calibration = channelResult(0, [...points], (p) => p.reading ?? 0);
}
