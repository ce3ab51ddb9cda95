import { sameUnit } from './deviceIdentity';

/** Appends each added device unless one with its serial number is already there; the existing stay first. */
export function mergeBySerial<D extends { info: { serial_number: string } }>(existing: D[], added: D[]): D[] {
  const result = [...existing];
  for (const device of added) {
    if (!result.some((d) => sameUnit(d, device))) result.push(device);
  }
  return result;
}
