// Real parts for the pairing and first-run end-to-end tests: development hosts
// in throw-away homes and pairing links from lark-host-ctl.

import { execFile, spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

export const ROOT = resolve(fileURLToPath(new URL('.', import.meta.url)), '..', '..');
const HOST_ENTRY = join(ROOT, 'host', 'src', 'index.js');
const HOST_CTL = join(ROOT, 'host', 'bin', 'lark-host-ctl.js');

const run = promisify(execFile);

export function sleep(ms: number): Promise<void> {
  return new Promise((done) => setTimeout(done, ms));
}

/** Polls `probe` until it gives a value other than undefined, or fails after `ms`. */
export async function waitFor<T>(what: string, probe: () => T | undefined | Promise<T | undefined>, ms = 15_000): Promise<T> {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = await probe();
    if (value !== undefined) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

export async function freePort(): Promise<number> {
  const server = createServer();
  await new Promise<void>((done) => server.listen(0, '127.0.0.1', done));
  const { port } = server.address() as AddressInfo;
  await new Promise<void>((done) => server.close(() => done()));
  return port;
}

/** The environment a child gets: ours without anything test automation added. */
export function cleanEnv(extra: Record<string, string>): NodeJS.ProcessEnv {
  const env = { ...process.env, ...extra };
  delete env.WEBKIT_INSPECTOR_SERVER;
  return env;
}

export interface DevHost {
  home: string;
  port: number;
  baseURL: string;
  env: NodeJS.ProcessEnv;
  /** A fresh link printed by `lark-host-ctl pair`. */
  pairLink(ttlSeconds?: number): Promise<string>;
  stop(): Promise<void>;
}

/** Starts the development host in a new home on a free port (or in `home` when given). */
export async function startDevHost(options: { corsOrigins?: string[]; home?: string; port?: number; faults?: string } = {}): Promise<DevHost> {
  const home = options.home ?? mkdtempSync(join(tmpdir(), 'lark-host-'));
  const port = options.port ?? (await freePort());
  writeFileSync(join(home, 'config.json'), JSON.stringify({ port }));
  const env = cleanEnv({
    LARK_HOST_DIR: home,
    LARK_HOST_CORS_ORIGINS: (options.corsOrigins ?? []).join(','),
    ...(options.faults ? { LARK_HOST_FAULTS: options.faults } : {}),
  });
  delete env.VALE_HOST_DIR;
  const child: ChildProcess = spawn(process.execPath, [HOST_ENTRY], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  child.stderr?.on('data', (chunk) => (stderr += String(chunk)));
  let exited = false;
  child.once('exit', () => (exited = true));
  await waitFor('the development host to write admin.token', () => {
    if (exited) throw new Error(`the development host ended: ${stderr}`);
    return existsSync(join(home, 'admin.token')) ? true : undefined;
  });
  return {
    home,
    port,
    baseURL: `http://127.0.0.1:${port}/`,
    env,
    async pairLink(ttlSeconds = 120) {
      const { stdout } = await run(process.execPath, [HOST_CTL, 'pair', '--ttl', String(ttlSeconds)], { env });
      return stdout.trim();
    },
    async stop() {
      if (!exited) {
        const ended = new Promise((done) => child.once('exit', done));
        child.kill('SIGTERM');
        await ended;
      }
      if (!options.home) rmSync(home, { recursive: true, force: true });
    },
  };
}

/** The offer inside a pairing link, read the way the host wrote it. */
export function offerOf(link: string): Record<string, unknown> {
  const payload = new URL(link).searchParams.get('payload') ?? '';
  return JSON.parse(Buffer.from(payload, 'base64url').toString('utf8')) as Record<string, unknown>;
}
