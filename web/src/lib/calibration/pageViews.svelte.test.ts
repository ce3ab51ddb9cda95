import '@testing-library/jest-dom/vitest';
import { cleanup, render, screen } from '@testing-library/svelte';
import { flushSync, tick } from 'svelte';
import { afterEach, describe, expect, it } from 'vitest';
import CalibrationLog from './CalibrationLog.svelte';
import PhaseSteps from './PhaseSteps.svelte';
import { resultRows } from './resultRows';
import type { CalibrationLogEntry, CalibrationPhase, ChannelResult } from './types';

afterEach(cleanup);

const channel = (n: number, max_error: number): ChannelResult => ({
  channel: n,
  points: [],
  max_error,
  avg_error: max_error / 2
});

describe('the results table', () => {
  it('has one row per present result, in phase order, with the fixed formats', () => {
    const rows = resultRows({
      usb: [
        { port: 0, status: 'pass', voltage: 5.0123 },
        { port: 1, status: 'pass', voltage: 4.9 }
      ],
      relays: [
        { relay: 0, test_voltage: 1, closed_current: 0.06, open_current: 0, status: 'pass' },
        { relay: 1, test_voltage: 1, closed_current: 0.01, open_current: 0, status: 'fail' }
      ],
      dut_psu: {
        voltage: { points: [], max_error: 0.012345, avg_error: 0 },
        current: { load_ohms: 10, points: [], max_error: 0.00071, avg_error: 0 }
      },
      adc_negative: [channel(0, 0.002), channel(1, 0.0031)],
      dac: [channel(0, 0.01), channel(1, 0.02449), channel(2, 0.003)]
    });
    expect(rows).toEqual([
      { phase: 'DAC', result: '3 channels', failed: false, details: 'worst error: 0.0245V' },
      { phase: 'ADC (-)', result: '2 channels', failed: false, details: 'worst error: 0.0031V' },
      { phase: 'DUT PSU', result: 'Completed', failed: false, details: 'V: 0.0123V, I: 0.0007A' },
      { phase: 'Relays', result: '1/2', failed: true, details: '1/2 contacts OK' },
      { phase: 'USB 5V', result: '2/2', failed: false, details: 'Port 0: 5.012V, Port 1: 4.900V' }
    ]);
    expect(resultRows({})).toEqual([]);
  });
});

describe('the phase steps', () => {
  const phase = (
    name: string,
    status: CalibrationPhase['status'],
    progress = 0,
    max = 0,
    message = ''
  ): CalibrationPhase => ({
    name,
    status,
    progress,
    max,
    message
  });

  it('numbers the steps, badges them by status, and shows progress only for the running one', () => {
    render(PhaseSteps, {
      phases: [
        phase('Setup', 'done', 0, 0, 'Relay board found'),
        phase('DAC Calibration', 'running', 3, 32, 'DA3: point 7/50 - set 0.49V'),
        phase('ADC Calibration (+)', 'error'),
        phase('ADC Calibration (-)', 'pending'),
        phase('USB 5V Testing', 'running', 0, 0, 'USB0: enabling port...')
      ]
    });
    const steps = screen.getAllByTestId('calibration-phase');
    expect(steps.map((s) => s.textContent?.replace(/\s+/g, ' ').trim())).toEqual([
      'Setup Done',
      '2 DAC Calibration DA3: point 7/50 - set 0.49V Running',
      '3 ADC Calibration (+) Error',
      '4 ADC Calibration (-)',
      '5 USB 5V Testing USB0: enabling port... Running'
    ]);
    expect(steps[0].querySelector('[aria-label="done"]')).not.toBeNull();
    const bars = screen.getAllByRole('progressbar');
    expect(bars).toHaveLength(1);
    expect(bars[0]).toHaveAttribute('aria-valuenow', '3');
    expect(bars[0]).toHaveAttribute('aria-valuemax', '32');
    expect(steps.at(-1)!.querySelector('.bg-border')).toBeNull();
  });
});

describe('the log box', () => {
  // jsdom lays nothing out: the box's sizes are set by hand, 100 px visible of 500 px.
  function sized(box: HTMLElement, scrollTop: number) {
    Object.defineProperty(box, 'scrollHeight', { configurable: true, get: () => 500 });
    Object.defineProperty(box, 'clientHeight', { configurable: true, get: () => 100 });
    box.scrollTop = scrollTop;
  }
  const entry = (level: string, message: string): CalibrationLogEntry => ({ level, message, timestamp: 0 });

  it('writes one coloured line per entry', () => {
    render(CalibrationLog, { logs: [entry('info', 'started'), entry('warn', 'slow'), entry('error', 'broken')] });
    const lines = [...screen.getByTestId('calibration-log').children];
    expect(lines.map((l) => l.textContent)).toEqual(['[info] started', '[warn] slow', '[error] broken']);
    expect(lines.map((l) => l.className.split(' ')[0])).toEqual([
      'text-muted-foreground',
      'text-yellow-600',
      'text-red-600'
    ]);
  });

  it.each([
    ['at the end', 400, 500],
    ['24 px from the end', 376, 500],
    ['25 px from the end', 375, 375],
    ['far up', 0, 0]
  ])('follows a new entry when the reader is %s', async (_, scrollTop, after) => {
    const logs: CalibrationLogEntry[] = $state([entry('info', 'one')]);
    render(CalibrationLog, { logs });
    await tick();
    const box = screen.getByTestId('calibration-log');
    sized(box, scrollTop);
    logs.push(entry('info', 'two'));
    flushSync();
    await Promise.resolve();
    await Promise.resolve();
    expect(box.scrollTop).toBe(after);
  });
});
