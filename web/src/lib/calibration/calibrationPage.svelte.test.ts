import '@testing-library/jest-dom/vitest';
import { cleanup, fireEvent, screen, waitFor } from '@testing-library/svelte';
import { connect } from 'node:net';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Device } from '$lib/device';
import { type Simulator, useSimulator } from '$lib/device/simulator.test-helpers';
import { withTheDefaultTimeout } from '$lib/device/timeouts.test-helpers';
import { installFakeBridge, type FakeBridge } from '$lib/layout/fakeBridge.test-helpers';
import { deviceStore } from '$lib/stores/deviceStore.svelte';
import { sessionStore } from '$lib/stores/sessionStore.svelte';
import { CalibrationPageActions, type CalibrationPageDeps, type SessionDevice } from './calibrationPage.svelte';
import { CalibrationAbortedError } from './errors';
import { calibrationStore, resetCalibrationStore } from './store.svelte';
import type { CalibrationResults, RunCallbacks } from './types';
import { mountRoute } from '$lib/layout/route.test-helpers';

// The run itself is not what these tests look at: each test gives its own.
vi.mock('./run', () => ({ runCalibration: vi.fn() }));

type Run = CalibrationPageDeps['run'];

const PASSING: CalibrationResults = {
  relays: [{ relay: 0, test_voltage: 1, closed_current: 0.0625, open_current: 0, status: 'pass' }],
  usb: [
    { port: 0, status: 'pass', voltage: 5.01 },
    { port: 1, status: 'pass', voltage: 4.98 }
  ]
};
const ONE_USB_FAILED: CalibrationResults = {
  ...PASSING,
  usb: [
    { port: 0, status: 'pass', voltage: 5.01 },
    { port: 1, status: 'fail', voltage: 4.2 }
  ]
};

/** A run that goes through the set-up phase and completes with these results. */
const completes =
  (results: CalibrationResults, during?: (device: SessionDevice) => Promise<unknown>): Run =>
  async (device, _phases, callbacks: RunCallbacks) => {
    callbacks.onPhaseStart('setup');
    await during?.(device);
    callbacks.onPhaseComplete('setup');
    callbacks.onComplete(results);
    return results;
  };

const logs = () => calibrationStore.logs.map((entry) => `[${entry.level}] ${entry.message}`);
const stateCalls = async (sim: Simulator) =>
  (await sim.requests())
    .filter((r) => r.method === 'PATCH' && r.path === '/management/calibration/state')
    .map((r) => r.body);

const sim = useSimulator();
let bridge: FakeBridge;
let written: { path: string; contents: string }[];
let reports: Record<string, unknown>[];

beforeEach(async () => {
  // jsdom lays nothing out and has no scrolling.
  Element.prototype.scrollIntoView ??= () => {};
  resetCalibrationStore();
  sessionStore.state = undefined;
  deviceStore.selected = await Device.open(sim.host, { readonly: true });
  written = [];
  reports = [];
  bridge = installFakeBridge({
    'plugin:dialog|save': (args: unknown) =>
      `/tmp/out/${(args as { options: { defaultPath: string } }).options.defaultPath}`,
    'plugin:fs|write_text_file': (args: unknown) => void written.push(args as { path: string; contents: string }),
    generate_calibration_report: (args: unknown) => void reports.push(args as Record<string, unknown>),
    wait_for_port: (args: unknown) => portAccepts(args as { host: string; port: number })
  });
});
afterEach(() => {
  cleanup();
  deviceStore.selected = undefined;
});

/** The port wait's one attempt: whether a connection to the port succeeds now. */
function portAccepts({ host, port }: { host: string; port: number }): Promise<boolean> {
  return new Promise((resolve) => {
    const socket = connect({ host, port });
    socket.once('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.once('error', () => resolve(false));
  });
}

function page(run: Run, deps: Partial<CalibrationPageDeps> = {}) {
  const actions = new CalibrationPageActions({
    run,
    now: () => new Date(Date.UTC(2026, 2, 1, 14, 5, 9, 123)),
    ...deps
  });
  mountRoute('/calibration', { props: { actions } });
  return actions;
}

async function startAndWait(actions: CalibrationPageActions) {
  await fireEvent.click(screen.getByRole('button', { name: 'Start Calibration' }));
  await waitFor(() => expect(actions.starting).toBe(false));
}

describe('starting a calibration', () => {
  it('asks before taking the device from a project; Cancel leaves it idle with nothing logged', async () => {
    await sim.control('POST', '/session/hold', { kind: 'project', label: 'hello-node', project: 'hello-node' });
    const run = vi.fn(completes(PASSING));
    page(run);
    await fireEvent.click(screen.getByRole('button', { name: 'Start Calibration' }));
    const dialog = await screen.findByTestId('takeover-dialog');
    expect(dialog.textContent?.replace(/\s+/g, ' ')).toContain(
      'This device is currently controlled by hello-node (project). Starting calibration takes exclusive control and stops the running project.'
    );
    await fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    await waitFor(() => expect(screen.queryByTestId('takeover-dialog')).not.toBeInTheDocument());
    expect(calibrationStore.status).toBe('idle');
    expect(calibrationStore.logs).toEqual([]);
    expect(run).not.toHaveBeenCalled();
    expect(screen.getByRole('button', { name: 'Start Calibration' })).toBeEnabled();
  });

  it('asks about the last followed holder when the device cannot say, and takes the device on Continue', async () => {
    await sim.control('POST', '/rules', {
      method: 'GET',
      path: '/session/state',
      respond: { status: 500, text: 'boom' }
    });
    sessionStore.state = { active: true, kind: 'remote', label: 'bench laptop' };
    const actions = page(completes(PASSING));
    await fireEvent.click(screen.getByRole('button', { name: 'Start Calibration' }));
    expect((await screen.findByTestId('takeover-dialog')).querySelector('em')?.textContent).toBe('bench laptop');
    await fireEvent.click(screen.getByRole('button', { name: 'Continue' }));
    await waitFor(() => expect(actions.starting).toBe(false));
    expect(calibrationStore.status).toBe('done');
    const state = await sim.control<{ session: { label?: string } }>('GET', '/state');
    expect(state.session).toMatchObject({ label: 'interface calibration' });
  });

  it('opens without asking when neither the device nor the followed state names a holder; a second press is ignored', async () => {
    await sim.control('POST', '/rules', {
      method: 'GET',
      path: '/session/state',
      respond: { status: 500, text: 'boom' }
    });
    const run = vi.fn(completes(PASSING));
    const actions = page(run);
    const start = screen.getByRole('button', { name: 'Start Calibration' });
    await fireEvent.click(start);
    await fireEvent.click(start);
    await waitFor(() => expect(actions.starting).toBe(false));
    expect(screen.queryByTestId('takeover-dialog')).not.toBeInTheDocument();
    expect(run).toHaveBeenCalledTimes(1);
    expect(logs()).toEqual([
      '[info] Disabling QM4200 calibration corrections before measurement',
      '[info] QM4200 calibration corrections disabled',
      '[info] QM4200 calibration corrections re-enabled'
    ]);
    expect(await stateCalls(sim)).toEqual([{ enabled: false }, { enabled: true }]);
  });

  it('fails with the open failure when the device refuses the session', async () => {
    await sim.control('POST', '/rules', {
      method: 'POST',
      path: '/session/open',
      respond: {
        status: 409,
        json: { code: 'SESSION_BUSY', message: 'Busy', suggestion: 'Wait', path: '/session/open' }
      }
    });
    const actions = page(completes(PASSING));
    await startAndWait(actions);
    expect(calibrationStore.status).toBe('error');
    const text =
      'Failed to open device for calibration: Busy (SESSION_BUSY)\n    Suggestion: Wait\n    Path: /session/open';
    expect(calibrationStore.error).toBe(text);
    expect(logs()).toEqual([`[error] ${text}`]);
    expect(screen.getByText('Calibration failed')).toBeInTheDocument();
  });

  describe('at the one-second limit', () => {
    withTheDefaultTimeout();

    it('does not notice a device call that answers too late once', async () => {
      await sim.control('POST', '/rules', { method: 'GET', path: '/gpio/*', delayMs: 1500, times: 1 });
      const readPin = async (device: SessionDevice) => {
        const pin = device.gpio.analog(0);
        await pin.configure_input();
        return pin.read();
      };
      const actions = page(completes(PASSING, readPin));
      await startAndWait(actions);
      expect(calibrationStore.error).toBeNull();
      expect(calibrationStore.status).toBe('done');
      expect((await sim.requests()).filter((r) => r.method === 'GET' && r.path === '/gpio/0/state')).toHaveLength(2);
    });
  });

  it('fails at once when the session was taken by someone else (ACCESS_REVOKED)', async () => {
    const run: Run = async (device, _p, callbacks) => {
      callbacks.onPhaseStart('setup');
      await sim.control('POST', '/session/hold', { kind: 'project', label: 'hello-node', project: 'hello-node' });
      try {
        await device.relays.relay(0).close();
      } catch (error) {
        callbacks.onError(error);
        throw error;
      }
      return {};
    };
    const actions = page(run);
    await startAndWait(actions);
    expect(calibrationStore.status).toBe('error');
    expect(calibrationStore.error).toContain('(ACCESS_REVOKED)');
    expect((await sim.requests()).filter((r) => r.path.startsWith('/relays/'))).toHaveLength(1);
    expect(calibrationStore.phases[0].status).toBe('error');
    expect(screen.getAllByText('Error').length).toBeGreaterThan(0);
    // Re-enabling failed the same way: it is attached to the run's failure, and done without the session.
    expect(logs()).toContainEqual(
      expect.stringMatching(
        /^\[error\] Secondary failure: Failed to re-enable QM4200 calibration corrections: .*ACCESS_REVOKED/
      )
    );
    await waitFor(() => expect(logs().at(-1)).toBe('[info] QM4200 calibration corrections re-enabled'));
  });

  it('reports a failed switch-off of the corrections, still switches them on, and logs nothing for that', async () => {
    await sim.control('POST', '/rules', {
      method: 'PATCH',
      path: '/management/calibration/state',
      respond: { status: 500, text: 'boom' },
      times: 2
    });
    const run = vi.fn(completes(PASSING));
    const actions = page(run);
    await startAndWait(actions);
    const text = `Failed to disable QM4200 calibration corrections: API request to PATCH http://${sim.host}/v0/management/calibration/state failed with status 500: boom`;
    expect(calibrationStore.status).toBe('error');
    expect(calibrationStore.error).toBe(text);
    expect(run).not.toHaveBeenCalled();
    expect(logs()).toEqual(['[info] Disabling QM4200 calibration corrections before measurement', `[error] ${text}`]);
    expect(await stateCalls(sim)).toEqual([{ enabled: false }, { enabled: false }, { enabled: true }]);
  });

  it('keeps a completed run "done" when re-enabling fails, and shows the failure under the buttons', async () => {
    const failEnable = () =>
      sim.control('POST', '/rules', {
        method: 'PATCH',
        path: '/management/calibration/state',
        respond: { status: 500, text: 'down' },
        // The run's request, its second try, and the first try of the restore.
        times: 3
      });
    const actions = page(completes(PASSING, failEnable), { pause: () => new Promise(() => {}) });
    await startAndWait(actions);
    expect(calibrationStore.status).toBe('done');
    const text = `Failed to re-enable QM4200 calibration corrections: API request to PATCH http://${sim.host}/v0/management/calibration/state failed with status 500: down`;
    expect(calibrationStore.error).toBe(text);
    expect(logs().at(-1)).toBe(`[error] ${text}`);
    expect(screen.getByTestId('calibration-done-error')).toHaveTextContent(text);
    expect(screen.getByText('Calibration completed')).toBeInTheDocument();
  });

  it('keeps a stopped run "stopped" without an error when re-enabling fails, logging it as a secondary failure', async () => {
    const run: Run = async (_device, _p, callbacks, signal) => {
      callbacks.onPhaseStart('setup');
      callbacks.onPhaseComplete('setup');
      callbacks.onPhaseStart('dac');
      await waitFor(() => expect(signal.aborted).toBe(true));
      await sim.control('POST', '/rules', {
        method: 'PATCH',
        path: '/management/calibration/state',
        respond: { status: 500, text: 'down' },
        times: 3
      });
      callbacks.onStopped({});
      return {};
    };
    page(run, { pause: () => new Promise(() => {}) });
    await fireEvent.click(screen.getByRole('button', { name: 'Start Calibration' }));
    await fireEvent.click(await screen.findByRole('button', { name: 'Stop' }));
    await screen.findByText('Calibration stopped by user');
    await waitFor(() => expect(logs().at(-1)).toMatch(/^\[error\] Secondary failure: /));
    expect(calibrationStore.status).toBe('stopped');
    expect(calibrationStore.error).toBeNull();
    expect(logs().at(-1)).toBe(
      `[error] Secondary failure: Failed to re-enable QM4200 calibration corrections: API request to PATCH http://${sim.host}/v0/management/calibration/state failed with status 500: down`
    );
    expect(screen.queryByRole('button', { name: 'Stop' })).not.toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Reset' })).toBeInTheDocument();
  });

  it('ends a run that fails in its set-up phase as "Calibration failed" with the run\'s text in view, the re-enable failure attached', async () => {
    const failure = new Error('Relay board not found on any serial port');
    const run: Run = async (_device, _p, callbacks) => {
      callbacks.onPhaseStart('setup');
      await sim.control('POST', '/rules', {
        method: 'PATCH',
        path: '/management/calibration/state',
        respond: { status: 500, text: 'down' },
        times: 2
      });
      throw failure;
    };
    const scrolled = vi.spyOn(Element.prototype, 'scrollIntoView');
    const actions = page(run);
    await startAndWait(actions);
    expect(calibrationStore.error).toBe(failure.message);
    const box = screen.getByTestId('calibration-error');
    expect(box).toHaveTextContent(failure.message);
    // Below the nine steps, the box is past the fold of a default-sized window: the page shows it.
    await waitFor(() => expect(scrolled.mock.contexts).toContain(box));
    scrolled.mockRestore();
    expect(
      (failure as Error & { secondaryErrors?: { message: string }[] }).secondaryErrors?.map((s) => s.message)
    ).toEqual([expect.stringMatching(/^Failed to re-enable QM4200 calibration corrections: /)]);
    expect(logs()).toContain(`[error] ${failure.message}`);
  });

  it('treats a thrown stop like a stopped run', async () => {
    const run: Run = async (_device, _p, callbacks) => {
      callbacks.onStopped({});
      throw new CalibrationAbortedError();
    };
    const actions = page(run);
    await startAndWait(actions);
    expect(calibrationStore.status).toBe('stopped');
    expect(calibrationStore.error).toBeNull();
  });
});

describe('a device that goes away during a run', () => {
  /** A run whose set-up reads pin 3 after `arrange` has made the device go away. */
  const readsPinAfter =
    (arrange: () => Promise<unknown>): Run =>
    async (device, _p, callbacks) => {
      callbacks.onPhaseStart('setup');
      await arrange();
      try {
        await device.gpio.analog(3).read();
      } catch (error) {
        callbacks.onError(error);
        throw error;
      }
      return {};
    };
  const unit = () => `QM4264R #000042 at ${sim.host}`;
  const corrections = async () =>
    (await sim.control<{ calibration: { state: { enabled: boolean } } }>('GET', '/state')).calibration.state.enabled;
  const OFF =
    'The calibration corrections of QM4264R #000042 are OFF. They are switched on again as soon as it answers.';

  it('names the call, the unit and a refused connection; the corrections go back on once it answers', async () => {
    const actions = page(readsPinAfter(() => sim.control('POST', '/down')));
    await startAndWait(actions);
    const text = `gpio.analog(3).read() on ${unit()} failed: connection refused: the device accepts no connections (rebooting, or off the network?)`;
    expect(calibrationStore.error).toBe(text);
    const box = screen.getByTestId('calibration-error');
    expect(box).toHaveTextContent(text);
    expect(box).toHaveTextContent(OFF);
    expect(logs()).toContain(
      `[error] Secondary failure: Failed to re-enable QM4200 calibration corrections: management.enable_calibration() on ${unit()} failed: connection refused: the device accepts no connections (rebooting, or off the network?)`
    );
    expect(await corrections()).toBe(false);

    await sim.control('POST', '/up');
    await waitFor(() => expect(screen.queryByText(OFF)).not.toBeInTheDocument());
    expect(await corrections()).toBe(true);
    expect(logs().at(-1)).toBe('[info] QM4200 calibration corrections re-enabled');
  });

  it('names a connection the device cut', async () => {
    const drop = () => sim.control('POST', '/rules', { method: 'GET', path: '/gpio/*', action: 'drop', times: 2 });
    const actions = page(readsPinAfter(drop));
    await startAndWait(actions);
    expect(calibrationStore.error).toBe(
      `gpio.analog(3).read() on ${unit()} failed: connection reset: the device dropped the call, and accepts connections again`
    );
    expect(screen.queryByText(OFF)).not.toBeInTheDocument();
    expect(await corrections()).toBe(true);
  });

  it('switches the corrections on at the press of a button, once the unit answers', async () => {
    const actions = page(
      readsPinAfter(() => sim.control('POST', '/down')),
      // Only the button tries again here.
      { pause: () => new Promise(() => {}) }
    );
    await startAndWait(actions);
    await screen.findByText(OFF);
    await fireEvent.click(screen.getByRole('button', { name: 'Switch corrections on' }));
    await waitFor(() => expect(screen.getByRole('button', { name: 'Switch corrections on' })).toBeEnabled());
    expect(screen.getByText(OFF)).toBeInTheDocument();

    await sim.control('POST', '/up');
    await fireEvent.click(screen.getByRole('button', { name: 'Switch corrections on' }));
    await waitFor(() => expect(screen.queryByText(OFF)).not.toBeInTheDocument());
    expect(await corrections()).toBe(true);
  });

  describe('at the one-second limit', () => {
    withTheDefaultTimeout();

    it('names a call that got no answer', async () => {
      const stall = () => sim.control('POST', '/rules', { method: 'GET', path: '/gpio/*', action: 'stall', times: 2 });
      const actions = page(readsPinAfter(stall));
      await startAndWait(actions);
      expect(calibrationStore.error).toBe(
        `gpio.analog(3).read() on ${unit()} failed: timed out: no answer within 1000 ms`
      );
    });
  });
});

describe('after a completed run', () => {
  it('blocks the upload after a failed USB port, while save still works', async () => {
    const actions = page(completes(ONE_USB_FAILED));
    await startAndWait(actions);
    expect(screen.getByTestId('calibration-verdict')).toHaveTextContent('Calibration completed with test failures');
    expect(screen.getByRole('button', { name: 'Upload to QM4200' })).toBeDisabled();
    expect(
      screen.getByText(
        'Upload disabled because relay or USB pass/fail tests failed. Fix hardware and rerun calibration.'
      )
    ).toBeInTheDocument();
    expect(screen.getByText('1/2')).toBeInTheDocument();
    expect(screen.getByText('Port 0: 5.010V, Port 1: 4.200V')).toBeInTheDocument();

    await actions.upload();
    expect(calibrationStore.error).toBe(
      'Calibration upload blocked: relay or USB pass/fail tests failed. Fix hardware and rerun calibration before uploading.'
    );
    expect((await sim.requests()).some((r) => r.method === 'PUT')).toBe(false);

    await fireEvent.click(screen.getByRole('button', { name: 'Save Report' }));
    await waitFor(() => expect(written).toHaveLength(1));
  });

  // The report certifies every check as passed and releases the unit for shipment, so a unit whose
  // relay or USB test failed gets none.
  const PRINT_DISABLED =
    'Test report disabled because relay or USB pass/fail tests failed. Fix hardware and rerun calibration.';
  it.each([
    ['pass', true, PASSING],
    ['fail (a USB port)', false, ONE_USB_FAILED],
    [
      'fail (a relay contact)',
      false,
      { ...PASSING, relays: [{ ...PASSING.relays![0], status: 'fail' }] } as CalibrationResults
    ]
  ])('with the verdict %s, "Print Test Report" is enabled once uploaded: %s', async (_, printable, results) => {
    const actions = page(completes(results));
    await startAndWait(actions);
    // A failed unit cannot be uploaded.
    if (printable) await actions.upload();
    const print = screen.getByRole('button', { name: 'Print Test Report' });
    const explanation = screen.queryByText(PRINT_DISABLED);
    if (printable) {
      expect(print).toBeEnabled();
      expect(explanation).not.toBeInTheDocument();
    } else {
      expect(print).toBeDisabled();
      expect(explanation).toBeInTheDocument();
      expect(explanation).toHaveClass('text-red-600');
    }

    // Pressed anyway (or called while the page was changing), a failed unit still gets no report.
    await actions.print();
    expect(reports).toEqual(
      printable
        ? [
            {
              path: `/tmp/out/test_report_7305519000042_${Date.UTC(2026, 2, 1, 14, 5, 9, 123)}.pdf`,
              serialNumber: '7305519000042',
              firmwareRevision: '0.5.0',
              hardwareRevision: 'v2'
            }
          ]
        : []
    );
    expect(bridge.calls.includes('plugin:dialog|save')).toBe(printable);
    if (printable) expect(logs().at(-1)).toBe(`[info] Test report saved to ${reports[0].path}`);
    else expect(logs().at(-1)).toBe(`[error] ${PRINT_DISABLED}`);
    expect(calibrationStore.error).toBeNull();
  });

  it('saves the document with the default DUT supply record when that phase did not run', async () => {
    const actions = page(completes(PASSING));
    await startAndWait(actions);
    await actions.save();
    const expectedPath = `/tmp/out/calibration_7305519000042_${Date.UTC(2026, 2, 1, 14, 5, 9, 123)}.json`;
    expect(written.map((w) => w.path)).toEqual([expectedPath]);
    const document = JSON.parse(written[0].contents);
    expect(document.dut_psu).toEqual({
      voltage: { points: [], max_error: 0, avg_error: 0 },
      current: { load_ohms: 10, points: [], max_error: 0, avg_error: 0 }
    });
    expect([document.dac, document.adc_positive, document.adc_negative]).toEqual([[], [], []]);
    expect(written[0].contents).toContain('\n  "schema_version": 1,');
    expect(logs().at(-1)).toBe(`[info] Report saved to ${expectedPath}`);
  });

  it.each([
    ['a cancelled dialog writes nothing', null, undefined, undefined],
    [
      'a refused write is logged',
      '/tmp/out/x.json',
      'Path not allowed: /tmp/out/x.json',
      '[error] Failed to save report: Path not allowed: /tmp/out/x.json'
    ]
  ])('save: %s', async (_, path, writeError, logged) => {
    bridge.answers['plugin:dialog|save'] = path;
    if (writeError) bridge.answers['plugin:fs|write_text_file'] = new Error(writeError);
    const actions = page(completes(PASSING));
    await startAndWait(actions);
    const before = logs().length;
    await actions.save();
    expect(logs().slice(before)).toEqual(logged ? [logged] : []);
    expect(calibrationStore.error).toBeNull();
    expect(actions.saving).toBe(false);
  });

  it('asks for the report with "v1" for a device without a hardware version, and logs a failed report', async () => {
    const actions = page(completes(PASSING), {
      openDevice: async (host) => {
        const real = await Device.open(host, { label: 'interface calibration' });
        const { hardware_version: _, ...info } = real.info;
        return Object.assign(Object.create(Object.getPrototypeOf(real)), real, { info });
      }
    });
    await startAndWait(actions);
    await actions.upload();
    await actions.print();
    expect(reports.at(-1)).toMatchObject({ hardwareRevision: 'v1' });
    bridge.answers.generate_calibration_report = new Error('Failed to write /tmp/out/r.pdf: No such file or directory');
    await actions.print();
    expect(logs().at(-1)).toBe(
      '[error] Failed to generate test report: Failed to write /tmp/out/r.pdf: No such file or directory'
    );
    expect(calibrationStore.error).toBeNull();
  });

  it('uploads through the selected client of the measured unit, without the session, and reports a refusal', async () => {
    const actions = page(completes(PASSING));
    await startAndWait(actions);

    await fireEvent.click(screen.getByRole('button', { name: 'Upload to QM4200' }));
    await waitFor(() => expect(logs().at(-1)).toBe('[info] Calibration uploaded to QM4200 and corrections enabled'));
    const state = await sim.control<{ calibration: { document: { device_id: string } } }>('GET', '/state');
    expect(state.calibration.document.device_id).toBe('7305519000042');
    const puts = (await sim.requests()).filter((r) => r.method === 'PUT');
    expect(puts.map((r) => r.headers['x-qm4200-session'])).toEqual([undefined]);

    await sim.control('POST', '/rules', {
      method: 'PUT',
      path: '/management/calibration',
      respond: { status: 500, text: 'full' }
    });
    await actions.upload();
    expect(calibrationStore.error).toBe(
      `Failed to upload calibration to QM4200: API request to PUT http://${sim.host}/v0/management/calibration failed with status 500: full`
    );
    expect(screen.getByTestId('calibration-done-error')).toBeInTheDocument();
    await sim.control('DELETE', '/rules');
    await actions.upload();
    expect(calibrationStore.error).toBeNull();
  });

  it('goes back to the checklist on "New Calibration"', async () => {
    const actions = page(completes(PASSING));
    await startAndWait(actions);
    await fireEvent.click(screen.getByRole('button', { name: 'New Calibration' }));
    expect(calibrationStore.status).toBe('idle');
    expect(screen.getByText('Before starting, ensure:')).toBeInTheDocument();
  });
});

describe('the page without a device', () => {
  it('shows only the card and the hint', () => {
    deviceStore.selected = undefined;
    page(completes(PASSING));
    expect(screen.getByText('Factory Calibration')).toBeInTheDocument();
    expect(screen.getByText('Select a device to access all features')).toBeInTheDocument();
    expect(screen.queryByRole('button')).not.toBeInTheDocument();
  });
});
