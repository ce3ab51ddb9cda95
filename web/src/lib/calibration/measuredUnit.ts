// The unit a run measured. Its results, the document built from them, the upload and the printed report
// all belong to that unit, whichever device is selected when a button is pressed.
import { type DeviceIdentity, identityOf } from '$lib/deviceRules/deviceIdentity';
import { deviceDisplayName } from '$lib/deviceRules/deviceNames';

export interface MeasuredUnit {
  readonly identity: DeviceIdentity;
  /** The display name, as the switcher shows it. */
  readonly name: string;
  readonly firmware_version: string;
  readonly hardware_version?: number | null;
}

/** What a run needs to know of the device it opened. */
export interface OpenedUnit {
  host: string;
  info: {
    model: string;
    hostname: string;
    serial_number: string;
    firmware_version: string;
    hardware_version?: number | null;
  };
}

export function measuredUnitOf(device: OpenedUnit): MeasuredUnit {
  return {
    identity: identityOf(device),
    name: deviceDisplayName(device),
    firmware_version: device.info.firmware_version,
    hardware_version: device.info.hardware_version
  };
}

/** What the document and the report take from the unit. */
export function unitRecord(unit: MeasuredUnit): { serial_number: string; firmware_version: string } {
  return { serial_number: unit.identity.serial, firmware_version: unit.firmware_version };
}
