// Threads, their messages and their event logs. Every change to a thread is an event
// with the next sequence of that thread; the snapshot is the result of all of them.
import crypto from 'node:crypto';

export class NotFound extends Error {
  constructor(message) {
    super(message);
    this.code = 'not_found';
  }
}

export class ThreadLog {
  constructor(store, { now = Date.now } = {}) {
    this.store = store;
    this.now = now;
    this.listeners = new Map(); // threadID -> Set<fn(event)>
  }

  get records() {
    return this.store.state.threads;
  }

  record(threadID) {
    const record = typeof threadID === 'string' ? this.records[threadID] : undefined;
    if (!record || !Object.hasOwn(this.records, threadID)) throw new NotFound('No thread with that id.');
    return record;
  }

  has(threadID) {
    return typeof threadID === 'string' && Object.hasOwn(this.records, threadID);
  }

  /** Threads, most recently changed first. */
  list() {
    return Object.values(this.records)
      .map((r) => structuredClone(r.thread))
      .sort((a, b) => b.updatedAt - a.updatedAt);
  }

  create({ botProfileID, title, origin }) {
    const id = 'th_' + crypto.randomBytes(9).toString('base64url');
    const at = this.now();
    const thread = { id, title, state: 'idle', updatedAt: at, lastEventSequence: 0, botProfileIDs: [botProfileID] };
    if (origin) thread.origin = origin;
    this.records[id] = { thread, messages: [], events: [], run: null, queue: [] };
    this.append(id, 'thread.created', { state: 'idle' });
    return this.records[id];
  }

  remove(threadID) {
    this.record(threadID);
    delete this.records[threadID];
    this.store.changed();
    const set = this.listeners.get(threadID);
    this.listeners.delete(threadID);
    for (const fn of set ?? []) fn(null);
  }

  /**
   * Appends one event, applies it to the thread's record and tells the thread's listeners.
   * `inPlace`: a text streamed into one message. When the event before it in the log was
   * such an update of the same message, the log keeps only the newer one, standing for
   * both sequences; a page then gives the older sequence as an update without a message.
   * The state file so holds a streamed reply about once, not once per update.
   */
  append(threadID, kind, content = {}, { inPlace = false } = {}) {
    const record = this.record(threadID);
    const thread = record.thread;
    const timestamp = Math.max(this.now(), thread.updatedAt);
    const event = { threadID, sequence: thread.lastEventSequence + 1, kind, content: structuredClone(content), timestamp };
    if (content.message) {
      const i = record.messages.findIndex((m) => m.id === content.message.id);
      if (i >= 0) record.messages[i] = structuredClone(content.message);
      else record.messages.push(structuredClone(content.message));
    }
    if (kind === 'message.removed' && content.messageID) {
      record.messages = record.messages.filter((m) => m.id !== content.messageID);
    }
    if (typeof content.state === 'string') thread.state = content.state;
    thread.lastEventSequence = event.sequence;
    thread.updatedAt = timestamp;
    const last = record.events.at(-1);
    if (inPlace && last?.inPlace && last.content.message?.id === content.message?.id) {
      record.events[record.events.length - 1] = { ...event, from: last.from ?? last.sequence, inPlace: true };
    } else {
      record.events.push(inPlace ? { ...event, inPlace: true } : event);
    }
    const counts = this.store.state.counts.eventCounts;
    counts[kind] = (counts[kind] ?? 0) + 1;
    this.store.changed();
    for (const fn of this.listeners.get(threadID) ?? []) fn(event);
    return event;
  }

  /** Events after `after`, ascending, at most `limit`. Sequences start at 1 with no gaps. */
  page(threadID, after, limit) {
    const record = this.record(threadID);
    const stored = record.events;
    // The first stored entry that reaches past `after` (entries are in sequence order).
    let lo = 0;
    let hi = stored.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (stored[mid].sequence <= after) lo = mid + 1;
      else hi = mid;
    }
    const events = [];
    for (let i = lo; i < stored.length && events.length < limit; i += 1) {
      const { from, inPlace: _inPlace, ...event } = stored[i];
      for (let seq = Math.max(from ?? event.sequence, after + 1); seq < event.sequence && events.length < limit; seq += 1) {
        events.push({ threadID, sequence: seq, kind: event.kind, content: { messageID: event.content.message.id }, timestamp: event.timestamp });
      }
      if (events.length < limit) events.push(structuredClone(event));
    }
    const lastSequence = record.thread.lastEventSequence;
    return { events, hasMore: (events.at(-1)?.sequence ?? after) < lastSequence };
  }

  snapshot(threadID) {
    const record = this.record(threadID);
    const snap = {
      thread: structuredClone(record.thread),
      messages: structuredClone(record.messages),
      lastEventSequence: record.thread.lastEventSequence,
    };
    if (record.run) snap.activeRunID = record.run.id;
    return snap;
  }

  /** Calls `fn` with each new event of the thread, and with null when the thread is deleted. */
  subscribe(threadID, fn) {
    let set = this.listeners.get(threadID);
    if (!set) this.listeners.set(threadID, (set = new Set()));
    set.add(fn);
    return () => {
      set.delete(fn);
      if (set.size === 0 && this.listeners.get(threadID) === set) this.listeners.delete(threadID);
    };
  }
}
