import { describe, expect, it } from 'vitest';
import {
  addSecondaryError,
  asError,
  CalibrationAbortedError,
  CalibrationStepError,
  errorMessage,
  InstrumentError,
  type WithSecondaryErrors
} from './errors';

describe('errorMessage', () => {
  it.each([
    { value: new InstrumentError('Gross error'), text: 'Gross error' },
    { value: new InstrumentError(''), text: 'InstrumentError' },
    { value: new Error(''), text: 'Error' },
    { value: 'HM310P is not connected', text: 'HM310P is not connected' },
    { value: 42, text: '42' },
    { value: undefined, text: 'undefined' }
  ])('reads $value as "$text"', ({ value, text }) => {
    expect(errorMessage(value)).toBe(text);
  });
});

describe('error kinds', () => {
  it('says who stopped the run', () => {
    const error = new CalibrationAbortedError();
    expect(error.message).toBe('Calibration stopped by user');
    expect(error.name).toBe('CalibrationAbortedError');
  });

  it('names the failed step and keeps its cause', () => {
    const cause = 'POST /power/usb/0 timed out';
    const error = new CalibrationStepError('USB0 enable', cause);
    expect(error.message).toBe('USB0 enable failed: POST /power/usb/0 timed out');
    expect(error.step).toBe('USB0 enable');
    expect(error.cause).toBe(cause);
  });

  it('turns a bare failure text into an error with that message, and keeps errors as they are', () => {
    const error = new InstrumentError('x');
    expect(asError(error)).toBe(error);
    const wrapped = asError('BK2831E fetch: timed out');
    expect(wrapped).toBeInstanceOf(Error);
    expect(wrapped.message).toBe('BK2831E fetch: timed out');
  });

  it('collects secondary errors in the order they happened', () => {
    const primary: WithSecondaryErrors = new Error('first');
    addSecondaryError(primary, 'Cleanup also failed to disconnect DMM: a', 'a');
    addSecondaryError(primary, 'Cleanup also failed to disconnect PSU: b', 'b');
    expect(primary.message).toBe('first');
    expect(primary.secondaryErrors).toEqual([
      { message: 'Cleanup also failed to disconnect DMM: a', cause: 'a' },
      { message: 'Cleanup also failed to disconnect PSU: b', cause: 'b' }
    ]);
  });
});
