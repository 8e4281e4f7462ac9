// Builds the chat benchmark page into a folder, with the mascot pictures.
//   node bench/chat/build-page.mjs <out dir> [report port]
// The port is where the page, when it runs as the bench shell's document,
// reports its results.

import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';

const here = dirname(fileURLToPath(import.meta.url));

export async function buildPage(outDir, port = 47215, { minify = true } = {}) {
  process.env.VITE_CHAT_BENCH_PORT = String(port);
  await build({
    root: here,
    logLevel: 'warn',
    publicDir: join(here, '..', '..', 'ui', 'public'),
    build: { outDir: resolve(outDir), emptyOutDir: true, minify, target: 'es2022', modulePreload: { polyfill: false } },
  });
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const [outDir, port] = process.argv.slice(2);
  if (!outDir) throw new Error('usage: node bench/chat/build-page.mjs <out dir> [port]');
  await buildPage(outDir, port ? Number(port) : undefined);
}
