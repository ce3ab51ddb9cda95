// What a calibration phase works with: the device under calibration (only the calls the run makes, so a
// real opened device and a test's fake both fit), the bench instruments, its progress reporter, the run's
// constants and its stop check.
import type { CalibrationConfig } from './config';
import type { Multimeter } from './instruments';
import type { CalibrationJig, JigPsu } from './jig';
import type { Sleep } from './measurement';
import type { PhaseReporter } from './types';

export interface CalibrationAnalogPin {
  configure_output(value: number): Promise<unknown>;
  configure_input(): Promise<unknown>;
  read(): Promise<number>;
}

export interface CalibrationDutSupply {
  enable(volts: number): Promise<unknown>;
  disable(): Promise<unknown>;
  read_voltage(): Promise<number>;
  read_current(): Promise<number>;
}

export interface CalibrationUsbPower {
  enable(): Promise<unknown>;
  disable(): Promise<unknown>;
  reset(): Promise<unknown>;
  read_voltage(): Promise<number>;
}

export interface CalibrationDevice {
  gpio: { analog(n: number): CalibrationAnalogPin };
  power: {
    dut(n: number): CalibrationDutSupply;
    usb(n: number): CalibrationUsbPower;
    relay_0: { read_current(): Promise<number> };
  };
  relays: { relay(n: number): { open(): Promise<unknown>; close(): Promise<unknown> } };
}

export interface PhaseContext {
  device: CalibrationDevice;
  dmm: Multimeter;
  psu: JigPsu;
  jig: CalibrationJig;
  reporter: PhaseReporter;
  config: CalibrationConfig;
  /** Fails with `CalibrationAbortedError` once the operator has asked to stop. */
  checkStop: () => void;
  signal: AbortSignal;
  sleep: Sleep;
  now: () => number;
}
