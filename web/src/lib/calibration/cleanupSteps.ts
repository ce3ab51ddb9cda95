// Clean-up steps that follow a piece of a run whatever happened in it: every step is attempted, and a
// failure among them never hides the failure that was already in flight. The first failure stays the
// run's error; what failed after it is attached to it as secondary errors and logged.
import { addSecondaryError, asError, errorMessage } from './errors';
import type { PhaseReporter } from './types';

/** What the step does, as it reads after "failed to ", and the step itself. */
export type CleanupStep = readonly [text: string, action: () => Promise<unknown>];

export interface StepFailure {
  text: string;
  cause: unknown;
}

/** Runs every step in order, each whatever the ones before did, telling each failure as it happens. */
export async function attemptEvery(
  steps: readonly CleanupStep[],
  onFailure: (failure: StepFailure) => void
): Promise<void> {
  for (const [text, action] of steps) {
    try {
      await action();
    } catch (cause) {
      onFailure({ text, cause });
    }
  }
}

/** Attaches a failure that came after `primary` to it, and logs it as a warning. */
export function noteLaterFailure(primary: Error, failure: StepFailure, reporter: PhaseReporter): void {
  const reason = errorMessage(failure.cause);
  addSecondaryError(primary, `Cleanup also failed to ${failure.text}: ${reason}`, failure.cause);
  reporter.log('warn', `Cleanup after ${errorMessage(primary)} also failed to ${failure.text}: ${reason}`);
}

/**
 * Runs `body`, then every step of `steps`. A failure of `body` (a stop included) is what this fails
 * with, carrying the steps' failures; when only steps failed, the first of them is the failure and
 * carries the later ones.
 */
export async function withCleanup<T>(
  reporter: PhaseReporter,
  body: () => Promise<T>,
  steps: readonly CleanupStep[]
): Promise<T> {
  let value: T;
  let primary: Error | undefined;
  try {
    value = await body();
  } catch (error) {
    primary = asError(error);
  }
  await attemptEvery(steps, (failure) => {
    if (primary) noteLaterFailure(primary, failure, reporter);
    else primary = asError(failure.cause);
  });
  if (primary) throw primary;
  return value!;
}
