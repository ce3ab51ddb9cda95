import { defineConfig } from 'vitest/config';

export default defineConfig({
  test: {
    include: ['src/**/*.test.ts'],
    // Only a hung test meets these: every wait inside a test is for a condition, with the patient
    // limit (PATIENT_LIMIT_MS in src/test-helpers.ts).
    testTimeout: 240_000,
    hookTimeout: 240_000
  }
});
