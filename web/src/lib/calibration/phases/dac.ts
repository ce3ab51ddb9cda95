// DAC phase: each analog channel drives a sweep of voltages that the multimeter reads back.
import { ANALOG_CHANNEL_COUNT } from '../config';
import { withCleanup } from '../cleanupSteps';
import type { PhaseContext } from '../context';
import { channelResult, checkVoltageGross, cosineSweep, readSettled } from '../measurement';
import type { CalibrationPoint, ChannelResult } from '../types';
import { measureVoltage } from './benchSetup';

export async function runDacPhase(ctx: PhaseContext): Promise<ChannelResult[]> {
  const { reporter } = ctx;
  await ctx.psu.setOutput(false);
  await measureVoltage(ctx);
  const count = ctx.config.sweep.dac;
  const sweep = cosineSweep(0, 24, count);
  reporter.start(ANALOG_CHANNEL_COUNT, 'DAC calibration');
  const results: ChannelResult[] = [];
  for (let n = 0; n < ANALOG_CHANNEL_COUNT; n++) {
    ctx.checkStop();
    reporter.message(`Calibrating DA${n}...`);
    const pin = ctx.device.gpio.analog(n);
    const points: CalibrationPoint[] = [];
    await withCleanup(reporter, async () => {
      await ctx.jig.routeDacToVoltmeter(n);
      for (const [i, v] of sweep.entries()) {
        ctx.checkStop();
        reporter.message(`DA${n}: point ${i + 1}/${count} - set ${v.toFixed(2)}V`);
        await pin.configure_output(v);
        const measured = await readSettled(ctx.dmm, { sleep: ctx.sleep });
        checkVoltageGross(measured, v, ctx.config.abort.gross_error_absolute);
        points.push({ set: v, measured });
      }
    }, [
      [`switch DA${n} back to input`, () => pin.configure_input()],
      [`disconnect DA${n} from the voltmeter`, () => ctx.jig.disconnectDac(n)]
    ]);
    const result = channelResult(n, points, (p) => p.set);
    results.push(result);
    reporter.advance(1, `DA${n} done - max_err=${result.max_error.toFixed(4)}V`);
  }
  reporter.stop('DAC calibration complete');
  return results;
}
