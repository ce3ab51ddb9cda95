// Lines the update check and dialog write into the application log, beside the native ones.
import { invoke } from '$lib/ipc';

// The log plug-in numbers levels from 1 (trace) to 5 (error).
const INFO = 3;
const ERROR = 5;

async function write(level: number, message: string): Promise<void> {
  try {
    await invoke('plugin:log|log', { level, message });
  } catch (error) {
    console.error('[qm4200:update] could not write to the application log:', error);
  }
}

/** Never rejects: a log line that cannot be written is only reported on the console. */
export const logInfo = (message: string) => write(INFO, message);
export const logError = (message: string) => write(ERROR, message);

/** The error's message, or the error itself as text when it carries none. */
export function errorText(error: unknown): string {
  const message = messageOf(error);
  return message ?? String(error);
}

/** The error's own message, when it has one (a plain text rejection has none). */
export function messageOf(error: unknown): string | undefined {
  if (error instanceof Error) return error.message;
  if (typeof error === 'object' && error !== null && typeof (error as { message?: unknown }).message === 'string') {
    return (error as { message: string }).message;
  }
  return undefined;
}
