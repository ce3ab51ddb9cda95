import { describe, expect, it, vi } from 'vitest';
import { BENCH_NOTICE_EVENT, showBenchNotice } from './benchNotice';

const NOTICE = 'The HM310P output could not be switched off when the page went away: it may still be on.';

describe('showBenchNotice', () => {
  it.each([
    { name: 'a notice set already', read: NOTICE, sent: [], told: [NOTICE] },
    { name: 'a notice set later', read: null, sent: [NOTICE], told: [NOTICE] },
    { name: 'none', read: null, sent: [], told: [] },
    { name: 'no native side', read: new Error('The native bridge is not available'), sent: [], told: [] }
  ])('tells the operator of a supply left in an unknown state: $name', async ({ read, sent, told }) => {
    const order: string[] = [];
    let handler: ((text: unknown) => void) | undefined;
    const warn = vi.fn();
    await showBenchNotice({
      listen: async (event, h) => {
        expect(event).toBe(BENCH_NOTICE_EVENT);
        order.push('listen');
        handler = h;
        return () => {};
      },
      invoke: (async (name: string) => {
        order.push(name);
        if (read instanceof Error) throw read;
        return read;
      }) as never,
      warn
    });
    for (const text of sent) handler?.(text);
    expect(order).toEqual(['listen', 'read_bench_notice']);
    expect(warn.mock.calls.map(([text]) => text)).toEqual(told);
  });
});
