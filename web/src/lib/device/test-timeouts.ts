// Test helper: the device calls' default limit in page tests. The suite runs with a patient limit, longer
// than a test may take, so that a simulator slowed by a busy machine never fails a test and a test that
// counts on the one-second limit without saying so fails loudly; tests of the limit itself take it back.
import { afterEach, beforeEach } from 'vitest';
import { DEFAULT_TIMEOUT_MS, setDefaultTimeout } from './request';

export const PATIENT_TIMEOUT_MS = 60_000;

/** The one-second default (or `ms`) for every test of the enclosing block or file. */
export function withTheDefaultTimeout(ms = DEFAULT_TIMEOUT_MS): void {
  beforeEach(() => setDefaultTimeout(ms));
  afterEach(() => setDefaultTimeout(PATIENT_TIMEOUT_MS));
}
