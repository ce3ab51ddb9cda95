// The question put to the operator before a run takes a device from its current holder.
import type { SessionState } from '$lib/stores/types';

export class TakeoverQuestion {
  open = $state(false);
  label = $state('');
  kind = $state('');
  #answer: ((yes: boolean) => void) | undefined;

  /** Shows the question for this holder; resolves with the operator's answer. */
  ask(holder: SessionState): Promise<boolean> {
    this.#answer?.(false);
    this.label = holder.label ?? '';
    this.kind = holder.kind ?? '';
    this.open = true;
    return new Promise<boolean>((resolve) => (this.#answer = resolve));
  }

  answer(yes: boolean): void {
    const resolve = this.#answer;
    this.#answer = undefined;
    this.open = false;
    resolve?.(yes);
  }
}
