// The shell's commands and facilities as the document in the real window
// meets them (WebKitWebDriver under Xvfb, private keyring and home).

import { existsSync, readFileSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { WebSocketServer } from 'ws';
import { invoke, launchShell, type Session } from './shell-harness';

let session: Session;

beforeAll(async () => { session = await launchShell(); });
afterAll(async () => { await session?.close(); });

const call = (name: string, args?: unknown) => invoke(session.browser, name, args);

describe('commands from the document', () => {
  it('generates a fresh Ed25519 key pair in base64 on every call', async () => {
    const a = await call('generate_device_keypair');
    const b = await call('generate_device_keypair');
    expect(a.ok).toBe(true);
    const pair = a.value as Record<string, string>;
    // The members as the page sees them (WebDriver's own serialisation may
    // reorder, and so does WebKit 2.50.6's reply path: the page reads them by name).
    const keys = await session.browser.executeAsync((done: (k: string[]) => void) => {
      const w = window as unknown as { __LARK__: { invoke(n: string): Promise<Record<string, string>> } };
      void w.__LARK__.invoke('generate_device_keypair').then((v) => done(Object.keys(v)));
    });
    expect(keys.sort()).toEqual(['privateKey', 'publicKey']);
    for (const v of Object.values(pair)) expect(v).toMatch(/^[A-Za-z0-9+/]{43}=$/);
    expect((b.value as Record<string, string>).privateKey).not.toBe(pair.privateKey);
  });

  it('names the device', async () => {
    const r = await call('device_name');
    expect(r.ok).toBe(true);
    expect(typeof r.value).toBe('string');
    expect((r.value as string).length).toBeGreaterThan(0);
  });

  it('keeps a secret in the key store across set, get, overwrite and delete', async () => {
    const id = `e2e-${Date.now()}`;
    expect(await call('credential_get', { environmentId: id })).toEqual({ ok: true, value: null });
    const secrets = JSON.stringify({ credential: 'tok-1', devicePrivateKey: 'k'.repeat(43) + '=' });
    expect(await call('credential_set', { environmentId: id, secret: secrets })).toEqual({ ok: true, value: null });
    expect(await call('credential_get', { environmentId: id })).toEqual({ ok: true, value: secrets });
    expect(await call('credential_set', { environmentId: id, secret: '' })).toEqual({ ok: true, value: null });
    expect(await call('credential_get', { environmentId: id })).toEqual({ ok: true, value: '' });
    expect(await call('credential_delete', { environmentId: id })).toEqual({ ok: true, value: null });
    expect(await call('credential_delete', { environmentId: id })).toEqual({ ok: true, value: null });
    expect(await call('credential_get', { environmentId: id })).toEqual({ ok: true, value: null });
  });

  it('refuses over-long ids and secrets with the store limits', async () => {
    expect(await call('credential_set', { environmentId: 'e'.repeat(506), secret: 's' })).toEqual({
      ok: false, value: "Attribute 'user' is longer than platform limit of 513 chars",
    });
    expect(await call('credential_set', { environmentId: 'e', secret: 'x'.repeat(1281) })).toEqual({
      ok: false, value: "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars",
    });
  });

  it('turns start at sign-in on and off through an autostart entry', async () => {
    const entry = join(session.home, 'config', 'autostart', 'lark.desktop');
    expect(await call('autostart_get')).toEqual({ ok: true, value: false });
    expect(await call('autostart_set', { enabled: true })).toEqual({ ok: true, value: null });
    expect(await call('autostart_get')).toEqual({ ok: true, value: true });
    expect(readFileSync(entry, 'utf8')).toMatch(/^Exec=.*lark"? --minimized$/m);
    // A string where a boolean is wanted changes nothing.
    const wrong = await call('autostart_set', { enabled: 'false' });
    expect(wrong.ok).toBe(false);
    expect(wrong.value).toBe('invalid args `enabled` for command `autostart_set`: expected a boolean, got text');
    expect(await call('autostart_get')).toEqual({ ok: true, value: true });
    expect(await call('autostart_set', { enabled: false })).toEqual({ ok: true, value: null });
    expect(existsSync(entry)).toBe(false);
    expect(await call('autostart_get')).toEqual({ ok: true, value: false });
  });

  it('refuses addresses it must not open and unknown providers', async () => {
    expect(await call('open_external_url', { url: 'ftp://x' })).toEqual({
      ok: false, value: 'Only valid HTTP and HTTPS website addresses can be opened.',
    });
    expect(await call('open_ai_login', { provider: 'Claude' })).toEqual({
      ok: false, value: 'Choose Claude or Codex to connect an AI account.',
    });
    expect(await call('Device_name')).toEqual({ ok: false, value: 'Command Device_name not found' });
  });

  it('reports updates as off in this build', async () => {
    const r = await call('update_check');
    expect(r).toEqual({
      ok: false,
      value: "Automatic updates aren't enabled for this install yet. The release signing key must be configured before Lark can check or install updates.",
    });
    expect(await call('set_install_on_quit', { enabled: false })).toEqual({ ok: true, value: null });
  });
});

describe('facilities for host traffic', () => {
  let server: Server;
  let port = 0;
  const seen: Record<string, string | string[] | undefined>[] = [];

  beforeAll(async () => {
    server = createServer((req, res) => {
      let body = '';
      req.on('data', (c) => { body += c; });
      req.on('end', () => {
        seen.push(req.headers);
        res.setHeader('content-type', 'application/json');
        res.end(JSON.stringify({ method: req.method, url: req.url, body }));
      });
    });
    await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
    const addr = server.address();
    port = typeof addr === 'object' && addr ? addr.port : 0;
  });
  afterAll(async () => { await new Promise((r) => server.close(r)); });
  afterEach(() => { seen.length = 0; });

  it('fetches from the local host with headers and body', async () => {
    const r = await call('http:fetch', {
      method: 'POST', url: `http://127.0.0.1:${port}/v1/rpc`,
      headers: [['Authorization', 'Bearer t'], ['X-Harp-Device-ID', 'd'], ['content-type', 'application/json']],
      body: '{"method":"thread.list"}',
    });
    expect(r.ok).toBe(true);
    const reply = r.value as { status: number; body: string };
    expect(reply.status).toBe(200);
    expect(JSON.parse(reply.body)).toEqual({ method: 'POST', url: '/v1/rpc', body: '{"method":"thread.list"}' });
    expect(seen[0]?.authorization).toBe('Bearer t');
    expect(seen[0]?.['x-harp-device-id']).toBe('d');
  });

  it('refuses anything outside plain HTTP to this computer before sending', async () => {
    for (const url of [`https://127.0.0.1:${port}/`, `http://example.org:${port}/`]) {
      const r = await call('http:fetch', { method: 'GET', url, headers: [], body: null });
      expect(r.ok, url).toBe(false);
      expect(String(r.value)).toContain('only sends requests to http://127.0.0.1 and http://localhost');
    }
    expect(seen).toHaveLength(0);
  });
});

describe('socket events into the document', () => {
  // "burst <n> <tag>" sends n messages "<tag>:<i>:" + a tail with text that
  // is awkward inside a script, then closes with 4001 "done".
  const tail = ' \u2028\u2029 "quoted" \\ </script> \u{1F426} \u00e9';
  let wss: WebSocketServer;
  let port = 0;

  beforeAll(async () => {
    wss = new WebSocketServer({ host: '127.0.0.1', port: 0 });
    wss.on('connection', (socket) => {
      socket.on('error', () => {});
      socket.on('message', (data) => {
        const [verb, n, tag] = String(data).split(' ');
        if (verb !== 'burst') return;
        for (let i = 0; i < Number(n); i++) socket.send(`${tag}:${i}:${tail}`);
        socket.close(4001, 'done');
      });
    });
    await new Promise<void>((r) => wss.once('listening', () => r()));
    port = (wss.address() as { port: number }).port;
  });
  afterAll(async () => { await new Promise((r) => wss.close(r)); });

  it('delivers 10 000 messages per socket in order and intact, each close after its last message', async () => {
    const n = 10_000;
    const result = await session.browser.executeAsync(
      (port: number, n: number, tail: string, done: (r: unknown) => void) => {
        type Event = { id: number; kind: string; data?: string; code?: number; reason?: string };
        const w = window as unknown as {
          __LARK__: { invoke(n: string, a?: unknown): Promise<unknown>; listen(e: string, h: (p: unknown) => void): () => void };
        };
        const got = new Map<number, Event[]>();
        // Asked again at every close; set once both sockets are open.
        let settle = () => {};
        const stop = w.__LARK__.listen('ws:message', (p) => {
          const e = p as Event;
          if (!got.has(e.id)) got.set(e.id, []);
          got.get(e.id)!.push(e);
          if (e.kind === 'close') settle();
        });
        const open = async (tag: string) => {
          const id = (await w.__LARK__.invoke('ws:connect', { url: `ws://127.0.0.1:${port}/`, headers: [] })) as number;
          await w.__LARK__.invoke('ws:send', { id, data: `burst ${n} ${tag}` });
          return id;
        };
        const summary = (tag: string, id: number) => {
          const events = got.get(id) ?? [];
          const texts = events.filter((e) => e.kind === 'text');
          const firstWrong = texts.findIndex((e, i) => e.data !== `${tag}:${i}:${tail}`);
          const closeAt = events.findIndex((e) => e.kind === 'close');
          const close = events[closeAt];
          return { texts: texts.length, firstWrong, closeAt, code: close?.code, reason: close?.reason, total: events.length };
        };
        void Promise.all([open('a'), open('b')]).then(([a, b]) => {
          const finish = () => {
            clearTimeout(deadline);
            stop();
            done({ a: summary('a', a), b: summary('b', b), distinct: a !== b });
          };
          // Sockets that never close are reported as they stand.
          const deadline = setTimeout(finish, 40_000);
          settle = () => {
            if ([a, b].every((id) => (got.get(id) ?? []).some((e) => e.kind === 'close'))) finish();
          };
          settle();
        }, (e) => done({ error: String(e) }));
      },
      port, n, tail,
    );
    const one = { texts: n, firstWrong: -1, closeAt: n, code: 4001, reason: 'done', total: n + 1 };
    expect(result).toEqual({ a: one, b: one, distinct: true });
  });
});
