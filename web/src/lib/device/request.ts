// The one request function every sub-client of a device sends through.
import type { z } from 'zod';
import { deviceUrl } from './address';
import { deviceFetch, readAnswerText } from './deviceFetch';
import { throwApiError, ValidationError, withTimeout } from './errors';

export const DEFAULT_TIMEOUT_MS = 1_000;
export const SLOW_TIMEOUT_MS = 30_000;
export const TRANSFER_TIMEOUT_MS = 600_000;
export const SESSION_HEADER = 'X-QM4200-Session';

let defaultTimeoutMs = DEFAULT_TIMEOUT_MS;

/** Changes the limit of calls that name none. Page tests talk to simulators that a busy machine can keep
 * from answering within a second, so they run with a longer one; the tests of the limit put it back. */
export function setDefaultTimeout(ms: number): void {
  defaultTimeoutMs = ms;
}

export interface RequestOptions<S extends z.ZodType | undefined = undefined> {
  method?: string;
  /** A plain object or list is sent as JSON; anything else (Blob, bytes) as it is. */
  body?: unknown;
  /** Checks and normalises `body` before anything is sent. */
  bodySchema?: z.ZodType;
  headers?: Record<string, string>;
  /** Milliseconds until the call is abandoned (default 1,000, see setDefaultTimeout). */
  timeout?: number;
  /** The answer's record. */
  schema?: S;
  /** The answer is not read; the call resolves with undefined. */
  ignoreAnswer?: boolean;
  /** Replaces the default decoding of a 2xx answer's text. */
  reader?: (text: string) => unknown;
}

type Answer<S> = S extends z.ZodType ? z.output<S> : unknown;

export type DeviceRequest = <S extends z.ZodType | undefined = undefined>(
  path: string,
  options?: RequestOptions<S>
) => Promise<Answer<S>>;

function isPlainBody(body: unknown): boolean {
  if (Array.isArray(body)) return true;
  if (typeof body !== 'object' || body === null) return false;
  const proto = Object.getPrototypeOf(body);
  return proto === Object.prototype || proto === null;
}

/** A 2xx answer's text as JSON, else as text; "", 0, false and null become null. */
export function decodeAnswer(text: string): unknown {
  let value: unknown = text;
  try {
    value = JSON.parse(text);
  } catch {
    // not JSON: the text itself
  }
  return value === '' || value === 0 || value === false || value === null ? null : value;
}

/** Parses an answer against its record; a mismatch is a ValidationError listing every problem. */
export function checkAnswer<S extends z.ZodType>(schema: S, value: unknown): z.output<S> {
  const result = schema.safeParse(value);
  if (!result.success) throw ValidationError.ofAnswer(result.error);
  return result.data;
}

/** A request function bound to one device address; `token` is read at each call. */
export function createDeviceRequest(host: string, token: () => string | undefined): DeviceRequest {
  // Checked once: an address that is no host name or IP literal fails every call before anything is sent.
  deviceUrl(host, '/v0');
  async function request<S extends z.ZodType | undefined = undefined>(
    path: string,
    options: RequestOptions<S> = {}
  ): Promise<Answer<S>> {
    const method = (options.method ?? 'GET').toUpperCase();
    const headers: Record<string, string> = { ...options.headers };
    let body: BodyInit | undefined;
    if (options.body !== undefined) {
      let value: unknown = options.body;
      if (options.bodySchema) {
        const checked = options.bodySchema.safeParse(value);
        if (!checked.success) throw ValidationError.ofRequest(checked.error);
        value = checked.data;
      }
      if (isPlainBody(value)) {
        body = JSON.stringify(value);
        headers['content-type'] = 'application/json';
      } else {
        body = value as BodyInit;
      }
    }
    const session = token();
    if (session) headers[SESSION_HEADER] = session;
    const url = deviceUrl(host, `/v0/${path.replace(/^\/+/, '')}`);
    // The limit covers the answer's body too: a device may stop in the middle of it.
    return withTimeout(method, url, options.timeout ?? defaultTimeoutMs, async (signal) => {
      const answer = await deviceFetch(method, url, { headers, body, signal });
      if (!answer.ok) return throwApiError(answer, method, url);
      if (options.ignoreAnswer) {
        // Free the connection without waiting for a body nobody reads.
        void answer.body?.cancel().catch(() => {});
        return undefined as Answer<S>;
      }
      const text = await readAnswerText(answer, method, url);
      const value = options.reader ? options.reader(text) : decodeAnswer(text);
      return (options.schema ? checkAnswer(options.schema, value) : value) as Answer<S>;
    });
  }
  return request;
}
