/** Two device objects stand for the same device at the same address: work begun on one serves the other. */
export function sameDevice(
  a: { host: string; info: { hostname: string; serial_number: string } },
  b: { host: string; info: { hostname: string; serial_number: string } }
): boolean {
  return a.host === b.host && a.info.serial_number === b.info.serial_number && a.info.hostname === b.info.hostname;
}
