// ADC phases: the bench supply feeds each analog channel a sweep of voltages; the device's own averaged
// reading is compared with the multimeter's. The supply's over-current limit is lowered meanwhile, so a
// wiring fault trips it instead of stressing the channel.
import { ANALOG_CHANNEL_COUNT, SUPPLY_LIMITS } from '../config';
import { withCleanup } from '../cleanupSteps';
import type { PhaseContext } from '../context';
import { dischargeChannel } from '../discharge';
import { InstrumentError } from '../errors';
import { channelResult, checkVoltageGross, cosineSweep, readAverage, readSettled } from '../measurement';
import type { CalibrationPoint, ChannelResult } from '../types';
import { measureVoltage } from './benchSetup';

export interface AdcSweep {
  label: string;
  logPrefix: string;
  sweepMin: number;
  sweepMax: number;
  pointCount: number;
}

async function sweepChannel(ctx: PhaseContext, sweep: AdcSweep, n: number, values: number[]): Promise<ChannelResult> {
  const { reporter, psu } = ctx;
  const { logPrefix, pointCount } = sweep;
  const pin = ctx.device.gpio.analog(n);
  const points: CalibrationPoint[] = [];
  await withCleanup(reporter, async () => {
    await ctx.jig.routePsuToChannelWithVoltmeter(n);
    await pin.configure_input();
    for (const [i, v] of values.entries()) {
      const k = i + 1;
      reporter.message(`${logPrefix} DA${n}: point ${k}/${pointCount} - ${v.toFixed(2)}V`);
      await psu.setVoltage(Math.abs(v));
      await psu.setOutput(true);
      const measured = await readSettled(ctx.dmm, { sleep: ctx.sleep });
      const status = await psu.getStatus();
      if (status.ocp) {
        const text =
          `${logPrefix} ch${n}: OCP tripped at point ${k}/${pointCount} — ` +
          `set ${v.toFixed(2)}V, DMM ${measured.toFixed(4)}V`;
        reporter.log('error', text);
        await psu.setOutput(false);
        throw new InstrumentError(text);
      }
      checkVoltageGross(measured, v, ctx.config.abort.gross_error_absolute);
      const reading = await readAverage(() => pin.read(), { throwIfAborted: ctx.checkStop, sleep: ctx.sleep });
      points.push({ set: v, measured, reading });
    }
    await psu.setVoltage(0);
    const outcome = await dischargeChannel(ctx, pin, n, sweep);
    if (outcome === 'timedOut') {
      const text = `${logPrefix} ch${n}: passive discharge timed out — channel still holds residual charge`;
      reporter.log('error', text);
      throw new InstrumentError(text);
    }
  }, [
    ['switch the HM310P output off', () => psu.setOutput(false)],
    [`disconnect channel ${n}`, () => ctx.jig.disconnectChannel(n)]
  ]);
  return channelResult(n, points, (p) => p.reading ?? 0);
}

/** One ADC sweep over every analog channel. */
export async function runAdcSweep(ctx: PhaseContext, sweep: AdcSweep): Promise<ChannelResult[]> {
  const { reporter } = ctx;
  await measureVoltage(ctx);
  const values = cosineSweep(sweep.sweepMin, sweep.sweepMax, sweep.pointCount);
  reporter.start(ANALOG_CHANNEL_COUNT, `${sweep.label} calibration`);
  const results: ChannelResult[] = [];
  for (let n = 0; n < ANALOG_CHANNEL_COUNT; n++) {
    ctx.checkStop();
    const result = await sweepChannel(ctx, sweep, n, values);
    results.push(result);
    reporter.advance(1, `${sweep.logPrefix} ch${n}: max_err=${result.max_error.toFixed(4)}V`);
  }
  reporter.stop(`${sweep.label} calibration complete`);
  return results;
}

/** Runs `phase` with the supply's over-current limit lowered, restoring it whatever happens. */
async function withLowOvercurrentLimit<T>(ctx: PhaseContext, phase: () => Promise<T>): Promise<T> {
  await ctx.psu.setOcp(SUPPLY_LIMITS.adcOcpA);
  return withCleanup(ctx.reporter, phase, [
    [`set the HM310P over-current limit back to ${SUPPLY_LIMITS.ocpA} A`, () => ctx.psu.setOcp(SUPPLY_LIMITS.ocpA)]
  ]);
}

export function runAdcPositivePhase(ctx: PhaseContext): Promise<ChannelResult[]> {
  return withLowOvercurrentLimit(ctx, () =>
    runAdcSweep(ctx, {
      label: 'ADC positive',
      logPrefix: 'ADC+',
      sweepMin: 0,
      sweepMax: 25,
      pointCount: ctx.config.sweep.adcPositive
    })
  );
}

/** The inverted jig makes the channel see the negative of the supply's (positive) voltage. */
export function runAdcNegativePhase(ctx: PhaseContext): Promise<ChannelResult[]> {
  return withLowOvercurrentLimit(ctx, () =>
    withCleanup(
      ctx.reporter,
      async () => {
        await ctx.psu.setOutput(false);
        await ctx.jig.setPolarity(true);
        return runAdcSweep(ctx, {
          label: 'ADC negative',
          logPrefix: 'ADC-',
          sweepMin: 0,
          sweepMax: -25,
          pointCount: ctx.config.sweep.adcNegative
        });
      },
      [
        ['switch the HM310P output off', () => ctx.psu.setOutput(false)],
        ['set the jig polarity back to normal', () => ctx.jig.setPolarity(false)]
      ]
    )
  );
}
