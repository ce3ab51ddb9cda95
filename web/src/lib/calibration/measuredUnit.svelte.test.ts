// A whole calibration of one simulated unit on the simulated bench, then another unit selected: the
// results stay the measured unit's. What reaches each simulated device is read from its request log.
import '@testing-library/jest-dom/vitest';
import { cleanup, fireEvent, screen, waitFor } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { Device } from '$lib/device';
import { type Simulator, useSimulator } from '$lib/device/simulator.test-helpers';
import { mountRoute } from '$lib/layout/route.test-helpers';
import { deviceStore } from '$lib/stores/deviceStore.svelte';
import { CalibrationPageActions, SESSION_LABEL, type SessionDevice } from './calibrationPage.svelte';
import { FakeBench, smallSweeps } from './fakeBench.test-helpers';
import { runCalibration } from './run';
import { calibrationStore, resetCalibrationStore } from './store.svelte';

const measured = useSimulator(['--serial', '7305519000042']);
const other = useSimulator(['--serial', '7305519000077']);

let bench: FakeBench;
let reports: Record<string, unknown>[];
let written: { path: string; contents: string }[];

beforeEach(async () => {
  Element.prototype.scrollIntoView ??= () => {};
  resetCalibrationStore();
  bench = new FakeBench();
  reports = [];
  written = [];
  bench.bridge.results['plugin:dialog|save'] = (a: { options: { defaultPath: string } }) =>
    `/tmp/out/${a.options.defaultPath}`;
  bench.bridge.results['plugin:fs|write_text_file'] = (a: { path: string; contents: string }) => void written.push(a);
  bench.bridge.results.generate_calibration_report = (a: Record<string, unknown>) => void reports.push(a);
  deviceStore.selected = await Device.open(measured.host, { readonly: true });
});
afterEach(() => {
  cleanup();
  deviceStore.selected = undefined;
});

/** The page with a run whose I/O goes to the bench and whose session and corrections go to the unit. */
function page() {
  const actions = new CalibrationPageActions({
    openDevice: async (host) => {
      const session = await Device.open(host, { label: SESSION_LABEL });
      return Object.assign(bench.device, {
        host: session.host,
        info: session.info,
        management: session.management
      }) as SessionDevice;
    },
    run: (d, phases, callbacks, signal) =>
      runCalibration(d, phases, callbacks, signal, { config: smallSweeps(3), sleep: async () => {} })
  });
  mountRoute('/calibration', { props: { actions } });
  return actions;
}

async function calibrate(actions: CalibrationPageActions) {
  await fireEvent.click(screen.getByRole('button', { name: 'Start Calibration' }));
  await waitFor(() => expect(actions.starting).toBe(false));
  expect(calibrationStore.status).toBe('done');
}

const button = (name: string) => screen.getByRole('button', { name });
/** Requests that change something on the device, or that would read what only this run gave it. */
const actionsOn = async (sim: Simulator) =>
  (await sim.requests()).filter((r) => r.method !== 'GET' || r.path.startsWith('/management/calibration'));

describe('the results of a calibration', () => {
  it('stay with the measured unit when another is selected: nothing reaches it, no report names it', async () => {
    const actions = page();
    await calibrate(actions);
    deviceStore.selected = await Device.open(other.host, { readonly: true });

    await waitFor(() => expect(button('Upload to QM4200')).toBeDisabled());
    expect(
      screen.getByText(
        'Upload disabled: these results are of QM4264R #000042 (serial 7305519000042), not of the selected device. Select QM4264R #000042 to upload them.'
      )
    ).toBeInTheDocument();
    expect(button('Print Test Report')).toBeDisabled();
    // Pressed anyway (or called while the selection was changing): nothing goes anywhere.
    await actions.upload();
    await actions.print();
    expect(reports).toEqual([]);

    await fireEvent.click(button('Save Report'));
    await waitFor(() => expect(written).toHaveLength(1));
    expect(written[0].path).toMatch(/^\/tmp\/out\/calibration_7305519000042_\d+\.json$/);
    expect(JSON.parse(written[0].contents)).toMatchObject({ device_id: '7305519000042', firmware_version: '0.5.0' });

    // Back on the measured unit, the upload goes there, and only then the report, naming that unit.
    deviceStore.selected = await Device.open(measured.host, { readonly: true });
    await waitFor(() => expect(button('Upload to QM4200')).toBeEnabled());
    await fireEvent.click(button('Upload to QM4200'));
    await waitFor(() => expect(button('Print Test Report')).toBeEnabled());
    const state = await measured.control<{
      calibration: { document: { device_id: string }; state: { enabled: boolean } };
    }>('GET', '/state');
    expect(state.calibration.document.device_id).toBe('7305519000042');
    expect(state.calibration.state.enabled).toBe(true);

    deviceStore.selected = await Device.open(other.host, { readonly: true });
    await fireEvent.click(button('Print Test Report'));
    await waitFor(() => expect(reports).toHaveLength(1));
    expect(reports[0]).toMatchObject({ serialNumber: '7305519000042', firmwareRevision: '0.5.0' });
    expect(String(reports[0].path)).toContain('test_report_7305519000042_');

    expect(await actionsOn(other)).toEqual([]);
    const otherState = await other.control<{ calibration: { document: unknown } }>('GET', '/state');
    expect(otherState.calibration.document).toBeNull();
  });

  it('keep the report back until the unit has stored them: a refused upload leaves Print disabled', async () => {
    await measured.control('POST', '/rules', {
      method: 'PUT',
      path: '/management/calibration',
      respond: {
        status: 507,
        json: {
          code: 'STORAGE_FULL',
          message: 'calibration store full',
          suggestion: 'Erase old data',
          path: '/management/calibration'
        }
      }
    });
    const actions = page();
    await calibrate(actions);
    const reason = 'Test report disabled: QM4264R #000042 has not stored this calibration. Upload it first.';
    expect(button('Print Test Report')).toBeDisabled();
    expect(screen.getByText(reason)).toBeInTheDocument();

    await fireEvent.click(button('Upload to QM4200'));
    await waitFor(() =>
      expect(calibrationStore.error).toMatch(/^Failed to upload calibration to QM4200: calibration store full/)
    );
    expect(button('Print Test Report')).toBeDisabled();
    expect(screen.getByText(reason)).toBeInTheDocument();
    await actions.print();
    expect(reports).toEqual([]);
    expect(calibrationStore.logs.at(-1)?.message).toBe(reason);
    // Saving the results still works.
    await fireEvent.click(button('Save Report'));
    await waitFor(() => expect(written).toHaveLength(1));

    await measured.control('DELETE', '/rules');
    await fireEvent.click(button('Upload to QM4200'));
    await waitFor(() => expect(button('Print Test Report')).toBeEnabled());
    expect(screen.queryByText(reason)).not.toBeInTheDocument();
  });
});
