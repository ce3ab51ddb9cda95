// The log box follows new entries only while the reader is at its end.

export const FOLLOW_DISTANCE_PX = 24;

/** Whether a scroll box is within reach of its end. */
export function isNearEnd(box: { scrollTop: number; scrollHeight: number; clientHeight: number }): boolean {
  return box.scrollHeight - box.scrollTop - box.clientHeight <= FOLLOW_DISTANCE_PX;
}
