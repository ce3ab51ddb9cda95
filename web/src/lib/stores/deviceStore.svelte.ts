import type { Device } from '$lib/device';
import { type DeviceIdentity, identityOf, isDevice, sameDevice, sameUnit } from '$lib/deviceRules/deviceIdentity';
import type { DiscoveredDevice } from './types';

/** The device every page works on, the opened devices, and the announced ones that do not answer yet. */
class DeviceStore {
  // Raw: lists are always replaced whole, and device objects keep their identity.
  devices = $state.raw<Device[]>([]);
  bootingDevices = $state.raw<DiscoveredDevice[]>([]);

  #selected = $state.raw<Device | undefined>(undefined);
  #followed = $state.raw<Device | undefined>(undefined);
  /** The units that a flow (a firmware update, a factory reset) is working on. */
  #holds: DeviceIdentity[] = [];
  /** The selection as a hold kept it when something let go of it. */
  #keptByHold: Device | undefined;

  get selected(): Device | undefined {
    return this.#selected;
  }

  set selected(device: Device | undefined) {
    // A device that reboots for a flow stops answering for a while: the health poll and the switcher's
    // automatic choice let go of it then, but it is coming back, and the flow's next steps (and the
    // user's) are meant for it. Only choosing another device moves the selection while it is held.
    if (device === undefined && this.#selected && this.#isHeld(this.#selected)) {
      this.#keptByHold = this.#selected;
      return;
    }
    this.#keptByHold = undefined;
    this.#selected = device;
    if (!device || !this.#followed || !sameDevice(device, this.#followed)) this.#followed = device;
  }

  /**
   * Puts a freshly opened object of a device (same serial number) in place of the old one, in the list
   * and in the selection, so pages show what the device reports now (after a firmware update, say).
   */
  replaceDevice(fresh: Device): void {
    if (this.devices.some((d) => sameUnit(fresh, d))) {
      this.devices = this.devices.map((d) => (sameUnit(fresh, d) ? fresh : d));
    }
    if (sameUnit(fresh, this.#selected)) this.selected = fresh;
  }

  /**
   * The selected device as the work that follows the selection sees it (session holder, project list,
   * log stream, calibration state): it stays the same object while the selection stays on the same
   * device at the same address, so a fresh object for that device restarts none of that work.
   */
  get followed(): Device | undefined {
    return this.#followed;
  }

  /**
   * Keeps the selection on this device while a flow works on it (see the setter). The returned function
   * ends the hold; a selection that only the hold kept then goes to the unit's object in `devices`, or
   * is let go when the unit is not there.
   */
  hold(device: Device): () => void {
    const identity = identityOf(device);
    this.#holds = [...this.#holds, identity];
    return () => {
      if (!this.#holds.includes(identity)) return;
      this.#holds = this.#holds.filter((held) => held !== identity);
      const kept = this.#keptByHold;
      if (!kept || kept !== this.#selected || this.#isHeld(kept)) return;
      this.selected = this.devices.find((d) => sameUnit(kept, d));
    };
  }

  #isHeld(device: Device): boolean {
    return this.#holds.some((identity) => sameUnit(identity, device));
  }

  /** The work that follows the selection still follows this device: an answer read from it may be shown. */
  isFollowing(identity: DeviceIdentity): boolean {
    return isDevice(identity, this.#followed);
  }
}

export const deviceStore = new DeviceStore();
