// Which device a thing belongs to. Records read from a device (a project list, a calibration result set,
// a firmware flow's device) keep the identity of the device they were read from; actions on them go to
// that device, and answers for a device that is no longer the one followed are dropped.

interface IdentifiedDevice {
  host: string;
  info: { hostname: string; serial_number: string };
}

/** The device a record was read from: its serial number, and the address and host name it answered at. */
export interface DeviceIdentity {
  readonly serial: string;
  readonly host: string;
  readonly hostname: string;
}

export function identityOf(device: IdentifiedDevice): DeviceIdentity {
  return { serial: device.info.serial_number, host: device.host, hostname: device.info.hostname };
}

/** Two device objects stand for the same device at the same address: work begun on one serves the other. */
export function sameDevice(a: IdentifiedDevice, b: IdentifiedDevice): boolean {
  return a.host === b.host && a.info.serial_number === b.info.serial_number && a.info.hostname === b.info.hostname;
}

/** The device (or record) is the unit the identity names, at the address it was read from. */
export function isDevice(identity: DeviceIdentity, device: IdentifiedDevice | undefined): boolean {
  return (
    device !== undefined &&
    sameDevice(device, { host: identity.host, info: { hostname: identity.hostname, serial_number: identity.serial } })
  );
}

/** A device object, a record read from one, or the identity kept of it. */
type Unit = DeviceIdentity | { info: { serial_number: string } };

const serialOf = (unit: Unit) => ('info' in unit ? unit.info.serial_number : unit.serial);

/** The same physical unit, wherever it answers now (a new address after a reboot keeps the serial number). */
export function sameUnit(a: Unit, b: Unit | undefined): boolean {
  return b !== undefined && serialOf(a) === serialOf(b);
}
