import { defineConfig } from 'vitest/config';

// The document is built into dist/ and embedded into the shell; during
// development the shell loads it from the dev server on 127.0.0.1:1420.
export default defineConfig({
  root: 'ui',
  publicDir: 'public',
  base: '/',
  build: {
    outDir: '../dist',
    emptyOutDir: true,
    target: 'es2022',
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
  },
  server: { host: '127.0.0.1', port: 1420, strictPort: true },
  test: {
    root: '.',
    include: ['ui/**/*.test.ts'],
    environment: 'happy-dom',
    pool: 'threads',
  },
});
