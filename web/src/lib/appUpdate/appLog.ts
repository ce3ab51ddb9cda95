// Lines the update check and dialog write into the application log, beside the native ones.
import { invoke } from '$lib/ipc';

// The log plug-in numbers levels from 1 (trace) to 5 (error).
const INFO = 3;
const ERROR = 5;

async function write(level: number, message: string, location: string | undefined): Promise<void> {
  try {
    await invoke('plugin:log|log', location === undefined ? { level, message } : { level, message, location });
  } catch (error) {
    console.error('[qm4200:update] could not write to the application log:', error);
  }
}

// A stack frame's position: "<script>:<line>:<column>" at the end of the frame's text, written
// "name@url:1:2" by WebKit and "    at name (url:1:2)" by V8.
const framePosition = /(\S+:\d+:\d+)\)?$/;

/**
 * The position of the code that called the function calling this one (`depth` frames up), which the
 * log shows as the target "webview:<location>".
 */
function callerLocation(depth: number): string | undefined {
  const frames = (new Error().stack ?? '')
    .split('\n')
    .map((line) => framePosition.exec(line.trim())?.[1])
    .filter((position): position is string => position !== undefined);
  const position = frames[depth + 1];
  if (position === undefined) return undefined;
  // WebKit writes the function's name before an "@", V8 puts the position in brackets.
  return position.replace(/^\(/, '').replace(/^[^/]*@/, '');
}

/** Never rejects: a log line that cannot be written is only reported on the console. */
export function logInfo(message: string): Promise<void> {
  return write(INFO, message, callerLocation(1));
}

export function logError(message: string): Promise<void> {
  return write(ERROR, message, callerLocation(1));
}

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
