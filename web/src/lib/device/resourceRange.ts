// The failure of a pin, supply or port number outside what the device has, laid out like the device's own
// error texts. It is raised before any request is made.

export function outOfRange(what: string, suggestion: string, path: string): Error {
  return new Error(`${what} (RESOURCE_NOT_FOUND)\n    Suggestion: ${suggestion}\n    Path: ${path}`);
}

/** An index below 0, at or above `count`, or not a whole number. */
export function isOutOfRange(n: number, count: number): boolean {
  return !Number.isInteger(n) || n < 0 || n >= count;
}
