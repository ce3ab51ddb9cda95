// Multimeter and jig settings that several phases start from.
import type { PhaseContext } from '../context';

/** DC volts, auto range, default integration time. */
export async function measureVoltage(ctx: PhaseContext): Promise<void> {
  await ctx.dmm.set_function('VOLT:DC');
  await ctx.dmm.voltage_dc.set_auto_range(true);
  await ctx.dmm.voltage_dc.set_nplc('DEFault');
}

/** Small DC currents through the jig's low calibre and load, as the contact phases measure them. */
export async function measureContactCurrent(ctx: PhaseContext): Promise<void> {
  await ctx.dmm.set_function('CURR:DC');
  await ctx.dmm.current_dc.set_range(0.2);
  await ctx.dmm.current_dc.set_nplc('DEFault');
  await ctx.jig.setCurrentCalibre('low');
  await ctx.jig.setLoad(true);
}
