// Health polls pause while a calibration runs; the calibration store tells us through this gate.

let check: () => boolean = () => false;

/** Installs the function that answers whether a calibration is in set-up or running. */
export function setCalibrationRunningCheck(fn: () => boolean): void {
  check = fn;
}

export function isCalibrationRunning(): boolean {
  return check();
}
