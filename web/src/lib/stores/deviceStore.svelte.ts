import type { Device } from '$lib/device';
import { type DeviceIdentity, isDevice, sameDevice } from './deviceIdentity';
import type { DiscoveredDevice } from './types';

/** The device every page works on, the opened devices, and the announced ones that do not answer yet. */
class DeviceStore {
  // Raw: lists are always replaced whole, and device objects keep their identity.
  devices = $state.raw<Device[]>([]);
  bootingDevices = $state.raw<DiscoveredDevice[]>([]);

  #selected = $state.raw<Device | undefined>(undefined);
  #followed = $state.raw<Device | undefined>(undefined);

  get selected(): Device | undefined {
    return this.#selected;
  }

  set selected(device: Device | undefined) {
    this.#selected = device;
    if (!device || !this.#followed || !sameDevice(device, this.#followed)) this.#followed = device;
  }

  /**
   * Puts a freshly opened object of a device (same serial number) in place of the old one, in the list
   * and in the selection, so pages show what the device reports now (after a firmware update, say).
   */
  replaceDevice(fresh: Device): void {
    const serial = fresh.info.serial_number;
    if (this.devices.some((d) => d.info.serial_number === serial)) {
      this.devices = this.devices.map((d) => (d.info.serial_number === serial ? fresh : d));
    }
    if (this.#selected?.info.serial_number === serial) this.selected = fresh;
  }

  /**
   * The selected device as the work that follows the selection sees it (session holder, project list,
   * log stream, calibration state): it stays the same object while the selection stays on the same
   * device at the same address, so a fresh object for that device restarts none of that work.
   */
  get followed(): Device | undefined {
    return this.#followed;
  }

  /** The work that follows the selection still follows this device: an answer read from it may be shown. */
  isFollowing(identity: DeviceIdentity): boolean {
    return isDevice(identity, this.#followed);
  }
}

export const deviceStore = new DeviceStore();
