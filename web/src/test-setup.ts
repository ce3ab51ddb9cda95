// Runs before every page test file.
import { configure } from '@testing-library/svelte';
import { setDefaultTimeout } from '$lib/device/request';
import { PATIENT_LIMIT_MS, PATIENT_TIMEOUT_MS } from '$lib/device/timeouts.test-helpers';

setDefaultTimeout(PATIENT_TIMEOUT_MS);
// waitFor and the findBy queries wait for their condition up to the patient limit.
configure({ asyncUtilTimeout: PATIENT_LIMIT_MS });
