import { describe, expect, it } from 'vitest';
import type { CalibrationResults, RelayResult, UsbResult } from './types';
import { calibrationVerdict } from './verdict';

const relay = (status: 'pass' | 'fail'): RelayResult => ({
  relay: 0,
  test_voltage: 1,
  closed_current: 0.06,
  open_current: 0,
  status
});
const usb = (status: 'pass' | 'fail'): UsbResult => ({ port: 0, status, voltage: 5 });

describe('the verdict of a result set', () => {
  it.each<[string, CalibrationResults | undefined, string | undefined]>([
    ['no results', undefined, undefined],
    ['no relay and no USB results', { dac: [] }, 'pass'],
    ['all passed', { relays: [relay('pass'), relay('pass')], usb: [usb('pass')] }, 'pass'],
    ['one relay failed', { relays: [relay('pass'), relay('fail')], usb: [usb('pass')] }, 'fail'],
    ['one USB port failed, no relays', { usb: [usb('pass'), usb('fail')] }, 'fail']
  ])('%s', (_, results, verdict) => {
    expect(calibrationVerdict(results)).toBe(verdict);
  });
});
