import { describe, expect, it, vi } from 'vitest';
import { showBenchNotice } from './benchNotice';

describe('showBenchNotice', () => {
  it.each([
    { answer: 'The HM310P output could not be switched off when the page went away: it may still be on.', told: 1 },
    { answer: null, told: 0 },
    { answer: new Error('The native bridge is not available'), told: 0 }
  ])('tells the operator only of a supply left in an unknown state ($answer)', async ({ answer, told }) => {
    const invoke = vi.fn(async () => {
      if (answer instanceof Error) throw answer;
      return answer;
    });
    const warn = vi.fn();
    await showBenchNotice(invoke as never, warn);
    expect(invoke).toHaveBeenCalledWith('read_bench_notice');
    expect(warn).toHaveBeenCalledTimes(told);
    if (told) expect(warn).toHaveBeenCalledWith(answer);
  });
});
