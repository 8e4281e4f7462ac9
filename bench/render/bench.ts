// Measures the frame in a real browser: one renderApp over an unchanged state
// (every region compared, none rewritten) and one applied refresh (the host's
// answers taken in, threads replaced, then the render that shows them), for
// 10, 100 and 1000 threads, on Home and beside the sidebar.

import '../../ui/styles/app.css';
import type { Transport } from '../../ui/host/client';
import { HostClient } from '../../ui/host/client';
import type { BotProfile, Thread } from '../../ui/host/types';
import { refreshHost } from '../../ui/state/hosts';
import { runtime, state } from '../../ui/state/state';
import { buildFrame, renderApp } from '../../ui/views/frame';
import { wireViews } from '../../ui/views/wire';

const BOTS: BotProfile[] = [
  { id: 'lark', name: 'Lark', engine: 'lark', provider: 'lark' },
  { id: 'scout', name: 'Scout', engine: 'claude', provider: 'anthropic' },
  { id: 'tinker', name: 'Tinker', engine: 'codex', provider: 'openai' },
];
const STATES = ['idle', 'done', 'working', 'waiting_for_user', 'approval_required', 'failed', 'stopped'];

const now = Date.now();

function makeThreads(n: number, generation: number): Thread[] {
  return Array.from({ length: n }, (_, i) => ({
    id: `th_${i}`,
    title: `Chat number ${i} about the quarterly plan`,
    // One thread changes state each generation, as a poll that brings one change.
    state: i === generation % n ? STATES[(i + generation) % STATES.length] : STATES[i % STATES.length],
    updatedAt: now - i * 60_000 + (i === generation % n ? 1 : 0),
    lastEventSequence: i === generation % n ? i + generation : i,
    botProfileIDs: [BOTS[i % 3].id],
    ...(i % 5 === 0 ? { origin: 'workflow' } : {}),
  }));
}

/** A host that answers the three refresh calls at once from memory. */
function memoryTransport(threads: () => Thread[]): Transport {
  const answer = (method: string): unknown => {
    switch (method) {
      case 'environment.getCapabilities':
        return { environment: { id: 'env', name: 'Bench host', capabilities: ['new-chat', 'delete'] }, supportedProtocolVersions: [1] };
      case 'bot.list':
        return { bots: BOTS, teams: [{ name: 'Research desk', memberProfileIDs: ['scout', 'tinker'] }] };
      case 'thread.list':
        return { threads: threads() };
      case 'approval.get':
        return { request: { requestID: 'q', nonce: 'n', reason: 'Send an email' } };
      default:
        return {};
    }
  };
  return {
    async fetch(_address, request) {
      const { method } = JSON.parse(request.body ?? '{}') as { method: string };
      const text = JSON.stringify({ result: answer(method) });
      return { ok: true, status: 200, json: async () => JSON.parse(text) as unknown };
    },
    connectSocket: () => Promise.reject(new Error('no sockets in the benchmark')),
  };
}

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

export interface Row {
  threads: number;
  view: string;
  /** Fastest sample of a render; on a busy machine the medians carry the other load too. */
  renderMinMs: number;
  refreshMinMs: number;
  renderMs: number;
  refreshMs: number;
  /** The refresh alone, and the render after it alone. */
  takeInMs: number;
  redrawMs: number;
}

async function measure(n: number, view: 'home' | 'chat'): Promise<Row> {
  let generation = 0;
  let threads = makeThreads(n, generation);
  runtime.transport = memoryTransport(() => threads);
  runtime.client = new HostClient({ baseURL: 'http://127.0.0.1:1/', token: 't', deviceID: 'd' }, runtime.transport);
  runtime.lastStates.clear();
  state.view = view;
  await refreshHost();
  renderApp();

  // Unchanged state: samples of 20 renders each, median per render.
  const renderSamples: number[] = [];
  for (let s = 0; s < 25; s++) {
    const t0 = performance.now();
    for (let k = 0; k < 20; k++) renderApp();
    renderSamples.push((performance.now() - t0) / 20);
  }

  // Applied refresh: the answers taken in and the render that shows them.
  const refreshSamples: number[] = [];
  const takeIn: number[] = [];
  const redraw: number[] = [];
  for (let s = 0; s < 40; s++) {
    generation += 1;
    threads = makeThreads(n, generation);
    const t0 = performance.now();
    await refreshHost();
    const t1 = performance.now();
    renderApp();
    const t2 = performance.now();
    refreshSamples.push(t2 - t0);
    takeIn.push(t1 - t0);
    redraw.push(t2 - t1);
  }
  return {
    threads: n,
    view,
    renderMs: median(renderSamples),
    renderMinMs: Math.min(...renderSamples),
    refreshMinMs: Math.min(...refreshSamples),
    refreshMs: median(refreshSamples),
    takeInMs: median(takeIn),
    redrawMs: median(redraw),
  };
}

async function run(): Promise<Row[]> {
  buildFrame();
  wireViews();
  Object.assign(state, {
    ready: true,
    hosts: [{ environmentID: 'env', environmentName: 'Bench host', baseURL: 'http://127.0.0.1:1/', fingerprint: 'f', deviceID: 'd', scopes: [], pairedAt: 1 }],
    activeEnvironmentID: 'env',
    status: 'online',
  });
  const rows: Row[] = [];
  for (const n of [10, 100, 1000]) {
    for (const view of ['home', 'chat'] as const) rows.push(await measure(n, view));
  }
  return rows;
}

(window as unknown as { benchResults: Promise<Row[]> }).benchResults = run();
