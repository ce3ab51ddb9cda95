import { isCalibrationRunning } from '$lib/calibration/store.svelte';
import { Device } from '$lib/device';
import { createDevicePolling } from './devicePolling';
import { deviceStore } from './deviceStore.svelte';
import { getDiscoveredDevices, resolveDeviceName } from './discoveredDevices';

/** The page-wide device polling over `deviceStore`: devices are always opened read-only here. */
export const devicePolling = createDevicePolling<Device>({
  lists: deviceStore,
  listDiscovered: getDiscoveredDevices,
  open: (address) => Device.open(address, { readonly: true }),
  resolveName: resolveDeviceName,
  isCalibrationRunning
});

export const rediscover = devicePolling.rediscover;
export const retryBooting = devicePolling.retryBooting;
export const checkHealth = devicePolling.checkHealth;
