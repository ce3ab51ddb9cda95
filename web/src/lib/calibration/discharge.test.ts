import { describe, expect, it } from 'vitest';
import { dischargeChannel } from './discharge';
import { CalibrationAbortedError } from './errors';

/** An analog pin holding `level` volts; each 50 ms poll pause multiplies it by `decay`. */
function fakePin(level: number, decay: number) {
  const calls: string[] = [];
  let clock = 0;
  const pin = {
    level,
    configure_output: async (v: number) => void calls.push(`output ${v}`),
    configure_input: async () => void calls.push('input'),
    read: async () => pin.level
  };
  const ctx = (inverted = false, checkStop: () => void = () => {}) => ({
    jig: { isPolarityInverted: () => inverted } as never,
    reporter: { log: () => {} } as never,
    checkStop,
    now: () => clock,
    sleep: async (ms: number) => {
      clock += ms;
      if (ms === 50) {
        calls.push('poll');
        pin.level *= decay;
      }
    }
  });
  return { pin, calls, ctx, clock: () => clock };
}

describe('dischargeChannel', () => {
  it.each([
    {
      name: 'drives a positive sweep to 0 V',
      start: 5,
      range: [0, 25],
      inverted: false,
      calls: ['output 0', 'poll', 'poll', 'poll', 'poll', 'input']
    },
    {
      name: 'goes ahead at exactly -0.5 V',
      start: -0.5,
      range: [0, 25],
      inverted: false,
      calls: ['output 0', 'poll', 'input']
    },
    {
      name: 'leaves a negative sweep to drain',
      start: -5,
      range: [0, -25],
      inverted: false,
      calls: ['poll', 'poll', 'poll', 'poll']
    },
    {
      name: 'leaves an inverted jig to drain',
      start: 5,
      range: [0, 25],
      inverted: true,
      calls: ['poll', 'poll', 'poll', 'poll']
    },
    { name: 'is done at once below the threshold', start: 0.49, range: [0, 25], inverted: true, calls: [] }
  ])('$name', async ({ start, range, inverted, calls }) => {
    const f = fakePin(start, 0.5);
    const outcome = await dischargeChannel(f.ctx(inverted), f.pin, 0, { sweepMin: range[0], sweepMax: range[1] });
    expect(outcome).toBe('discharged');
    expect(f.calls).toEqual(calls);
  });

  it('refuses to drive against -0.51 V and puts the pin back to input', async () => {
    const f = fakePin(-0.51, 0.5);
    await expect(dischargeChannel(f.ctx(), f.pin, 0, { sweepMin: 0, sweepMax: 25 })).rejects.toThrow(
      'ADC discharge refused: channel reads -0.51V — driving the DAC output against a negative voltage would destroy it'
    );
    expect(f.calls).toEqual(['input']);
  });

  it('gives up a passive discharge after 30 s', async () => {
    const f = fakePin(3, 1);
    const outcome = await dischargeChannel(f.ctx(true), f.pin, 0, { sweepMin: 0, sweepMax: 25 });
    expect(outcome).toBe('timedOut');
    // Each round is one averaged reading (seven 1 ms pauses) and a 50 ms poll pause.
    expect(f.clock()).toBeGreaterThan(30_000);
    expect(f.clock()).toBeLessThanOrEqual(30_000 + 57);
    expect(f.calls.every((c) => c === 'poll')).toBe(true);
  });

  it('ends an active discharge that never drains when the operator stops', async () => {
    const f = fakePin(3, 1);
    let polls = 0;
    const stop = () => {
      if (f.calls.filter((c) => c === 'poll').length >= 5) throw new CalibrationAbortedError();
      polls++;
    };
    await expect(dischargeChannel(f.ctx(false, stop), f.pin, 0, { sweepMin: 0, sweepMax: 25 })).rejects.toBeInstanceOf(
      CalibrationAbortedError
    );
    expect(polls).toBeGreaterThan(0);
    expect(f.calls.at(-1)).toBe('input');
  });
});
