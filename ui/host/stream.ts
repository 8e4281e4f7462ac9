// Following one thread live: the per-thread view model, applying one event,
// paging in missing events, and the socket loop that reconnects with backoff.

import type { ApprovalRequest, EventPage, ThreadEvent, ThreadSnapshot, ThreadView } from './types';

export type { ThreadView };

export type ApplyStatus = 'duplicate' | 'gap' | 'applied';

export interface ApplyResult {
  status: ApplyStatus;
  view: ThreadView;
}

/** An open event socket, as the transport hands it over. */
export interface StreamSocket {
  onMessage(listener: (text: string) => void): void;
  onClose(listener: () => void): void;
  close(): void;
}

/** What the stream needs of a host client; `HostClient` satisfies it. */
export interface StreamClient {
  events(threadID: string, afterSequence: number): Promise<EventPage>;
  openEventSocket(threadID: string, cursor: number): Promise<StreamSocket>;
}

export type StreamStatus = 'connecting' | 'live' | 'offline';

export interface StreamOptions {
  client: StreamClient;
  threadID: string;
  getCursor: () => number;
  onEvent: (event: ThreadEvent) => void;
  onStatus: (status: StreamStatus) => void;
  signal: AbortSignal;
  backoff?: (failures: number) => number;
}

/** A host that keeps answering `hasMore` with pages that bring nothing new is
 *  asked at most this many times in a row before the catch-up gives up. */
export const STALLED_PAGE_LIMIT = 3;

export function makeThreadView(snapshot: ThreadSnapshot, approval: ApprovalRequest | null = null): ThreadView {
  const view: ThreadView = {
    thread: snapshot.thread,
    messages: snapshot.messages ?? [],
    lastSequence: snapshot.lastEventSequence,
    approval,
  };
  if (snapshot.activeRunID != null) view.activeRunID = snapshot.activeRunID;
  return view;
}

/** Applies one event in strict sequence. Pure: neither argument is changed. */
export function applyThreadEvent(view: ThreadView, event: ThreadEvent): ApplyResult {
  if (event.threadID !== view.thread.id || !(event.sequence > view.lastSequence)) {
    return { status: 'duplicate', view };
  }
  if (event.sequence !== view.lastSequence + 1) return { status: 'gap', view };

  const content = event.content ?? {};
  let messages = view.messages;
  const message = content.message;
  if (message) {
    const at = messages.findIndex((m) => m.id === message.id);
    // One copy per event: a long chat streams many events per message.
    messages = messages.slice();
    if (at >= 0) messages[at] = message;
    else messages.push(message);
  }
  if (event.kind === 'message.removed' && content.messageID != null) {
    const gone = content.messageID;
    messages = messages.filter((m) => m.id !== gone);
  }

  const state = content.state ?? view.thread.state;

  let activeRunID = view.activeRunID;
  let approval = view.approval;
  if (event.kind === 'run.started') activeRunID = content.runID;
  if (event.kind === 'run.completed' || event.kind === 'run.failed') {
    activeRunID = undefined;
    approval = null;
  }
  if (event.kind === 'approval.requested') {
    approval = content.approval ?? null;
  } else if (content.state != null && content.state !== 'approval_required') {
    approval = null;
  }

  const next: ThreadView = {
    thread: { ...view.thread, state, lastEventSequence: event.sequence, updatedAt: event.timestamp },
    messages,
    lastSequence: event.sequence,
    approval,
  };
  if (activeRunID != null) next.activeRunID = activeRunID;
  return { status: 'applied', view: next };
}

/** Pages in every event after the view's cursor and applies them in order. */
export async function catchUpThread(client: StreamClient, view: ThreadView): Promise<ThreadView> {
  let stalled = 0;
  for (;;) {
    const before = view.lastSequence;
    const page = await client.events(view.thread.id, view.lastSequence);
    const events = page?.events ?? [];
    for (const event of events) {
      const result = applyThreadEvent(view, event);
      if (result.status === 'applied') view = result.view;
    }
    if (!page?.hasMore || events.length === 0) return view;
    // A page that moved nothing forward (repeats, or a hole the host cannot
    // fill) would have us ask for the same cursor forever.
    stalled = view.lastSequence === before ? stalled + 1 : 0;
    if (stalled >= STALLED_PAGE_LIMIT) return view;
  }
}

/** 1000, 2000, 4000, 8000, then 15000 ms for every later failure. */
export function defaultBackoff(failures: number): number {
  return Math.min(15000, 1000 * 2 ** Math.min(failures, 4));
}

/** Follows a thread's event socket until `signal` is cancelled. */
export async function runEventStream(options: StreamOptions): Promise<void> {
  const { client, threadID, getCursor, onEvent, onStatus, signal } = options;
  const backoff = options.backoff ?? defaultBackoff;
  let failures = 0;
  while (!signal.aborted) {
    onStatus('connecting');
    let socket: StreamSocket | null = null;
    try {
      socket = await client.openEventSocket(threadID, getCursor());
    } catch {
      socket = null;
    }
    if (socket && signal.aborted) {
      // Cancelled while the socket was opening: the opened socket is not ours any more.
      closeQuietly(socket);
      return;
    }
    if (socket) {
      failures = 0;
      onStatus('live');
      await followSocket(socket, onEvent, signal);
    }
    if (signal.aborted) return;
    onStatus('offline');
    await sleep(backoff(failures), signal);
    failures += 1;
  }
}

function followSocket(socket: StreamSocket, onEvent: (event: ThreadEvent) => void, signal: AbortSignal): Promise<void> {
  return new Promise((resolve) => {
    let done = false;
    const finish = () => {
      if (done) return;
      done = true;
      signal.removeEventListener('abort', cancel);
      resolve();
    };
    const cancel = () => {
      closeQuietly(socket);
      finish();
    };
    signal.addEventListener('abort', cancel);
    socket.onMessage((text) => {
      if (done) return;
      let event: ThreadEvent;
      try {
        event = JSON.parse(text) as ThreadEvent;
      } catch {
        return;
      }
      if (event && typeof event === 'object') onEvent(event);
    });
    socket.onClose(finish);
  });
}

function closeQuietly(socket: StreamSocket): void {
  try {
    socket.close();
  } catch {
    // The socket is gone either way.
  }
}

function sleep(ms: number, signal: AbortSignal): Promise<void> {
  return new Promise((resolve) => {
    if (signal.aborted) return resolve();
    const onAbort = () => {
      clearTimeout(timer);
      resolve();
    };
    const timer = setTimeout(() => {
      signal.removeEventListener('abort', onAbort);
      resolve();
    }, ms);
    signal.addEventListener('abort', onAbort, { once: true });
  });
}
