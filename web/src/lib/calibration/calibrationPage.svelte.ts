// What the calibration page does when its buttons are pressed: start a run on the selected device (with a
// control session of its own and the device's corrections switched off meanwhile), stop it, and save,
// upload and print the results of a completed run. The run's state lives in the calibration store; this
// holds the rest: the stop signal of the run in progress, the busy flags and the takeover question.
import { Device, formatDeviceAddress, parseDeviceAddress } from '$lib/device';
import { invoke } from '$lib/ipc';
import { deviceStore } from '$lib/stores/deviceStore.svelte';
import { sessionStore } from '$lib/stores/sessionStore.svelte';
import type { SessionState } from '$lib/stores/types';
import { showBenchNotice } from './benchNotice';
import type { CalibrationDevice } from './context';
import { sameUnit } from '$lib/deviceRules/deviceIdentity';
import { deviceDisplayName } from '$lib/deviceRules/deviceNames';
import { CorrectionsRestore } from './correctionsRestore.svelte';
import { describeDeviceFailure } from './deviceFailure';
import { buildCalibrationDocument, calibrationDocumentText, type CalibrationDocumentV1 } from './document';
import { addSecondaryError, CalibrationAbortedError, errorMessage } from './errors';
import { type MeasuredUnit, measuredUnitOf, type OpenedUnit, unitRecord } from './measuredUnit';
import { openForCalibration } from './openForCalibration';
import { ENABLED_PHASES } from './phaseTable';
import { withCalibrationRetry } from './retry';
import { runCalibration } from './run';
import { calibrationStore, createPhaseReporter, phaseIndexOf, resetCalibrationStore } from './store.svelte';
import { TakeoverQuestion } from './takeover.svelte';
import type { CalibrationResults, CalibrationStatus, EnabledPhases, LogLevel, PhaseKey, RunCallbacks } from './types';
import { calibrationVerdict } from './verdict';
import { windowCloseGuard } from './windowClose';

export const SESSION_LABEL = 'interface calibration';
const REENABLE_FAILED = 'Failed to re-enable QM4200 calibration corrections: ';
export const UPLOAD_BLOCKED =
  'Calibration upload blocked: relay or USB pass/fail tests failed. Fix hardware and rerun calibration before uploading.';
/** The report certifies every check as passed and releases the unit for shipment: a failed unit gets none. */
export const PRINT_BLOCKED =
  'Test report disabled because relay or USB pass/fail tests failed. Fix hardware and rerun calibration.';

/** Results go only to the unit they were measured on. */
export function uploadElsewhereText(unit: MeasuredUnit): string {
  return `Upload disabled: these results are of ${unit.name} (serial ${unit.identity.serial}), not of the selected device. Select ${unit.name} to upload them.`;
}

/** The report certifies the unit as calibrated: it waits until the unit holds the calibration. */
export function printNeedsStoredText(unit: MeasuredUnit): string {
  return `Test report disabled: ${unit.name} has not stored this calibration. Upload it first.`;
}

/** The device a run works on: what the phases call, the switch of its calibration corrections, and the
 * unit it is (read when it was opened). */
export type SessionDevice = CalibrationDevice &
  OpenedUnit & {
    management: { disable_calibration(): Promise<unknown>; enable_calibration(): Promise<unknown> };
  };

/** The selected device as the page uses it: its identity, its holder, and where results are uploaded. */
export interface SelectedDevice {
  host: string;
  info: OpenedUnit['info'];
  session: { state(): Promise<SessionState> };
  management: {
    set_calibration(document: CalibrationDocumentV1): Promise<unknown>;
    enable_calibration(): Promise<unknown>;
  };
}

export interface CalibrationPageDeps {
  selected(): SelectedDevice | undefined;
  liveHolder(): SessionState | undefined;
  openDevice(host: string): Promise<SessionDevice>;
  run(
    device: SessionDevice,
    phases: EnabledPhases,
    callbacks: RunCallbacks,
    signal: AbortSignal
  ): Promise<CalibrationResults>;
  phases: EnabledPhases;
  invoke<T>(name: string, args?: Record<string, unknown>): Promise<T>;
  now(): Date;
  /** A client of the device at `host` without a session, to switch a unit's corrections on after a run. */
  openReadOnly(host: string): Promise<OpenedUnit & { management: { enable_calibration(): Promise<unknown> } }>;
  /** The addresses the unit answers at besides the one it was measured at (a reboot may change it). */
  otherAddresses(unit: MeasuredUnit): string[];
  pause(ms: number): Promise<void>;
}

const defaultDeps: CalibrationPageDeps = {
  selected: () => deviceStore.selected,
  liveHolder: () => sessionStore.state,
  openDevice: (host) => Device.open(host, { label: SESSION_LABEL }),
  run: (device, phases, callbacks, signal) => runCalibration(device, phases, callbacks, signal),
  phases: ENABLED_PHASES,
  invoke: (name, args) => invoke(name, args),
  now: () => new Date(),
  openReadOnly: (host) => Device.open(host, { readonly: true }),
  otherAddresses: (unit) => deviceStore.devices.filter((d) => sameUnit(unit.identity, d)).map((d) => d.host),
  pause: (ms) => new Promise((resolve) => setTimeout(resolve, ms))
};

/** Whether the device's port takes a connection now: one attempt of the port wait. */
async function portAccepts(invokeCommand: CalibrationPageDeps['invoke'], address: string): Promise<boolean> {
  const { host, port } = parseDeviceAddress(formatDeviceAddress(address));
  return invokeCommand<boolean>('wait_for_port', { host, port, timeoutMs: 0, intervalMs: 500 });
}

function log(level: LogLevel, message: string): void {
  calibrationStore.logs.push({ level, message, timestamp: Date.now() });
}

/** The status as the run's callbacks left it (they change it while the page awaits the run). */
function currentStatus(): CalibrationStatus {
  return calibrationStore.status;
}

/** The phase a run left "running" shows how the run ended: failed, or stopped by the operator. */
function markRunningPhases(status: 'error' | 'stopped'): void {
  for (const phase of calibrationStore.phases) if (phase.status === 'running') phase.status = status;
}

function runCallbacks(): RunCallbacks {
  const phase = (key: PhaseKey) => calibrationStore.phases[phaseIndexOf(key)];
  return {
    onPhaseStart(key) {
      calibrationStore.status = 'running';
      calibrationStore.currentPhase = key;
      phase(key).status = 'running';
    },
    onPhaseComplete(key) {
      phase(key).status = 'done';
    },
    createReporter: (key) => createPhaseReporter(phaseIndexOf(key)),
    onComplete(results) {
      calibrationStore.results = results;
      calibrationStore.status = 'done';
      calibrationStore.currentPhase = null;
    },
    onStopped(results) {
      calibrationStore.results = results;
      calibrationStore.status = 'stopped';
      calibrationStore.currentPhase = null;
      markRunningPhases('stopped');
    },
    onError(error) {
      calibrationStore.error = errorMessage(error);
      calibrationStore.status = 'error';
      calibrationStore.currentPhase = null;
      markRunningPhases('error');
    }
  };
}

export class CalibrationPageActions {
  saving = $state(false);
  uploading = $state(false);
  generating = $state(false);
  /** From the press of "Start Calibration" until that run has ended, clean-up and re-enabling included. */
  starting = $state(false);
  readonly takeover = new TakeoverQuestion();
  readonly corrections: CorrectionsRestore;
  #stop: AbortController | undefined;
  readonly #deps: CalibrationPageDeps;

  constructor(deps: Partial<CalibrationPageDeps> = {}) {
    this.#deps = { ...defaultDeps, ...deps };
    this.corrections = new CorrectionsRestore({
      enable: (unit) => this.#enableCorrections(unit),
      pause: (ms) => this.#deps.pause(ms),
      restored: () => {
        log('info', 'QM4200 calibration corrections re-enabled');
        if (calibrationStore.error?.startsWith(REENABLE_FAILED)) calibrationStore.error = null;
      }
    });
  }

  /** Switches the unit's corrections on through a client of its own, wherever it answers; never on
   * another device that answers at its address. */
  async #enableCorrections(unit: MeasuredUnit): Promise<void> {
    const addresses = [...new Set([unit.identity.host, ...this.#deps.otherAddresses(unit)])];
    let failure: unknown;
    for (const address of addresses) {
      try {
        const device = await this.#deps.openReadOnly(address);
        if (!sameUnit(unit.identity, device)) {
          throw new Error(`${deviceDisplayName(device)} answers at ${address}, not ${unit.name}`);
        }
        await device.management.enable_calibration();
        return;
      } catch (error) {
        failure ??= error;
      }
    }
    throw failure;
  }

  async start(): Promise<void> {
    const selected = this.#deps.selected();
    // One run at a time: a second press while the device is still being opened, or while the previous
    // run is still cleaning up, is ignored.
    if (!selected || this.starting || windowCloseGuard.closing) return;
    this.starting = true;
    // A close request meanwhile ends the run, and the window waits for its clean-up.
    const hold = windowCloseGuard.hold(() => {
      this.takeover.answer(false);
      this.stop();
    });
    try {
      await this.#start(selected);
    } finally {
      this.starting = false;
      await hold.release();
    }
  }

  async #start(selected: SelectedDevice): Promise<void> {
    let opened: SessionDevice | undefined;
    try {
      opened = await openForCalibration({
        readState: () => selected.session.state(),
        liveHolder: () => this.#deps.liveHolder(),
        confirmTakeover: (holder) => this.takeover.ask(holder),
        open: () => this.#deps.openDevice(selected.host)
      });
    } catch (error) {
      const text = `Failed to open device for calibration: ${errorMessage(error)}`;
      calibrationStore.error = text;
      log('error', text);
      calibrationStore.status = 'error';
      return;
    }
    if (!opened) return;

    const stop = new AbortController();
    this.#stop = stop;
    if (windowCloseGuard.closing) stop.abort();
    const unit = measuredUnitOf(opened);
    const where = `${unit.name} at ${formatDeviceAddress(opened.host)}`;
    const sessionHost = opened.host;
    const device = withCalibrationRetry(opened, stop.signal, {
      onFailure: (call, error) =>
        describeDeviceFailure(error, {
          call,
          device: where,
          accepts: () => portAccepts(this.#deps.invoke, sessionHost)
        })
    });
    // This run switches the unit's corrections off and on itself.
    if (this.corrections.pending && sameUnit(this.corrections.pending.identity, opened)) this.corrections.cancel();
    resetCalibrationStore();
    calibrationStore.unit = unit;
    calibrationStore.status = 'setup';

    let correctionsOff = false;
    let runFailed = false;
    let runError: unknown;
    try {
      log('info', 'Disabling QM4200 calibration corrections before measurement');
      await device.management.disable_calibration();
      correctionsOff = true;
      log('info', 'QM4200 calibration corrections disabled');
      await this.#deps.run(device, this.#deps.phases, runCallbacks(), stop.signal);
    } catch (error) {
      if (!(error instanceof CalibrationAbortedError)) {
        runFailed = true;
        runError = error;
        const text = correctionsOff
          ? errorMessage(error)
          : `Failed to disable QM4200 calibration corrections: ${errorMessage(error)}`;
        calibrationStore.error ??= text;
        calibrationStore.status = 'error';
        markRunningPhases('error');
        log('error', text);
      }
    }

    try {
      await device.management.enable_calibration();
      if (correctionsOff) log('info', 'QM4200 calibration corrections re-enabled');
    } catch (error) {
      const text = `${REENABLE_FAILED}${errorMessage(error)}`;
      this.corrections.begin(unit, correctionsOff);
      if (runFailed || calibrationStore.error !== null || currentStatus() === 'stopped') {
        if (runError instanceof Error) addSecondaryError(runError, text, error);
        log('error', `Secondary failure: ${text}`);
      } else {
        calibrationStore.error = text;
        log('error', text);
      }
    }
    this.#stop = undefined;
  }

  stop(): void {
    this.#stop?.abort();
  }

  reset(): void {
    resetCalibrationStore();
  }

  async save(): Promise<void> {
    const { results, unit } = calibrationStore;
    if (!results || !unit) return;
    this.saving = true;
    try {
      const document = buildCalibrationDocument(results, unitRecord(unit), this.#deps.now());
      const path = await this.#askPath(
        `calibration_${unit.identity.serial}_${this.#deps.now().getTime()}.json`,
        'JSON',
        'json'
      );
      if (path) {
        await this.#deps.invoke('plugin:fs|write_text_file', { path, contents: calibrationDocumentText(document) });
        log('info', `Report saved to ${path}`);
      }
    } catch (error) {
      log('error', `Failed to save report: ${errorMessage(error)}`);
    } finally {
      this.saving = false;
    }
  }

  /** The selected device when it is the unit the results were measured on; otherwise none. */
  measuredUnitSelected(): SelectedDevice | undefined {
    const device = this.#deps.selected();
    const unit = calibrationStore.unit;
    return unit && sameUnit(unit.identity, device) ? device : undefined;
  }

  async upload(): Promise<void> {
    const { results, unit } = calibrationStore;
    if (!results || !unit) return;
    const device = this.measuredUnitSelected();
    if (!device) {
      log('error', uploadElsewhereText(unit));
      return;
    }
    if (calibrationVerdict(results) === 'fail') {
      calibrationStore.error = UPLOAD_BLOCKED;
      log('error', UPLOAD_BLOCKED);
      return;
    }
    this.uploading = true;
    calibrationStore.error = null;
    calibrationStore.calibrationStored = false;
    try {
      await device.management.set_calibration(buildCalibrationDocument(results, unitRecord(unit), this.#deps.now()));
      await device.management.enable_calibration();
      // A new run (or New Calibration) meanwhile has results of its own.
      if (calibrationStore.results === results) calibrationStore.calibrationStored = true;
      log('info', 'Calibration uploaded to QM4200 and corrections enabled');
    } catch (error) {
      const text = `Failed to upload calibration to QM4200: ${errorMessage(error)}`;
      calibrationStore.error = text;
      log('error', text);
    } finally {
      this.uploading = false;
    }
  }

  async print(): Promise<void> {
    const { results, unit } = calibrationStore;
    if (!unit) return;
    if (calibrationVerdict(results) === 'fail') {
      log('error', PRINT_BLOCKED);
      return;
    }
    if (!calibrationStore.calibrationStored) {
      log('error', printNeedsStoredText(unit));
      return;
    }
    this.generating = true;
    try {
      const serial = unit.identity.serial;
      const path = await this.#askPath(`test_report_${serial}_${this.#deps.now().getTime()}.pdf`, 'PDF', 'pdf');
      if (path) {
        await this.#deps.invoke('generate_calibration_report', {
          path,
          serialNumber: serial,
          firmwareRevision: unit.firmware_version,
          hardwareRevision: unit.hardware_version == null ? 'v1' : `v${unit.hardware_version}`
        });
        log('info', `Test report saved to ${path}`);
      }
    } catch (error) {
      log('error', `Failed to generate test report: ${errorMessage(error)}`);
    } finally {
      this.generating = false;
    }
  }

  /** The native save dialog; the chosen path, or null when cancelled. */
  #askPath(defaultPath: string, filter: string, extension: string): Promise<string | null> {
    return this.#deps.invoke<string | null>('plugin:dialog|save', {
      options: { defaultPath, filters: [{ name: filter, extensions: [extension] }] }
    });
  }
}

/** The page's actions, kept for the whole application like the store, so a page shown again during a
 * run can still stop it. */
export const calibrationPage = new CalibrationPageActions();

// Loaded with the calibration page: a supply left in an unknown state is the first thing it tells.
void showBenchNotice();
