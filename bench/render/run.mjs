// Builds the benchmark page, serves it on 127.0.0.1, runs it in Debian's
// Chromium and prints the medians (milliseconds).
//   node bench/render/run.mjs

import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';
import { chromium } from 'playwright-core';
import { serveFolder } from '../serve-folder.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const out = mkdtempSync(join(tmpdir(), 'lark-bench-'));
const profile = mkdtempSync(join(tmpdir(), 'lark-bench-profile-'));

await build({ root: here, logLevel: 'warn', publicDir: join(here, '..', '..', 'ui', 'public'), build: { outDir: out, emptyOutDir: true, target: 'es2022' } });

const { server, origin } = await serveFolder(out);

const context = await chromium.launchPersistentContext(profile, {
  executablePath: '/usr/bin/chromium',
  headless: true,
  viewport: { width: 1280, height: 860 },
  args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
try {
  const page = context.pages()[0] ?? (await context.newPage());
  await page.goto(origin, { waitUntil: 'commit' });
  await page.waitForFunction(() => window.benchResults !== undefined, null, { timeout: 300_000 });
  const { rows, sheet } = await page.evaluate(() => window.benchResults);
  console.log('ms, medians (fastest sample in brackets)');
  console.log('threads  view   renderApp           applied refresh + render   = refresh alone + render after it');
  for (const r of rows) {
    const f = (n, w) => n.toFixed(3).padStart(w);
    console.log(
      `${String(r.threads).padStart(7)}  ${r.view.padEnd(5)}  ${f(r.renderMs, 7)} [${f(r.renderMinMs, 7)}]  ` +
        `${f(r.refreshMs, 8)} [${f(r.refreshMinMs, 8)}]      = ${f(r.takeInMs, 8)} + ${f(r.redrawMs, 8)}`,
    );
  }
  console.log('');
  console.log('settings sheet at 1000 threads and 200 documents: from the change to the next paint, ms, median [fastest]');
  for (const r of sheet) console.log(`  ${r.step.padEnd(18)} ${r.ms.toFixed(2).padStart(7)} [${r.minMs.toFixed(2).padStart(7)}]`);
} finally {
  await context.close();
  server.close();
  rmSync(out, { recursive: true, force: true });
  rmSync(profile, { recursive: true, force: true });
}
