import { describe, expect, it, vi } from 'vitest';
import type { CalibrationLogEntry } from './types';
import { CLOSE_REQUESTED_EVENT, CLOSING_MESSAGE, WindowCloseGuard } from './windowClose';

function entry(level: CalibrationLogEntry['level'], message: string): CalibrationLogEntry {
  return { level, message, timestamp: 0 };
}

/** A guard over a native side that records its calls and lets the test send the close request. */
function setup() {
  let logs: CalibrationLogEntry[] = [entry('info', 'an earlier run')];
  let closeRequested: (() => void) | undefined;
  const invoke = vi.fn(async (_name: string, _args?: Record<string, unknown>) => null);
  const guard = new WindowCloseGuard({
    invoke,
    listen: async (event, handler) => {
      expect(event).toBe(CLOSE_REQUESTED_EVENT);
      closeRequested = handler;
      return () => {};
    },
    logs: () => logs
  });
  return {
    guard,
    invoke,
    logs: () => logs,
    newLog: () => (logs = []),
    close: () => closeRequested?.(),
    calls: () => invoke.mock.calls.map(([name, args]) => (args ? [name, args] : [name]))
  };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('WindowCloseGuard', () => {
  it('tells the native side of a run and of its end, with nothing to report when no close came', async () => {
    const t = setup();
    const stop = vi.fn();
    const hold = t.guard.hold(stop);
    await flush();
    t.logs().push(entry('warn', 'Failed to disable USB1: refused'));
    await hold.release();
    expect(stop).not.toHaveBeenCalled();
    expect(t.guard.closing).toBe(false);
    expect(t.calls()).toEqual([['begin_bench_run'], ['end_bench_run', { notRestored: '' }]]);
  });

  it.each([
    {
      name: 'during the run: only what its clean-up failed to restore after the request',
      freshLog: false,
      logged: [
        entry('error', 'Gross error: expected ~1.000V, measured 3.000V'),
        entry('warn', 'Cleanup after Calibration stopped by user also failed to open all relays: timeout'),
        entry('info', 'QM4200 calibration corrections re-enabled'),
        entry('error', 'Secondary failure: Failed to re-enable QM4200 calibration corrections: Load failed')
      ],
      notRestored:
        'Cleanup after Calibration stopped by user also failed to open all relays: timeout; Secondary failure: Failed to re-enable QM4200 calibration corrections: Load failed'
    },
    {
      name: 'before the run had reset its log: the whole new log counts',
      freshLog: true,
      logged: [entry('warn', 'Failed to disable DUT PSU: refused')],
      notRestored: 'Failed to disable DUT PSU: refused'
    }
  ])('stops the run when the window is asked to close $name', async ({ freshLog, logged, notRestored }) => {
    const t = setup();
    const stop = vi.fn();
    const hold = t.guard.hold(stop);
    await flush();
    t.logs().push(entry('warn', 'Failed to disable USB0: before the close'));
    t.close();
    t.close();
    expect(stop).toHaveBeenCalledTimes(1);
    expect(t.guard.closing).toBe(true);
    expect(t.logs().at(-1)).toMatchObject({ level: 'warn', message: CLOSING_MESSAGE });
    if (freshLog) t.newLog();
    t.logs().push(...logged);
    await hold.release();
    expect(t.calls()).toEqual([['begin_bench_run'], ['end_bench_run', { notRestored }]]);
  });

  it('lets the window go even when the native side refuses the run', async () => {
    const t = setup();
    t.invoke.mockImplementation(async (name: string) => {
      if (name === 'begin_bench_run') throw 'the window is closing: no calibration can start';
      return null;
    });
    await t.guard.hold(() => {}).release();
    expect(t.calls().map(([name]) => name)).toEqual(['begin_bench_run', 'end_bench_run']);
  });
});
