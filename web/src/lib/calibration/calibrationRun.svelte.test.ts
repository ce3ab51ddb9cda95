// The page driving a whole run on a simulated bench: the run's callbacks reach the store and the views.
import '@testing-library/jest-dom/vitest';
import { cleanup, fireEvent, screen, waitFor, within } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { deviceStore } from '$lib/stores/deviceStore.svelte';
import { CalibrationPageActions, type SelectedDevice, type SessionDevice } from './calibrationPage.svelte';
import { FakeBench, smallSweeps } from './fakeBench.test-helpers';
import { runCalibration } from './run';
import { calibrationStore, resetCalibrationStore } from './store.svelte';
import { mountRoute } from '$lib/layout/route.test-helpers';

const SELECTED: SelectedDevice = {
  host: 'bench-device',
  info: {
    model: 'QM4264R',
    hostname: 'QM4264R-000042',
    serial_number: '7305519000042',
    firmware_version: '0.5.0',
    hardware_version: 2
  },
  session: { state: async () => ({ active: false }) },
  management: { set_calibration: async () => ({}), enable_calibration: async () => ({}) }
};

let bench: FakeBench;
let corrections: boolean[];

beforeEach(() => {
  resetCalibrationStore();
  // jsdom lays nothing out and has no scrolling.
  Element.prototype.scrollIntoView ??= () => {};
  bench = new FakeBench();
  corrections = [];
  deviceStore.selected = SELECTED as never;
});
afterEach(() => {
  cleanup();
  deviceStore.selected = undefined;
});

function page() {
  const device: SessionDevice = Object.assign(bench.device, {
    host: SELECTED.host,
    info: SELECTED.info,
    management: {
      disable_calibration: async () => void corrections.push(false),
      enable_calibration: async () => void corrections.push(true)
    }
  });
  const actions = new CalibrationPageActions({
    selected: () => SELECTED,
    openDevice: async () => device,
    run: (d, phases, callbacks, signal) =>
      runCalibration(d, phases, callbacks, signal, { config: smallSweeps(3), sleep: async () => {} })
  });
  mountRoute('/calibration', { props: { actions } });
  return actions;
}

describe('a whole run from the page', () => {
  it('completes on a sound bench: every phase done, a passing verdict and a row per phase', async () => {
    const actions = page();
    await fireEvent.click(screen.getByRole('button', { name: 'Start Calibration' }));
    await waitFor(() => expect(actions.starting).toBe(false));
    expect(calibrationStore.status).toBe('done');
    expect(calibrationStore.phases.map((p) => p.status)).toEqual(Array(9).fill('done'));
    expect(screen.getByTestId('calibration-verdict')).toHaveTextContent('Calibration completed');
    const rows = within(screen.getByTestId('calibration-results')).getAllByRole('row').slice(1);
    expect(rows.map((r) => r.firstElementChild?.textContent)).toEqual([
      'DAC',
      'ADC (+)',
      'ADC (-)',
      'DUT PSU',
      'Relays',
      'USB 5V'
    ]);
    expect(screen.getAllByText('32 channels')).toHaveLength(3);
    expect(screen.getByText('8/8')).toBeInTheDocument();
    expect(corrections).toEqual([false, true]);
  });

  it("stops at the operator's Stop, keeping the results gathered so far", async () => {
    let stopped = false;
    bench.onCall = (call) => {
      // Once the ADC phase starts, the DAC results are in: press Stop then.
      if (!stopped && calibrationStore.currentPhase === 'adcPositive' && call.startsWith('pin')) {
        stopped = true;
        void fireEvent.click(screen.getByRole('button', { name: 'Stop' }));
      }
    };
    const actions = page();
    await fireEvent.click(screen.getByRole('button', { name: 'Start Calibration' }));
    await waitFor(() => expect(actions.starting).toBe(false));
    expect(calibrationStore.status).toBe('stopped');
    expect(Object.keys(calibrationStore.results ?? {})).toEqual(['dac']);
    expect(screen.getByText('Calibration stopped by user')).toBeInTheDocument();
    expect(screen.getByText('32 channels')).toBeInTheDocument();
    expect(corrections).toEqual([false, true]);
  });

  it('marks the step the Stop interrupted as stopped, without its progress bar', async () => {
    let stopped = false;
    bench.onCall = (call) => {
      if (!stopped && calibrationStore.currentPhase === 'adcPositive' && call === 'pin1.configure_input') {
        stopped = true;
        void fireEvent.click(screen.getByRole('button', { name: 'Stop' }));
      }
    };
    const actions = page();
    await fireEvent.click(screen.getByRole('button', { name: 'Start Calibration' }));
    await waitFor(() => expect(actions.starting).toBe(false));
    const steps = screen.getAllByTestId('calibration-phase');
    expect(steps.map((s) => s.dataset.status)).toEqual(['done', 'done', 'stopped', ...Array(6).fill('pending')]);
    expect(steps[2]).toHaveTextContent('Stopped');
    expect(steps[2]).not.toHaveTextContent('Running');
    expect(screen.queryByRole('progressbar')).not.toBeInTheDocument();
    expect(screen.queryByText('Running')).not.toBeInTheDocument();
  });
});
