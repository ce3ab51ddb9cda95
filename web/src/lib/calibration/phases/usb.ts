// USB phase: each port's 5 V output must settle within the tolerance. Every device call is a named step,
// so a failure says which one; a bad voltage is a result ("fail"), not a reason to end the run.
import { USB_CHECK, USB_PORT_COUNT } from '../config';
import type { PhaseContext } from '../context';
import { CalibrationAbortedError, CalibrationStepError } from '../errors';
import { readAverage, readSettled } from '../measurement';
import type { UsbResult } from '../types';

function isAbortError(error: unknown): boolean {
  return typeof error === 'object' && error !== null && (error as { name?: unknown }).name === 'AbortError';
}

async function step<T>(ctx: PhaseContext, name: string, action: () => Promise<T>): Promise<T> {
  try {
    ctx.checkStop();
    const value = await action();
    ctx.checkStop();
    return value;
  } catch (error) {
    if (error instanceof CalibrationAbortedError) throw error;
    if (isAbortError(error) && ctx.signal.aborted) throw new CalibrationAbortedError();
    throw new CalibrationStepError(name, error);
  }
}

export async function runUsbPhase(ctx: PhaseContext): Promise<UsbResult[]> {
  const { reporter } = ctx;
  const tolerance = ctx.config.tolerance.usb_voltage_tolerance;
  const port = (i: number) => ctx.device.power.usb(i);
  reporter.start(USB_PORT_COUNT, 'Testing USB ports');
  const results: UsbResult[] = [];
  for (let i = 0; i < USB_PORT_COUNT; i++) {
    ctx.checkStop();
    reporter.message(`USB${i}: enabling port...`);
    await step(ctx, `USB${i} enable`, () => port(i).enable());
    reporter.message(`USB${i}: waiting for voltage to settle...`);
    await step(ctx, `USB${i} voltage settle`, () =>
      readSettled(() => port(i).read_voltage(), {
        tolerance: USB_CHECK.settleToleranceV,
        intervalMs: USB_CHECK.settleIntervalMs,
        maxSamples: USB_CHECK.settleMaxSamples,
        throwIfAborted: ctx.checkStop,
        sleep: ctx.sleep
      })
    );
    const voltage = await step(ctx, `USB${i} voltage read`, () =>
      readAverage(() => port(i).read_voltage(), { throwIfAborted: ctx.checkStop, sleep: ctx.sleep })
    );
    const status = Math.abs(voltage - USB_CHECK.nominalV) <= tolerance ? 'pass' : 'fail';
    await step(ctx, `USB${i} reset`, () => port(i).reset());
    results.push({ port: i, status, voltage });
    if (status === 'fail') {
      reporter.log('warn', `USB${i}: FAIL voltage=${voltage.toFixed(3)}V`);
      reporter.log(
        'error',
        `USB${i}: FAIL - voltage=${voltage.toFixed(3)}V (±${tolerance}V of ${USB_CHECK.nominalV.toFixed(1)}V)`
      );
    }
    reporter.advance(1, `USB${i}: ${voltage.toFixed(3)}V — ${status}`);
  }
  reporter.stop('USB test complete');
  return results;
}
