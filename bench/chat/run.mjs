// Chat benchmark: the same page in Debian's Chromium and in the real shell,
// side by side, each against the bare page that writes the same chat markup.
// Each phase runs in a page (and shell) of its own.
//   node bench/chat/run.mjs                       # Chromium only
//   bash scripts/with-desktop.sh node bench/chat/run.mjs --shell build-x/bench/chat/lark_chat_bench_shell
// (build the shell with: cmake --build build-x --target lark_chat_bench_shell)
// Under an X display the key presses go through the X server (XTest, with
// xdotool) to the focused window in both; without one Chromium gets them
// through its debugging protocol instead, and says so.
// While working on one thing: --only open,events,rate,keys picks phases,
// --sizes 1000,10000 the message counts, --repeats n the openings per size,
// --key-messages n the chat typed beside, --shell-only leaves Chromium out,
// --window WxH the window size, --no-backdrop Lark's frame without its
// backdrop picture and scrim (what they cost each paint). The page's memory with 10 000 messages open,
// Lark against the bare page, is measured in Chromium (phase "memory": the
// renderer's proportional set size after a collection, each page in a
// browser of its own).

import { execFile, spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { chromium } from 'playwright-core';
import { serveFolder } from '../serve-folder.mjs';
import { buildPage } from './build-page.mjs';
import { sleep, waitFor } from '../../scripts/lib/wait.mjs';

const run = promisify(execFile);
const args = process.argv.slice(2);
const shellBin = args.includes('--shell') ? args[args.indexOf('--shell') + 1] : null;
const PORT = 47215;
const KEYS = 'the quick brown fox jumps over the lazy dog and keeps running ';
const hasX = Boolean(process.env.DISPLAY);
const option = (name) => (args.includes(name) ? args[args.indexOf(name) + 1] : undefined);
const plan = {};
if (option('--only')) plan.only = option('--only').split(',');
if (option('--sizes')) plan.sizes = option('--sizes').split(',').map(Number);
if (option('--repeats')) plan.repeats = Number(option('--repeats'));
if (option('--key-messages')) plan.keysMessages = Number(option('--key-messages'));
if (args.includes('--no-backdrop')) plan.noBackdrop = true;
const wantsKeys = !plan.only || plan.only.includes('keys');
// --window 1280x700: the page's window size (Chromium's viewport; the shell's
// window as soon as it shows). The default is the shell's own first size.
const [winWidth, winHeight] = (option('--window') ?? '1280x820').split('x').map(Number);
const keysNow = () => !plan.only || plan.only.includes('keys');

async function typeThroughX(windowId) {
  await run('xdotool', ['windowactivate', '--sync', windowId]).catch(() => undefined);
  await run('xdotool', ['windowfocus', '--sync', windowId]).catch(() => undefined);
  // Without a window manager nothing tells when the focus has reached the page.
  await sleep(300);
  // 60 presses, 80 ms apart: what a quick typist does.
  await run('xdotool', ['type', '--delay', '80', KEYS.slice(0, 60)]);
}

async function windowOf(pid, name) {
  return waitFor('a window to type into', async () => {
    const found = await run('xdotool', ['search', '--onlyvisible', '--pid', String(pid)]).then((r) => r.stdout.trim().split('\n').filter(Boolean), () => []);
    const byName = name ? await run('xdotool', ['search', '--onlyvisible', '--name', name]).then((r) => r.stdout.trim().split('\n').filter(Boolean), () => []) : [];
    return found.at(-1) ?? byName.at(-1);
  }, 10_000, 100);
}

async function inChromium() {
  const out = mkdtempSync(join(tmpdir(), 'lark-chat-bench-'));
  const profile = mkdtempSync(join(tmpdir(), 'lark-chat-bench-profile-'));
  await buildPage(out, PORT);
  const { server, origin } = await serveFolder(out);
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: !hasX,
    viewport: { width: winWidth, height: winHeight },
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--disable-dev-shm-usage', `--window-size=${winWidth},${winHeight + 80}`, '--window-position=0,0'],
  });
  try {
    const page = context.pages()[0] ?? (await context.newPage());
    page.on('pageerror', (e) => console.error('page error:', e.message));
    page.on('crash', () => console.error('the page crashed'));
    page.on('close', () => console.error('the page closed'));
    await page.goto(`${origin}/`);
    await page.waitForFunction(() => window.chatBench !== undefined);
    const results = await page.evaluate((p) => window.chatBench.measureAll(p), plan);
    if (process.env.BENCH_VERBOSE) console.log(JSON.stringify(results));
    if (!keysNow()) return { results, keys: null, keysVia: 'nothing (not measured)' };
    await page.evaluate((n) => window.chatBench.startKeys(n), plan.keysMessages);
    let keysVia;
    if (hasX) {
      const pid = context.browser()?.process?.()?.pid;
      await page.bringToFront();
      const id = await windowOf(pid ?? 0, 'Lark chat benchmark');
      await typeThroughX(id);
      keysVia = 'X server (XTest)';
    } else {
      await page.keyboard.type(KEYS.slice(0, 60), { delay: 80 });
      keysVia = 'debugging protocol (no X display)';
    }
    // Every press measured, then the frames that draw the last of them.
    await waitFor('the 60 key presses', () => page.evaluate(() => window.chatBench.keyCount() >= 60), 60_000, 100);
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    const keys = await page.evaluate(() => window.chatBench.keyResults());
    return { results, keys, keysVia };
  } finally {
    await context.close().catch(() => undefined);
    server.close();
    rmSync(out, { recursive: true, force: true });
    rmSync(profile, { recursive: true, force: true });
  }
}

/** The proportional set size of Chromium's page renderers under `browserPid`, in KiB. */
function rendererPss(browserPid) {
  const children = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const ppid = Number(readFileSync(`/proc/${name}/stat`, 'utf8').split(') ')[1].split(' ')[1]);
      children.set(Number(name), ppid);
    } catch {
      // gone meanwhile
    }
  }
  const under = (pid) => {
    for (let p = children.get(pid); p; p = children.get(p)) if (p === browserPid) return true;
    return false;
  };
  let total = 0;
  for (const pid of children.keys()) {
    if (!under(pid)) continue;
    try {
      const cmdline = readFileSync(`/proc/${pid}/cmdline`, 'utf8');
      if (!cmdline.includes('--type=renderer') || cmdline.includes('--extension-process')) continue;
      const pss = /^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
      total += pss ? Number(pss[1]) : 0;
    } catch {
      // gone meanwhile
    }
  }
  return total;
}

/** Chromium's page with n messages open, Lark's and the bare page's, each in a browser of its own. */
async function memoryInChromium(n, repeats) {
  const out = mkdtempSync(join(tmpdir(), 'lark-chat-bench-'));
  await buildPage(out, PORT);
  const { server, origin } = await serveFolder(out);
  const once = async (which) => {
    const profile = mkdtempSync(join(tmpdir(), 'lark-chat-bench-profile-'));
    const context = await chromium.launchPersistentContext(profile, {
      executablePath: '/usr/bin/chromium',
      headless: !hasX,
      viewport: { width: winWidth, height: winHeight },
      args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
        '--disable-component-update', '--disable-sync', '--disable-dev-shm-usage', '--disable-extensions'],
    });
    try {
      const page = context.pages()[0] ?? (await context.newPage());
      await page.goto(`${origin}/`);
      await page.waitForFunction(() => window.chatBench !== undefined);
      const cdp = await context.newCDPSession(page);
      const settle = async () => {
        await cdp.send('HeapProfiler.collectGarbage');
        await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
        await cdp.send('HeapProfiler.collectGarbage');
      };
      const browserPid = findBrowserPid(profile);
      await settle();
      const before = rendererPss(browserPid);
      await page.evaluate(([w, count]) => (w === 'lark' ? window.chatBench.openLark(count) : window.chatBench.openBare(count)), [which, n]);
      await settle();
      const after = rendererPss(browserPid);
      return { before, after };
    } finally {
      await context.close().catch(() => undefined);
      rmSync(profile, { recursive: true, force: true });
    }
  };
  try {
    const lark = [], bare = [];
    for (let r = 0; r < repeats; r++) {
      lark.push(await once('lark'));
      bare.push(await once('bare'));
    }
    return { lark, bare };
  } finally {
    server.close();
    rmSync(out, { recursive: true, force: true });
  }
}

/** The Chromium browser process started with `profile` as its user data folder. */
function findBrowserPid(profile) {
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const cmdline = readFileSync(`/proc/${name}/cmdline`, 'utf8');
      if (cmdline.includes(`--user-data-dir=${profile}`) && !cmdline.includes('--type=')) return Number(name);
    } catch {
      // gone meanwhile
    }
  }
  throw new Error('the browser process was not found');
}

async function inShell(bin) {
  const home = mkdtempSync(join(tmpdir(), 'lark-chat-bench-shell-'));
  const got = {};
  let keysReady = false;
  const server = createServer((request, response) => {
    let body = '';
    request.on('data', (c) => (body += c));
    request.on('end', () => {
      const path = new URL(request.url ?? '/', 'http://x').pathname.slice(1);
      if (path === 'plan') return void response.writeHead(200, { 'access-control-allow-origin': '*', 'content-type': 'application/json' }).end(JSON.stringify(plan));
      got[path] = body ? JSON.parse(body) : null;
      if (path === 'keys-ready') keysReady = true;
      response.writeHead(200, { 'access-control-allow-origin': '*' }).end();
    });
  });
  await new Promise((done) => server.listen(PORT, '127.0.0.1', done));
  const env = { ...process.env, XDG_CONFIG_HOME: join(home, 'c'), XDG_DATA_HOME: join(home, 'd'), XDG_CACHE_HOME: join(home, 'x'), BROWSER: 'true', LARK_HOST_DIR: join(home, 'host') };
  delete env.WEBKIT_INSPECTOR_SERVER;
  const child = spawn(bin, [], { env, stdio: 'ignore' });
  try {
    if (option('--window')) await run('xdotool', ['windowsize', await windowOf(child.pid, 'Lark'), String(winWidth), String(winHeight)]);
    await waitFor('the bench shell to get to the key presses', () => keysReady || got.error || 'keys' in got, 300_000, 100).catch(() => undefined);
    if (got.error) throw new Error(`the page failed: ${got.error}`);
    if (!got.results) throw new Error(`the bench shell reported no results (${Object.keys(got).join(', ') || 'nothing'})`);
    if (!keysNow()) return { results: got.results, keys: null, keysVia: 'nothing (not measured)' };
    if (!keysReady) throw new Error('the bench shell never got to the key presses');
    const id = await windowOf(child.pid, 'Lark');
    await typeThroughX(id);
    await waitFor('the key presses measured', () => got.keys || got.error, 60_000, 100).catch(() => undefined);
    return { results: got.results, keys: got.keys, keysVia: 'X server (XTest)' };
  } finally {
    child.kill('SIGTERM');
    server.close();
    rmSync(home, { recursive: true, force: true });
  }
}

function report(rows) {
  const f = (n) => (n === undefined ? '—' : n.toFixed(1));
  const names = Object.keys(rows);
  console.log(`\n${''.padEnd(44)}${names.map((n) => n.padStart(18)).join('')}`);
  const line = (label, pick) => console.log(label.padEnd(44) + names.map((n) => pick(rows[n]).padStart(18)).join(''));
  const first = rows[names[0]].results;
  first.open.forEach(({ messages: n }, i) => {
    line(`open ${n} messages: Lark ms`, (r) => f(r.results.open[i]?.larkMs));
    line(`open ${n} messages: bare page ms`, (r) => f(r.results.open[i]?.bareMs));
    line(`open ${n} messages: Lark / bare`, (r) => r.results.open[i]?.ratio.toFixed(2) ?? '—');
  });
  first.events.forEach(({ messages: n }, i) => {
    line(`one event at ${n}: median / p90 ms`, (r) => `${f(r.results.events[i]?.medianMs)} / ${f(r.results.events[i]?.p90Ms)}`);
    line(`one event at ${n}: script alone ms`, (r) => f(r.results.events[i]?.scriptMs));
    line(`one event at ${n}: its work, median / p90 ms`, (r) => `${f(r.results.events[i]?.workMs)} / ${f(r.results.events[i]?.workP90Ms)}`);
    line(`one event at ${n}: bare page median / p90 ms`, (r) => `${f(r.results.events[i]?.bareMs)} / ${f(r.results.events[i]?.bareP90Ms)}`);
    line(`one event at ${n}: Lark / bare`, (r) => r.results.events[i]?.ratio.toFixed(2) ?? '—');
  });
  if (first.perSecond !== undefined) {
    line('events per second, in order', (r) => `${Math.round(r.results.perSecond)} ${r.results.inOrder ? 'yes' : 'NO'}`);
  }
  if (wantsKeys) {
    line('keystroke to paint: median / p90 ms', (r) => (r.keys ? `${f(r.keys.medianMs)} / ${f(r.keys.p90Ms)}` : 'not measured'));
    line('key presses seen', (r) => String(r.keys?.count ?? 0));
    line('  stamps off the clock (all timed from the handler)', (r) => String(r.keys?.fromHandler ?? 0));
    line('  script per key press: median ms', (r) => f(r.keys?.inputMs));
    line('  script per render while typing: median ms', (r) => (r.keys ? `${f(r.keys.renderMs)} (${r.keys.renders})` : '—'));
    line('  poll to paint: median / max ms', (r) => (r.keys ? `${f(r.keys.pollMs)} / ${f(r.keys.pollMaxMs)}` : '—'));
  }
  for (const n of names) console.log(`${n}: keys through the ${rows[n].keysVia}`);
}

/**
 * Each phase in a page of its own: a phase that leaves tens of thousands of
 * dropped nodes behind would otherwise have the next one pay for collecting them.
 */
async function phaseByPhase(run) {
  const phases = ['open', 'events', 'rate', 'keys'].filter((p) => !plan.only || plan.only.includes(p));
  if (phases.length === 0) return { results: { open: [], events: [] }, keys: null, keysVia: 'nothing (not measured)' };
  const asked = plan.only;
  const merged = { results: { open: [], events: [] }, keys: null, keysVia: 'nothing (not measured)' };
  try {
    for (const phase of phases) {
      plan.only = [phase];
      const got = await run();
      if (phase === 'open') merged.results.open = got.results.open;
      if (phase === 'events') merged.results.events = got.results.events;
      if (phase === 'rate') Object.assign(merged.results, { perSecond: got.results.perSecond, inOrder: got.results.inOrder });
      if (phase === 'keys') Object.assign(merged, { keys: got.keys, keysVia: got.keysVia });
    }
  } finally {
    plan.only = asked;
  }
  return merged;
}

const rows = {};
if (!args.includes('--shell-only')) rows.chromium = await phaseByPhase(inChromium);
if (shellBin) rows.shell = await phaseByPhase(() => inShell(shellBin));
report(rows);
if (!args.includes('--shell-only') && (!plan.only || plan.only.includes('memory'))) {
  const n = 10_000;
  const { lark, bare } = await memoryInChromium(n, plan.repeats ?? 3);
  const mib = (kib) => (kib / 1024).toFixed(1);
  const med = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const larkAfter = med(lark.map((m) => m.after)), bareAfter = med(bare.map((m) => m.after));
  const larkGrowth = med(lark.map((m) => m.after - m.before)), bareGrowth = med(bare.map((m) => m.after - m.before));
  console.log(`\nchromium, ${n} messages open (renderer PSS after a collection, median of ${lark.length}):`);
  console.log(`  Lark ${mib(larkAfter)} MiB (the chat added ${mib(larkGrowth)}), bare page ${mib(bareAfter)} MiB (added ${mib(bareGrowth)})`);
  console.log(`  Lark / bare: ${(larkAfter / bareAfter).toFixed(2)} whole page, ${(larkGrowth / bareGrowth).toFixed(2)} of what the chat added`);
}
console.log(`load average while measuring: ${(await import('node:os')).loadavg().map((l) => l.toFixed(1)).join(' ')} on ${(await import('node:os')).cpus().length} cores`);
