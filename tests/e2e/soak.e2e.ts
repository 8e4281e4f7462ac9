// The chaos soak: the real shell (WebKitWebDriver under Xvfb) follows an open
// chat while the development host streams into it at a steady rate, dropping
// sockets, repeating, reordering and skipping events and answering some calls
// with HTTP 500, and is restarted once in the middle. At the end the chat on
// screen equals the host's snapshot, every message exactly once, and the web
// process's memory after the first minute is reported.
//
// One minute by default (the test command's form). scripts/soak.sh runs it for
// longer (LARK_SOAK_MINUTES) and asks for the memory limit to hold
// (LARK_SOAK_MEMORY_LIMIT, a percentage).

import { spawn, execFile, type ChildProcess } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { closeSync, existsSync, mkdirSync, mkdtempSync, openSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { HostClient } from '../../ui/host/client';
import type { Message, ThreadSnapshot } from '../../ui/host/types';
import { clientFor, pairDevice } from './chat-fixtures';
import { readChatRows, type ChatRow } from './chat-rows';
import { ROOT, cleanEnv, type DevHost } from './pairing-fixtures';
import { appPid, freePort, launchShell, startWindowManager, type Browser, type Session } from './shell-harness';
import { sleep, waitFor } from '../../scripts/lib/wait.mjs';

const run = promisify(execFile);
const HOST_ENTRY = join(ROOT, 'host', 'src', 'index.js');
const HOST_CTL = join(ROOT, 'host', 'bin', 'lark-host-ctl.js');

const MINUTES = Number(process.env.LARK_SOAK_MINUTES ?? '1');
const RATE = Number(process.env.LARK_SOAK_RATE ?? '100');
const FAULTS = process.env.LARK_SOAK_FAULTS ?? 'drop=0.002,dup=0.02,reorder=0.02,gap=0.01,http500=0.02,seed=16';
const MEMORY_LIMIT = process.env.LARK_SOAK_MEMORY_LIMIT ? Number(process.env.LARK_SOAK_MEMORY_LIMIT) : null;
const SAMPLE_MS = 5_000;

let wm: ChildProcess;
let work: string;
let session: Session | undefined;
let browser: Browser;
let host: ChildProcess | undefined;
let port = 0;
const hostHome = () => join(work, 'host');
const hostLog = () => join(work, 'host.log');

function hostEnv(faults: string | null): NodeJS.ProcessEnv {
  const env = cleanEnv({ LARK_HOST_DIR: hostHome(), LARK_HOST_KEY_DIR: join(work, 'host-keys') });
  delete env.VALE_HOST_DIR;
  if (faults) env.LARK_HOST_FAULTS = faults;
  else delete env.LARK_HOST_FAULTS;
  return env;
}

/** Starts the development host in the soak's home, on the soak's port. */
async function startHost(faults: string | null): Promise<void> {
  const out = openSync(hostLog(), 'a');
  const child = spawn(process.execPath, [HOST_ENTRY], { env: hostEnv(faults), stdio: ['ignore', out, out] });
  closeSync(out);
  host = child;
  await waitFor('the host to write admin.token', () => child.exitCode !== null || existsSync(join(hostHome(), 'admin.token')), 20_000);
  if (child.exitCode !== null) throw new Error(`the host ended: ${readFileSync(hostLog(), 'utf8')}`);
}

/** Ends the host the way a person's session would (SIGTERM: it writes what it answered). */
async function stopHost(): Promise<void> {
  const child = host;
  host = undefined;
  if (!child || child.exitCode !== null) return;
  const ended = new Promise((done) => child.once('exit', done));
  child.kill('SIGTERM');
  await ended;
}

/** A host call that the injected 500s may refuse: tried again until it goes through. */
async function retried<T>(what: string, call: () => Promise<T>, ms = 60_000): Promise<T> {
  const { value } = await waitFor(what, async () => ({ value: await call() }), ms, 250);
  return value;
}

/** Sends a message once: the same client message id on every try, so a retry is not a second message. */
function sendOnce(client: HostClient, threadID: string, body: string): Promise<unknown> {
  const clientMessageID = randomUUID();
  return retried(`sending "${body}"`, () => client.call('message.send', { threadID, clientMessageID, body }));
}

/** The web content process of the app: a WebKitWebProcess below it (the sandbox puts bwrap between). */
function webProcess(appPID: number): number | undefined {
  const parents = new Map<number, number>();
  const names = new Map<number, string>();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const close = stat.lastIndexOf(')');
      names.set(Number(entry), stat.slice(stat.indexOf('(') + 1, close));
      parents.set(Number(entry), Number(stat.slice(close + 2).split(' ')[1]));
    } catch {
      // The process ended while we looked.
    }
  }
  const below = (pid: number): boolean => {
    for (let p = parents.get(pid), hops = 0; p !== undefined && p > 1 && hops < 16; p = parents.get(p), hops++) {
      if (p === appPID) return true;
    }
    return false;
  };
  for (const [pid, name] of names) {
    if (name.startsWith('WebKitWebProces') && below(pid)) return pid;
  }
  return undefined;
}

/** Proportional and resident set sizes in kB, from smaps_rollup. */
function memoryOf(pid: number): { pss: number; rss: number } {
  const text = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
  const field = (name: string) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(text)?.[1] ?? NaN);
  return { pss: field('Pss'), rss: field('Rss') };
}

type Row = ChatRow;

/** The chat's message rows, in order, read back through the whole list however long it is. */
const renderedRows = (): Promise<Row[]> => readChatRows(browser);

const kindOf = (m: Message) => (m.role === 'user' ? 'user' : m.role === 'assistant' ? 'assistant' : 'other');
const pacedID = /-p\d+$/;

/** How the drawn chat differs from the snapshot: rows, kinds, and the streamed messages' texts in order. */
function differences(rows: Row[], snapshot: ThreadSnapshot): string[] {
  const out: string[] = [];
  if (rows.length !== snapshot.messages.length) out.push(`${rows.length} rows for ${snapshot.messages.length} messages`);
  snapshot.messages.forEach((m, i) => {
    const row = rows[i];
    if (!row) return;
    if (row.kind !== kindOf(m)) out.push(`row ${i}: ${row.kind} for a ${m.role} message`);
    else if ((pacedID.test(m.id) || m.role === 'user') && row.text !== m.text.trim()) out.push(`row ${i}: "${row.text.slice(0, 60)}" for "${m.text.slice(0, 60)}"`);
  });
  return out.slice(0, 10);
}

/** The PSS sample nearest each whole minute, in MB: where the growth happened, not only how much. */
function perMinute(samples: { at: number; pss: number }[]): string {
  const out: string[] = [];
  for (let minute = 0; samples.length > 0 && minute * 60_000 <= samples[samples.length - 1].at + SAMPLE_MS; minute++) {
    const near = samples.reduce((a, b) => (Math.abs(b.at - minute * 60_000) < Math.abs(a.at - minute * 60_000) ? b : a));
    out.push((near.pss / 1024).toFixed(0));
  }
  return out.length > 0 ? out.join(' ') : '-';
}

/** Each streamed message's text starts with a word naming it: the drawn ones, counted. */
function streamedNames(rows: Row[]): Map<string, number> {
  const seen = new Map<string, number>();
  for (const row of rows) {
    const first = row.text.split(' ')[0];
    if (row.kind === 'assistant' && /p\d+$/.test(first)) seen.set(first, (seen.get(first) ?? 0) + 1);
  }
  return seen;
}

beforeAll(async () => {
  wm = await startWindowManager();
  work = mkdtempSync(join(tmpdir(), 'lark-soak-'));
  mkdirSync(hostHome());
  port = await freePort();
  writeFileSync(join(hostHome(), 'config.json'), JSON.stringify({ port }));
  // Pairing and opening the chat happen on a host without faults; the soak's host has them.
  await startHost(null);
  session = await launchShell([], { env: { LARK_HOST_DIR: hostHome() }, output: join(work, 'shell.log') });
  browser = session.browser;
  // The page's console errors go into the report: a stalled chat usually says why there.
  await browser.execute(() => {
    const w = window as unknown as { __errors: string[] };
    w.__errors = [];
    const original = console.error.bind(console);
    console.error = (...args: unknown[]) => {
      w.__errors.push(args.map((a) => (a instanceof Error ? `${a.message} ${a.stack ?? ''}` : String(a))).join(' '));
      original(...args);
    };
    window.addEventListener('error', (e) => w.__errors.push(`uncaught: ${e.message}`));
    window.addEventListener('unhandledrejection', (e) => w.__errors.push(`unhandled: ${String(e.reason)}`));
  });
}, 120_000);

afterAll(async () => {
  await session?.close();
  await stopHost();
  wm?.kill();
  if (work) rmSync(work, { recursive: true, force: true });
});

describe('the chaos soak', () => {
  it(`${MINUTES} min at ${RATE} events/s with faults and a host restart: the chat ends equal to the host, each message once`, async () => {
    const online = async () => ((await browser.execute(() => document.querySelector('.host-chip')?.textContent ?? '')) ?? '').includes('ONLINE');
    await waitFor('the host to be paired and online', online, 60_000);

    // The chat a person opens from Home, and a second device of the test's own on the same host.
    await browser.execute(() => {
      const area = document.getElementById('composer-input') as HTMLTextAreaElement;
      area.value = 'Hello Lark';
      area.dispatchEvent(new InputEvent('input', { bubbles: true }));
      (area.closest('form') as HTMLFormElement).requestSubmit();
    });
    await waitFor('the chat view', async () => (await renderedRows()).length >= 2, 30_000);
    const pairLink = async () => (await run(process.execPath, [HOST_CTL, 'pair'], { env: hostEnv(null) })).stdout.trim();
    const device = await pairDevice({ baseURL: `http://127.0.0.1:${port}/`, pairLink } as unknown as DevHost, 'Soak driver');
    const client = clientFor(device);
    const { thread } = await client.startThread('lark');
    expect((await client.snapshot(thread.id)).messages.some((m) => m.text === 'Hello Lark')).toBe(true);

    // From here on the host injects its faults.
    await stopHost();
    await startHost(FAULTS);
    await waitFor('the shell back online', online, 60_000);

    const appPID = await waitFor('the app on the bus', appPid);
    const webPID = await waitFor('the web process', async () => webProcess(appPID));
    const samples: { at: number; pss: number; rss: number }[] = [];
    let sampleError = '';
    const started = Date.now();
    const elapsed = () => Date.now() - started;
    const total = MINUTES * 60_000;
    const sampler = setInterval(() => {
      try {
        samples.push({ at: elapsed(), ...memoryOf(webPID) });
      } catch (e) {
        // The web process went away: the report says so.
        sampleError = String(e);
      }
    }, SAMPLE_MS);

    let restartedAt = 0;
    try {
      await sendOnce(client, thread.id, `test: stream ${Math.round((RATE * total) / 1000)} at ${RATE}/s`);
      // The soak's length is what is under test: the host restarts halfway through it.
      await sleep(total / 2);
      // The restart cuts the run short (the host marks it failed); a second run streams the rest.
      await stopHost();
      await startHost(FAULTS);
      restartedAt = elapsed();
      const rest = Math.max(1, Math.round((RATE * (total - restartedAt)) / 1000));
      await sendOnce(client, thread.id, `test: stream ${rest} at ${RATE}/s`);
      await waitFor('the second run to end on the host', async () => {
        const snap = await client.snapshot(thread.id).catch(() => null);
        return snap !== null && snap.activeRunID === undefined && snap.thread.state === 'done';
      }, total / 2 + 120_000);
    } finally {
      clearInterval(sampler);
    }
    const streamedFor = elapsed();

    // The shell catches up through its socket, reconnections and paging.
    let snapshot = await retried('the snapshot', () => client.snapshot(thread.id));
    let rows: Row[] = [];
    await waitFor('the chat to equal the host', async () => {
      snapshot = await retried('the snapshot', () => client.snapshot(thread.id));
      rows = await renderedRows();
      return differences(rows, snapshot).length === 0;
    }, 120_000).catch(() => undefined);

    const pageErrors = await browser.execute(() => (window as unknown as { __errors: string[] }).__errors.slice(-5));
    const chip = await browser.execute(() => document.querySelector('.host-chip')?.textContent?.trim() ?? '');
    const names = streamedNames(rows);
    const twice = [...names].filter(([, n]) => n > 1).map(([name]) => name);
    const wanted = snapshot.messages.filter((m) => pacedID.test(m.id)).map((m) => m.text.split(' ')[0]);
    const missing = wanted.filter((name) => !names.has(name));

    // A collection in the page moves a single sample by megabytes: each end is the median of three.
    const median = (list: typeof samples) => {
      if (list.length === 0) return undefined;
      const sorted = [...list].sort((a, b) => a.pss - b.pss);
      return sorted[Math.floor(sorted.length / 2)];
    };
    const afterMinute = samples.filter((s) => s.at >= 60_000);
    const first = median(afterMinute.slice(0, 3));
    const last = median(afterMinute.slice(-3));
    const growth = first && last && afterMinute.length >= 6 ? ((last.pss - first.pss) / first.pss) * 100 : null;
    const table: [string, string][] = [
      ['duration (streaming)', `${(streamedFor / 60_000).toFixed(1)} min, host restarted at ${(restartedAt / 60_000).toFixed(1)} min`],
      ['rate asked', `${RATE} events/s`],
      ['faults', FAULTS],
      ['host events in the thread', String(snapshot.lastEventSequence)],
      ['messages in the host snapshot', String(snapshot.messages.length)],
      ['message rows drawn', String(rows.length)],
      ['streamed messages drawn / expected', `${names.size} / ${wanted.length}`],
      ['drawn twice / missing', `${twice.length} / ${missing.length}`],
      ['differences from the snapshot', String(differences(rows, snapshot).length)],
      ['memory samples', `${samples.length}, every ${SAMPLE_MS / 1000} s, of process ${webPID}${sampleError ? ` (${sampleError.slice(0, 120)})` : ''}`],
      ['web process PSS at 0 / 1 min / end (medians of 3)', [samples[0], first, last].map((s) => (s ? `${(s.pss / 1024).toFixed(1)} MB` : '-')).join(' / ')],
      ['web process PSS each minute', perMinute(samples)],
      ['web process RSS at 1 min / end (same samples)', [first, last].map((s) => (s ? `${(s.rss / 1024).toFixed(1)} MB` : '-')).join(' / ')],
      ['host chip at the end', chip],
      ['page console errors (last 5)', pageErrors.length ? pageErrors.map((e) => e.slice(0, 200)).join(' | ') : 'none'],
      ['PSS growth after the first minute', growth === null ? '- (too few samples after the first minute)' : `${growth.toFixed(2)} %`],
    ];
    const width = Math.max(...table.map(([k]) => k.length));
    const report = ['', 'Soak result', ...table.map(([k, v]) => `  ${k.padEnd(width)}  ${v}`), ''].join('\n');
    console.log(report);
    if (process.env.LARK_SOAK_REPORT) writeFileSync(process.env.LARK_SOAK_REPORT, report);

    expect(differences(rows, snapshot)).toEqual([]);
    expect(twice).toEqual([]);
    expect(missing).toEqual([]);
    expect(wanted.length).toBeGreaterThan(0);
    if (MEMORY_LIMIT !== null) {
      expect(growth, 'a memory sample a minute in and at the end').not.toBeNull();
      expect(growth!).toBeLessThan(MEMORY_LIMIT);
    }
  }, MINUTES * 60_000 + 6 * 60_000);
});
