// The built document in Debian's Chromium, served the way the shell serves it:
// from dist/ on 127.0.0.1 under the shell's content policy, with axe-core
// beside it for the audits, and the page's own calls to a paired host.

import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import { createRequire } from 'node:module';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { extname, join, normalize, sep } from 'node:path';
import { chromium, type BrowserContext, type Page } from 'playwright-core';
import { ROOT, startDevHost, type DevHost } from './pairing-fixtures';
import { waitFor } from '../../scripts/lib/wait.mjs';

/** The policy the shell sends with the embedded document. */
export const SHELL_POLICY =
  "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; " +
  "connect-src 'self'; frame-src 'none'; object-src 'none'; base-uri 'none'; form-action 'none'; " +
  "frame-ancestors 'none'";

/**
 * The shell's policy as the document gets it here. Outside the shell the
 * document reaches its hosts with the page's own fetch and WebSocket (inside,
 * the shell carries them), so only connect-src is wider: the test hosts on
 * this computer.
 */
export const SERVED_POLICY = SHELL_POLICY.replace(
  "connect-src 'self'",
  "connect-src 'self' http://127.0.0.1:* ws://127.0.0.1:* http://localhost:* ws://localhost:*",
);

export const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

// LARK_DIST_DIR serves another build of the document (several test runs side by side).
const DIST = process.env.LARK_DIST_DIR ?? join(ROOT, 'dist');
const AXE = createRequire(import.meta.url).resolve('axe-core/axe.min.js');
const TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.svg': 'image/svg+xml',
  '.webp': 'image/webp',
  '.png': 'image/png',
  '.json': 'application/json',
};

export interface Site {
  origin: string;
  close(): Promise<void>;
}

/** Serves dist/ (plus `extra` pages) with the shell's policy; axe-core is served at /__axe.js for audits. */
export async function serveDocument(extra: Record<string, string> = {}): Promise<Site> {
  if (!existsSync(join(DIST, 'index.html'))) throw new Error('dist/ is missing: build the document first (npm run build:ui)');
  const server: Server = createServer((request, response) => {
    const path = decodeURIComponent(new URL(request.url ?? '/', 'http://x').pathname);
    if (path === '/__axe.js') {
      response.writeHead(200, { 'content-type': 'text/javascript' }).end(readFileSync(AXE));
      return;
    }
    if (extra[path] !== undefined) {
      response.writeHead(200, { 'content-type': TYPES[extname(path)] ?? 'text/html; charset=utf-8' }).end(extra[path]);
      return;
    }
    const file = normalize(join(DIST, path === '/' ? 'index.html' : path));
    if (!file.startsWith(DIST + sep) || !existsSync(file)) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream', 'content-security-policy': SERVED_POLICY });
    response.end(readFileSync(file));
  });
  await new Promise<void>((done) => server.listen(0, '127.0.0.1', done));
  const { port } = server.address() as AddressInfo;
  return { origin: `http://127.0.0.1:${port}`, close: () => new Promise<void>((done) => server.close(() => done())) };
}

export interface Browsing {
  context: BrowserContext;
  page: Page;
  close(): Promise<void>;
}

/** Debian's Chromium with a fresh profile; the page records content-security-policy violations. */
export async function openChromium(viewport = { width: 1280, height: 860 }): Promise<Browsing> {
  const profile = mkdtempSync(join(tmpdir(), 'lark-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_ARGS,
    viewport,
  });
  const page = context.pages()[0] ?? (await context.newPage());
  await page.addInitScript(() => {
    const seen: string[] = [];
    (window as unknown as { __csp: string[] }).__csp = seen;
    document.addEventListener('securitypolicyviolation', (e) => seen.push(`${e.violatedDirective} ${e.blockedURI}`));
  });
  return {
    context,
    page,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

export function cspViolations(page: Page): Promise<string[]> {
  return page.evaluate(() => (window as unknown as { __csp: string[] }).__csp);
}

/** Serious and critical axe-core findings on the page (optionally within one element). */
export async function axeSerious(page: Page, within?: string): Promise<string[]> {
  await page.addScriptTag({ url: '/__axe.js' });
  return page.evaluate(async (selector) => {
    type Result = { violations: { id: string; impact: string; nodes: { target: string[] }[] }[] };
    const axe = (window as unknown as { axe: { run: (c: unknown, o: object) => Promise<Result> } }).axe;
    const result = await axe.run(selector ? { include: [selector] } : document, { resultTypes: ['violations'] });
    return result.violations
      .filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(' ')).slice(0, 5).join(', ')}`);
  }, within ?? null);
}

/** Calls the host the page is paired with (its first saved host), with the credential the page saved. */
export async function rpcAsPage<T>(page: Page, baseURL: string, method: string, parameters: Record<string, unknown> = {}): Promise<T> {
  const { credential, deviceID } = await page.evaluate(() => {
    const hosts = JSON.parse(localStorage.getItem('lark.windows.hosts') ?? '[]') as { environmentID: string; deviceID: string }[];
    const secrets = JSON.parse(localStorage.getItem(`lark.devvault.${hosts[0].environmentID}`) ?? '{}') as { credential: string };
    return { credential: secrets.credential, deviceID: hosts[0].deviceID };
  });
  const response = await fetch(new URL('v1/rpc', baseURL), {
    method: 'POST',
    headers: { authorization: `Bearer ${credential}`, 'x-harp-device-id': deviceID, 'content-type': 'application/json' },
    body: JSON.stringify({ id: crypto.randomUUID(), protocolVersion: 1, method, parameters }),
  });
  const answer = (await response.json()) as { result?: T; error?: { message: string } };
  if (answer.error) throw new Error(answer.error.message);
  return answer.result as T;
}

/** Answers "Pair" to the question a pairing link from outside the app (here the page address) asks. */
export async function confirmPairing(page: Page): Promise<void> {
  await page.click('#overlay [role="alertdialog"] button[data-action="confirm-pair-link"]');
}

/** Pairs the page with `host` through the "pair" fragment of its address, answers "Pair", and waits for Home. */
export async function pairThroughAddress(page: Page, site: Site, host: DevHost): Promise<void> {
  const link = await host.pairLink();
  await page.goto(`${site.origin}/#pair=${encodeURIComponent(link)}`);
  await confirmPairing(page);
  await page.waitForSelector('.home-head h1');
}

/** Waits until the host chip holds `wanted` (by default, that the host is online). */
export function untilHostChip(page: Page, wanted = 'ONLINE'): Promise<unknown> {
  return waitFor(`the host chip to read ${wanted}`, async () => ((await page.locator('.host-chip').textContent()) ?? '').includes(wanted));
}

export interface PairedPage {
  site: Site;
  host: DevHost;
  browsing: Browsing;
  page: Page;
  /** Closes the browser, stops the host and removes its home, given or not, and stops serving. */
  close(): Promise<void>;
}

/**
 * The built document served, a development host that lets it in (in `home`
 * when given, a seeded one) and Chromium paired with it through the page
 * address; resolves on Home with the host online.
 */
export async function openPairedPage(options: { home?: string } = {}): Promise<PairedPage> {
  const site = await serveDocument();
  let host: DevHost | undefined;
  let browsing: Browsing | undefined;
  const close = async () => {
    await browsing?.close();
    await host?.stop();
    if (options.home) rmSync(options.home, { recursive: true, force: true });
    await site.close();
  };
  try {
    host = await startDevHost({ corsOrigins: [site.origin], home: options.home });
    browsing = await openChromium();
    await pairThroughAddress(browsing.page, site, host);
    await untilHostChip(browsing.page);
  } catch (e) {
    await close();
    throw e;
  }
  return { site, host, browsing, page: browsing.page, close };
}
