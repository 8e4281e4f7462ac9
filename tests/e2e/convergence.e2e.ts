// A live thread converges on the host's own record of it: with the host
// dropping sockets, duplicating, reordering and skipping events, and with the
// host restarted in the middle of a run, the client's ThreadView ends equal to
// the host's snapshot, every message exactly once and in order.
//
// The client side is the document's own code (session operations, event
// stream, polling loop) on the browser transport, run in Node.

import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { HostClient } from '../../ui/host/client';
import type { Transport } from '../../ui/host/transport';
import { applyThreadEvent } from '../../ui/host/stream';
import type { BotProfile, ThreadEvent, ThreadSnapshot, ThreadView } from '../../ui/host/types';
import { hooks } from '../../ui/state/hooks';
import { startPolling } from '../../ui/state/hosts';
import { beginThread, catchUpIfBehind } from '../../ui/state/session';
import { resetState, runtime, state } from '../../ui/state/state';
import { clientFor, nodeTransport, pairDevice } from './chat-fixtures';
import { startDevHost, type DevHost } from './pairing-fixtures';
import { waitFor } from '../../scripts/lib/wait.mjs';

const FAULTS = 'drop=0.05,dup=0.1,reorder=0.1,gap=0.05,seed=7';

beforeAll(() => {
  // The document renders on animation frames; here there is nothing to draw.
  const scope = globalThis as { requestAnimationFrame?: (cb: (t: number) => void) => unknown };
  scope.requestAnimationFrame ??= (cb) => setTimeout(() => cb(Date.now()), 0);
});

/** Counts what the client asked of the transport, to show the faults were met. */
function counting(transport: Transport) {
  const seen = { sockets: 0, pages: 0 };
  const wrapped: Transport = {
    fetch(address, request) {
      if (String(request.body ?? '').includes('"thread.events"')) seen.pages += 1;
      return transport.fetch(address, request);
    },
    connectSocket(address, headers) {
      seen.sockets += 1;
      return transport.connectSocket(address, headers);
    },
  };
  return { transport: wrapped, seen };
}

async function startHost(options: { home?: string; port?: number } = {}): Promise<DevHost> {
  const before = process.env.LARK_HOST_FAULTS;
  process.env.LARK_HOST_FAULTS = FAULTS;
  try {
    return await startDevHost(options);
  } finally {
    if (before === undefined) delete process.env.LARK_HOST_FAULTS;
    else process.env.LARK_HOST_FAULTS = before;
  }
}

/** Every view the document stored, per thread, in the order it stored them. */
const stored = new Map<string, ThreadView[]>();

function recordViews(): void {
  stored.clear();
  state.views = new Proxy({} as Record<string, ThreadView>, {
    set(target, key, value: ThreadView) {
      if (typeof key === 'string') stored.set(key, [...(stored.get(key) ?? []), value]);
      target[key as string] = value;
      return true;
    },
  });
}

/** The host's whole event log of a thread, paged the way the client pages it. */
async function eventLog(client: HostClient, threadID: string): Promise<ThreadEvent[]> {
  const events: ThreadEvent[] = [];
  for (;;) {
    const page = await client.events(threadID, events.at(-1)?.sequence ?? 0);
    events.push(...page.events);
    if (!page.hasMore || page.events.length === 0) return events;
  }
}

/**
 * Each view the client stored must be the thread exactly as of its sequence:
 * the first view followed by every later event of the host's log, none left
 * out, none twice, none out of order.
 */
async function expectEveryStoredViewOnTheLog(client: HostClient, threadID: string): Promise<void> {
  const views = stored.get(threadID) ?? [];
  expect(views.length).toBeGreaterThan(1);
  const log = await eventLog(client, threadID);
  let expected = views[0];
  let next = log.findIndex((e) => e.sequence > expected.lastSequence);
  if (next < 0) next = log.length;
  for (const view of views.slice(1)) {
    while (next < log.length && log[next].sequence <= view.lastSequence) {
      const result = applyThreadEvent(expected, log[next++]);
      expect(result.status).toBe('applied');
      expected = result.view;
    }
    expect(view.lastSequence).toBe(expected.lastSequence);
    expect(view.messages).toEqual(expected.messages);
    expect(view.thread.state).toBe(expected.thread.state);
  }
}

/** Points the document's state at a freshly paired client, polling like the app does. */
async function activate(client: HostClient): Promise<BotProfile> {
  resetState();
  recordViews();
  runtime.client = client;
  state.ready = true;
  state.status = 'online';
  hooks.threadsRefreshed = catchUpIfBehind;
  startPolling();
  return waitFor('the bots', () => state.bots.find((b) => b.engine === 'lark'));
}

/** Waits until the run has ended on the host and the open view holds all of it. */
async function converged(client: HostClient, threadID: string, ms: number): Promise<ThreadSnapshot> {
  return waitFor('the view to reach the host', async () => {
    const view = state.views[threadID];
    if (!view) return undefined;
    const snapshot = await client.snapshot(threadID);
    const ended = snapshot.activeRunID === undefined && snapshot.thread.state !== 'working';
    return ended && view.lastSequence === snapshot.lastEventSequence ? snapshot : undefined;
  }, ms);
}

function expectEqualToSnapshot(threadID: string, snapshot: ThreadSnapshot): void {
  const view = state.views[threadID];
  const ids = view.messages.map((m) => m.id);
  expect(new Set(ids).size).toBe(ids.length);
  expect(view.messages).toEqual(snapshot.messages);
  expect(view.lastSequence).toBe(snapshot.lastEventSequence);
  expect(view.activeRunID).toBe(snapshot.activeRunID);
  expect(view.thread.state).toBe(snapshot.thread.state);
  expect(view.thread.lastEventSequence).toBe(snapshot.thread.lastEventSequence);
}

describe('a live thread under injected faults', () => {
  let host: DevHost | null = null;

  afterEach(async () => {
    runtime.polling?.abort();
    runtime.stream?.abort();
    await host?.stop();
    host = null;
  });

  const homes: string[] = [];
  afterAll(() => {
    resetState();
    for (const home of homes) rmSync(home, { recursive: true, force: true });
  });

  it('ends equal to the host after a scripted run of 500 events', async () => {
    host = await startHost();
    const device = await pairDevice(host);
    const { transport, seen } = counting(nodeTransport());
    const client = clientFor(device, transport);
    const lark = await activate(client);

    await beginThread(lark.id, 'test: stream 500', null);
    const threadID = state.selectedThreadID!;
    expect(threadID).toBeTruthy();
    const snapshot = await converged(client, threadID, 60_000);

    expectEqualToSnapshot(threadID, snapshot);
    expect(snapshot.messages.filter((m) => m.role === 'user').map((m) => m.text)).toEqual(['test: stream 500']);
    expect(snapshot.thread.state).toBe('done');
    expect(snapshot.lastEventSequence).toBeGreaterThanOrEqual(500);
    await expectEveryStoredViewOnTheLog(client, threadID);
    // The faults were met: holes were paged in, and dropped sockets are reopened.
    expect(seen.pages).toBeGreaterThan(0);
    await waitFor('a dropped socket to be reopened', () => seen.sockets > 1, 20_000);
  }, 90_000);

  it('ends equal to the host when the host restarts in the middle of a run', async () => {
    // A home of our own, so stopping the first host leaves its state for the second.
    const home = mkdtempSync(join(tmpdir(), 'lark-restart-'));
    homes.push(home);
    host = await startHost({ home });
    const { port } = host;
    const device = await pairDevice(host);
    const client = clientFor(device);
    const lark = await activate(client);

    await beginThread(lark.id, 'test: stream 3000', null);
    const threadID = state.selectedThreadID!;
    await waitFor('the run to be under way', () => (state.views[threadID]?.lastSequence ?? 0) > 100, 30_000);

    // Same home and port: the client keeps its credential and reconnects by itself.
    await host.stop();
    host = await startHost({ home, port });
    const snapshot = await converged(client, threadID, 60_000);

    expectEqualToSnapshot(threadID, snapshot);
    await expectEveryStoredViewOnTheLog(client, threadID);
    expect(['failed', 'done']).toContain(snapshot.thread.state);
    // The socket comes back by itself once the host is there again.
    await waitFor('the stream to be live again', () => state.stream === 'live', 20_000);
  }, 120_000);
});
