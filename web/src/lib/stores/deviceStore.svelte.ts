import type { Device } from '$lib/device';
import type { DiscoveredDevice } from './types';

/** The device every page works on, the opened devices, and the announced ones that do not answer yet. */
class DeviceStore {
  // Raw: lists are always replaced whole, and device objects keep their identity.
  selected = $state.raw<Device | undefined>(undefined);
  devices = $state.raw<Device[]>([]);
  bootingDevices = $state.raw<DiscoveredDevice[]>([]);
}

export const deviceStore = new DeviceStore();
