// The factory reset request. The device may reboot before it answers, so an abandoned or dropped
// request counts as accepted; only a real non-2xx answer is a refusal.
import { DeviceRedirectError, deviceUrl, isRedirect, readAnswerText } from '$lib/device';

export const FACTORY_RESET_ABORT_MS = 10_000;

export async function sendFactoryReset(
  host: string,
  serial: string,
  fetchFn: typeof fetch = (...args) => fetch(...args),
  abortMs = FACTORY_RESET_ABORT_MS
): Promise<void> {
  const url = deviceUrl(host, '/v0/management/factory_reset');
  // The abort covers the whole request: a refusal whose body stalls must not hold the page either.
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), abortMs);
  try {
    let answer: Response;
    try {
      answer = await fetchFn(url, {
        method: 'POST',
        headers: { 'content-type': 'application/json' },
        body: JSON.stringify({ confirm: true, serial_number: serial }),
        redirect: 'manual',
        signal: controller.signal
      });
    } catch {
      // Timed out, refused or cut off: the device is likely rebooting already.
      return;
    }
    if (isRedirect(answer)) {
      void answer.body?.cancel().catch(() => {});
      throw new DeviceRedirectError('POST', url);
    }
    if (answer.ok) {
      void answer.body?.cancel().catch(() => {});
      return;
    }
    throw new Error(await factoryResetErrorText(answer));
  } finally {
    clearTimeout(timer);
  }
}

export async function factoryResetErrorText(answer: Response): Promise<string> {
  const base = `Factory reset request failed with HTTP ${answer.status} ${answer.statusText}`;
  try {
    if ((answer.headers.get('content-type') ?? '').includes('application/json')) {
      const value: unknown = JSON.parse(await readAnswerText(answer, 'POST', answer.url));
      if (isRecord(value) && typeof value.message === 'string') {
        const code = typeof value.code === 'string' || typeof value.code === 'number' ? ` (${value.code})` : '';
        const lines = [`${value.message}${code}`];
        if (typeof value.suggestion === 'string' && value.suggestion) lines.push(`Suggestion: ${value.suggestion}`);
        if (typeof value.path === 'string' && value.path) lines.push(`Path: ${value.path}`);
        return lines.join('\n');
      }
      return `${base}: ${JSON.stringify(value)}`;
    }
    const body = await readAnswerText(answer, 'POST', answer.url);
    return body ? `${base}: ${body}` : base;
  } catch {
    return base;
  }
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}
