// Shared fixtures for the host's tests: a real host on 127.0.0.1 port 0 in a temp home.
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import WebSocket from 'ws';
import { startHost } from '../src/server.js';

export function tempHome() {
  return fs.mkdtempSync(path.join(os.tmpdir(), 'lark-host-test-'));
}

// A host started without a key keeps its own in the key folder: for tests (and the host
// programs they spawn, which inherit this) that is a temp folder, never the real one.
export const testKeyDir = tempHome();
process.env.LARK_HOST_KEY_DIR = testKeyDir;
// The scripted agent answers every test, whatever engine this machine has installed; the
// engine contract tests start their hosts with stand-in engines instead.
process.env.LARK_HOST_ENGINES = 'scripted';
process.on('exit', () => fs.rmSync(testKeyDir, { recursive: true, force: true }));

/** Starts a host; `t.after` (when given) closes it and removes the home. */
export async function startTestHost(t, options = {}) {
  const home = options.home ?? tempHome();
  const host = await startHost({ port: 0, stepMs: 2, log: () => {}, ...options, home });
  if (t) {
    t.after(async () => {
      await host.close();
      if (!options.keepHome) fs.rmSync(home, { recursive: true, force: true });
    });
  }
  return host;
}

export function decodeLink(url) {
  const parsed = new URL(url);
  return JSON.parse(Buffer.from(parsed.searchParams.get('payload'), 'base64url').toString('utf8'));
}

export async function createOffer(host, ttlSeconds = 120) {
  const res = await fetch(host.baseURL + 'admin/offers', {
    method: 'POST',
    headers: { 'x-lark-admin': host.adminToken, 'content-type': 'application/json' },
    body: JSON.stringify({ ttlSeconds }),
  });
  if (!res.ok) throw new Error(`offer failed: ${res.status}`);
  return (await res.json()).url;
}

export async function exchange(offer, overrides = {}) {
  return fetch(new URL('v1/pairing/exchange', offer.baseURL), {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ offerID: offer.offerID, code: offer.code, deviceName: 'Test device', devicePublicKey: 'AAAA', ...overrides }),
  });
}

/** Pairs a new device and returns a client bound to it. */
export async function pair(host, deviceName = 'Test device') {
  const offer = decodeLink(await createOffer(host));
  const res = await exchange(offer, { deviceName });
  if (res.status !== 200) throw new Error(`pairing failed: ${res.status}`);
  const answer = await res.json();
  return client(host, answer);
}

export function client(host, answer) {
  const headers = {
    authorization: `Bearer ${answer.credential}`,
    'x-harp-device-id': answer.deviceID,
    'content-type': 'application/json',
  };
  const raw = (method, parameters = {}) => fetch(host.baseURL + 'v1/rpc', {
    method: 'POST',
    headers,
    body: JSON.stringify({ id: crypto.randomUUID(), protocolVersion: 1, method, parameters }),
  });
  const call = async (method, parameters = {}) => {
    const res = await raw(method, parameters);
    if (!res.ok) throw Object.assign(new Error(`HTTP ${res.status}`), { status: res.status });
    const body = await res.json();
    if (body.error) throw Object.assign(new Error(body.error.message), { code: body.error.code });
    return body.result;
  };
  return { answer, headers, raw, call, deviceID: answer.deviceID, credential: answer.credential };
}

/** Opens the event socket; resolves with the socket and a growing list of parsed events. */
export function openEvents(host, c, threadID, after = 0, { query = false } = {}) {
  const url = new URL('v1/events', host.baseURL.replace('http:', 'ws:'));
  url.searchParams.set('thread_id', threadID);
  url.searchParams.set('after', String(after));
  const options = {};
  if (query) {
    url.searchParams.set('access_token', c.credential);
    url.searchParams.set('device_id', c.deviceID);
  } else {
    options.headers = { authorization: c.headers.authorization, 'x-harp-device-id': c.deviceID };
  }
  const ws = new WebSocket(url, options);
  const events = [];
  ws.on('message', (data) => events.push(JSON.parse(String(data))));
  return new Promise((resolve, reject) => {
    ws.once('open', () => resolve({ ws, events }));
    ws.once('unexpected-response', (_req, res) => reject(Object.assign(new Error(`HTTP ${res.statusCode}`), { status: res.statusCode })));
    ws.once('error', reject);
  });
}

/** Polls `check` until it returns a truthy value or `ms` pass. */
export async function waitFor(check, ms = 5000, what = 'condition') {
  const end = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 10));
  }
}

/** Waits for the thread to settle into a state other than working. */
export async function waitForState(c, threadID, states, ms = 5000) {
  const wanted = Array.isArray(states) ? states : [states];
  return waitFor(async () => {
    const snap = await c.call('thread.getSnapshot', { threadID });
    // A run waiting for approval is still active; any other settled state has no run.
    const settled = snap.thread.state === 'approval_required' ? Boolean(snap.activeRunID) : !snap.activeRunID;
    return wanted.includes(snap.thread.state) && settled ? snap : null;
  }, ms, `state ${wanted.join('/')}`);
}

export async function allEvents(c, threadID) {
  const out = [];
  let after = 0;
  for (;;) {
    const page = await c.call('thread.events', { threadID, afterSequence: after, limit: 1000 });
    out.push(...page.events);
    if (!page.hasMore || page.events.length === 0) return out;
    after = page.events.at(-1).sequence;
  }
}
