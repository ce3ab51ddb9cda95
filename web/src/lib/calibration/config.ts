// The fixed constants of a calibration run: sweep sizes, pass/fail tolerances, abort limits and the
// bench settings the phases use.
export interface CalibrationConfig {
  sweep: {
    dac: number;
    adcPositive: number;
    adcNegative: number;
    dutPsuVoltage: number;
    /** The zero point included. */
    dutPsuCurrent: number;
    /** The first point of each relay-0 sweep (0 A) is dropped. */
    relay0Forward: number;
    relay0Reverse: number;
  };
  tolerance: {
    usb_voltage_tolerance: number;
    relay_min_closed_current: number;
    relay_max_open_current: number;
  };
  abort: {
    gross_error_absolute: number;
    current_gross_error_absolute: number;
  };
  measurement: {
    qm4200: { samples: number; intervalMs: number };
    relay_test_voltage: number;
    relay0MaxCurrent: number;
  };
}

export const CALIBRATION_CONFIG: CalibrationConfig = {
  sweep: {
    dac: 50,
    adcPositive: 50,
    adcNegative: 50,
    dutPsuVoltage: 50,
    dutPsuCurrent: 50,
    relay0Forward: 50,
    relay0Reverse: 50
  },
  tolerance: {
    usb_voltage_tolerance: 0.25,
    relay_min_closed_current: 0.05,
    relay_max_open_current: 0.001
  },
  abort: {
    gross_error_absolute: 1,
    current_gross_error_absolute: 0.15
  },
  measurement: {
    qm4200: { samples: 8, intervalMs: 1 },
    relay_test_voltage: 1,
    relay0MaxCurrent: 0.4
  }
};

/** The device's analog channels, 0 to 31. */
export const ANALOG_CHANNEL_COUNT = 32;
/** The device's dry-contact relays, 0 to 7. */
export const RELAY_COUNT = 8;
/** The device's USB ports, 0 and 1. */
export const USB_PORT_COUNT = 2;

/** The bench supply during a run; the over-current limit drops during the ADC sweeps. */
export const SUPPLY_LIMITS = {
  currentA: 1.5,
  ocpA: 2,
  adcOcpA: 0.1
} as const;

/** A channel counts as discharged below this; passive discharge gives up after the time-out. */
export const DISCHARGE = {
  thresholdV: 0.5,
  pollMs: 50,
  passiveTimeoutMs: 30_000
} as const;

/** The DUT supply's current sweep runs into this load. */
export const DUT_LOAD_OHMS = 10;

/** Relay-0 sweeps: supply volts per ampere of target current, and the pause before the first point. */
export const RELAY0_SWEEP = {
  voltsPerAmp: 16,
  firstPointPauseMs: 500
} as const;

export const USB_CHECK = {
  nominalV: 5,
  settleToleranceV: 0.02,
  settleIntervalMs: 50,
  settleMaxSamples: 20
} as const;
