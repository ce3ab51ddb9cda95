export { isCalibrationRunning } from '$lib/calibration/store.svelte';
export { discoveryCandidates, stripInstanceSuffix } from './candidates';
export { deviceDisplayName, isEarlyRevision, supportsStandaloneProjects } from './deviceNames';
export { deviceStore } from './deviceStore.svelte';
export { checkHealth, rediscover, retryBooting } from './polling';
export { sessionStore } from './sessionStore.svelte';
export type { DiscoveredDevice, SessionState } from './types';
