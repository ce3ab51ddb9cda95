// The road of every HTTP call of the pages to a device: a device's API never redirects, so a redirect
// fails the call and nothing is fetched from where it points; an answer is read only up to a bound.

/** The most of an answer a call reads: device answers are small JSON records (a project list, an
 * information record, a bundle's details), also those of the transfer calls. */
export const MAX_ANSWER_BYTES = 4 * 1024 * 1024;

const REDIRECT_STATUSES = new Set([301, 302, 303, 307, 308]);

/** A device call answered with a redirect, which the device API never gives; nothing was fetched from
 * where it pointed. */
export class DeviceRedirectError extends Error {
  constructor(
    readonly method: string,
    readonly url: string
  ) {
    super(`${method} ${url} was answered with a redirect, which device calls do not follow`);
  }
}

/** A device answer longer than the call reads. */
export class DeviceAnswerTooLargeError extends Error {
  constructor(
    readonly method: string,
    readonly url: string,
    readonly limit: number
  ) {
    super(`${method} ${url}: the answer is larger than ${limit} bytes`);
  }
}

/** True for an answer to a request sent with `redirect: 'manual'` that points elsewhere. The web view
 * hides a redirect's status behind an opaque answer; other fetches show it. */
export function isRedirect(answer: Response): boolean {
  return answer.type === 'opaqueredirect' || REDIRECT_STATUSES.has(answer.status);
}

/** Sends one device call; a redirect answer rejects with a DeviceRedirectError naming the call. */
export async function deviceFetch(method: string, url: string, init: RequestInit = {}): Promise<Response> {
  const answer = await fetch(url, { ...init, method, redirect: 'manual' });
  if (isRedirect(answer)) {
    void answer.body?.cancel().catch(() => {});
    throw new DeviceRedirectError(method, url);
  }
  return answer;
}

/** The answer's body as text, or a DeviceAnswerTooLargeError naming the call once it passes `limit`
 * bytes; the rest is not read. */
export async function readAnswerText(
  answer: Response,
  method: string,
  url: string,
  limit = MAX_ANSWER_BYTES
): Promise<string> {
  const announced = Number(answer.headers.get('content-length') ?? Number.NaN);
  if (announced > limit) {
    void answer.body?.cancel().catch(() => {});
    throw new DeviceAnswerTooLargeError(method, url, limit);
  }
  if (!answer.body) return '';
  const reader = answer.body.getReader();
  const decoder = new TextDecoder();
  const pieces: string[] = [];
  let bytes = 0;
  for (;;) {
    const { value, done } = await reader.read();
    if (done) break;
    bytes += value.byteLength;
    if (bytes > limit) {
      void reader.cancel().catch(() => {});
      throw new DeviceAnswerTooLargeError(method, url, limit);
    }
    pieces.push(decoder.decode(value, { stream: true }));
  }
  pieces.push(decoder.decode());
  return pieces.join('');
}
