export { isCalibrationRunning } from '$lib/calibration/store.svelte';
export { discoveryCandidates, stripInstanceSuffix } from '$lib/deviceRules/candidates';
export { deviceDisplayName, isEarlyRevision, supportsStandaloneProjects } from '$lib/deviceRules/deviceNames';
export { deviceStore } from './deviceStore.svelte';
export { checkHealth, rediscover, retryBooting } from './polling';
export { sessionStore } from './sessionStore.svelte';
export type { DiscoveredDevice, SessionState } from './types';
