// The window asked to close during a calibration run: the native side holds the window, switches the
// bench supply off and tells this page, which stops the run so that its clean-up winds the unit and the
// bench down (pins to input, DUT supply and USB power off, jig open, corrections on); once the run has
// ended, the native side is told what could not be restored, and lets the window go.
import { invoke as nativeInvoke, listen as nativeListen, type UnlistenFn } from '$lib/ipc';
import { calibrationStore } from './store.svelte';
import type { CalibrationLogEntry } from './types';

export const CLOSE_REQUESTED_EVENT = 'qm4200-close-requested';
export const CLOSING_MESSAGE =
  'The window is closing: stopping the calibration to restore the unit and the bench first';

/** The log entries of a clean-up that failed to restore something. */
const NOT_RESTORED = [/^Cleanup after .* also failed to /, /^Failed to /, /^Secondary failure: /];

export interface WindowCloseDeps {
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: () => void): Promise<UnlistenFn>;
  /** The run's log as the store holds it now (a run's start replaces it). */
  logs(): CalibrationLogEntry[];
}

/** A run's hold on the window's close, from its start to the end of its clean-up. */
export interface RunCloseHold {
  release(): Promise<void>;
}

interface HeldRun {
  stop: () => void;
  /** From the close request on: the log it came into, and where. */
  logs?: CalibrationLogEntry[];
  from?: number;
}

export class WindowCloseGuard {
  #closing = false;
  #listening: Promise<unknown> | undefined;
  #run: HeldRun | undefined;
  readonly #deps: WindowCloseDeps;

  constructor(deps: WindowCloseDeps) {
    this.#deps = deps;
  }

  /** True once the window has been asked to close: no run starts any more. */
  get closing(): boolean {
    return this.#closing;
  }

  /** Holds the close for a run; `stop` ends the run, and any question it still asks. */
  hold(stop: () => void): RunCloseHold {
    this.#listening ??= this.#deps.listen(CLOSE_REQUESTED_EVENT, () => this.#closeRequested()).catch(() => {});
    const run: HeldRun = { stop };
    this.#run = run;
    const begun = this.#listening.then(() => this.#deps.invoke('begin_bench_run')).catch(() => {});
    return {
      release: async () => {
        if (this.#run === run) this.#run = undefined;
        await begun;
        await this.#deps.invoke('end_bench_run', { notRestored: this.#notRestored(run) }).catch(() => {});
      }
    };
  }

  /** What the clean-up logged as not restored since the close request, one text. */
  #notRestored(run: HeldRun): string {
    if (!run.logs) return '';
    const logs = this.#deps.logs();
    // A run that started after the request logged into a fresh log.
    const since = logs === run.logs ? (run.from ?? 0) : 0;
    return logs
      .slice(since)
      .filter((entry) => entry.level !== 'info' && NOT_RESTORED.some((pattern) => pattern.test(entry.message)))
      .map((entry) => entry.message)
      .join('; ');
  }

  #closeRequested(): void {
    if (this.#closing) return;
    this.#closing = true;
    const run = this.#run;
    if (!run) return;
    const logs = this.#deps.logs();
    logs.push({ level: 'warn', message: CLOSING_MESSAGE, timestamp: Date.now() });
    run.logs = logs;
    run.from = logs.length;
    run.stop();
  }
}

/** The one guard of the application's window, beside the calibration store. */
export const windowCloseGuard = new WindowCloseGuard({
  invoke: (name, args) => nativeInvoke(name, args),
  listen: (event, handler) => nativeListen(event, handler),
  logs: () => calibrationStore.logs
});
