// Real parts for the pairing and first-run end-to-end tests: development hosts
// in throw-away homes and pairing links from lark-host-ctl.

import { execFile, spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { waitFor } from '../../scripts/lib/wait.mjs';

export const ROOT = resolve(fileURLToPath(new URL('.', import.meta.url)), '..', '..');
/** The product's version, as package.json gives it to the shell's build and to the host. */
export const VERSION: string = (JSON.parse(readFileSync(join(ROOT, 'package.json'), 'utf8')) as { version: string }).version;
const HOST_ENTRY = join(ROOT, 'host', 'src', 'index.js');
const HOST_CTL = join(ROOT, 'host', 'bin', 'lark-host-ctl.js');

const run = promisify(execFile);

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
  /** A link whose offer has expired by the host's clock (made for one second, then waited out). */
  expiredLink(): Promise<string>;
  /** Whether the host's process is still running. */
  running(): boolean;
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
  await waitFor('the development host to write admin.token', () => exited || existsSync(join(home, 'admin.token')));
  if (exited) throw new Error(`the development host ended: ${stderr}`);
  const pairLink = async (ttlSeconds = 120) => {
    const { stdout } = await run(process.execPath, [HOST_CTL, 'pair', '--ttl', String(ttlSeconds)], { env });
    return stdout.trim();
  };
  return {
    home,
    port,
    baseURL: `http://127.0.0.1:${port}/`,
    env,
    pairLink,
    async expiredLink() {
      const link = await pairLink(1);
      const expiresAt = Number(offerOf(link).expiresAt);
      await waitFor('the pairing offer to expire', () => Date.now() > expiresAt, 5_000);
      return link;
    },
    running: () => !exited,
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
