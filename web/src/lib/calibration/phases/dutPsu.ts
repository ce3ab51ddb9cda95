// DUT supply phase: the device's own DUT supply sweeps its voltage with no load, then its current into
// the jig's load, each point compared with the multimeter and with the supply's own measurement.
import { DUT_LOAD_OHMS } from '../config';
import { type CleanupStep, withCleanup } from '../cleanupSteps';
import type { CalibrationDutSupply, PhaseContext } from '../context';
import {
  checkCurrentGross,
  checkVoltageGross,
  computeErrors,
  cosineSweep,
  readAverage,
  readSettled
} from '../measurement';
import type { CalibrationPoint, DutPsuResult, SweepResult } from '../types';
import { measureVoltage } from './benchSetup';

const SETTLE = { maxSamples: 8 };

function switchDutSupplyOff(dut: CalibrationDutSupply): CleanupStep {
  return ['disable DUT PSU', () => dut.disable()];
}

async function voltageSweep(ctx: PhaseContext): Promise<SweepResult> {
  const { reporter } = ctx;
  const dut = ctx.device.power.dut(0);
  reporter.log('info', 'DUT PSU: voltage calibration (1.6-13V, no load)');
  await measureVoltage(ctx);
  await ctx.jig.routeDutPwrToVoltmeter();
  const count = ctx.config.sweep.dutPsuVoltage;
  const values = cosineSweep(1.6, 13, count);
  reporter.start(count, 'Sweeping 1.6-13V');
  const points: CalibrationPoint[] = [];
  await withCleanup(reporter, async () => {
    for (const [i, v] of values.entries()) {
      ctx.checkStop();
      await dut.enable(v);
      const measured = await readSettled(ctx.dmm, { ...SETTLE, sleep: ctx.sleep });
      checkVoltageGross(measured, v, ctx.config.abort.gross_error_absolute);
      const reading = await readAverage(() => dut.read_voltage(), { throwIfAborted: ctx.checkStop, sleep: ctx.sleep });
      points.push({ set: v, measured, reading });
      reporter.advance(1, `${i + 1}/${count}: ${v.toFixed(2)}V → DMM ${measured.toFixed(4)}V`);
    }
  }, [switchDutSupplyOff(dut)]);
  reporter.stop('Voltage sweep complete');
  return { points, ...computeErrors(points) };
}

async function currentSweep(ctx: PhaseContext): Promise<SweepResult> {
  const { reporter } = ctx;
  const dut = ctx.device.power.dut(0);
  const limit = ctx.config.abort.current_gross_error_absolute;
  reporter.log('info', 'DUT PSU: current calibration (0-1.2A, 10Ω load)');
  await ctx.dmm.set_function('CURR:DC');
  await ctx.dmm.current_dc.set_range(20);
  await ctx.dmm.current_dc.set_nplc('DEFault');
  await ctx.jig.routeDutPwrToCurrent('high', true);
  const total = ctx.config.sweep.dutPsuCurrent;
  const targets = cosineSweep(0.16, 1.2, total - 1);
  reporter.start(total, 'Sweeping 0-1.2A');
  const points: CalibrationPoint[] = [];

  ctx.checkStop();
  await dut.disable();
  const zero = await readSettled(ctx.dmm, { ...SETTLE, sleep: ctx.sleep });
  checkCurrentGross(zero, 0, limit);
  const zeroReading = await readAverage(() => dut.read_current(), { sleep: ctx.sleep });
  points.push({ set: 0, measured: zero, reading: zeroReading });
  reporter.advance(1, `1/${total}: 0.000A output disabled → DMM ${zero.toFixed(5)}A`);

  await withCleanup(reporter, async () => {
    for (const [j, current] of targets.entries()) {
      ctx.checkStop();
      await dut.enable(current * DUT_LOAD_OHMS);
      const measured = await readSettled(ctx.dmm, { ...SETTLE, sleep: ctx.sleep });
      const actual = (await readAverage(() => dut.read_voltage(), { sleep: ctx.sleep })) / DUT_LOAD_OHMS;
      checkCurrentGross(measured, actual, limit);
      const reading = await readAverage(() => dut.read_current(), { sleep: ctx.sleep });
      points.push({ set: current, measured, reading });
      reporter.advance(
        1,
        `${j + 2}/${total}: ${current.toFixed(3)}A (actual ${actual.toFixed(3)}A) → DMM ${measured.toFixed(5)}A`
      );
    }
  }, [switchDutSupplyOff(dut)]);
  reporter.stop('Current sweep complete');
  return { points, ...computeErrors(points) };
}

export async function runDutPsuPhase(ctx: PhaseContext): Promise<DutPsuResult> {
  const voltage = await voltageSweep(ctx);
  const current = await currentSweep(ctx);
  return { voltage, current: { load_ohms: DUT_LOAD_OHMS, ...current } };
}
