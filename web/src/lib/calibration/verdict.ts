// Whether a result set may be uploaded: every relay contact and USB port passed.
import type { CalibrationResults } from './types';

export type CalibrationVerdict = 'pass' | 'fail';

/** None without results; "pass" when every relay and USB status is "pass" (missing lists count as empty). */
export function calibrationVerdict(results: CalibrationResults | null | undefined): CalibrationVerdict | undefined {
  if (!results) return undefined;
  const statuses = [...(results.relays ?? []), ...(results.usb ?? [])].map((entry) => entry.status);
  return statuses.every((status) => status === 'pass') ? 'pass' : 'fail';
}
