import { beforeEach, describe, expect, it } from 'vitest';
import type { ApprovalRequest, Message, ThreadView } from '../host/types';
import { announceApproval, announceViewChange, approvalText, firstSentence, lastReply, resetAnnouncements, SENTENCE_MAX } from './announce';
import { initialState, type AppState } from './state';

const msg = (id: string, role: string, text = id, extra: Partial<Message> = {}): Message => ({ id, role, text, ...extra });
const view = (messages: Message[], extra: Partial<ThreadView> = {}): ThreadView => ({
  thread: { id: 't', title: 't', state: 'done', updatedAt: 0, lastEventSequence: 0, botProfileIDs: [] },
  messages,
  lastSequence: 0,
  approval: null,
  ...extra,
});
const request = (id: string, extra: Partial<ApprovalRequest> = {}): ApprovalRequest => ({ requestID: id, nonce: 'n', reason: 'Send the notes', ...extra });

describe('firstSentence', () => {
  it.each<[string, string, string]>([
    ['a plain reply', 'Done. I sent it to Bob.', 'Done.'],
    ['a question or an exclamation', 'Shall I go on? It is late.', 'Shall I go on?'],
    ['emphasis, code and links are read as words', 'I **found** `three` files in [the repo](https://x.test/a.b). More later.', 'I found three files in the repo.'],
    ['a heading and a list mark go', '# Summary\n\n- first point. second', 'Summary'],
    ['a code block before the words is skipped', '```\nrm -rf a.b\n```\nHere it is. Then more.', 'Here it is.'],
    ['a decimal point is not an end', 'It costs 3.50 euros today. Yes.', 'It costs 3.50 euros today.'],
    ['a sentence broken over lines is one line', 'This goes\non here. Next.', 'This goes on here.'],
    ['no end mark: the first block', 'Just a phrase\n\nSecond block.', 'Just a phrase'],
    ['nothing but white space', '   \n\n ', ''],
  ])('%s', (_name, markdown, sentence) => {
    expect(firstSentence(markdown)).toBe(sentence);
  });

  it('cuts a long first sentence with an ellipsis', () => {
    const said = firstSentence(`${'word '.repeat(100)}end.`);
    expect(said.length).toBe(SENTENCE_MAX);
    expect(said.endsWith('…')).toBe(true);
  });
});

describe('lastReply', () => {
  it.each<[string, Message[], string | null]>([
    ['the assistant answered last', [msg('u', 'user'), msg('a', 'assistant')], 'a'],
    ['tool calls, thinking and notices after the reply are passed over', [msg('u', 'user'), msg('a', 'assistant'), msg('t', 'assistant', 't', { kind: 'tool_call' }), msg('r', 'assistant', 'r', { kind: 'reasoning' }), msg('n', 'system')], 'a'],
    ['the person spoke last: no reply to this run', [msg('a', 'assistant'), msg('u', 'user'), msg('x', 'activity')], null],
    ['no message', [], null],
  ])('%s', (_name, messages, id) => {
    expect(lastReply(messages)?.id ?? null).toBe(id);
  });
});

describe('announcing a chat on screen', () => {
  let s: AppState;
  beforeEach(() => {
    s = { ...initialState(), view: 'chat', selectedThreadID: 't' };
  });

  const running = view([msg('u', 'user'), msg('a', 'assistant', 'Partly. More')], { activeRunID: 'run', thread: { ...view([]).thread, state: 'working' } });

  it.each<[string, ThreadView, string]>([
    ['a run that ends says its reply\'s first sentence', view([msg('u', 'user'), msg('a', 'assistant', 'All done. Details below.')]), 'All done.'],
    ['a run that ends with the person\'s message last says nothing', view([msg('a', 'assistant', 'Old.'), msg('u', 'user')]), ''],
    ['a failed run says nothing here', view([msg('u', 'user'), msg('a', 'assistant', 'Half.')], { thread: { ...view([]).thread, state: 'failed' } }), ''],
    ['a reply still streaming says nothing', { ...running, messages: [msg('u', 'user'), msg('a', 'assistant', 'Partly. More and more')] }, ''],
  ])('%s', (_name, after, said) => {
    announceViewChange('t', running, after, s);
    expect(s.announce.reply.text).toBe(said);
    expect(s.announce.reply.count).toBe(said === '' ? 0 : 1);
  });

  it('says nothing for a chat that is not on screen', () => {
    const done = view([msg('a', 'assistant', 'Done.')], { approval: request('q') });
    for (const patch of [{ selectedThreadID: 'other' }, { view: 'home' as const }]) {
      Object.assign(s, patch);
      expect(announceViewChange('t', running, done, s)).toBe(false);
      expect([s.announce.reply.count, s.announce.approval.count]).toEqual([0, 0]);
    }
  });

  it('says a new request once, asks for the card\'s focus, and takes the text back when it is answered', () => {
    const asked = { ...running, approval: request('q', { detail: { risk: 'send', title: 'Send an email', preview: '', verb: 'Send', allowToday: false } }) };
    expect(announceViewChange('t', running, asked, s)).toBe(true);
    expect(s.announce.approval).toEqual({ text: 'Lark needs your OK: Send an email', count: 1 });
    // The same request again, by a later event or a poll, is not news.
    expect(announceViewChange('t', asked, { ...asked, lastSequence: 9 }, s)).toBe(false);
    expect(announceApproval('t', asked.approval, s)).toBe(false);
    expect(s.announce.approval.count).toBe(1);
    // Answered (here, elsewhere, or the run ended): the text goes.
    expect(announceViewChange('t', asked, running, s)).toBe(false);
    expect(s.announce.approval).toEqual({ text: '', count: 2 });
    // A second request in the same chat is said again.
    expect(announceApproval('t', request('q2'), s)).toBe(true);
    expect(s.announce.approval).toEqual({ text: 'Lark needs your OK: Send the notes', count: 3 });
  });

  it('a chat opened afresh starts quiet, with a waiting request taken as said', () => {
    announceViewChange('t', running, view([msg('a', 'assistant', 'Done.')], { approval: request('q') }), s);
    resetAnnouncements(request('w'), s);
    expect([s.announce.reply.text, s.announce.approval.text, s.announce.requestID]).toEqual(['', '', 'w']);
    expect(announceApproval('t', request('w'), s)).toBe(false);
  });

  it('names a request by its title, else its reason', () => {
    expect(approvalText(request('a', { reason: '' }))).toBe('Lark needs your OK.');
    expect(approvalText(request('a'))).toBe('Lark needs your OK: Send the notes');
  });
});
