import crypto from 'node:crypto';
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { startTestHost, pair, openEvents, waitFor, waitForState, allEvents } from './helpers.js';
import { pacedStreamRequest } from '../src/agent.js';

function assertGapFree(events, from = 1) {
  events.forEach((e, i) => assert.equal(e.sequence, from + i, `event ${i} of ${events.length}`));
}

describe('event log and paging', () => {
  test('sequences are gap-free per thread, and paging returns exactly what follows the cursor', async (t) => {
    const host = await startTestHost(t);
    const c = await pair(host);
    const a = (await c.call('thread.start', { botProfileID: 'lark', initialMessage: 'test: stream 450' })).thread;
    const b = (await c.call('thread.start', { botProfileID: 'scout', initialMessage: 'hello' })).thread;
    await waitForState(c, a.id, 'done', 15000);
    await waitForState(c, b.id, 'done');
    for (const thread of [a, b]) {
      const events = await allEvents(c, thread.id);
      assertGapFree(events);
      assert.ok(events.every((e) => e.threadID === thread.id));
      const snap = await c.call('thread.getSnapshot', { threadID: thread.id });
      assert.equal(snap.lastEventSequence, events.length);
      assert.equal(snap.thread.lastEventSequence, events.length);
    }
    const total = (await allEvents(c, a.id)).length;
    const cases = [
      // [after, limit, expected first, expected count, hasMore]
      [0, 200, 1, 200, true],
      [200, 200, 201, 200, true],
      [total - 13, 200, total - 12, 13, false],
      [total - 1, 1, total, 1, false],
      [total, 200, null, 0, false],
      [total + 50, 200, null, 0, false],
      [10, 1, 11, 1, true],
    ];
    for (const [after, limit, first, count, hasMore] of cases) {
      const page = await c.call('thread.events', { threadID: a.id, afterSequence: after, limit });
      assert.equal(page.events.length, count, `after ${after} limit ${limit}`);
      assert.equal(page.hasMore, hasMore, `hasMore after ${after}`);
      if (count) assertGapFree(page.events, first);
    }
  });

  test('"test: stream N" emits exactly N message events between start and completion', async (t) => {
    const host = await startTestHost(t);
    const c = await pair(host);
    const { thread } = await c.call('thread.new', { botProfileID: 'lark' });
    await c.call('message.send', { threadID: thread.id, clientMessageID: crypto.randomUUID(), body: 'test: stream 120' });
    await waitForState(c, thread.id, 'done');
    const events = await allEvents(c, thread.id);
    const started = events.findIndex((e) => e.kind === 'run.started');
    const completed = events.findIndex((e) => e.kind === 'run.completed');
    const inRun = events.slice(started + 1, completed);
    assert.equal(inRun.length, 120);
    assert.ok(inRun.every((e) => e.content.message && e.kind.startsWith('message.')));
    // Text grows within each message id.
    const lengths = new Map();
    for (const e of inRun) {
      const m = e.content.message;
      assert.ok(m.text.length > (lengths.get(m.id) ?? -1));
      lengths.set(m.id, m.text.length);
    }
    assert.ok(lengths.size >= 2, 'several messages are created');
  });
});

describe('a paced stream', () => {
  test('the request is read strictly', () => {
    const cases = [
      ['test: stream 60000 at 100/s', { count: 60000, rate: 100 }],
      ['test: stream 1 at 1/s', { count: 1, rate: 1 }],
      ['test: stream 1000000 at 1000/s', { count: 1000000, rate: 1000 }],
      ['test: stream 1000001 at 100/s', null],
      ['test: stream 10 at 0/s', null],
      ['test: stream 10 at 1001/s', null],
      ['test: stream 10 at 100', null],
      ['test: stream 10', null],
    ];
    for (const [text, want] of cases) assert.deepEqual(pacedStreamRequest(text), want, text);
  });

  test('sends exactly N message events, each message named in its text, then completes', async (t) => {
    const host = await startTestHost(t);
    const c = await pair(host);
    const { thread } = await c.call('thread.new', { botProfileID: 'lark' });
    await c.call('message.send', { threadID: thread.id, clientMessageID: crypto.randomUUID(), body: 'test: stream 120 at 1000/s' });
    const snap = await waitForState(c, thread.id, 'done');
    const events = await allEvents(c, thread.id);
    const inRun = events.slice(events.findIndex((e) => e.kind === 'run.started') + 1, events.findIndex((e) => e.kind === 'run.completed'));
    assert.equal(inRun.length, 120);
    const replies = snap.messages.filter((m) => m.role === 'assistant');
    // 50 events a message: two full messages and one of twenty.
    assert.deepEqual(replies.map((m) => m.text.split(' ').length), [50, 50, 20]);
    for (const m of replies) {
      const [, runID, nth] = /^(.*)-p(\d+)$/.exec(m.id);
      assert.equal(m.text.split(' ')[0], `${runID.replace(/[^A-Za-z0-9]/g, '')}p${nth}`);
    }
  });
});

describe('event socket', () => {
  test('sends everything after the cursor, then new events, in order', async (t) => {
    const host = await startTestHost(t, { stepMs: 5 });
    const c = await pair(host);
    const { thread } = await c.call('thread.start', { botProfileID: 'lark', initialMessage: 'hello' });
    const done = await waitForState(c, thread.id, 'done');
    const cursor = 3;
    const { ws, events } = await openEvents(host, c, thread.id, cursor);
    t.after(() => ws.close());
    await waitFor(() => events.length === done.lastEventSequence - cursor, 3000, 'backlog');
    assertGapFree(events, cursor + 1);
    await c.call('message.send', { threadID: thread.id, clientMessageID: crypto.randomUUID(), body: 'and again' });
    const last = await waitForState(c, thread.id, 'done');
    await waitFor(() => events.at(-1)?.sequence === last.lastEventSequence, 3000, 'live events');
    assertGapFree(events, cursor + 1);
  });

  test('the browser form authenticates by query; anything else is refused before the handshake', async (t) => {
    const host = await startTestHost(t);
    const c = await pair(host);
    const other = await pair(host, 'other');
    const { thread } = await c.call('thread.new', { botProfileID: 'lark' });
    const viaQuery = await openEvents(host, c, thread.id, 0, { query: true });
    await waitFor(() => viaQuery.events.length === 1, 2000, 'thread.created');
    viaQuery.ws.close();

    const bad = [
      ['no credential', { ...c, headers: { authorization: '' }, credential: '' }, {}],
      ['wrong device', { ...c, deviceID: other.deviceID, headers: { ...c.headers, 'x-harp-device-id': other.deviceID } }, {}],
      ['wrong credential by query', { ...c, credential: 'x'.repeat(43) }, { query: true }],
    ];
    for (const [name, who, opts] of bad) {
      await assert.rejects(openEvents(host, who, thread.id, 0, opts), { status: 401 }, name);
    }
    await assert.rejects(openEvents(host, c, 'th_missing', 0), { status: 404 });
    await assert.rejects(openEvents(host, c, thread.id, -1), { status: 400 });
  });

  test('revoking a device gives 401 on RPC, refuses its socket and closes the open one', async (t) => {
    const host = await startTestHost(t);
    const c = await pair(host);
    const keep = await pair(host, 'kept');
    const { thread } = await c.call('thread.new', { botProfileID: 'lark' });
    const open = await openEvents(host, c, thread.id);
    const closed = new Promise((resolve) => open.ws.once('close', (code) => resolve(code)));
    const res = await fetch(host.baseURL + 'admin/devices/revoke', {
      method: 'POST', headers: { 'x-lark-admin': host.adminToken }, body: JSON.stringify({ device: c.deviceID }),
    });
    assert.equal(res.status, 200);
    assert.equal(await closed, 1008);
    assert.equal((await c.raw('thread.list')).status, 401);
    await assert.rejects(openEvents(host, c, thread.id), { status: 401 });
    assert.equal((await keep.raw('thread.list')).status, 200, 'other devices keep working');
  });

  test('deleting a thread closes its sockets', async (t) => {
    const host = await startTestHost(t);
    const c = await pair(host);
    const { thread } = await c.call('thread.new', { botProfileID: 'lark' });
    const { ws } = await openEvents(host, c, thread.id);
    let closed = null;
    ws.once('close', (code, reason) => { closed = { code, reason: String(reason) }; });
    await c.call('thread.delete', { threadID: thread.id });
    assert.deepEqual(await waitFor(() => closed, 3000, 'the socket to close'), { code: 1000, reason: 'Thread deleted' });
  });
});
