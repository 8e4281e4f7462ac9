import crypto from 'node:crypto';
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { parseFaults, FaultPlan } from '../src/faults.js';
import { startTestHost, pair, openEvents, waitFor, waitForState, allEvents } from './helpers.js';

describe('fault list', () => {
  test('parsing', () => {
    assert.equal(parseFaults(undefined), null);
    assert.equal(parseFaults('  '), null);
    const parsed = parseFaults('latency=150, drop=0.1,dup=0.2,reorder=0.3,gap=0.05,http500=0.5,malformed=1,seed=42');
    assert.deepEqual(
      [parsed.latency, parsed.drop, parsed.dup, parsed.reorder, parsed.gap, parsed.http500, parsed.malformed, parsed.seed],
      [150, 0.1, 0.2, 0.3, 0.05, 0.5, 1, 42],
    );
    for (const bad of ['drop=2', 'drop=-0.1', 'latency=-1', 'seed=1.5', 'typo=1', 'gap', 'gap=abc']) {
      assert.throws(() => parseFaults(bad), /LARK_HOST_FAULTS/, bad);
    }
  });

  test('a seed makes the decisions repeatable', () => {
    const run = () => {
      const plan = new FaultPlan(parseFaults('drop=0.5,seed=9'));
      return Array.from({ length: 32 }, () => plan.hit('drop'));
    };
    assert.deepEqual(run(), run());
    assert.ok(run().includes(true) && run().includes(false));
    assert.equal(new FaultPlan(null).hit('drop'), false);
  });
});

describe('injected faults', () => {
  test('HTTP 500 and malformed answers on the RPC', async (t) => {
    const cases = [['http500=1', 500, null], ['malformed=1', 200, SyntaxError]];
    for (const [faultText, status, parseError] of cases) {
      const host = await startTestHost(t, { faults: parseFaults(faultText) });
      const c = await pair(host);
      const res = await c.raw('thread.list');
      assert.equal(res.status, status, faultText);
      if (parseError) await assert.rejects(res.json(), parseError);
    }
  });

  test('the socket skips, repeats and reorders events, yet paging has them all', async (t) => {
    const cases = [
      ['gap=1', (events) => assert.equal(events.length, 0)],
      ['dup=1', (events, n) => {
        assert.equal(events.length, 2 * n);
        assert.ok(events.every((e, i) => e.sequence === events[i - (i % 2)].sequence));
      }],
      ['reorder=0.5,seed=3', (events, n) => {
        assert.equal(events.length, n);
        assert.ok(events.some((e, i) => i > 0 && e.sequence < events[i - 1].sequence), 'some events out of order');
        assert.deepEqual(events.map((e) => e.sequence).sort((a, b) => a - b), Array.from({ length: n }, (_, i) => i + 1));
      }],
    ];
    for (const [faultText, check] of cases) {
      const host = await startTestHost(t, { faults: parseFaults(faultText) });
      const c = await pair(host);
      const { thread } = await c.call('thread.new', { botProfileID: 'lark' });
      const { ws, events } = await openEvents(host, c, thread.id, 0);
      await c.call('message.send', { threadID: thread.id, clientMessageID: crypto.randomUUID(), body: 'test: stream 40' });
      await waitForState(c, thread.id, 'done');
      const all = await allEvents(c, thread.id);
      // What the socket still owes (a held event, a repeat) has come once the
      // counts are met; the host's answer to our close comes after anything it
      // sent before, so an event too many is in by then. A gap sends nothing.
      const expected = { 'gap=1': 0, 'dup=1': 2 * all.length }[faultText] ?? all.length;
      await waitFor(() => events.length >= expected, 3000, `${expected} events`);
      const closed = new Promise((resolve) => ws.once('close', resolve));
      ws.close();
      await closed;
      check(events, all.length);
      all.forEach((e, i) => assert.equal(e.sequence, i + 1));
    }
  });

  test('dropped sockets close after an event', async (t) => {
    const host = await startTestHost(t, { faults: parseFaults('drop=1') });
    const c = await pair(host);
    const { thread } = await c.call('thread.new', { botProfileID: 'lark' });
    const { ws, events } = await openEvents(host, c, thread.id, 0);
    const code = await new Promise((resolve) => ws.once('close', resolve));
    assert.equal(code, 1011);
    assert.equal(events.length, 1);
  });

  test('latency delays every answer', async (t) => {
    const host = await startTestHost(t, { faults: parseFaults('latency=120') });
    const c = await pair(host);
    const started = Date.now();
    await c.call('thread.list');
    // Timing is only a sanity check of the fault switch, not a speed assertion.
    assert.ok(Date.now() - started >= 100);
  });
});
