// Opening the device for a calibration run: find out who controls it, ask before taking it over, then
// open it with a control session of our own.
import type { SessionState } from '$lib/stores/types';

export interface OpenForCalibrationSteps<D> {
  /** Reads the device's current holder. */
  readState(): Promise<SessionState>;
  /** The holder as last followed, used when the device cannot be asked. */
  liveHolder(): SessionState | undefined;
  /** Asks the operator whether to take control from this holder. */
  confirmTakeover(holder: SessionState): Promise<boolean>;
  open(): Promise<D>;
}

/** The opened device, or undefined when the operator declined the takeover. */
export async function openForCalibration<D>(steps: OpenForCalibrationSteps<D>): Promise<D | undefined> {
  let holder: SessionState | undefined;
  try {
    holder = await steps.readState();
  } catch {
    holder = steps.liveHolder();
  }
  if (holder?.active && !(await steps.confirmTakeover(holder))) return undefined;
  return steps.open();
}
