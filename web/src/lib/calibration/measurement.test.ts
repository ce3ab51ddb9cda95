import { describe, expect, it } from 'vitest';
import { InstrumentError } from './errors';
import {
  checkCurrentGross,
  checkVoltageGross,
  computeErrors,
  cosineSweep,
  readAverage,
  readSettled,
  type Sleep
} from './measurement';

/** A source that hands out the given readings in order and counts how many were taken. */
function readings(values: number[]) {
  let taken = 0;
  const source = async () => {
    if (taken >= values.length) throw new Error('no more readings');
    return values[taken++];
  };
  return { source, taken: () => taken };
}

const noSleep: Sleep = async () => {};

describe('cosineSweep', () => {
  it('runs from start to end exactly and crowds towards both ends', () => {
    const sweep = cosineSweep(0, 24, 50);
    expect(sweep).toHaveLength(50);
    expect(sweep[0]).toBe(0);
    expect(sweep[49]).toBe(24);
    expect(sweep[1]).toBeCloseTo(0.0247, 4);
    expect(sweep[24]).toBeCloseTo(11.615, 3);
    expect(sweep[25]).toBeCloseTo(12.385, 3);
    for (let i = 1; i < 50; i++) expect(sweep[i]).toBeGreaterThan(sweep[i - 1]);
  });

  it('gives the relay-0 forward targets once the 0 A point is dropped', () => {
    const targets = cosineSweep(0, 0.4, 50).slice(1);
    expect(targets).toHaveLength(49);
    expect(targets[0]).toBeCloseTo(0.00041, 5);
    expect(targets[48]).toBe(0.4);
    expect(targets[0] * 16).toBeCloseTo(0.0066, 4);
  });

  it('sweeps downwards for a negative end', () => {
    const sweep = cosineSweep(0, -25, 3);
    expect(sweep).toEqual([0, expect.closeTo(-12.5, 9), -25]);
  });

  it.each([1, 0, -3])('refuses %i points', (count) => {
    expect(() => cosineSweep(0, 24, count)).toThrow('Sweep requires at least 2 points');
  });
});

describe('readSettled', () => {
  it.each([
    {
      name: 'one reading by default',
      values: [1.5, 9],
      maxSamples: undefined,
      tolerance: undefined,
      result: 1.5,
      taken: 1
    },
    {
      name: 'the first reading within tolerance of the one before',
      values: [1.0, 1.01, 1.012, 5],
      maxSamples: 8,
      tolerance: undefined,
      result: 1.012,
      taken: 3
    },
    {
      name: 'the last reading when none agree',
      values: [1, 2, 3, 4, 5, 6, 7, 8, 9],
      maxSamples: 8,
      tolerance: undefined,
      result: 8,
      taken: 8
    },
    {
      name: 'a difference exactly at the tolerance',
      values: [1, 1.5],
      maxSamples: 3,
      tolerance: 0.5,
      result: 1.5,
      taken: 2
    },
    {
      name: 'a difference just past the tolerance',
      values: [1, 1.51, 3],
      maxSamples: 3,
      tolerance: 0.5,
      result: 3,
      taken: 3
    }
  ])('returns $name', async ({ values, maxSamples, tolerance, result, taken }) => {
    const r = readings(values);
    expect(await readSettled(r.source, { maxSamples, tolerance, sleep: noSleep })).toBe(result);
    expect(r.taken()).toBe(taken);
  });

  it("reads the multimeter's fetch, and pauses between readings only", async () => {
    const r = readings([2, 3, 4]);
    const pauses: number[] = [];
    const dmm = { fetch: r.source };
    const value = await readSettled(dmm, { maxSamples: 3, intervalMs: 50, sleep: async (ms) => void pauses.push(ms) });
    expect(value).toBe(4);
    expect(pauses).toEqual([50, 50]);
  });

  it('checks for a stop around every reading and after every pause', async () => {
    const events: string[] = [];
    const source = async () => {
      events.push('read');
      return events.length;
    };
    await readSettled(source, {
      maxSamples: 2,
      tolerance: 0,
      sleep: async () => void events.push('pause'),
      throwIfAborted: () => void events.push('check')
    });
    expect(events).toEqual(['check', 'read', 'check', 'pause', 'check', 'read', 'check']);
  });

  it('ends with the stop check once it fails', async () => {
    const r = readings([1, 2, 3]);
    let checks = 0;
    const stop = () => {
      if (++checks === 3) throw new Error('stopped');
    };
    await expect(readSettled(r.source, { maxSamples: 3, sleep: noSleep, throwIfAborted: stop })).rejects.toThrow(
      'stopped'
    );
    expect(r.taken()).toBe(1);
  });
});

describe('readAverage', () => {
  it('averages eight readings with a 1 ms pause before all but the first', async () => {
    const r = readings([1, 2, 3, 4, 5, 6, 7, 8, 100]);
    const pauses: number[] = [];
    expect(await readAverage(r.source, { sleep: async (ms) => void pauses.push(ms) })).toBe(4.5);
    expect(r.taken()).toBe(8);
    expect(pauses).toEqual([1, 1, 1, 1, 1, 1, 1]);
  });

  it.each([0, -1])('refuses %i samples', async (samples) => {
    const r = readings([1]);
    const result = readAverage(r.source, { samples, sleep: noSleep });
    await expect(result).rejects.toBeInstanceOf(InstrumentError);
    await expect(result).rejects.toThrow(`Average measurement requires at least 1 sample, got ${samples}`);
    expect(r.taken()).toBe(0);
  });

  it('stops between readings when the check fails', async () => {
    const r = readings([1, 2, 3]);
    let stopped = false;
    const result = readAverage(
      async () => {
        const v = await r.source();
        stopped = true;
        return v;
      },
      {
        samples: 3,
        sleep: noSleep,
        throwIfAborted: () => {
          if (stopped) throw new Error('stopped');
        }
      }
    );
    await expect(result).rejects.toThrow('stopped');
    expect(r.taken()).toBe(1);
  });
});

describe('computeErrors', () => {
  const points = [
    { set: 1, measured: 1.1, reading: 1.0 },
    { set: 2, measured: 2.0, reading: 2.3 },
    { set: 3, measured: 2.9 }
  ];

  it('compares the reading when present, else the set value', () => {
    const { max_error, avg_error } = computeErrors(points);
    expect(max_error).toBeCloseTo(0.3, 12);
    expect(avg_error).toBeCloseTo((0.1 + 0.3 + 0.1) / 3, 12);
  });

  it('compares what the phase picks', () => {
    const { max_error, avg_error } = computeErrors(points, (p) => p.set);
    expect(max_error).toBeCloseTo(0.1, 12);
    expect(avg_error).toBeCloseTo(0.2 / 3, 12);
  });
});

describe('gross checks', () => {
  it.each([
    {
      measured: 11.2,
      expected: 10,
      fails: 'Gross error: expected ~10.000V, measured 11.200V (error=1.200V, limit=1V)'
    },
    { measured: 8.5, expected: 10, fails: 'Gross error: expected ~10.000V, measured 8.500V (error=1.500V, limit=1V)' },
    { measured: 11.0, expected: 10, fails: undefined },
    { measured: 9.0, expected: 10, fails: undefined },
    {
      measured: Number.NaN,
      expected: 10,
      fails: 'Gross error: expected ~10.000V, measured NaNV (error=NaNV, limit=1V)'
    }
  ])('voltage $measured V against $expected V', ({ measured, expected, fails }) => {
    const check = () => checkVoltageGross(measured, expected);
    if (fails) {
      expect(check).toThrow(InstrumentError);
      expect(check).toThrow(fails);
    } else expect(check).not.toThrow();
  });

  it.each([
    {
      measured: 0.4,
      expected: 0.2,
      fails: 'Gross current error: expected ~0.200A, measured 0.400A (error=0.200A, limit=0.15A)'
    },
    { measured: 0.35, expected: 0.2, fails: undefined },
    { measured: 0.01, expected: 0, fails: undefined }
  ])('current $measured A against $expected A', ({ measured, expected, fails }) => {
    const check = () => checkCurrentGross(measured, expected, 0.15);
    if (fails) expect(check).toThrow(fails);
    else expect(check).not.toThrow();
  });
});
