// Measures the frame in a real browser: one renderApp over an unchanged state
// (every region compared, none rewritten) and one applied refresh (the host's
// answers taken in, threads replaced, then the render that shows them), for
// 10, 100 and 1000 threads, on Home and beside the sidebar; then the settings
// sheet at 1000 threads and 200 documents: opening it, and switching each tab,
// from the change to the next paint.

import '../../ui/styles/app.css';
import type { Transport } from '../../ui/host/transport';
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

/** Resolves once the frame after the current one has been painted. */
function nextPaint(): Promise<void> {
  return new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
}

export interface SheetRow {
  step: string;
  /** Median and fastest, from the change to the next paint. */
  ms: number;
  minMs: number;
}

/** A host with every assistant feature, as the sheet draws it. */
function houseFeatures(): void {
  state.environment = { id: 'env', name: 'Bench host', capabilities: ['connectors', 'engines', 'accounts', 'labs', 'email-alerts', 'speed', 'support-report', 'new-chat', 'delete'] };
  state.lark = {
    supported: true,
    connectors: Array.from({ length: 12 }, (_, i) => ({
      id: `c${i}`, name: `Connector ${i}`, blurb: 'Reads and writes', category: ['work', 'files', 'chat'][i % 3], enabled: i % 2 === 0,
      configured: true, builtIn: false, custom: i % 4 === 0, signedIn: i % 3 === 0, hasClient: false, hasToken: false,
      ...(i % 3 === 0 ? { auth: 'oauth' } : { kind: 'remote', url: 'https://mcp.example/mcp' }),
    })),
    skills: Array.from({ length: 20 }, (_, i) => ({ id: `s${i}`, name: `Skill ${i}`, blurb: 'Does a thing', category: 'tasks', prompt: 'Do [this]', tools: ['mail'], trust: null })),
    workflows: Array.from({ length: 20 }, (_, i) => ({ id: `w${i}`, name: `Workflow ${i}`, enabled: true, steps: [{ skillID: null, prompt: 'x' }], schedule: { days: [1, 2, 3, 4, 5], time: '08:00' } })),
    trust: Array.from({ length: 10 }, (_, i) => ({ key: `k${i}`, label: `send email ${i}`, level: 'ask' as const })),
    engines: { active: 'claude', preferred: 'auto', speed: 'fast', engines: [{ id: 'claude', name: 'Claude Code', installed: true, signedIn: true }, { id: 'codex', name: 'Codex', installed: false }] },
    accounts: [],
    labs: { emailAlerts: false },
  };
  state.documents = Array.from({ length: 200 }, (_, i) => ({ name: `Document ${i}.md`, path: `docs/Document ${i}.md`, size: 1000 + i, modifiedAt: now - i * 60_000 }));
}

async function measureSheet(): Promise<SheetRow[]> {
  state.view = 'home';
  houseFeatures();
  renderApp();
  await nextPaint();
  const samples: Record<string, number[]> = {};
  const time = async (step: string, change: () => void) => {
    const t0 = performance.now();
    change();
    renderApp();
    await nextPaint();
    (samples[step] ??= []).push(performance.now() - t0);
  };
  const tabs = ['ai', 'connectors', 'skills', 'workflows', 'permissions', 'general'] as const;
  for (let round = 0; round < 15; round++) {
    await time('open (general)', () => {
      state.settingsTab = 'general';
      state.settingsOpen = true;
    });
    for (const tab of tabs) await time(`tab ${tab}`, () => (state.settingsTab = tab));
    await time('close', () => (state.settingsOpen = false));
  }
  return Object.entries(samples).map(([step, values]) => ({ step, ms: median(values), minMs: Math.min(...values) }));
}

async function run(): Promise<{ rows: Row[]; sheet: SheetRow[] }> {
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
  const sheet = await measureSheet();
  return { rows, sheet };
}

(window as unknown as { benchResults: Promise<{ rows: Row[]; sheet: SheetRow[] }> }).benchResults = run();
