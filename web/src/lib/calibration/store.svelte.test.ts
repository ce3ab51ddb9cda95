import { flushSync } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { isCalibrationRunning as gateSaysRunning } from '$lib/stores';
import {
  calibrationStore,
  createPhaseReporter,
  INITIAL_PHASES,
  isCalibrationRunning,
  PHASE_INDEX,
  resetCalibrationStore
} from './store.svelte';
import { MEASURING_PHASES } from './phaseTable';
import type { CalibrationStatus, ReporterKey } from './types';

const NAMES = [
  'Setup',
  'DAC Calibration',
  'ADC Calibration (+)',
  'ADC Calibration (-)',
  'DUT PSU Calibration',
  'Relay Testing',
  'Relay 0 Current Calibration (+)',
  'Relay 0 Current Calibration (-)',
  'USB 5V Testing'
];

beforeEach(() => resetCalibrationStore());
afterEach(() => vi.useRealTimers());

describe('calibration store', () => {
  it('starts idle with nine pending records', () => {
    expect(calibrationStore.status).toBe('idle');
    expect(calibrationStore.currentPhase).toBeNull();
    expect(calibrationStore.error).toBeNull();
    expect(calibrationStore.results).toBeNull();
    expect(calibrationStore.logs).toEqual([]);
    expect(calibrationStore.phases).toEqual(
      NAMES.map((name) => ({ name, status: 'pending', progress: 0, max: 0, message: '' }))
    );
    expect(isCalibrationRunning()).toBe(false);
  });

  it('shows the phases as steps in the order the run goes through them, the clean-up under "Setup"', () => {
    const runOrder: ReporterKey[] = ['setup', ...MEASURING_PHASES.map((phase) => phase.key)];
    expect(runOrder.map((key) => PHASE_INDEX[key])).toEqual(INITIAL_PHASES.map((_, index) => index));
    expect(PHASE_INDEX.cleanup).toBe(PHASE_INDEX.setup);
  });

  it.each<[CalibrationStatus, boolean]>([
    ['idle', false],
    ['setup', true],
    ['running', true],
    ['done', false],
    ['stopped', false],
    ['error', false]
  ])('status %s: running is %s, also through the layout gate', (status, running) => {
    calibrationStore.status = status;
    expect(isCalibrationRunning()).toBe(running);
    expect(gateSaysRunning()).toBe(running);
  });

  it('reset returns every field and gives new records equal to the template', () => {
    const old = calibrationStore.phases[1];
    calibrationStore.status = 'error';
    calibrationStore.currentPhase = 'dac';
    calibrationStore.error = 'relay board close 10: timeout';
    calibrationStore.results = { dac: [] };
    createPhaseReporter(1).start(32, 'DAC calibration');
    createPhaseReporter(1).log('error', 'failed');
    calibrationStore.phases[1].status = 'error';

    resetCalibrationStore();

    expect(calibrationStore.status).toBe('idle');
    expect(calibrationStore.currentPhase).toBeNull();
    expect(calibrationStore.error).toBeNull();
    expect(calibrationStore.results).toBeNull();
    expect(calibrationStore.logs).toEqual([]);
    expect(calibrationStore.phases).toEqual(INITIAL_PHASES);
    expect(calibrationStore.phases[1]).not.toBe(old);
    expect(INITIAL_PHASES[1]).toEqual({ name: 'DAC Calibration', status: 'pending', progress: 0, max: 0, message: '' });
  });

  it('the template stays untouched by a run', () => {
    expect(Object.isFrozen(INITIAL_PHASES)).toBe(true);
    expect(Object.isFrozen(INITIAL_PHASES[0])).toBe(true);
    createPhaseReporter(0).start(3, 'Detecting');
    expect(INITIAL_PHASES[0].message).toBe('');
  });
});

describe('phase reporter', () => {
  it('start, advance without a message, advance with one, stop', () => {
    const reporter = createPhaseReporter(PHASE_INDEX.dac);
    calibrationStore.phases[1].status = 'running';
    reporter.start(32, 'DAC calibration');
    reporter.advance(1);
    expect(calibrationStore.phases[1]).toMatchObject({ max: 32, progress: 1, message: 'DAC calibration' });
    reporter.advance(2, 'DA1 done - max_err=0.0012V');
    expect(calibrationStore.phases[1]).toMatchObject({ progress: 3, message: 'DA1 done - max_err=0.0012V' });
    reporter.stop('Stopped');
    expect(calibrationStore.phases[1]).toEqual({
      name: 'DAC Calibration',
      status: 'running',
      progress: 3,
      max: 32,
      message: 'Stopped'
    });
  });

  it('start again resets the progress', () => {
    const reporter = createPhaseReporter(4);
    reporter.start(50, 'Sweeping 1.6-13V');
    reporter.advance(50);
    reporter.start(50, 'Sweeping 0-1.2A');
    expect(calibrationStore.phases[4]).toMatchObject({ max: 50, progress: 0, message: 'Sweeping 0-1.2A' });
  });

  it('message changes only the message and never the status', () => {
    const reporter = createPhaseReporter(0);
    reporter.message('Detecting relay board...');
    expect(calibrationStore.phases[0]).toEqual({
      name: 'Setup',
      status: 'pending',
      progress: 0,
      max: 0,
      message: 'Detecting relay board...'
    });
  });

  it('log appends to the store with the time of adding, not to the record', () => {
    vi.useFakeTimers();
    vi.setSystemTime(1_765_000_000_000);
    const reporter = createPhaseReporter(5);
    reporter.log('info', 'Relay board connected');
    vi.setSystemTime(1_765_000_000_250);
    reporter.log('warn', 'Failed to open all relays');
    expect(calibrationStore.logs).toEqual([
      { level: 'info', message: 'Relay board connected', timestamp: 1_765_000_000_000 },
      { level: 'warn', message: 'Failed to open all relays', timestamp: 1_765_000_000_250 }
    ]);
    expect(calibrationStore.phases[5].message).toBe('');
  });

  it.each(['cleanup', 'setup', 'somethingElse', 'toString'])('a reporter for the key %s writes into "Setup"', (key) => {
    createPhaseReporter(key).message('Cleaning up');
    expect(calibrationStore.phases[0].message).toBe('Cleaning up');
    expect(calibrationStore.phases.slice(1).every((p) => p.message === '')).toBe(true);
  });

  it("a reporter for a key writes into that key's record", () => {
    createPhaseReporter('usb').message('USB 1');
    expect(calibrationStore.phases[8].message).toBe('USB 1');
  });

  it('a reporter made before a reset writes into the new record at its index', () => {
    const reporter = createPhaseReporter(2);
    reporter.start(32, 'ADC positive calibration');
    resetCalibrationStore();
    reporter.advance(1, 'ADC+ ch0: max_err=0.0100V');
    expect(calibrationStore.phases[2]).toEqual({
      name: 'ADC Calibration (+)',
      status: 'pending',
      progress: 1,
      max: 0,
      message: 'ADC+ ch0: max_err=0.0100V'
    });
    reporter.log('info', 'after reset');
    expect(calibrationStore.logs).toHaveLength(1);
  });

  it.each([-1, 9, 1.5, NaN])('refuses the index %s', (index) => {
    expect(() => createPhaseReporter(index)).toThrow(RangeError);
  });
});

describe('observers', () => {
  it('see reporter writes and log entries as they happen, also after a reset', () => {
    const seen: string[] = [];
    const reporter = createPhaseReporter(1);
    const stop = $effect.root(() => {
      $effect(() => {
        seen.push(`${calibrationStore.phases[1].message}|${calibrationStore.logs.length}`);
      });
    });
    try {
      flushSync();
      reporter.message('Calibrating DA0...');
      flushSync();
      reporter.log('info', 'DA0 done');
      flushSync();
      resetCalibrationStore();
      flushSync();
      reporter.message('Calibrating DA1...');
      flushSync();
    } finally {
      stop();
    }
    expect(seen).toEqual(['|0', 'Calibrating DA0...|0', 'Calibrating DA0...|1', '|0', 'Calibrating DA1...|0']);
  });
});
