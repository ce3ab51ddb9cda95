// Reads the selected device's calibration state, dropping an answer that comes after the selection moved on.

import type { CalibrationState } from '$lib/device/managementSchemas';

type Calibrated = { management: { get_calibration_state(): Promise<CalibrationState> } };

export class CalibrationFollower {
  #current: unknown = undefined;

  constructor(private readonly publish: (state: CalibrationState | undefined) => void) {}

  /** Clears the state, then asks the newly selected device (if any) for its own. */
  async follow(device: Calibrated | undefined): Promise<void> {
    this.#current = device;
    this.publish(undefined);
    if (device === undefined) return;
    let state: CalibrationState | undefined;
    try {
      state = await device.management.get_calibration_state();
    } catch {
      state = undefined;
    }
    if (this.#current === device) this.publish(state);
  }
}
