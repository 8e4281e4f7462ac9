import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { HostClient } from '../host/client';
import type { StreamSocket } from '../host/stream';
import type { ApprovalRequest, BotProfile, EventPage, Thread, ThreadEvent, ThreadSnapshot } from '../host/types';

vi.mock('./hosts', () => ({ refreshHost: vi.fn(async () => {}) }));

import { refreshHost } from './hosts';
import {
  beginThread,
  catchUpIfBehind,
  clearDeleteConfirmation,
  composerBotID,
  controlRun,
  decideApproval,
  handleStreamEvent,
  openThread,
  removeMessage,
  removeThread,
  sendDraft,
  sessionActions,
  sessionUi,
  startApprovalEdit,
  startNewChat,
  submitComposer,
  Texts,
} from './session';
import { OFFLINE_SKILL_TEXT, useSkill } from './slash';
import { resetState, runtime, state } from './state';

const lark: BotProfile = { id: 'lark', name: 'Lark', engine: 'lark', provider: 'Lark' };
const other: BotProfile = { id: 'codex', name: 'Coder', engine: 'codex', provider: 'OpenAI' };

const thread = (id: string, extra: Partial<Thread> = {}): Thread =>
  ({ id, title: id, state: 'idle', updatedAt: 1, lastEventSequence: 0, botProfileIDs: ['lark'], ...extra });
const snap = (id: string, seq = 0, extra: Partial<ThreadSnapshot> = {}): ThreadSnapshot =>
  ({ thread: thread(id, { lastEventSequence: seq }), messages: [], lastEventSequence: seq, ...extra });
const ev = (seq: number, kind = 'message.created', content: ThreadEvent['content'] = {}, threadID = 'a'): ThreadEvent =>
  ({ threadID, sequence: seq, kind, content, timestamp: 5000 + seq });

const plain: ApprovalRequest = { requestID: 'r1', nonce: 'n1', reason: 'send it' };
const detailed = (over: Partial<NonNullable<ApprovalRequest['detail']>> = {}): ApprovalRequest => ({
  requestID: 'r2', nonce: 'n2', reason: 'mail',
  detail: { risk: 'send', title: 'Send mail', preview: 'Hi', verb: 'Send', allowToday: false, editable: { label: 'Body', value: 'Hi' }, ...over },
});

type Call = [string, ...unknown[]];

/** Records every call; each method's answer can be replaced per test. */
class FakeClient {
  calls: Call[] = [];
  snapshots: Record<string, () => Promise<ThreadSnapshot>> = {};
  approvals: Record<string, ApprovalRequest | null> = {};
  fail: Record<string, unknown> = {};
  pages: (after: number) => EventPage = () => ({ events: [], hasMore: false });
  started = thread('new');

  private record<T>(name: string, args: unknown[], value: T): Promise<T> {
    this.calls.push([name, ...args]);
    if (name in this.fail) return Promise.reject(this.fail[name]);
    return Promise.resolve(value);
  }
  named(name: string): Call[] {
    return this.calls.filter((c) => c[0] === name);
  }
  snapshot(id: string) {
    this.calls.push(['snapshot', id]);
    if ('snapshot' in this.fail) return Promise.reject(this.fail.snapshot);
    return this.snapshots[id] ? this.snapshots[id]() : Promise.resolve(snap(id));
  }
  pendingApproval(id: string) { return this.record('pendingApproval', [id], this.approvals[id] ?? null); }
  startThread(bot: string, first?: string | null, skill?: string | null) { return this.record('startThread', [bot, first, skill], { thread: this.started }); }
  newThread(bot: string) { return this.record('newThread', [bot], { thread: this.started }); }
  send(id: string, body: string, skill?: string | null) { return this.record('send', [id, body, skill], undefined); }
  stop(id: string, run: string) { return this.record('stop', [id, run], undefined); }
  interrupt(id: string, run: string) { return this.record('interrupt', [id, run], undefined); }
  respondToApproval(...args: unknown[]) { return this.record('respondToApproval', args, undefined); }
  deleteThread(id: string) { return this.record('deleteThread', [id], undefined); }
  deleteMessage(id: string, m: string) { return this.record('deleteMessage', [id, m], undefined); }
  events(id: string, after: number) { return this.record('events', [id, after], this.pages(after)); }
  openEventSocket(id: string, cursor: number): Promise<StreamSocket> {
    this.calls.push(['openEventSocket', id, cursor]);
    return new Promise(() => {}); // never opens: these tests drive events by hand
  }
}

let fake: FakeClient;
const flush = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
  resetState();
  fake = new FakeClient();
  runtime.client = fake as unknown as HostClient;
  Object.assign(state, { status: 'online', bots: [lark, other], ready: true });
  state.environment = { id: 'env', name: 'Home PC', capabilities: ['new-chat', 'delete'] };
  vi.mocked(refreshHost).mockClear();
});

afterEach(() => {
  runtime.stream?.abort();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('openThread', () => {
  it('shows the chat at once, then stores the snapshot with its pending approval and follows it', async () => {
    fake.approvals.a = plain;
    fake.snapshots.a = async () => snap('a', 4, { activeRunID: 'r1' });
    state.draft = 'old';
    const opening = openThread('a');
    expect([state.view, state.selectedThreadID, state.draft]).toEqual(['chat', 'a', '']);
    await opening;
    expect(state.views.a).toMatchObject({ lastSequence: 4, activeRunID: 'r1', approval: plain });
    expect(fake.named('openEventSocket')).toEqual([['openEventSocket', 'a', 4]]);
  });

  it('opens quiet: a request already waiting is not said again, its card takes the focus', async () => {
    const focus = vi.spyOn(sessionUi, 'focusApprovalCard');
    state.announce.reply = { text: 'From the last chat.', count: 4 };
    fake.approvals.a = plain;
    const opening = openThread('a');
    expect(state.announce.reply).toEqual({ text: '', count: 5 });
    await opening;
    expect([state.announce.approval.text, state.announce.requestID]).toEqual(['', 'r1']);
    expect(focus).toHaveBeenCalledWith('a');
    // The next poll finds the same request: still nothing to say.
    await catchUpIfBehind();
    expect(state.announce.approval.count).toBe(0);
  });

  it('a request the poll brings to the open chat is said and its card focused; answering it takes the text back', async () => {
    await openThread('a');
    const focus = vi.spyOn(sessionUi, 'focusApprovalCard');
    state.approvals.a = plain;
    await catchUpIfBehind();
    expect(state.announce.approval.text).toBe('Lark needs your OK: send it');
    expect(focus).toHaveBeenCalledWith('a');
    await decideApproval('a', 'deny');
    expect(state.announce.approval.text).toBe('');
  });

  it('counts a failed approval lookup as none', async () => {
    fake.fail.pendingApproval = new Error('nope');
    await openThread('a');
    expect(state.views.a.approval).toBeNull();
  });

  it.each([
    ['an error object shows its message', new Error('Thread not found.'), 'Thread not found.'],
    ['plain text shows the fallback', 'socket hang up', Texts.openFailed],
  ])('a failed snapshot: %s, and starts no stream', async (_name, failure, text) => {
    fake.fail.snapshot = failure;
    await openThread('a');
    expect(state.toast).toMatchObject({ text, tone: 'error' });
    expect(state.views.a).toBeUndefined();
    expect(fake.named('openEventSocket')).toEqual([]);
  });

  it('drops a late snapshot of a thread the person already left', async () => {
    let releaseA: (s: ThreadSnapshot) => void = () => {};
    fake.snapshots.a = () => new Promise((resolve) => { releaseA = resolve; });
    const first = openThread('a');
    await openThread('b');
    releaseA(snap('a', 9));
    await first;
    expect(state.selectedThreadID).toBe('b');
    expect(Object.keys(state.views)).toEqual(['b']);
    expect(fake.named('openEventSocket').map((c) => c[1])).toEqual(['b']);
  });

  it('does nothing without an active client', async () => {
    runtime.client = null;
    await openThread('a');
    expect(state.view).toBe('home');
  });
});

describe('starting and sending', () => {
  it.each([
    ['text and a skill', '  hello  ', 'proofread', ['startThread', 'lark', 'hello', 'proofread']],
    ['a skill but no text', '   ', 'proofread', ['startThread', 'lark', null, null]],
    ['text only', 'hi', null, ['startThread', 'lark', 'hi', null]],
  ])('beginThread with %s', async (_name, text, skill, call) => {
    state.activeSkillID = skill;
    await beginThread('lark', text, skill);
    expect(fake.named('startThread')).toEqual([call]);
    expect(state.activeSkillID).toBeNull();
    expect(state.threads[0].id).toBe('new');
    expect(state.selectedThreadID).toBe('new');
    expect(refreshHost).toHaveBeenCalled();
  });

  it('beginThread reports a failure with the fallback for plain text', async () => {
    fake.fail.startThread = 'offline';
    await beginThread('lark', 'hi', null);
    expect(state.toast).toMatchObject({ text: Texts.startFailed, tone: 'error' });
  });

  it('sendDraft while offline refuses with a toast and keeps the draft', async () => {
    state.status = 'offline';
    state.selectedThreadID = 'a';
    state.draft = 'keep me';
    expect(await sendDraft('keep me', null)).toBe(false);
    expect(state.toast?.text).toBe('Lark is offline — your message was not sent.');
    expect(state.draft).toBe('keep me');
    expect(fake.named('send')).toEqual([]);
  });

  it('sendDraft sends the trimmed text with its skill and clears the draft and skill', async () => {
    state.selectedThreadID = 'a';
    Object.assign(state, { draft: ' hi ', activeSkillID: 'proofread' });
    expect(await sendDraft(' hi ', 'proofread')).toBe(true);
    expect(fake.named('send')).toEqual([['send', 'a', 'hi', 'proofread']]);
    expect([state.draft, state.activeSkillID]).toEqual(['', null]);
  });

  it.each([
    ['no thread is selected', { selectedThreadID: null }],
    ['the text is blank', { selectedThreadID: 'a', draft: '  ' }],
  ])('sendDraft sends nothing when %s', async (_name, patch) => {
    Object.assign(state, patch);
    expect(await sendDraft(state.draft, null)).toBe(false);
    expect(fake.calls).toEqual([]);
  });

  it('sendDraft shows the host message when the host refuses', async () => {
    state.selectedThreadID = 'a';
    fake.fail.send = new Error('Thread is busy.');
    expect(await sendDraft('x', null)).toBe(false);
    expect(state.toast?.text).toBe('Thread is busy.');
  });

  it('submitComposer on Home clears the composer before starting the thread', async () => {
    const cleared = vi.spyOn(sessionUi, 'clearComposer');
    Object.assign(state, { draft: 'plan my week', activeSkillID: 'plan-day' });
    await submitComposer('home');
    expect(cleared).toHaveBeenCalledOnce();
    expect(fake.named('startThread')).toEqual([['startThread', 'lark', 'plan my week', 'plan-day']]);
  });

  it('submitComposer in chat clears the composer only once sent', async () => {
    const cleared = vi.spyOn(sessionUi, 'clearComposer');
    Object.assign(state, { draft: 'hello', selectedThreadID: 'a', view: 'chat' });
    fake.fail.send = new Error('no');
    await submitComposer('chat');
    expect(cleared).not.toHaveBeenCalled();
    delete fake.fail.send;
    await submitComposer('chat');
    expect(cleared).toHaveBeenCalledOnce();
  });

  it.each([
    ['blank text', { draft: '  ' }],
    ['not online', { draft: 'hi', status: 'connecting' as const }],
    ['no bot to talk to', { draft: 'hi', bots: [] }],
  ])('submitComposer on Home does nothing with %s', async (_name, patch) => {
    Object.assign(state, patch);
    await submitComposer('home');
    expect(fake.calls).toEqual([]);
  });

  it.each([
    ['the primary bot', false, 'codex', 'lark'],
    ['the picked bot in advanced mode', true, 'codex', 'lark'.replace('lark', 'codex')],
    ['the primary bot when none was picked', true, null, 'lark'],
  ])('composerBotID is %s', (_name, advanced, picked, expected) => {
    Object.assign(state, { advanced, homeBotID: picked });
    expect(composerBotID()).toBe(expected);
  });
});

describe('controlRun', () => {
  it.each(['stop', 'interrupt'] as const)('%s sends the thread and run ids', async (mode) => {
    state.selectedThreadID = 'a';
    state.views.a = { thread: thread('a'), messages: [], lastSequence: 0, activeRunID: 'run7', approval: null };
    await controlRun(mode);
    expect(fake.calls).toEqual([[mode, 'a', 'run7']]);
  });

  it('does nothing without a run, and shows the fallback on a plain failure', async () => {
    state.selectedThreadID = 'a';
    state.views.a = { thread: thread('a'), messages: [], lastSequence: 0, approval: null };
    await controlRun('stop');
    expect(fake.calls).toEqual([]);
    state.views.a.activeRunID = 'r';
    fake.fail.stop = { code: 1 };
    await controlRun('stop');
    expect(state.toast?.text).toBe("That didn't work.");
  });
});

describe('approvals', () => {
  const respond = () => fake.named('respondToApproval').map((c) => c.slice(1));

  it.each([
    ['approve', 'approve', plain, undefined, ['a', 'r1', 'n1', 'approve_once', null]],
    ['deny', 'deny', plain, undefined, ['a', 'r1', 'n1', 'deny', null]],
    ['approve-today without allowToday', 'approve-today', detailed(), undefined, ['a', 'r2', 'n2', 'approve_once', null]],
    ['approve-today with allowToday', 'approve-today', detailed({ allowToday: true }), undefined, ['a', 'r2', 'n2', 'approve_today', null]],
    ['approve-edited, value unchanged', 'approve-edited', detailed(), 'Hi', ['a', 'r2', 'n2', 'approve_once', null]],
    ['approve-edited, value changed', 'approve-edited', detailed(), 'Hello there', ['a', 'r2', 'n2', 'approve_once', 'Hello there']],
  ])('%s', async (_name, action, request, edited, expected) => {
    state.approvals.a = request;
    if (edited !== undefined) state.approvalEdit = { threadID: 'a', value: edited };
    await sessionActions[action]('a', '');
    expect(respond()).toEqual([expected]);
  });

  it('edits are not sent for a request without an editable value', async () => {
    state.approvals.a = detailed({ editable: undefined });
    await decideApproval('a', 'approve_once', 'changed');
    expect(respond()[0][4]).toBeNull();
  });

  it('answers the selected thread when the button names none, using the view approval', async () => {
    state.selectedThreadID = 'a';
    state.views.a = { thread: thread('a'), messages: [], lastSequence: 0, approval: plain };
    await sessionActions.approve('', '');
    expect(respond()).toEqual([['a', 'r1', 'n1', 'approve_once', null]]);
  });

  it('on success forgets the approval everywhere and refreshes', async () => {
    state.approvals.a = plain;
    state.views.a = { thread: thread('a'), messages: [], lastSequence: 0, approval: plain };
    state.approvalEdit = { threadID: 'a', value: 'x' };
    await decideApproval('a', 'approve_once');
    expect([state.approvals.a, state.views.a.approval, state.approvalEdit]).toEqual([undefined, null, null]);
    expect(refreshHost).toHaveBeenCalled();
  });

  it('keeps a newer approval the view received meanwhile', async () => {
    state.approvals.a = plain;
    state.views.a = { thread: thread('a'), messages: [], lastSequence: 0, approval: detailed() };
    await decideApproval('a', 'deny');
    expect(state.views.a.approval?.requestID).toBe('r2');
  });

  it('on failure toasts and refreshes, keeping the request', async () => {
    state.approvals.a = plain;
    fake.fail.respondToApproval = 'gone';
    await decideApproval('a', 'approve_once');
    expect(state.toast).toMatchObject({ text: 'That approval is no longer pending.', tone: 'error' });
    expect(state.approvals.a).toBe(plain);
    expect(refreshHost).toHaveBeenCalled();
  });

  it('does nothing without a request', async () => {
    await decideApproval('a', 'approve_once');
    expect(fake.calls).toEqual([]);
  });

  it('editing starts from the editable value and cancelling drops it', () => {
    const focus = vi.spyOn(sessionUi, 'focusApprovalEdit');
    state.approvals.a = detailed();
    startApprovalEdit('a');
    expect(state.approvalEdit).toEqual({ threadID: 'a', value: 'Hi' });
    expect(focus).toHaveBeenCalledOnce();
    sessionActions['edit-cancel']('', '');
    expect(state.approvalEdit).toBeNull();
    state.approvals.b = plain;
    startApprovalEdit('b');
    expect(state.approvalEdit).toBeNull();
  });
});

describe('two-click delete', () => {
  beforeEach(() => {
    state.threads = [thread('a'), thread('b')];
    state.views.a = { thread: thread('a'), messages: [{ id: 'm1', role: 'user', text: 'x' }, { id: 'm2', role: 'assistant', text: 'y' }], lastSequence: 0, approval: null };
    state.approvals.a = plain;
  });

  it('the first click arms, anything else disarms, two clicks in a row delete', async () => {
    await removeThread('b');
    expect(state.confirmDelete).toBe('thread:b');
    clearDeleteConfirmation();
    expect(state.confirmDelete).toBeNull();
    await removeThread('b');
    await removeThread('b');
    expect(fake.named('deleteThread')).toEqual([['deleteThread', 'b']]);
    expect(state.threads.map((t) => t.id)).toEqual(['a']);
    expect(state.toast?.text).toBe('Chat deleted.');
  });

  it('a click on another delete button moves the confirmation', async () => {
    await removeThread('a');
    await removeThread('b');
    expect(state.confirmDelete).toBe('thread:b');
    expect(fake.named('deleteThread')).toEqual([]);
  });

  it('deleting the open chat empties the chat view and stops following it', async () => {
    Object.assign(state, { selectedThreadID: 'a', view: 'chat', stream: 'live' });
    const token = new AbortController();
    runtime.stream = token;
    await removeThread('a');
    await removeThread('a');
    expect([state.selectedThreadID, state.view, state.stream]).toEqual([null, 'chat', 'idle']);
    expect(token.signal.aborted).toBe(true);
    expect([state.views.a, state.approvals.a]).toEqual([undefined, undefined]);
  });

  it('a failed delete uses up the confirmation and keeps the chat', async () => {
    fake.fail.deleteThread = new Error('Host returned HTTP 500.');
    await removeThread('b');
    await removeThread('b');
    expect(state.confirmDelete).toBeNull();
    expect(state.threads).toHaveLength(2);
    expect(state.toast).toMatchObject({ text: 'Host returned HTTP 500.', tone: 'error' });
  });

  it('deletes a message of the open thread on the second click', async () => {
    state.selectedThreadID = 'a';
    await removeMessage('m1');
    expect(state.confirmDelete).toBe('message:m1');
    await removeMessage('m1');
    expect(fake.named('deleteMessage')).toEqual([['deleteMessage', 'a', 'm1']]);
    expect(state.views.a.messages.map((m) => m.id)).toEqual(['m2']);
    fake.fail.deleteMessage = 'x';
    await removeMessage('m2');
    await removeMessage('m2');
    expect(state.toast?.text).toBe("Couldn't delete that message.");
    expect(state.views.a.messages).toHaveLength(1);
  });
});

describe('startNewChat', () => {
  it('without the capability says so and calls nothing', async () => {
    state.environment = { id: 'env', name: 'x', capabilities: [] };
    await startNewChat();
    expect(state.toast?.text).toBe('Update the Lark host to start new chats.');
    expect(fake.calls).toEqual([]);
  });

  it('starts a thread with the primary bot and opens it', async () => {
    await startNewChat();
    expect(fake.named('newThread')).toEqual([['newThread', 'lark']]);
    expect(refreshHost).toHaveBeenCalled();
    expect([state.view, state.selectedThreadID, state.threads[0].id]).toEqual(['chat', 'new', 'new']);
  });
});

describe('handleStreamEvent', () => {
  const client = () => fake as unknown as HostClient;
  beforeEach(() => {
    state.threads = [thread('a', { title: 'Listed title' })];
    state.views.a = { thread: thread('a'), messages: [], lastSequence: 0, approval: null };
  });

  it('ignores events of a thread without a view', async () => {
    await handleStreamEvent(client(), 'zz', ev(1, 'x', {}, 'zz'));
    expect(state.views.zz).toBeUndefined();
  });

  it('stores the applied view and merges its thread into the list', async () => {
    await handleStreamEvent(client(), 'a', ev(1, 'run.started', { runID: 'r', state: 'working' }));
    expect(state.views.a.activeRunID).toBe('r');
    expect(state.threads[0]).toMatchObject({ title: 'a', state: 'working', lastEventSequence: 1, updatedAt: 5001 });
  });

  it('puts a requested approval in the map and a finished run takes it out, rendering again later', async () => {
    await handleStreamEvent(client(), 'a', ev(1, 'approval.requested', { approval: plain, state: 'approval_required' }));
    expect(state.approvals.a).toBe(plain);
    const timers = vi.spyOn(globalThis, 'setTimeout');
    await handleStreamEvent(client(), 'a', ev(2, 'run.completed', { state: 'done' }));
    expect(state.approvals.a).toBeUndefined();
    expect(timers).toHaveBeenCalledWith(expect.any(Function), 8500);
  });

  it('a gap pages in what is missing', async () => {
    fake.pages = () => ({ events: [ev(1), ev(2, 'x', { message: { id: 'm', role: 'assistant', text: 'hi' } }), ev(3)], hasMore: false });
    await handleStreamEvent(client(), 'a', ev(3));
    expect(fake.named('events')).toEqual([['events', 'a', 0]]);
    expect(state.views.a.lastSequence).toBe(3);
    expect(state.views.a.messages).toHaveLength(1);
  });

  it('gaps while a catch-up runs wait for it, then one more pass brings the view to the end', async () => {
    let release: (p: EventPage) => void = () => {};
    fake.events = (id: string, after: number) => {
      fake.calls.push(['events', id, after]);
      if (after === 0) return new Promise<EventPage>((resolve) => { release = resolve; });
      return Promise.resolve({ events: [ev(1), ev(2), ev(3), ev(4), ev(5)], hasMore: false });
    };
    const first = handleStreamEvent(client(), 'a', ev(3));
    // A fast stream past a hole: every later event is a gap too.
    await handleStreamEvent(client(), 'a', ev(4));
    await handleStreamEvent(client(), 'a', ev(5));
    expect(fake.named('events')).toEqual([['events', 'a', 0]]);
    release({ events: [ev(1), ev(2)], hasMore: false });
    await first;
    expect(fake.named('events')).toEqual([['events', 'a', 0], ['events', 'a', 2]]);
    expect(state.views.a.lastSequence).toBe(5);
    // Nothing is left in flight: the next gap starts a catch-up of its own.
    await handleStreamEvent(client(), 'a', ev(9));
    expect(fake.named('events')).toHaveLength(3);
  });

  it('the refresh and the stream share the one catch-up', async () => {
    let release: (p: EventPage) => void = () => {};
    fake.events = (id: string, after: number) => {
      fake.calls.push(['events', id, after]);
      if (after === 0) return new Promise<EventPage>((resolve) => { release = resolve; });
      return Promise.resolve({ events: [], hasMore: false });
    };
    state.selectedThreadID = 'a';
    state.threads = [thread('a', { lastEventSequence: 3 })];
    const streamed = handleStreamEvent(client(), 'a', ev(3));
    await catchUpIfBehind();
    expect(fake.named('events')).toEqual([['events', 'a', 0]]);
    release({ events: [ev(1), ev(2), ev(3)], hasMore: false });
    await streamed;
    expect(fake.named('events')).toEqual([['events', 'a', 0], ['events', 'a', 3]]);
    expect(state.views.a.lastSequence).toBe(3);
  });

  it('a failed catch-up leaves the view as it was', async () => {
    fake.fail.events = new Error('down');
    const before = state.views.a;
    await handleStreamEvent(client(), 'a', ev(4));
    expect(state.views.a).toBe(before);
  });

  it('ignores events once another host is active', async () => {
    runtime.client = new FakeClient() as unknown as HostClient;
    await handleStreamEvent(client(), 'a', ev(1));
    expect(state.views.a.lastSequence).toBe(0);
  });

  it('catches the open thread up when the list is ahead of its view', async () => {
    state.selectedThreadID = 'a';
    state.threads = [thread('a', { lastEventSequence: 2 })];
    fake.pages = () => ({ events: [ev(1), ev(2)], hasMore: false });
    await catchUpIfBehind();
    expect(state.views.a.lastSequence).toBe(2);
    fake.calls = [];
    await catchUpIfBehind();
    expect(fake.calls).toEqual([]);
  });
});

describe('useSkill', () => {
  it.each([
    ['unknown id', 'nope', {}, []],
    ['a ready template on Home starts a thread with it', 'attention', {}, [['startThread', 'lark', expect.stringContaining('What needs my attention'), 'attention']]],
    ['a ready template in an open chat sends it there', 'attention', { view: 'chat', selectedThreadID: 'a' }, [['send', 'a', expect.stringContaining('What needs my attention'), 'attention']]],
  ])('%s', async (_name, id, patch, calls) => {
    Object.assign(state, patch);
    await useSkill(id);
    expect(fake.calls.filter((c) => c[0] === 'startThread' || c[0] === 'send')).toEqual(calls);
  });

  it('a template needing input fills the composer two frames later and attaches the skill', async () => {
    const fill = vi.spyOn(sessionUi, 'fillComposer');
    Object.assign(state, { view: 'chat', selectedThreadID: null, paletteOpen: true, settingsOpen: true });
    await useSkill('proofread');
    expect([state.view, state.activeSkillID, state.paletteOpen, state.settingsOpen]).toEqual(['home', 'proofread', false, false]);
    expect(state.draft).toMatch(/^Proofread the text below/);
    expect(fill).not.toHaveBeenCalled();
    await new Promise((r) => setTimeout(r, 120));
    expect(fill).toHaveBeenCalledWith(state.draft);
    expect(fake.calls).toEqual([]);
  });

  it('refuses while not online', async () => {
    state.status = 'offline';
    await useSkill('attention');
    expect(state.toast?.text).toBe(OFFLINE_SKILL_TEXT);
    expect(fake.calls).toEqual([]);
  });
});

it('flushes pending work between tests', async () => {
  await flush();
});
