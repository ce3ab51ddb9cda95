// The end of every run that got its instruments: everything off, everything open, everything
// disconnected. Each step is attempted whatever failed before; failures are logged and, after a failed
// run, attached to the run's error, but never end the clean-up.
import type { CalibrationDevice } from './context';
import { attemptEvery, type CleanupStep, noteLaterFailure } from './cleanupSteps';
import { errorMessage } from './errors';
import type { Multimeter, PowerSupply, RelayBoard } from './instruments';
import type { JigPsu } from './jig';
import type { PhaseReporter } from './types';

export interface CleanupTargets {
  device: CalibrationDevice;
  dmm: Multimeter;
  psu: PowerSupply;
  board: RelayBoard;
  /** The supply as the jig sees it, so switching it off also opens the jig's supply relay. */
  jigPsu: JigPsu;
  reporter: PhaseReporter;
}

export async function cleanupCalibration(targets: CleanupTargets, primaryError?: Error): Promise<void> {
  const { device, dmm, psu, board, jigPsu, reporter } = targets;
  const steps: CleanupStep[] = [
    ['disable PSU output', () => jigPsu.setOutput(false)],
    ['disable DUT PSU', () => device.power.dut(0).disable()],
    ['disable USB0', () => device.power.usb(0).disable()],
    ['disable USB1', () => device.power.usb(1).disable()],
    ['open all relays', () => board.openAll()],
    ['re-enable DMM display', () => dmm.display.set_enabled(true)],
    ['disconnect DMM', () => dmm.disconnect()],
    ['disconnect PSU', () => psu.disconnect()],
    ['disconnect relay board', () => board.disconnect()]
  ];
  await attemptEvery(steps, (failure) => {
    if (primaryError) noteLaterFailure(primaryError, failure, reporter);
    else reporter.log('warn', `Failed to ${failure.text}: ${errorMessage(failure.cause)}`);
  });
}
