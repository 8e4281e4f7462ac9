import { defineConfig } from 'vitest/config';

// End-to-end runs: real Chromium (playwright-core) and the real shell window
// (WebKitWebDriver). Files run one at a time; each starts its own servers.
export default defineConfig({
  test: {
    root: '.',
    include: ['tests/e2e/**/*.e2e.ts'],
    environment: 'node',
    fileParallelism: false,
    testTimeout: 60_000,
    hookTimeout: 90_000,
  },
});
