// Draining an analog channel after an ADC sweep. Driving the pin to 0 V drains it fast, but the DAC must
// never push against a negative voltage, so channels swept negative (or behind the inverted jig) are left
// to drain on their own, within a time limit.
import { DISCHARGE } from './config';
import { withCleanup } from './cleanupSteps';
import type { CalibrationAnalogPin, PhaseContext } from './context';
import { InstrumentError } from './errors';
import { readAverage } from './measurement';

export type DischargeOutcome = 'discharged' | 'timedOut';

export interface DischargeRange {
  sweepMin: number;
  sweepMax: number;
}

type DischargeContext = Pick<PhaseContext, 'jig' | 'checkStop' | 'sleep' | 'now' | 'reporter'>;

function readPin(ctx: DischargeContext, pin: CalibrationAnalogPin): Promise<number> {
  return readAverage(() => pin.read(), { throwIfAborted: ctx.checkStop, sleep: ctx.sleep });
}

async function passiveDischarge(ctx: DischargeContext, pin: CalibrationAnalogPin): Promise<DischargeOutcome> {
  const deadline = ctx.now() + DISCHARGE.passiveTimeoutMs;
  for (;;) {
    const reading = await readPin(ctx, pin);
    if (Math.abs(reading) < DISCHARGE.thresholdV) return 'discharged';
    if (ctx.now() > deadline) return 'timedOut';
    await ctx.sleep(DISCHARGE.pollMs);
  }
}

async function activeDischarge(ctx: DischargeContext, pin: CalibrationAnalogPin, n: number): Promise<DischargeOutcome> {
  return withCleanup(
    ctx.reporter,
    async (): Promise<DischargeOutcome> => {
      const first = await readPin(ctx, pin);
      if (first < -DISCHARGE.thresholdV) {
        throw new InstrumentError(
          `ADC discharge refused: channel reads ${first.toFixed(2)}V — driving the DAC output against a negative voltage would destroy it`
        );
      }
      await pin.configure_output(0);
      // No time limit: a pin driven to 0 V drains; the operator's stop ends the wait otherwise.
      for (;;) {
        const reading = await readPin(ctx, pin);
        if (Math.abs(reading) < DISCHARGE.thresholdV) return 'discharged';
        await ctx.sleep(DISCHARGE.pollMs);
      }
    },
    [[`switch DA${n} back to input`, () => pin.configure_input()]]
  );
}

/** Drains analog channel `n` behind `pin`; resolves to 'timedOut' when a passive discharge ran out of time. */
export function dischargeChannel(
  ctx: DischargeContext,
  pin: CalibrationAnalogPin,
  n: number,
  range: DischargeRange
): Promise<DischargeOutcome> {
  const passive = range.sweepMin < 0 || range.sweepMax < 0 || ctx.jig.isPolarityInverted();
  return passive ? passiveDischarge(ctx, pin) : activeDischarge(ctx, pin, n);
}
