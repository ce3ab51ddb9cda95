// Runs before every page test file.
import { setDefaultTimeout } from '$lib/device/request';
import { PATIENT_TIMEOUT_MS } from '$lib/device/test-timeouts';

setDefaultTimeout(PATIENT_TIMEOUT_MS);
