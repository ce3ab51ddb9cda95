// The error kinds of a calibration run, how a failure reads as text, and the secondary failures that
// later clean-up steps attach to the first one.

/** A measurement failed one of its checks. */
export class InstrumentError extends Error {
  override readonly name = 'InstrumentError';
}

/** The operator stopped the run. */
export class CalibrationAbortedError extends Error {
  override readonly name = 'CalibrationAbortedError';

  constructor() {
    super('Calibration stopped by user');
  }
}

/** A named step of a phase failed; `cause` holds what went wrong. */
export class CalibrationStepError extends Error {
  override readonly name = 'CalibrationStepError';
  readonly step: string;

  constructor(step: string, cause: unknown) {
    super(`${step} failed: ${errorMessage(cause)}`, { cause });
    this.step = step;
  }
}

export interface SecondaryError {
  message: string;
  cause: unknown;
}

export type WithSecondaryErrors = Error & { secondaryErrors?: SecondaryError[] };

/** The text of a failure: an error's message (its kind's name when empty), else the value as text. */
export function errorMessage(error: unknown): string {
  if (error instanceof Error) return error.message !== '' ? error.message : error.name;
  return String(error);
}

/** Instrument commands fail with their bare text; the run needs an object to attach later failures to. */
export function asError(error: unknown): Error {
  return error instanceof Error ? error : new Error(errorMessage(error));
}

/** Records a failure that happened after `primary`, keeping `primary` as the run's error. */
export function addSecondaryError(primary: Error, message: string, cause: unknown): void {
  const target = primary as WithSecondaryErrors;
  target.secondaryErrors = [...(target.secondaryErrors ?? []), { message, cause }];
}
