// The host's added latency on an engine's stream, and what a streamed reply costs in the
// state file. A real host (port 0, a temporary home) runs its real Claude Code driver
// against bench/engine/claude-bench.mjs, which stamps each text delta with the time it
// wrote it; a client on the event socket reads the stamp of the newest delta in each event:
//
//   node bench/engine/run.mjs [deltas at 100/s, default 1000]
//
// 1. first text: from the engine writing its first delta to the client's socket event;
// 2. per delta at 100 deltas a second: the same for every delta (median, p99, max);
// 3. the state file after a 2000-word reply streamed as fast as the engine can write it,
//    against the size of the reply (text updated in place must be kept once, not per copy).
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import WebSocket from 'ws';
import { startHost } from '../../host/src/server.js';

const here = path.dirname(new URL(import.meta.url).pathname);
const deltas = Number(process.argv[2] ?? 1000);
const now = () => performance.timeOrigin + performance.now();
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'lark-bench-engine-'));
const bin = path.join(tmp, 'bin');
fs.mkdirSync(bin);
fs.writeFileSync(path.join(bin, 'claude'), `#!/bin/sh\nexec "${process.execPath}" "${path.join(here, 'claude-bench.mjs')}" "$@"\n`, { mode: 0o755 });

const host = await startHost({
  home: path.join(tmp, 'home'), port: 0, keyDir: path.join(tmp, 'keys'), log: () => {},
  engines: { baseEnv: { ...process.env, PATH: `${bin}${path.delimiter}${process.env.PATH}` }, searchInstallers: false },
});

async function rpc(c, method, parameters = {}) {
  const res = await fetch(host.baseURL + 'v1/rpc', { method: 'POST', headers: c, body: JSON.stringify({ id: crypto.randomUUID(), protocolVersion: 1, method, parameters }) });
  const body = await res.json();
  if (body.error) throw new Error(body.error.message);
  return body.result;
}

const offer = await (await fetch(host.baseURL + 'admin/offers', { method: 'POST', headers: { 'x-lark-admin': host.adminToken, 'content-type': 'application/json' }, body: '{"ttlSeconds":120}' })).json();
const payload = JSON.parse(Buffer.from(new URL(offer.url).searchParams.get('payload'), 'base64url').toString());
const paired = await (await fetch(new URL('v1/pairing/exchange', payload.baseURL), { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ offerID: payload.offerID, code: payload.code, deviceName: 'bench', devicePublicKey: 'AAAA' }) })).json();
const headers = { authorization: `Bearer ${paired.credential}`, 'x-harp-device-id': paired.deviceID, 'content-type': 'application/json' };
for (let i = 0; i < 200 && (await rpc(headers, 'engine.status')).active !== 'claude'; i += 1) await new Promise((r) => setTimeout(r, 50));

/** Streams `count` deltas at `rate`; answers each event's delay behind the newest delta's stamp. */
async function stream(count, rate) {
  const { thread } = await rpc(headers, 'thread.new', { botProfileID: 'lark' });
  const url = new URL('v1/events', host.baseURL.replace('http:', 'ws:'));
  url.searchParams.set('thread_id', thread.id);
  url.searchParams.set('after', '0');
  const ws = new WebSocket(url, { headers });
  await new Promise((r) => ws.once('open', r));
  const delays = [];
  const done = new Promise((resolve) => ws.on('message', (data) => {
    const at = now();
    const event = JSON.parse(String(data));
    const text = event.content.message?.role === 'assistant' ? event.content.message.text : null;
    const stamp = text && /t(\d+\.\d+) $/.exec(text);
    if (stamp) delays.push(at - Number(stamp[1]));
    if (event.kind === 'run.completed' || event.kind === 'run.failed') resolve(event);
  }));
  await rpc(headers, 'message.send', { threadID: thread.id, body: `bench ${count} at ${rate}` });
  const end = await done;
  ws.close();
  if (end.kind !== 'run.completed') throw new Error(`the run ended ${end.content.state}`);
  return { delays, threadID: thread.id };
}

const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor((p / 100) * xs.length))];
const ms = (x) => `${x.toFixed(2)} ms`;

const first = [];
for (let i = 0; i < 10; i += 1) first.push((await stream(1, 0)).delays[0]);
console.log(`first text to the client's event, 10 runs: median ${ms(pct(first, 50))}, max ${ms(Math.max(...first))}`);

const paced = (await stream(deltas, 100)).delays;
console.log(`per delta at 100/s, ${paced.length} deltas: median ${ms(pct(paced, 50))}, p99 ${ms(pct(paced, 99))}, max ${ms(Math.max(...paced))}`);

const before = (await host.store.flush(), fs.statSync(path.join(host.home, 'state.json')).size);
const { threadID } = await stream(2000, 0);
await host.store.flush();
const after = fs.statSync(path.join(host.home, 'state.json')).size;
const reply = (await rpc(headers, 'thread.getSnapshot', { threadID })).messages.find((m) => m.role === 'assistant').text;
const words = reply.split(' ').filter(Boolean).length;
const grown = after - before;
console.log(`state file after a ${words}-word reply (${reply.length} bytes): grew ${grown} bytes (${(grown / reply.length).toFixed(2)}x the reply), ${after} bytes in all (${(after / reply.length).toFixed(2)}x)`);

await host.close();
fs.rmSync(tmp, { recursive: true, force: true });
