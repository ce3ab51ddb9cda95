// Relay contact phase: each of the device's dry contacts must carry the test current when closed and
// none when open. A bad contact is a result ("fail"), not a reason to end the run.
import { RELAY_COUNT } from '../config';
import type { PhaseContext } from '../context';
import { readSettled } from '../measurement';
import type { RelayResult } from '../types';
import { measureContactCurrent } from './benchSetup';

export async function runRelaysPhase(ctx: PhaseContext): Promise<RelayResult[]> {
  const { reporter, psu, jig, config } = ctx;
  const testVoltage = config.measurement.relay_test_voltage;
  await measureContactCurrent(ctx);
  reporter.start(RELAY_COUNT, `Testing relay contacts 0-${RELAY_COUNT - 1}`);
  // A failure here leaves the routing to the run's clean-up.
  const results: RelayResult[] = [];
  for (let s = 0; s < RELAY_COUNT; s++) {
    ctx.checkStop();
    reporter.message(`Relay ${s}: closing and measuring...`);
    const relay = ctx.device.relays.relay(s);
    await jig.routeDryContactToCurrent(s);
    await relay.close();
    await psu.setVoltage(testVoltage);
    await psu.setOutput(true);
    const closed = await readSettled(ctx.dmm, { maxSamples: 8, sleep: ctx.sleep });
    await relay.open();
    const open = await readSettled(ctx.dmm, { sleep: ctx.sleep });
    await psu.setOutput(false);
    await jig.disconnectDryContact(s);
    const pass =
      Math.abs(closed) >= config.tolerance.relay_min_closed_current &&
      Math.abs(open) <= config.tolerance.relay_max_open_current;
    const status = pass ? 'pass' : 'fail';
    if (!pass) reporter.log('error', `Relay ${s}: FAIL — closed=${closed.toFixed(3)}A open=${open.toFixed(4)}A`);
    results.push({ relay: s, test_voltage: testVoltage, closed_current: closed, open_current: open, status });
    reporter.advance(1, `Relay ${s}: ${status} — closed=${closed.toFixed(3)}A  open=${open.toFixed(4)}A`);
  }
  reporter.stop('Relay contact test complete');
  return results;
}
