import crypto from 'node:crypto';
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startTestHost, pair, waitFor, waitForState, allEvents } from './helpers.js';
import { detectRisk, recipient, streamTestCount, titleFrom } from '../src/agent.js';

// Saving in the Lark folder never asks by default; these tests need a save that asks.
const askBeforeSaving = (c) => c.call('trust.set', { key: 'save_documents', level: 'ask' });

async function ask(c, body, bot = 'lark') {
  const { thread } = await c.call('thread.new', { botProfileID: bot });
  await c.call('message.send', { threadID: thread.id, clientMessageID: crypto.randomUUID(), body });
  return thread.id;
}

describe('reading a request', () => {
  test('risk keywords', () => {
    const cases = [
      ['Send the report to ana@example.com', 'send'],
      ['Please delete the old drafts', 'delete'],
      ['Run the command `git status`', 'command'],
      ['Write a memo about the move', 'write'],
      ['Browse https://example.org/news for me', 'web'],
      ['Write a follow-up and send it to the team', 'send'],
      ['What needs my attention today? Look at unread email', null],
      ['Summarise my tasks', null],
      ['email Sam about the launch', 'send'],
      ['Summarise my email', null],
    ];
    for (const [text, risk] of cases) assert.equal(detectRisk(text), risk, text);
  });

  test('the recipient is the one the person named, never a made-up address', () => {
    const cases = [
      ['email Sam about the launch', 'Sam'],
      ['Email Sam Lee the notes', 'Sam Lee'],
      ['Send the notes to ana@example.com', 'ana@example.com'],
      ['Send an email to Bo about Friday', 'Bo'],
      ['send it to the team', ''],
    ];
    for (const [text, to] of cases) assert.equal(recipient(text), to, text);
  });

  test('stream test command and titles', () => {
    const counts = [['test: stream 1', 1], ['test: stream 10000', 10000], ['test: stream 0', null], ['test: stream 10001', null], ['test: stream 5 ', null], ['Test: stream 5', null]];
    for (const [text, n] of counts) assert.equal(streamTestCount(text), n, text);
    assert.equal(titleFrom('  Plan the offsite\nwith details'), 'Plan the offsite');
    assert.equal(titleFrom('x'.repeat(80)).length, 60);
  });
});

describe('runs', () => {
  test('an ordinary message streams one reply under one id with growing text', async (t) => {
    const host = await startTestHost(t);
    const c = await pair(host);
    const threadID = await ask(c, 'How should I prepare for a long flight with a laptop and a book?');
    const snap = await waitForState(c, threadID, 'done');
    const events = await allEvents(c, threadID);
    const kinds = events.map((e) => e.kind);
    assert.equal(kinds[0], 'thread.created');
    assert.ok(kinds.indexOf('run.started') < kinds.indexOf('run.completed'));
    const reply = snap.messages.find((m) => m.role === 'assistant');
    const updates = events.filter((e) => e.content.message?.id === reply.id).map((e) => e.content.message.text);
    assert.ok(updates.length > 3, 'streamed in several events');
    updates.reduce((prev, cur) => (assert.ok(cur.startsWith(prev) && cur.length > prev.length), cur));
    assert.equal(updates.at(-1), reply.text);
    const states = events.filter((e) => e.content.state).map((e) => e.content.state);
    assert.deepEqual(states, ['idle', 'working', 'done']);
  });

  test('sensitive requests ask first, with the matching risk', async (t) => {
    const host = await startTestHost(t);
    const c = await pair(host);
    await askBeforeSaving(c);
    const cases = [
      ['Send the notes to ana@example.com', 'send', 'ana@example.com', true],
      ['Delete last week\'s drafts', 'delete', undefined, false],
      ['Run `npm test` in a terminal', 'command', 'npm test', true],
      ['Write a project memo', 'write', 'project-memo.md', true],
      ['Browse https://example.org/a and summarise it', 'web', 'https://example.org/a', true],
    ];
    for (const [text, risk, value, allowToday] of cases) {
      const threadID = await ask(c, text);
      await waitForState(c, threadID, 'approval_required');
      const { request } = await c.call('approval.get', { threadID });
      assert.equal(request.detail.risk, risk, text);
      assert.equal(request.detail.editable?.value, value, text);
      assert.equal(request.detail.allowToday, allowToday, text);
      for (const key of ['requestID', 'nonce', 'reason']) assert.equal(typeof request[key], 'string');
      for (const key of ['title', 'preview', 'verb']) assert.equal(typeof request.detail[key], 'string');
      const events = await allEvents(c, threadID);
      const requested = events.find((e) => e.kind === 'approval.requested');
      assert.deepEqual(requested.content.approval, request);
      assert.equal(requested.content.state, 'approval_required');
    }
  });

  test('approve continues with the edited value, deny stops, a stale answer is refused', async (t) => {
    const host = await startTestHost(t);
    const c = await pair(host);
    await askBeforeSaving(c);

    const approved = await ask(c, 'Write a project memo');
    await waitForState(c, approved, 'approval_required');
    const { request } = await c.call('approval.get', { threadID: approved });
    const answer = { threadID: approved, requestID: request.requestID, decision: 'approve_once' };
    await assert.rejects(c.call('approval.respond', { ...answer, nonce: request.nonce + 'x' }), { code: 'approval_not_pending' });
    await assert.rejects(c.call('approval.respond', { ...answer, requestID: 'apr_other', nonce: request.nonce }), { code: 'approval_not_pending' });
    await c.call('approval.respond', { ...answer, nonce: request.nonce, edits: { value: '../../escape/Plan.md' } });
    const done = await waitForState(c, approved, 'done');
    assert.match(done.messages.at(-1).text, /Plan\.md/);
    // The edited name is cleaned into a single file in the documents folder.
    assert.ok(fs.existsSync(path.join(host.home, 'documents', 'Plan.md')));
    await assert.rejects(c.call('approval.respond', { ...answer, nonce: request.nonce }), { code: 'approval_not_pending' });
    assert.equal((await c.call('approval.get', { threadID: approved })).request, null);

    const denied = await ask(c, 'Send the notes to ana@example.com');
    await waitForState(c, denied, 'approval_required');
    const second = (await c.call('approval.get', { threadID: denied })).request;
    await c.call('approval.respond', { threadID: denied, requestID: second.requestID, nonce: second.nonce, decision: 'deny' });
    const stopped = await waitForState(c, denied, 'stopped');
    assert.ok(!stopped.messages.some((m) => /^Sent to/.test(m.text)));
    const kinds = (await allEvents(c, denied)).map((e) => e.kind);
    assert.equal(kinds.at(-1), 'run.completed');
  });

  test('approve_today lets the same risk through for the rest of the day; not for deletions', async (t) => {
    const host = await startTestHost(t);
    const c = await pair(host);
    const first = await ask(c, 'Send a hello to bo@example.com');
    await waitForState(c, first, 'approval_required');
    const req = (await c.call('approval.get', { threadID: first })).request;
    await c.call('approval.respond', { threadID: first, requestID: req.requestID, nonce: req.nonce, decision: 'approve_today' });
    await waitForState(c, first, 'done');
    const second = await ask(c, 'Send the agenda to cy@example.com');
    const snap = await waitForState(c, second, 'done');
    assert.ok(snap.messages.some((m) => m.kind === 'notice'));

    const del = await ask(c, 'Delete the old notes');
    await waitForState(c, del, 'approval_required');
    const dreq = (await c.call('approval.get', { threadID: del })).request;
    await assert.rejects(c.call('approval.respond', { threadID: del, requestID: dreq.requestID, nonce: dreq.nonce, decision: 'approve_today' }), { code: 'invalid_params' });
  });

  test('what the agent says agrees with the permissions and the person\'s words', async (t) => {
    const host = await startTestHost(t);
    const c = await pair(host);
    // A save never asks by default, and the reasoning does not promise a question.
    const saved = await waitForState(c, await ask(c, 'Write a project memo'), 'done');
    const texts = saved.messages.filter((m) => m.role !== 'user').map((m) => m.text);
    assert.ok(texts.includes('Your permissions allow this (saving a document), so no need to ask.'), texts.join(' | '));
    assert.ok(!texts.some((x) => /needs your OK/.test(x)));
    assert.ok(fs.existsSync(path.join(host.home, 'documents', 'project-memo.md')));
    // "email Sam" asks to send to Sam, and says it needs the person's OK.
    const sam = await ask(c, 'email Sam about the launch');
    const asking = await waitForState(c, sam, 'approval_required');
    assert.ok(asking.messages.some((m) => m.text === 'This needs your OK first (sending).'));
    const { request } = await c.call('approval.get', { threadID: sam });
    assert.equal(request.detail.editable.value, 'Sam');
    assert.match(request.detail.preview, /^To: Sam\n/);
  });

  test('stop and interrupt end the active run', async (t) => {
    // Slow steps keep the run going while the test stops it.
    const host = await startTestHost(t, { stepMs: 300 });
    const c = await pair(host);
    for (const [mode, state] of [['run.stop', 'stopped'], ['run.interrupt', 'waiting_for_user']]) {
      const threadID = await ask(c, 'Tell me a long story about the sea and the ships that sail on it');
      const snap = await c.call('thread.getSnapshot', { threadID });
      assert.ok(snap.activeRunID);
      await assert.rejects(c.call(mode, { threadID, runID: 'run_other' }), { code: 'run_not_active' });
      await c.call(mode, { threadID, runID: snap.activeRunID });
      const after = await waitForState(c, threadID, state);
      assert.equal(after.activeRunID, undefined);
      const events = await allEvents(c, threadID);
      assert.equal(events.at(-1).kind, 'run.completed');
      assert.equal(events.at(-1).content.state, state);
    }
  });

  test('a step that breaks fails the run visibly and is counted', async (t) => {
    const host = await startTestHost(t);
    const c = await pair(host);
    await askBeforeSaving(c);
    const threadID = await ask(c, 'Write a memo');
    await waitForState(c, threadID, 'approval_required');
    const { request } = await c.call('approval.get', { threadID });
    // A file where the documents folder should be makes the approved save impossible.
    fs.rmSync(path.join(host.home, 'documents'), { recursive: true });
    fs.writeFileSync(path.join(host.home, 'documents'), '');
    await c.call('approval.respond', { threadID, requestID: request.requestID, nonce: request.nonce, decision: 'approve_once' });
    const snap = await waitForState(c, threadID, 'failed');
    assert.equal(snap.messages.at(-1).text, 'The agent hit an internal error.');
    assert.equal((await c.call('diagnostics.get')).providerFailureCount, 1);
  });

  test('failures and alerts', async (t) => {
    const host = await startTestHost(t);
    const c = await pair(host);
    const failed = await ask(c, 'test: fail');
    await waitForState(c, failed, 'failed');
    assert.equal((await allEvents(c, failed)).at(-1).kind, 'run.failed');

    const reminded = await ask(c, 'Remind me to call the bank');
    const snap = await waitForState(c, reminded, 'done');
    const { alert } = snap.thread;
    assert.equal(typeof alert.id, 'string');
    assert.equal(typeof alert.at, 'number');
    assert.equal(typeof alert.title, 'string');
    assert.equal(typeof alert.body, 'string');
  });

  test('messages sent during a run are answered in turn', async (t) => {
    const host = await startTestHost(t);
    const c = await pair(host);
    const { thread } = await c.call('thread.new', { botProfileID: 'demo' });
    for (const body of ['one', 'two', 'three']) await c.call('message.send', { threadID: thread.id, clientMessageID: crypto.randomUUID(), body });
    const snap = await waitFor3(c, thread.id);
    const texts = snap.messages.map((m) => m.text);
    const at = (text) => texts.indexOf(text);
    assert.ok(at('one') < at('two') && at('two') < at('three'));
    assert.ok(at('You said: one') < at('You said: two') && at('You said: two') < at('You said: three'));
    for (const word of ['one', 'two', 'three']) assert.ok(at(word) < at(`You said: ${word}`), word);
  });
});

async function waitFor3(c, threadID) {
  return waitFor(async () => {
    const snap = await waitForState(c, threadID, 'done');
    return snap.messages.filter((m) => m.role === 'assistant').length === 3 ? snap : null;
  }, 5000, 'three answers');
}
