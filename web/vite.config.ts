import { sveltekit } from '@sveltejs/kit/vite';
import tailwindcss from '@tailwindcss/vite';
import { execSync } from 'node:child_process';
import { defineConfig } from 'vitest/config';

function shortCommit(): string {
  try {
    return execSync('git rev-parse --short=8 HEAD', { stdio: ['ignore', 'pipe', 'ignore'] })
      .toString()
      .trim();
  } catch {
    return 'unknown';
  }
}

// The distribution host comes from the build (CMake hands QM_UPDATE_HOST over); without one the pages
// get the built-in placeholder, and page tests a name of their own that nothing resolves.
const distributionHost =
  process.env.QM_UPDATE_HOST || (process.env.VITEST ? 'dist.qm4200.test' : 'updates.qm4200.invalid');

export default defineConfig({
  plugins: [tailwindcss(), sveltekit()],
  define: {
    __APP_VERSION__: JSON.stringify(process.env.npm_package_version ?? '0.5.1'),
    __APP_COMMIT__: JSON.stringify(shortCommit()),
    __QM_DISTRIBUTION_HOST__: JSON.stringify(distributionHost)
  },
  test: {
    include: ['src/**/*.test.ts'],
    environment: 'jsdom',
    setupFiles: ['src/test-setup.ts'],
    // A test or hook is stopped only when it hangs: every wait inside it is for a condition, with the
    // patient limit (HUNG_TEST_LIMIT_MS and PATIENT_LIMIT_MS in src/lib/device/timeouts.test-helpers.ts).
    testTimeout: 240_000,
    hookTimeout: 240_000,
    // Console lines go straight to the output: relayed to the runner, a line still on its way when a
    // file's worker closes fails the whole run on a busy machine although every test passed.
    disableConsoleIntercept: true
  },
  resolve: process.env.VITEST ? { conditions: ['browser'] } : undefined
});
