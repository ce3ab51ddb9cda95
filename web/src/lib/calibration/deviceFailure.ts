// A device call of a run that failed on the way rather than with the device's answer, told as what it
// was: which call, on which unit at which address, and whether the connection was refused, cut or left
// unanswered. The web view itself says only "Load failed".
import { DeviceTimeoutError } from '$lib/device/errors';

export type FailureKind = 'refused' | 'reset' | 'timed out';

/** A device call that reached no answer. */
export class DeviceCallError extends Error {
  override readonly name = 'DeviceCallError';

  constructor(
    readonly call: string,
    readonly device: string,
    readonly kind: FailureKind | undefined,
    detail: string,
    cause: unknown
  ) {
    super(`${call} on ${device} failed: ${detail}`, { cause });
  }
}

// The texts web views and Node give a request that got no answer because the connection failed.
const NETWORK_FAILURES = new Set([
  'Load failed',
  'Failed to fetch',
  'fetch failed',
  'NetworkError when attempting to fetch resource.',
  'Could not connect to the server.',
  'The network connection was lost.'
]);

function isNetworkFailure(error: unknown): error is TypeError {
  return error instanceof Error && error.name === 'TypeError' && NETWORK_FAILURES.has(error.message);
}

export interface FailedCall {
  /** The call as the run made it, "gpio.analog(3).read()". */
  call: string;
  /** The unit and its address, "QM4264R #000141 at 10.77.0.41:8080". */
  device: string;
  /** Whether the device's port takes a connection now; fails when that cannot be told. */
  accepts(): Promise<boolean>;
}

/** The error a run reports for `error`: a connection failure or a time-out named, anything else as it is. */
export async function describeDeviceFailure(error: unknown, failed: FailedCall): Promise<unknown> {
  const named = (kind: FailureKind | undefined, detail: string) =>
    new DeviceCallError(failed.call, failed.device, kind, detail, error);
  if (error instanceof DeviceTimeoutError)
    return named('timed out', `timed out: no answer within ${error.timeoutMs} ms`);
  if (!isNetworkFailure(error)) return error;
  let accepts: boolean;
  try {
    accepts = await failed.accepts();
  } catch {
    return named(undefined, `no connection (${error.message})`);
  }
  return accepts
    ? named('reset', 'connection reset: the device dropped the call, and accepts connections again')
    : named('refused', 'connection refused: the device accepts no connections (rebooting, or off the network?)');
}
