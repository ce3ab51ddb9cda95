// Test helper: the limits of the page tests. Every wait for a condition (waitFor, findBy…, the device
// calls' default limit) has one patient limit, far longer than a healthy wait takes on a loaded machine,
// so it only stops a test that hangs; a simulator slowed by a busy machine never fails a test, and a
// test that counts on the one-second call limit without saying so fails loudly. Tests of that limit
// take it back with withTheDefaultTimeout.
import { afterEach, beforeEach } from 'vitest';
import { DEFAULT_TIMEOUT_MS, setDefaultTimeout } from './request';

export const PATIENT_LIMIT_MS = 120_000;
/** The device calls' default limit in page tests: long for a call, and below the waits' limit, so that
 * a wait outlasts a call that ends only by its limit. */
export const PATIENT_TIMEOUT_MS = 60_000;
/** Vitest's limit of a test or hook: above the patient limit, so a hung wait reports itself first. */
export const HUNG_TEST_LIMIT_MS = 2 * PATIENT_LIMIT_MS;

/** The one-second default (or `ms`) for every test of the enclosing block or file. */
export function withTheDefaultTimeout(ms = DEFAULT_TIMEOUT_MS): void {
  beforeEach(() => setDefaultTimeout(ms));
  afterEach(() => setDefaultTimeout(PATIENT_TIMEOUT_MS));
}
