// Runs the bridge benchmark side by side and prints one table:
//   - command round trips, one at a time (median, p99, timed natively) and
//     in flight (per second), 100 B and 64 KiB payloads: Lark's bridge
//     against a bare WebKitGTK script message handler with reply;
//   - 10 000 host events of 200 bytes pushed through the shell's WebSocket
//     facility into the document, against Chromium's own WebSocket reading
//     the same server.
// Run inside scripts/with-desktop.sh after building lark_bench_ipc:
//   bash scripts/with-desktop.sh node bench/ipc/run.mjs --bin build-bench/bench/ipc/lark_bench_ipc [--rounds 3] [--count 10000]

import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { WebSocketServer } from 'ws';

const arg = (name, fallback) => {
  const i = process.argv.indexOf(name);
  return i >= 0 ? process.argv[i + 1] : fallback;
};
const bin = arg('--bin', 'build-bench/bench/ipc/lark_bench_ipc');
const rounds = Number(arg('--rounds', '3'));
const count = Number(arg('--count', '10000'));
// A subset of seq100,seq64k,flight100,flight64k,events for a quick look; all by default.
const phases = arg('--phases', 'seq100,seq64k,flight100,flight64k,events');
const wants = new Set(phases.split(','));

// One socket server for both clients: "burst <n> <size>" sends n numbered
// messages of that size.
const http = createServer();
const wss = new WebSocketServer({ server: http });
wss.on('connection', (socket) => {
  socket.on('error', () => {});
  socket.on('message', (data) => {
    const [verb, n, size] = String(data).split(' ');
    if (verb !== 'burst') return;
    for (let i = 0; i < Number(n); i++) {
      const head = `${i}:`;
      socket.send(head + 'x'.repeat(Math.max(0, Number(size) - head.length)));
    }
  });
});
await new Promise((done) => http.listen(0, '127.0.0.1', done));
const wsPort = http.address().port;

function runShell(mode) {
  return new Promise((resolve, reject) => {
    const home = mkdtempSync(join(tmpdir(), 'lark-ipc-'));
    const env = { ...process.env, XDG_DATA_HOME: join(home, 'data'), XDG_CACHE_HOME: join(home, 'cache') };
    const p = spawn(bin, [`--mode=${mode}`, `--ws-port=${wsPort}`, `--count=${count}`, `--phases=${phases}`], { env, stdio: ['ignore', 'pipe', 'inherit'] });
    let out = '';
    p.stdout.on('data', (d) => { out += d; });
    const timer = setTimeout(() => p.kill('SIGKILL'), 300_000);
    p.on('exit', (code) => {
      clearTimeout(timer);
      rmSync(home, { recursive: true, force: true });
      const line = out.trim().split('\n').pop();
      try { resolve(JSON.parse(line)); } catch { reject(new Error(`${mode} ended with ${code}: ${out}`)); }
    });
  });
}

async function runChromium() {
  const profile = mkdtempSync(join(tmpdir(), 'lark-ipc-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium', headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
  });
  try {
    const page = context.pages()[0] ?? (await context.newPage());
    return await page.evaluate(({ port, n }) => new Promise((resolve, reject) => {
      const ws = new WebSocket(`ws://127.0.0.1:${port}/`);
      let seen = 0, t0 = 0;
      ws.onopen = () => { t0 = performance.now(); ws.send(`burst ${n} 200`); };
      ws.onerror = () => reject(new Error('socket failed'));
      ws.onmessage = (m) => {
        if (Number(m.data.slice(0, m.data.indexOf(':'))) !== seen) reject(new Error('out of order'));
        if (++seen === n) { const ms = performance.now() - t0; ws.close(); resolve(n / (ms / 1000)); }
      };
    }), { port: wsPort, n: count });
  } finally {
    await context.close();
    rmSync(profile, { recursive: true, force: true });
  }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const runs = { lark: [], bare: [], chromium: [] };
for (let r = 0; r < rounds; r++) {
  // Rotate the order so neither side always runs on a warmer machine.
  const order = [['lark', () => runShell('lark')]];
  if ([...wants].some((p) => p !== 'events')) order.push(['bare', () => runShell('bare')]);
  if (wants.has('events')) order.push(['chromium', runChromium]);
  for (let k = 0; k < r % 3; k++) order.push(order.shift());
  for (const [name, fn] of order) runs[name].push(await fn());
}
for (const side of ['lark', 'bare']) {
  for (const run of runs[side]) if (run.error) throw new Error(`${side}: ${run.error}`);
}

const pick = (side, f) => median(runs[side].map(f));
const us = (v) => `${(v / 1000).toFixed(3)} ms`;
const rows = [];
for (const [label, key] of [['100 B', 'seq100'], ['64 KiB', 'seq64k']]) {
  if (!wants.has(key)) continue;
  const lm = pick('lark', (x) => x[key].medianUs), bm = pick('bare', (x) => x[key].medianUs);
  const lp = pick('lark', (x) => x[key].p99Us), bp = pick('bare', (x) => x[key].p99Us);
  rows.push([`round trip ${label}, median`, us(lm), us(bm), `${(lm / bm).toFixed(2)}x of bare (target <= 1.2x)`]);
  rows.push([`round trip ${label}, p99`, us(lp), us(bp), `target <= 2 ms`]);
}
for (const [label, key, phase] of [['100 B', 'inFlight100', 'flight100'], ['64 KiB', 'inFlight64k', 'flight64k']]) {
  if (!wants.has(phase)) continue;
  rows.push([`in flight ${label}`, `${pick('lark', (x) => x[key]).toFixed(0)}/s`, `${pick('bare', (x) => x[key]).toFixed(0)}/s`, 'target >= 5000/s']);
}
if (wants.has('events')) rows.push(['socket events 200 B into the document', `${pick('lark', (x) => x.socketEventsPerSecond).toFixed(0)}/s`,
  `chromium ${median(runs.chromium).toFixed(0)}/s`, 'target >= 25000/s and >= chromium']);

console.log(`ipc bench: ${count} per phase, median of ${rounds} rounds`);
console.log(['measure', 'lark', 'floor', 'note'].map((s) => s.padEnd(40)).join(''));
for (const row of rows) console.log(row.map((s) => String(s).padEnd(40)).join(''));
wss.close();
http.close();
