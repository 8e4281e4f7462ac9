// The chat benchmark page. It draws the real frame and chat view and times,
// each to the next painted frame:
//   - opening a chat of N messages, against a bare page that writes the same
//     chat markup once (no frame, no templates, no Markdown);
//   - one streamed event at 100, 1000 and 10 000 messages;
//   - how many events per second are absorbed, in order;
//   - keystroke to paint in the composer while a background poll re-renders
//     (the keys come from outside: XTest in the real shell or under Xvfb).
// Driven by bench/chat/run.mjs: in Chromium through `window.chatBench`, in
// the bench shell (this page as its document) by itself, reporting to the
// runner over 127.0.0.1.

import '../../ui/styles/app.css';
import type { HostClient } from '../../ui/host/client';
import { makeThreadView } from '../../ui/host/stream';
import type { BotProfile, Message, Thread, ThreadEvent } from '../../ui/host/types';
import { handleStreamEvent } from '../../ui/state/session';
import { resetState, runtime, scheduleRender, setRenderer, state } from '../../ui/state/state';
import { renderChatHtml } from '../../ui/views/chat';
import { buildFrame, renderApp } from '../../ui/views/frame';
import { registerListeners } from '../../ui/input/listeners';
import { wireViews } from '../../ui/views/wire';

const LARK: BotProfile = { id: 'lark', name: 'Lark', engine: 'lark', provider: 'Lark' };

function assistantText(i: number): string {
  return `## Step ${i}\n\nHere is **what I found** for item ${i}, with a \`code span\` and a [link](https://example.com/${i}).\n\n`
    + `- the first point of ${i}\n- the second point, *emphasised*\n- the third point\n\nNext: follow up on ${i}.`;
}

function message(i: number): Message {
  if (i % 2 === 0) return { id: `m${i}`, role: 'user', text: `Could you look at item ${i} and tell me what matters?\nThanks.` };
  return { id: `m${i}`, role: 'assistant', text: assistantText(i), author: { displayName: 'Lark' } };
}

let round = 0;

function thread(id: string): Thread {
  return { id, title: 'Benchmark chat', state: 'idle', updatedAt: Date.now() - 60_000, lastEventSequence: 0, botProfileIDs: ['lark'] };
}

const FRAME_MS = 1000 / 60;

/** Resolves after the next frame has been painted: when that frame's work began, and when it was painted. */
function nextFrame(): Promise<{ began: number; painted: number }> {
  return new Promise((resolve) => {
    requestAnimationFrame(() => {
      const began = performance.now();
      const channel = new MessageChannel();
      channel.port1.onmessage = () => resolve({ began, painted: performance.now() });
      channel.port2.postMessage(0);
    });
  });
}

/** Resolves after the next frame has been painted. */
export function nextPaint(): Promise<number> {
  return nextFrame().then((frame) => frame.painted);
}

const median = (values: number[]) => {
  const s = [...values].sort((a, b) => a - b);
  const mid = s.length >> 1;
  return s.length % 2 ? s[mid] : (s[mid - 1] + s[mid]) / 2;
};
const percentile = (values: number[], p: number) => {
  const s = [...values].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.ceil((p / 100) * s.length) - 1)];
};

const fakeClient = {} as HostClient;

/** A fresh frame in a fresh root, with the chat view of an empty, loading thread. */
async function freshLark(): Promise<string> {
  const root = document.createElement('div');
  root.id = 'app';
  document.body.replaceChildren(root);
  resetState();
  buildFrame(root);
  if (noBackdrop) for (const id of ['backdrop', 'scrim-layer']) document.getElementById(id)?.style.setProperty('display', 'none');
  round += 1;
  const id = `t${round}`;
  Object.assign(state, {
    ready: true,
    status: 'online',
    stream: 'live',
    view: 'chat',
    bots: [LARK],
    environment: { id: 'env', name: 'Bench host', capabilities: ['delete', 'new-chat'] },
    threads: [thread(id)],
    selectedThreadID: id,
  });
  runtime.client = fakeClient;
  scheduleRender();
  await nextPaint();
  return id;
}

function snapshotOf(id: string, n: number) {
  const messages = Array.from({ length: n }, (_, i) => message(i));
  return { thread: { ...thread(id), lastEventSequence: n }, messages, lastEventSequence: n };
}

/**
 * Whether the chat of n messages shows its end: its last message is the last
 * row drawn and the list is scrolled to its end. A long chat keeps only the
 * rows near its viewport in the page, so the rows are not counted.
 */
function showsEnd(n: number): boolean {
  const list = document.getElementById('messages-inner');
  if (!list || list.scrollHeight - list.scrollTop - list.clientHeight > 2) return false;
  const rows = list.querySelectorAll(':scope > .msg');
  const text = rows[rows.length - 1]?.textContent ?? '';
  return (n - 1) % 2 === 0 ? text.includes(`item ${n - 1} `) : text.includes(`Follow up on ${n - 1}.`) || text.includes(`follow up on ${n - 1}.`);
}

/** Lark: from the snapshot being stored to the painted chat. */
async function openLark(n: number): Promise<number> {
  const id = await freshLark();
  const snapshot = snapshotOf(id, n);
  const t0 = performance.now();
  state.views[id] = makeThreadView(snapshot);
  scheduleRender();
  const t1 = await nextPaint();
  if (!showsEnd(n)) throw new Error('the chat did not show its end');
  return t1 - t0;
}

/** The bare page: the same chat markup, written once into an otherwise empty page. */
async function openBare(n: number): Promise<number> {
  const id = `bare${++round}`;
  resetState();
  Object.assign(state, {
    ready: true, status: 'online', stream: 'live', view: 'chat', bots: [LARK],
    environment: { id: 'env', name: 'Bench host', capabilities: ['delete', 'new-chat'] },
    threads: [thread(id)], selectedThreadID: id,
  });
  state.views[id] = makeThreadView(snapshotOf(id, n));
  const markup = `<div id="content" class="chat-content" style="height:100vh">${renderChatHtml(state)}</div>`;
  const root = document.createElement('div');
  document.body.replaceChildren(root);
  await nextPaint();
  const t0 = performance.now();
  requestAnimationFrame(() => {
    root.innerHTML = markup;
    const list = root.querySelector('#messages-inner');
    if (list) list.scrollTop = list.scrollHeight;
  });
  const t1 = await nextPaint();
  if (root.querySelectorAll('#messages-inner > .msg').length !== n) throw new Error('the bare page did not show every message');
  return t1 - t0;
}

let sequence = 0;

function eventFor(id: string, kind: 'create' | 'update', index: number): ThreadEvent {
  sequence += 1;
  const m: Message = { id: `m${index}`, role: 'assistant', text: assistantText(index) + (kind === 'update' ? ` (v${sequence})` : ''), author: { displayName: 'Lark' } };
  return { threadID: id, sequence, kind: kind === 'create' ? 'message.created' : 'message.updated', content: { message: m }, timestamp: Date.now() };
}

/** One streamed event, from its arrival to the painted chat, at n messages; also the script part alone. */
async function oneEvent(n: number, samples: number): Promise<{ painted: number[]; script: number[]; work: number[] }> {
  const id = await freshLark();
  const snapshot = snapshotOf(id, n);
  state.views[id] = makeThreadView(snapshot);
  sequence = n;
  scheduleRender();
  await nextPaint();
  // Where a profile of this run starts to be about the events alone.
  performance.mark('chat-bench:events');
  const times: number[] = [];
  const script: number[] = [];
  const work: number[] = [];
  let next = n;
  for (let s = 0; s < samples; s++) {
    // An event comes off the socket at any moment of a frame, not just after
    // one was painted: wait a random part of a frame first, or every sample
    // would wait the whole frame out.
    await new Promise((resolve) => setTimeout(resolve, Math.random() * FRAME_MS));
    const kind = s % 2 === 0 ? 'create' : 'update';
    const event = eventFor(id, kind, kind === 'create' ? next++ : next - 1);
    const t0 = performance.now();
    void handleStreamEvent(fakeClient, id, event);
    // The render the event asked for, run now to time the script alone (the
    // scheduled one then finds nothing changed).
    renderApp();
    const t1 = performance.now();
    script.push(t1 - t0);
    const frame = await nextFrame();
    times.push(frame.painted - t0);
    // What the event cost the page: its script, and its frame from the
    // frame's first callback to the paint (not the wait for the frame).
    work.push(t1 - t0 + frame.painted - frame.began);
  }
  if (state.views[id].lastSequence !== n + samples) throw new Error('an event was not applied');
  return { painted: times, script, work };
}

/**
 * The engine's floor for one event: a bare page of n rows of the simplest
 * markup (a paragraph of each message's text) in a scrolling box, where each
 * event appends a row or changes the last one's text and scrolls to the end.
 */
async function bareEvent(n: number, samples: number): Promise<{ painted: number[]; work: number[] }> {
  const root = document.createElement('div');
  root.style.cssText = 'height:100vh;overflow:auto';
  const rows = Array.from({ length: n }, (_, i) => `<p>${message(i).text}</p>`).join('');
  document.body.replaceChildren(root);
  root.innerHTML = rows;
  root.scrollTop = root.scrollHeight;
  await nextPaint();
  const times: number[] = [];
  const work: number[] = [];
  let next = n;
  for (let s = 0; s < samples; s++) {
    await new Promise((resolve) => setTimeout(resolve, Math.random() * FRAME_MS));
    const t0 = performance.now();
    if (s % 2 === 0) {
      const row = document.createElement('p');
      row.textContent = assistantText(next++);
      root.append(row);
    } else {
      root.lastElementChild!.textContent = `${assistantText(next - 1)} (v${s})`;
    }
    root.scrollTop = root.scrollHeight;
    const t1 = performance.now();
    const frame = await nextFrame();
    times.push(frame.painted - t0);
    work.push(t1 - t0 + frame.painted - frame.began);
  }
  return { painted: times, work };
}

/** Events arriving as fast as a socket delivers them, 50 per task, until all are painted. */
async function eventsPerSecond(total: number): Promise<{ perSecond: number; inOrder: boolean }> {
  const id = await freshLark();
  state.views[id] = makeThreadView(snapshotOf(id, 100));
  sequence = 100;
  scheduleRender();
  await nextPaint();
  const events: ThreadEvent[] = [];
  let index = 100;
  for (let i = 0; i < total; i++) {
    const create = i % 10 === 0;
    events.push(eventFor(id, create ? 'create' : 'update', create ? index++ : index - 1));
  }
  const t0 = performance.now();
  await new Promise<void>((done) => {
    let at = 0;
    const pump = () => {
      for (const end = Math.min(events.length, at + 50); at < end; at++) void handleStreamEvent(fakeClient, id, events[at]);
      if (at < events.length) setTimeout(pump, 0);
      else done();
    };
    pump();
  });
  const t1 = await nextPaint();
  const view = state.views[id];
  const inOrder = view.lastSequence === 100 + total && view.messages.length === index
    && view.messages.every((m, i) => m.id === `m${i}`)
    && showsEnd(index);
  return { perSecond: total / ((t1 - t0) / 1000), inOrder };
}

export interface OpenRow { messages: number; larkMs: number; bareMs: number; ratio: number }
export interface EventRow {
  messages: number; medianMs: number; p90Ms: number; scriptMs: number; workMs: number; workP90Ms: number;
  /** The bare page doing the same at the same size, in the same run, and Lark's median over its median. */
  bareMs: number; bareP90Ms: number; ratio: number;
}
export interface Results { open: OpenRow[]; events: EventRow[]; perSecond?: number; inOrder?: boolean }

/** What to measure: every phase by default; `--only` in the runner picks some, and sizes and repeats can be cut. */
export interface Plan {
  only?: ('open' | 'events' | 'rate' | 'keys')[]; repeats?: number; sizes?: number[]; keysMessages?: number;
  /** Lark's frame without its backdrop picture and scrim: what they cost each paint. */
  noBackdrop?: boolean;
}

let noBackdrop = false;

async function measureAll(plan: Plan = {}): Promise<Results> {
  noBackdrop = plan.noBackdrop === true;
  const wants = (phase: 'open' | 'events' | 'rate') => !plan.only || plan.only.includes(phase);
  const repeats = plan.repeats ?? 5;
  const open: OpenRow[] = [];
  for (const n of wants('open') ? (plan.sizes ?? [1000, 10000]) : []) {
    const lark: number[] = [];
    const bare: number[] = [];
    await openLark(n); // warm up both paths once
    await openBare(n);
    for (let r = 0; r < repeats; r++) {
      // Alternate which goes first so neither always meets a warmer engine.
      if (r % 2 === 0) {
        lark.push(await openLark(n));
        bare.push(await openBare(n));
      } else {
        bare.push(await openBare(n));
        lark.push(await openLark(n));
      }
    }
    open.push({ messages: n, larkMs: median(lark), bareMs: median(bare), ratio: median(lark) / median(bare) });
  }
  const events: EventRow[] = [];
  for (const n of wants('events') ? (plan.sizes ?? [100, 1000, 10000]) : []) {
    const { painted, script, work } = await oneEvent(n, 30);
    const bare = (await bareEvent(n, 30)).painted.slice(4);
    const medianMs = median(painted.slice(4));
    events.push({
      messages: n, medianMs, p90Ms: percentile(painted.slice(4), 90), scriptMs: median(script.slice(4)),
      workMs: median(work.slice(4)), workP90Ms: percentile(work.slice(4), 90),
      bareMs: median(bare), bareP90Ms: percentile(bare, 90), ratio: medianMs / median(bare),
    });
  }
  if (!wants('rate')) return { open, events };
  const rate = await eventsPerSecond(5000);
  return { open, events, perSecond: rate.perSecond, inOrder: rate.inOrder };
}

// ---------------------------------------------------------------------------
// Keystroke to paint

const keyLatencies: number[] = [];
const keyLatenciesFromHandler: number[] = [];
// Each poll's render, to its painted frame.
const pollToPaint: number[] = [];
// Where the time of the key phase goes: the composer's input handling and each render, script alone.
const inputTimes: number[] = [];
const renderTimes: number[] = [];
let inputStart = 0;
/** Key presses timed from the handler, their stamp being off the page's clock. */
let keysFromHandler = 0;
let poll: ReturnType<typeof setInterval> | null = null;

/** A chat of 1000 messages (or as planned) with the composer focused and a poll re-rendering every 250 ms. */
async function startKeys(messages = 1000): Promise<void> {
  const id = await freshLark();
  state.views[id] = makeThreadView(snapshotOf(id, messages));
  scheduleRender();
  await nextPaint();
  await nextPaint();
  const area = document.getElementById('composer-input') as HTMLTextAreaElement;
  area.focus();
  keyLatencies.length = 0;
  keyLatenciesFromHandler.length = 0;
  keysFromHandler = 0;
  pollToPaint.length = 0;
  document.addEventListener('keydown', (event) => {
    // The event's time stamp is when the key came in, before any handler ran.
    // An engine whose stamps are not on the page's clock (WebKitGTK's are, at
    // times, ahead of it) is timed from this handler instead, every press of
    // the run, and the results say so.
    const now = performance.now();
    if (event.timeStamp > now || event.timeStamp < now - 1000) keysFromHandler += 1;
    void nextPaint().then((painted) => {
      keyLatencies.push(painted - event.timeStamp);
      keyLatenciesFromHandler.push(painted - now);
    });
  }, true);
  window.addEventListener('input', () => (inputStart = performance.now()), true);
  document.addEventListener('input', () => inputTimes.push(performance.now() - inputStart));
  inputTimes.length = 0;
  renderTimes.length = 0;
  let tick = 0;
  poll = setInterval(() => {
    // What a poll brings: the thread list replaced with one thread changed.
    tick += 1;
    state.threads = [{ ...state.threads[0], updatedAt: Date.now() - tick * 1000, title: `Benchmark chat ${tick % 7}` }];
    const t0 = performance.now();
    scheduleRender();
    void nextPaint().then((painted) => pollToPaint.push(painted - t0));
  }, 250);
}

function keyResults(): { count: number; fromHandler: number; medianMs: number; p90Ms: number; text: string; inputMs: number; renderMs: number; renders: number; pollMs: number; pollMaxMs: number } {
  if (poll) clearInterval(poll);
  const area = document.getElementById('composer-input') as HTMLTextAreaElement | null;
  const latencies = keysFromHandler > 0 ? keyLatenciesFromHandler : keyLatencies;
  return {
    count: keyLatencies.length, fromHandler: keysFromHandler, medianMs: median(latencies), p90Ms: percentile(latencies, 90), text: area?.value ?? '',
    inputMs: median(inputTimes), renderMs: median(renderTimes), renders: renderTimes.length,
    pollMs: median(pollToPaint), pollMaxMs: Math.max(0, ...pollToPaint),
  };
}

// ---------------------------------------------------------------------------

registerListeners();
wireViews();
setRenderer(() => {
  const t0 = performance.now();
  renderApp();
  renderTimes.push(performance.now() - t0);
});

// The single measurements are exposed too, for profiling one at a time.
const api = { measureAll, startKeys, keyResults, keyCount: () => keyLatencies.length, openLark, openBare, oneEvent, bareEvent, eventsPerSecond };
(window as unknown as { chatBench: typeof api }).chatBench = api;

// In the bench shell this page is the document: run by itself and report to
// the runner, which sends the key presses when asked. The document's content
// policy keeps its own fetch to its origin, so the requests go through the
// shell's loopback fetch, as the host's do.
const REPORT = `http://127.0.0.1:${import.meta.env.VITE_CHAT_BENCH_PORT ?? '47215'}`;
const shell = (window as unknown as { __LARK__?: { invoke(name: string, args: unknown): Promise<unknown> } }).__LARK__;
if (shell !== undefined) {
  void (async () => {
    const request = async (method: string, path: string, body: unknown = null) =>
      (await shell.invoke('http:fetch', { method, url: `${REPORT}${path}`, headers: [], body: body === null ? null : JSON.stringify(body) })) as { body: string };
    const post = (path: string, body: unknown) => request('POST', path, body);
    try {
      const plan = (await request('GET', '/plan').then((r) => JSON.parse(r.body) as unknown).catch(() => ({}))) as Plan;
      const results = await measureAll(plan);
      await post('/results', results);
      if (plan.only && !plan.only.includes('keys')) return void (await post('/keys', null));
      await startKeys(plan.keysMessages);
      await post('/keys-ready', {});
      const deadline = Date.now() + 60_000;
      while (api.keyCount() < 60 && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
      await new Promise((r) => setTimeout(r, 300));
      await post('/keys', keyResults());
    } catch (error) {
      await post('/error', String(error instanceof Error ? error.stack : error));
    }
  })();
}
