import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ApprovalRequest, EventPage, Message, ThreadEvent, ThreadSnapshot } from './types';
import {
  applyThreadEvent,
  catchUpThread,
  defaultBackoff,
  makeThreadView,
  runEventStream,
  STALLED_PAGE_LIMIT,
  type StreamClient,
  type StreamSocket,
  type StreamStatus,
  type ThreadView,
} from './stream';

const msg = (id: string, text = id, role = 'assistant'): Message => ({ id, role, text });
const approval: ApprovalRequest = { requestID: 'r1', nonce: 'n1', reason: 'send an email' };

function snapshot(lastEventSequence: number, messages: Message[] = []): ThreadSnapshot {
  return {
    thread: { id: 't1', title: 'T', state: 'idle', updatedAt: 0, lastEventSequence, botProfileIDs: ['b'] },
    messages,
    lastEventSequence,
  };
}

function ev(sequence: number, kind = 'message.updated', content: ThreadEvent['content'] = {}, threadID = 't1'): ThreadEvent {
  return { threadID, sequence, kind, content, timestamp: 1000 + sequence };
}

function applyAll(view: ThreadView, events: ThreadEvent[]): ThreadView {
  return events.reduce((v, e) => applyThreadEvent(v, e).view, view);
}

describe('applyThreadEvent', () => {
  const at5 = makeThreadView(snapshot(5, [msg('a'), msg('b')]));

  it.each([
    ['an older event', ev(3), 'duplicate'],
    ['the current event', ev(5), 'duplicate'],
    ['the next event', ev(6), 'applied'],
    ['an event past a hole', ev(8), 'gap'],
    ['the next sequence of another thread', ev(6, 'x', {}, 't2'), 'duplicate'],
  ] as const)('a view at 5 given %s reports %s', (_name, event, status) => {
    const result = applyThreadEvent(at5, event);
    expect(result.status).toBe(status);
    if (status !== 'applied') expect(result.view).toBe(at5);
  });

  it('never changes the view or the event it is given', () => {
    const view = makeThreadView(snapshot(5, [msg('a')]), approval);
    const frozen = structuredClone(view);
    const event = ev(6, 'run.completed', { message: msg('a', 'changed'), state: 'done' });
    const eventCopy = structuredClone(event);
    applyThreadEvent(view, event);
    expect(view).toEqual(frozen);
    expect(event).toEqual(eventCopy);
  });

  it('replaces a known message in place and appends a new one', () => {
    const replaced = applyThreadEvent(at5, ev(6, 'message.updated', { message: msg('a', 'a2') })).view;
    expect(replaced.messages.map((m) => m.text)).toEqual(['a2', 'b']);
    const appended = applyThreadEvent(replaced, ev(7, 'message.created', { message: msg('c') })).view;
    expect(appended.messages.map((m) => m.id)).toEqual(['a', 'b', 'c']);
  });

  it.each([
    ['with the id of a message', { messageID: 'a' }, ['b']],
    ['without a message id', {}, ['a', 'b']],
    ['with an unknown id', { messageID: 'zz' }, ['a', 'b']],
  ])('message.removed %s', (_name, content, ids) => {
    const result = applyThreadEvent(at5, ev(6, 'message.removed', content));
    expect(result.status).toBe('applied');
    expect(result.view.messages.map((m) => m.id)).toEqual(ids);
  });

  it('sets the thread cursor and time from the event, and keeps the state unless one is given', () => {
    const view = applyThreadEvent(at5, ev(6)).view;
    expect(view.lastSequence).toBe(6);
    expect(view.thread).toMatchObject({ lastEventSequence: 6, updatedAt: 1006, state: 'idle' });
    expect(applyThreadEvent(view, ev(7, 'x', { state: 'working' })).view.thread.state).toBe('working');
  });

  it('tracks the run and clears the approval when it ends', () => {
    const script: [ThreadEvent, string | undefined, ApprovalRequest | null][] = [
      [ev(6, 'run.started', { runID: 'r1', state: 'working' }), 'r1', null],
      [ev(7, 'approval.requested', { approval, state: 'approval_required' }), 'r1', approval],
      [ev(8, 'message.updated', { message: msg('c') }), 'r1', approval],
      [ev(9, 'run.completed', { state: 'done' }), undefined, null],
    ];
    let view = at5;
    for (const [event, run, expected] of script) {
      view = applyThreadEvent(view, event).view;
      expect([event.kind, view.activeRunID, view.approval]).toEqual([event.kind, run, expected]);
    }
    const failed = applyAll(at5, [ev(6, 'run.started', { runID: 'r2' }), ev(7, 'approval.requested', { approval }), ev(8, 'run.failed')]);
    expect(failed.activeRunID).toBeUndefined();
    expect(failed.approval).toBeNull();
  });

  it.each([
    ['approval.requested without an approval', ev(6, 'approval.requested', {}), null],
    ['a state of working', ev(6, 'message.updated', { state: 'working' }), null],
    ['a state of approval_required', ev(6, 'message.updated', { state: 'approval_required' }), approval],
    ['no state at all', ev(6, 'message.updated', {}), approval],
  ])('an approval shown meets %s', (_name, event, expected) => {
    const view = makeThreadView(snapshot(5), approval);
    expect(applyThreadEvent(view, event).view.approval).toEqual(expected);
  });
});

describe('makeThreadView', () => {
  it('takes the cursor, messages and run of the snapshot', () => {
    const view = makeThreadView({ ...snapshot(12, [msg('a')]), activeRunID: 'r9' });
    expect(view).toMatchObject({ lastSequence: 12, activeRunID: 'r9', approval: null });
    expect(view.messages).toHaveLength(1);
  });
});

/** A host whose event log is `log`; `pages` overrides what each request returns. */
function pagingClient(log: ThreadEvent[], pages?: (after: number) => EventPage): StreamClient & { asked: number[] } {
  const asked: number[] = [];
  return {
    asked,
    async events(_thread, after) {
      asked.push(after);
      if (pages) return pages(after);
      const rest = log.filter((e) => e.sequence > after);
      return { events: rest.slice(0, 200), hasMore: rest.length > 200 };
    },
    openEventSocket: () => Promise.reject(new Error('no socket')),
  };
}

const run = (from: number, count: number) =>
  Array.from({ length: count }, (_, i) => ev(from + i, 'message.created', { message: msg(`m${from + i}`) }));

describe('catchUpThread', () => {
  it('pages 200, 200 and 13 events in three requests', async () => {
    const client = pagingClient(run(1, 413));
    const view = await catchUpThread(client, makeThreadView(snapshot(0)));
    expect(client.asked).toEqual([0, 200, 400]);
    expect(view.lastSequence).toBe(413);
    expect(view.messages).toHaveLength(413);
  });

  it('ends at once on an empty first page', async () => {
    const client = pagingClient([], () => ({ events: [], hasMore: true }));
    const start = makeThreadView(snapshot(7));
    expect(await catchUpThread(client, start)).toBe(start);
    expect(client.asked).toEqual([7]);
  });

  it('skips events it already has and keeps what follows', async () => {
    const client = pagingClient(run(1, 10), () => ({ events: run(3, 8), hasMore: false }));
    const view = await catchUpThread(client, makeThreadView(snapshot(5)));
    expect(view.lastSequence).toBe(10);
    expect(view.messages.map((m) => m.id)).toEqual(['m6', 'm7', 'm8', 'm9', 'm10']);
  });

  it.each([
    ['repeats the same events', () => ({ events: run(1, 5), hasMore: true })],
    ['skips past a hole it never fills', () => ({ events: run(9, 3), hasMore: true })],
  ])('stops asking a host that %s', async (_name, pages) => {
    const client = pagingClient([], pages);
    const view = await catchUpThread(client, makeThreadView(snapshot(5)));
    expect(client.asked).toHaveLength(STALLED_PAGE_LIMIT);
    expect(view.lastSequence).toBe(5);
  });

  it('keeps going while each page advances, however many there are', async () => {
    // Small pages with hasMore: the bound counts pages that bring nothing, not pages.
    let served = 0;
    const client = pagingClient([], (after) => {
      served += 1;
      return { events: run(after + 1, 1), hasMore: after + 1 < 20 };
    });
    const view = await catchUpThread(client, makeThreadView(snapshot(0)));
    expect(view.lastSequence).toBe(20);
    expect(served).toBe(20);
  });

  it('passes a failed request on to its caller', async () => {
    const client = pagingClient([], () => {
      throw new Error('down');
    });
    await expect(catchUpThread(client, makeThreadView(snapshot(0)))).rejects.toThrow('down');
  });
});

describe('defaultBackoff', () => {
  it('doubles from one second and stays at fifteen', () => {
    expect([0, 1, 2, 3, 4, 5, 9].map(defaultBackoff)).toEqual([1000, 2000, 4000, 8000, 15000, 15000, 15000]);
  });
});

class FakeSocket implements StreamSocket {
  messages: ((text: string) => void)[] = [];
  closes: (() => void)[] = [];
  closed = false;
  onMessage(l: (text: string) => void) { this.messages.push(l); }
  onClose(l: () => void) { if (this.closed) l(); else this.closes.push(l); }
  close() { this.end(); }
  send(text: string) { this.messages.forEach((l) => l(text)); }
  end() {
    if (this.closed) return;
    this.closed = true;
    this.closes.forEach((l) => l());
  }
}

/** A socket host that fails each opening whose entry in `plan` is false. */
function socketClient(plan: boolean[]) {
  const opened: FakeSocket[] = [];
  const cursors: number[] = [];
  const client: StreamClient = {
    events: () => Promise.resolve({ events: [], hasMore: false }),
    openEventSocket(_thread, cursor) {
      cursors.push(cursor);
      const ok = plan.shift() ?? false;
      if (!ok) return Promise.reject('connection refused');
      const socket = new FakeSocket();
      opened.push(socket);
      return Promise.resolve(socket);
    },
  };
  return { client, opened, cursors };
}

describe('runEventStream', () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  function start(client: StreamClient, cursor = () => 4) {
    const statuses: StreamStatus[] = [];
    const events: ThreadEvent[] = [];
    const waits: number[] = [];
    const control = new AbortController();
    const done = runEventStream({
      client,
      threadID: 't1',
      getCursor: cursor,
      onEvent: (e) => events.push(e),
      onStatus: (s) => statuses.push(s),
      signal: control.signal,
      backoff: (n) => {
        const ms = defaultBackoff(n);
        waits.push(ms);
        return ms;
      },
    });
    return { statuses, events, waits, control, done };
  }

  it('waits 1000, 2000, 4000, 8000 and then 15000 ms between failed openings', async () => {
    const { client } = socketClient([]);
    const s = start(client);
    await vi.advanceTimersByTimeAsync(1000 + 2000 + 4000 + 8000 + 15000 + 15000);
    expect(s.waits.slice(0, 6)).toEqual([1000, 2000, 4000, 8000, 15000, 15000]);
    s.control.abort();
    await s.done;
  });

  it('starts again from one second after a socket that opened, and resumes from the cursor', async () => {
    const { client, opened, cursors } = socketClient([false, false, true, true]);
    let cursor = 4;
    const s = start(client, () => cursor);
    await vi.advanceTimersByTimeAsync(1000 + 2000);
    expect(s.statuses).toEqual(['connecting', 'offline', 'connecting', 'offline', 'connecting', 'live']);
    cursor = 9;
    opened[0].end();
    await vi.advanceTimersByTimeAsync(1000);
    expect(s.waits).toEqual([1000, 2000, 1000]);
    expect(cursors).toEqual([4, 4, 4, 9]);
    expect(s.statuses.at(-1)).toBe('live');
    s.control.abort();
    await s.done;
  });

  it('passes each parsed message on and drops what does not parse', async () => {
    const { client, opened } = socketClient([true]);
    const s = start(client);
    await vi.advanceTimersByTimeAsync(0);
    opened[0].send(JSON.stringify(ev(5)));
    opened[0].send('{not json');
    opened[0].send('null');
    opened[0].send(JSON.stringify(ev(6)));
    expect(s.events.map((e) => e.sequence)).toEqual([5, 6]);
    s.control.abort();
    await s.done;
  });

  it('closes the open socket when cancelled and reports nothing more', async () => {
    const { client, opened } = socketClient([true]);
    const s = start(client);
    await vi.advanceTimersByTimeAsync(0);
    s.control.abort();
    await s.done;
    expect(opened[0].closed).toBe(true);
    expect(s.statuses).toEqual(['connecting', 'live']);
  });

  it('ends a wait to reconnect at once when cancelled, without another status', async () => {
    const { client, cursors } = socketClient([]);
    const s = start(client);
    await vi.advanceTimersByTimeAsync(500);
    expect(s.statuses).toEqual(['connecting', 'offline']);
    s.control.abort();
    await s.done;
    await vi.advanceTimersByTimeAsync(60_000);
    expect(s.statuses).toEqual(['connecting', 'offline']);
    expect(cursors).toHaveLength(1);
  });

  it('closes a socket that finished opening after the stream was cancelled', async () => {
    let resolveOpen: (s: FakeSocket) => void = () => {};
    const late = new FakeSocket();
    const client: StreamClient = {
      events: () => Promise.resolve({ events: [], hasMore: false }),
      openEventSocket: () => new Promise((resolve) => { resolveOpen = resolve; }),
    };
    const s = start(client);
    await vi.advanceTimersByTimeAsync(0);
    s.control.abort();
    resolveOpen(late);
    await s.done;
    expect(late.closed).toBe(true);
    expect(s.statuses).toEqual(['connecting']);
  });
});
