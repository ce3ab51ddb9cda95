// The failures of device calls and how pages show them.
import type { z } from 'zod';
import { DeviceAnswerTooLargeError, readAnswerText } from './deviceFetch';

export interface ApiErrorBody {
  code: string;
  message: string;
  suggestion: string;
  path: string;
}

export function isApiErrorBody(value: unknown): value is ApiErrorBody {
  if (typeof value !== 'object' || value === null) return false;
  const v = value as Record<string, unknown>;
  return (
    typeof v.code === 'string' &&
    typeof v.message === 'string' &&
    typeof v.suggestion === 'string' &&
    typeof v.path === 'string'
  );
}

/** An error the device reported with its error body. */
export class DeviceApiError extends Error {
  readonly code: string;
  readonly detail: string;
  readonly suggestion: string;
  readonly path: string;

  constructor(body: ApiErrorBody) {
    const suggestion = body.suggestion.replaceAll('\n', `\n${' '.repeat(16)}`);
    super(`${body.message} (${body.code})\n    Suggestion: ${suggestion}\n    Path: ${body.path}`);
    this.code = body.code;
    this.detail = body.message;
    this.suggestion = body.suggestion;
    this.path = body.path;
  }
}

/** A request body or an answer that does not match its record. */
export class ValidationError extends Error {
  override readonly name = 'ValidationError';

  constructor(
    message: string,
    readonly issues: readonly z.core.$ZodIssue[]
  ) {
    super(message);
  }

  /** For a request body: the first mismatch's message. */
  static ofRequest(error: z.ZodError): ValidationError {
    return new ValidationError(error.issues[0]?.message ?? 'Invalid request', error.issues);
  }

  /** For an answer: every mismatch with its path in the answer. */
  static ofAnswer(error: z.ZodError): ValidationError {
    const lines = error.issues.map((issue) => {
      const where = issue.path.length > 0 ? issue.path.map(String).join('.') : '(answer)';
      return `${where}: ${issue.message}`;
    });
    return new ValidationError(`Invalid answer from device:\n${lines.join('\n')}`, error.issues);
  }
}

/** Turns a failed answer into its error: a device error body becomes a DeviceApiError, anything else a
 * plain error naming the request. */
export async function throwApiError(answer: Response, method: string, url = answer.url): Promise<never> {
  let body: unknown;
  try {
    const contentType = answer.headers.get('content-type') ?? '';
    const text = await readAnswerText(answer, method, url);
    body = contentType.includes('application/json') ? JSON.parse(text) : text;
  } catch (error) {
    if (error instanceof DeviceAnswerTooLargeError) throw error;
    body = 'Failed to parse response body';
  }
  if (isApiErrorBody(body)) throw new DeviceApiError(body);
  const text = typeof body === 'string' ? body : JSON.stringify(body);
  throw new Error(`API request to ${method.toUpperCase()} ${url} failed with status ${answer.status}: ${text}`);
}

/** What a page shows for a failure: the error's kind, ": " and its message. */
export function errorDisplayText(error: unknown): string {
  if (error instanceof Error || (typeof error === 'object' && error !== null && 'message' in error)) {
    const e = error as { name?: unknown; message?: unknown };
    return `${typeof e.name === 'string' && e.name ? e.name : 'Error'}: ${String(e.message)}`;
  }
  return String(error);
}

/** A device call abandoned at its time-out; the message names the call and the limit, since the web
 * view's own text for an abandoned request says neither. */
export class DeviceTimeoutError extends Error {
  override readonly name = 'TimeoutError';

  constructor(
    readonly method: string,
    readonly url: string,
    readonly timeoutMs: number
  ) {
    super(`${method} ${url} timed out after ${timeoutMs} ms`);
  }
}

/** Runs one request under its time-out; an abandoned request fails with a DeviceTimeoutError. */
export async function withTimeout<T>(
  method: string,
  url: string,
  timeoutMs: number,
  work: (signal: AbortSignal) => Promise<T>
): Promise<T> {
  // A timer of our own, cleared when the call ends: AbortSignal.timeout cannot be cancelled, so every
  // finished call would still wake the page a limit later to abort a signal nobody listens to.
  const controller = new AbortController();
  const { signal } = controller;
  const timer = setTimeout(() => controller.abort(new DOMException('signal timed out', 'TimeoutError')), timeoutMs);
  try {
    return await work(signal);
  } catch (error) {
    const abandoned = error === signal.reason || (error instanceof Error && /^(Abort|Timeout)Error$/.test(error.name));
    if (signal.aborted && abandoned) throw new DeviceTimeoutError(method, url, timeoutMs);
    throw error;
  } finally {
    clearTimeout(timer);
  }
}
