import { describe, expect, it } from 'vitest';
import type { CalibrationResults, RelayResult } from '../types';
import { attachRelay0Calibration } from './relay0';

const contact = (relay: number): RelayResult => ({
  relay,
  test_voltage: 1,
  closed_current: 0.0625,
  open_current: 0,
  status: 'pass'
});

describe("relay 0's calibration", () => {
  it('covers every point gathered so far and compares the device reading, 0 where there is none', () => {
    const results: CalibrationResults = { relays: [contact(1), contact(0)] };
    const points = [
      { set: 0.1, measured: 0.1, reading: 0.102 },
      { set: -0.1, measured: -0.1 }
    ];
    attachRelay0Calibration(results, points);
    const calibration = results.relays![1].calibration!;
    expect(calibration.channel).toBe(0);
    expect(calibration.points).toEqual(points);
    expect(calibration.points).not.toBe(points);
    expect(calibration.max_error).toBeCloseTo(0.1, 12);
    expect(calibration.avg_error).toBeCloseTo((0.002 + 0.1) / 2, 12);
    expect(results.relays![0].calibration).toBeUndefined();
  });

  it.each([{ results: {} }, { results: { relays: [contact(1)] } }])('needs a relay 0 contact result', ({ results }) => {
    expect(() => attachRelay0Calibration(results, [])).toThrow(
      'Relay 0 current calibration requires an existing Relay 0 contact result'
    );
  });
});
