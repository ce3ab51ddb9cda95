// A unit left with its calibration corrections switched off, because the run's own request to switch
// them on again failed (the unit rebooting, say). Until the unit answers, the page says so; the
// corrections are switched on as soon as it does, or at the operator's press of a button.
import { errorMessage } from './errors';
import type { MeasuredUnit } from './measuredUnit';

/** How long to wait between two tries while the unit does not answer. */
export const RESTORE_RETRY_MS = 1_000;

/** What the page says while the unit's corrections are (or may be) off. */
export function correctionsOffText(unit: MeasuredUnit, certain: boolean): string {
  return `The calibration corrections of ${unit.name} ${certain ? 'are' : 'may be'} OFF. They are switched on again as soon as it answers.`;
}

export interface CorrectionsRestoreDeps {
  /** Switches the unit's corrections on; fails while it does not answer (or another device answers). */
  enable(unit: MeasuredUnit): Promise<void>;
  pause(ms: number): Promise<void>;
  /** Told once the corrections are on again. */
  restored(unit: MeasuredUnit): void;
}

export class CorrectionsRestore {
  /** The unit whose corrections are off (or may be), until they are on again. */
  pending = $state.raw<MeasuredUnit | null>(null);
  /** Whether switching them off had succeeded, so they are off for certain. */
  certain = $state(true);
  /** A try is under way. */
  trying = $state(false);
  /** Why the last try failed. */
  lastFailure = $state<string | null>(null);
  #round = 0;
  readonly #deps: CorrectionsRestoreDeps;

  constructor(deps: CorrectionsRestoreDeps) {
    this.#deps = deps;
  }

  /** Starts trying, once now and then every RESTORE_RETRY_MS, until the unit takes it. */
  begin(unit: MeasuredUnit, certain: boolean): void {
    const round = ++this.#round;
    this.pending = unit;
    this.certain = certain;
    this.lastFailure = null;
    void this.#keepTrying(round);
  }

  /** Stops trying: a new run on this unit switches its corrections itself. */
  cancel(): void {
    this.#round++;
    this.pending = null;
  }

  /** One try now (the operator's button); true once the corrections are on. */
  async tryNow(): Promise<boolean> {
    return this.#try(this.#round);
  }

  async #keepTrying(round: number): Promise<void> {
    while (round === this.#round && !(await this.#try(round))) await this.#deps.pause(RESTORE_RETRY_MS);
  }

  async #try(round: number): Promise<boolean> {
    const unit = this.pending;
    if (!unit) return true;
    if (this.trying) return false;
    this.trying = true;
    try {
      await this.#deps.enable(unit);
      if (round === this.#round) {
        this.pending = null;
        this.lastFailure = null;
        this.#deps.restored(unit);
      }
      return true;
    } catch (error) {
      if (round === this.#round) this.lastFailure = errorMessage(error);
      return false;
    } finally {
      this.trying = false;
    }
  }
}
