import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { HostClient } from '../host/client';
import type { ApprovalRequest, BotProfile, Message, Thread, ThreadEvent, ThreadView } from '../host/types';
import { handleStreamEvent, installSessionUi, sessionUi } from '../state/session';
import { initialState, resetState, runtime, state as liveState, type AppState } from '../state/state';
import {
  chatParts,
  chatSessionUi,
  renderApprovalCard,
  renderChat,
  renderChatHtml,
  renderDeleteButton,
  renderMessage,
} from './chat';
import { onKeyDown } from '../input/listeners';
import { autoGrow, fillComposer, handleSlashKey, QUICK_ASK_FOCUS_MS, refreshSlashMenu, renderComposer, slashMemory } from './composer';
import { buildFrame, renderApp } from './frame';
import { flatten } from './keyed';
import { parts, provideParts } from './parts';

// The written texts name a Windows PC; the wording per system is tested with systemWordsFor.
vi.mock('../state/system', async (original) => {
  const { systemWordsFor } = await import('../platform/bridge');
  return { ...(await original<typeof import('../state/system')>()), systemWords: () => systemWordsFor('Windows') };
});

const lark: BotProfile = { id: 'lark', name: 'Lark', engine: 'lark', provider: 'Lark' };
const coder: BotProfile = { id: 'coder', name: 'Coder', engine: 'codex', provider: 'OpenAI' };
const extra = (n: number): BotProfile => ({ id: `b${n}`, name: `Bot ${n}`, engine: 'x', provider: 'P' });

const thread = (extraFields: Partial<Thread> = {}): Thread =>
  ({ id: 't1', title: 'Plan <b>week</b>', state: 'idle', updatedAt: 0, lastEventSequence: 0, botProfileIDs: ['lark'], ...extraFields });
const msg = (id: string, role: string, text = id, extraFields: Partial<Message> = {}): Message => ({ id, role, text, ...extraFields });
const viewOf = (t: Thread, messages: Message[], extraFields: Partial<ThreadView> = {}): ThreadView =>
  ({ thread: t, messages, lastSequence: 0, approval: null, ...extraFields });

function fixture(patch: Partial<AppState> = {}, t: Thread | null = thread(), view?: ThreadView): AppState {
  const s: AppState = {
    ...initialState(),
    ready: true,
    status: 'online',
    bots: [lark, coder],
    environment: { id: 'e', name: 'Home <PC>', capabilities: ['delete', 'new-chat'] },
    threads: t ? [t] : [],
    selectedThreadID: t ? t.id : null,
    view: 'chat',
    ...patch,
  };
  if (t && view) s.views = { [t.id]: view };
  return s;
}

function dom(markup: string): HTMLElement {
  const host = document.createElement('div');
  host.innerHTML = markup;
  return host;
}

const text = (el: Element | null) => (el?.textContent ?? '').replace(/\s+/g, ' ').trim();

describe('renderChat without a thread', () => {
  it.each([
    ['nothing selected', fixture({ selectedThreadID: null }, null)],
    ['an id neither listed nor loaded', fixture({ selectedThreadID: 'gone' }, null)],
  ])('shows the empty state: %s', (_name, s) => {
    s.bots = [lark, coder, extra(1), extra(2), extra(3)];
    const page = dom(renderChatHtml(s));
    expect(text(page.querySelector('.empty-state h2'))).toBe('Start a chat with Lark');
    expect(text(page.querySelector('.empty-state p'))).toContain('Your local host is Home <PC>.');
    expect(Array.from(page.querySelectorAll('[data-action="start-bot"]')).map((b) => [text(b), b.getAttribute('data-id')]))
      .toEqual([['Chat with Lark', 'lark'], ['Coder', 'coder'], ['Bot 1', 'b1'], ['Bot 2', 'b2']]);
    expect(page.querySelector('img.lark-pose')?.getAttribute('alt')).toBe('Lark waving hello');
  });

  it('names no environment "online" and no bot "Lark"', () => {
    const page = dom(renderChatHtml(fixture({ selectedThreadID: null, bots: [], environment: null }, null)));
    expect(text(page.querySelector('p'))).toMatch(/^Your local host is online\./);
    expect(page.querySelectorAll('button')).toHaveLength(0);
  });

  it('finds a thread only in the loaded views', () => {
    const t = thread({ id: 'x' });
    const s = fixture({ threads: [], selectedThreadID: 'x' }, null);
    s.views = { x: viewOf(t, [msg('m', 'user')]) };
    expect(dom(renderChatHtml(s)).querySelector('.conv-head h2')).not.toBeNull();
  });
});

describe('renderChat with a thread', () => {
  it('escapes the title and shows "Loading…" until the view arrives', () => {
    const page = dom(renderChatHtml(fixture()));
    expect(page.querySelector('.conv-head h2')?.innerHTML).toBe('Plan &lt;b&gt;week&lt;/b&gt;');
    expect(text(page.querySelector('#messages-inner'))).toBe('Loading…');
  });

  it('welcomes in an empty house thread and shows nothing in an empty other thread', () => {
    const house = dom(renderChatHtml(fixture({}, thread(), viewOf(thread(), []))));
    expect(text(house.querySelector('.chat-welcome h2'))).toBe("Hi, I'm Lark.");
    expect(house.querySelector('.chat-welcome kbd')?.textContent).toBe('/');
    const t = thread({ botProfileIDs: ['coder'] });
    const other = dom(renderChatHtml(fixture({}, t, viewOf(t, []))));
    expect(other.querySelector('#messages-inner')?.children).toHaveLength(0);
  });

  it.each([
    ['the user spoke last', [msg('a', 'assistant'), msg('u', 'user')], true],
    ['an assistant message is last', [msg('u', 'user'), msg('a', 'assistant')], false],
    ['a tool call is last', [msg('u', 'user'), msg('c', 'activity', 'ran')], true],
    ['there are no messages', [], true],
  ])('while working, typing dots when %s', (_name, messages, shown) => {
    const t = thread({ state: 'working' });
    const page = dom(renderChatHtml(fixture({}, t, viewOf(t, messages))));
    expect(page.querySelectorAll('.typing .typing-dot').length).toBe(shown ? 3 : 0);
    if (shown) expect(page.querySelector('.typing svg.lark-avatar.state-working')).not.toBeNull();
  });

  it('shows the typing dots while working before the view loads, and never when idle', () => {
    expect(dom(renderChatHtml(fixture({}, thread({ state: 'working' })))).querySelector('.typing')).not.toBeNull();
    const t = thread();
    expect(dom(renderChatHtml(fixture({}, t, viewOf(t, [msg('u', 'user')])))).querySelector('.typing')).toBeNull();
  });

  const engines = (active: 'claude' | 'codex' | null) => ({ active, preferred: 'auto' as const, engines: [] });
  it.each([
    ['house with Claude Code, live', {}, { lark: { ...initialState().lark, engines: engines('claude') }, stream: 'live' as const }, 'LARK · USING CLAUDE CODE · WORKING · LIVE', false],
    ['house with Codex, reconnecting', {}, { lark: { ...initialState().lark, engines: engines('codex') }, stream: 'offline' as const }, 'LARK · USING CODEX · WORKING · RECONNECTING', false],
    ['house without an engine', {}, { lark: { ...initialState().lark, engines: engines(null) }, stream: 'connecting' as const }, 'LARK · USING NO AI ENGINE · WORKING · CONNECTING', true],
    ['house, engines unknown', {}, {}, 'ASSISTANT · WORKING', false],
    ['another bot', { botProfileIDs: ['coder'] }, {}, 'OPENAI · WORKING', false],
    ['an unknown bot', { botProfileIDs: ['nobody'] }, {}, 'AGENT · WORKING', false],
    ['an unknown state', { state: 'pondering' }, {}, 'ASSISTANT', false],
  ])('sub-title: %s', (_name, threadPatch, statePatch, expected, amber) => {
    const t = thread({ state: 'working', ...threadPatch });
    const page = dom(renderChatHtml(fixture(statePatch, t)));
    const sub = page.querySelector('.conv-title .micro')!;
    expect(sub.textContent).toBe(expected);
    expect(sub.classList.contains('amber-text')).toBe(amber);
  });

  it('shows a mood-tracked pose only for house threads', () => {
    const t = thread({ state: 'working' });
    const img = dom(renderChatHtml(fixture({}, t, viewOf(t, [msg('u', 'user')])))).querySelector('.conv-head img');
    expect([img?.getAttribute('data-mood'), img?.getAttribute('alt')]).toEqual(['thinking', 'Lark is thinking']);
    const other = thread({ botProfileIDs: ['coder'] });
    expect(dom(renderChatHtml(fixture({}, other))).querySelector('.conv-head img')).toBeNull();
  });

  const headActions = (s: AppState) =>
    Array.from(dom(renderChatHtml(s)).querySelectorAll('.conv-head button')).map((b) => b.getAttribute('data-action'));
  it.each([
    ['working with a run', thread({ state: 'working' }), [msg('u', 'user')], 'r1', ['interrupt', 'stop']],
    ['working without a run id', thread({ state: 'working' }), [msg('u', 'user')], undefined, []],
    ['idle with messages', thread(), [msg('u', 'user')], undefined, ['new-chat', 'delete-thread']],
    ['idle without messages', thread(), [], undefined, ['delete-thread']],
    ['a workflow thread', thread({ origin: 'workflow' }), [msg('u', 'user')], undefined, ['delete-thread']],
    ['another bot', thread({ botProfileIDs: ['coder'] }), [msg('u', 'user')], undefined, ['delete-thread']],
  ])('head controls: %s', (_name, t, messages, run, expected) => {
    expect(headActions(fixture({}, t, viewOf(t, messages, run ? { activeRunID: run } : {})))).toEqual(expected);
  });

  it('head controls follow the capabilities', () => {
    const t = thread();
    const s = fixture({ environment: { id: 'e', name: 'x', capabilities: [] } }, t, viewOf(t, [msg('u', 'user')]));
    expect(headActions(s)).toEqual([]);
  });

  it('asks for the second click on the delete-chat button', () => {
    const t = thread();
    const button = dom(renderChatHtml(fixture({ confirmDelete: 'thread:t1' }, t, viewOf(t, [])))).querySelector('[data-action="delete-thread"]')!;
    expect([text(button), button.classList.contains('danger'), button.getAttribute('data-id')]).toEqual(['Click again to delete', true, 't1']);
  });

  it('shows the approval of the view, else of the map, in its box', () => {
    const t = thread();
    const fromMap = dom(renderChatHtml(fixture({ approvals: { t1: { requestID: 'r', nonce: 'n', reason: 'map' } } }, t, viewOf(t, []))));
    expect(text(fromMap.querySelector('.approval .approval-reason'))).toBe('map');
    const fromView = dom(renderChatHtml(fixture({}, t, viewOf(t, [], { approval: { requestID: 'r', nonce: 'n', reason: 'view' } }))));
    expect(text(fromView.querySelector('.approval .approval-reason'))).toBe('view');
    expect(dom(renderChatHtml(fixture({}, t, viewOf(t, [])))).querySelector('.approval')).toBeNull();
  });
});

describe('renderMessage', () => {
  const s = fixture();
  const one = (m: Message, label = 'LARK') => dom(renderMessage(m, s, label)).firstElementChild!;

  it('a user message shows a tag literally and keeps its line break', () => {
    const el = one(msg('u', 'user', 'see <img src=x onerror=alert(1)>\nsecond line'));
    expect(el.className).toBe('msg user');
    expect(el.querySelector('img')).toBeNull();
    expect(el.querySelector('.bubble')?.innerHTML).toContain('see &lt;img src=x onerror=alert(1)&gt;<br>second line');
  });

  it.each([
    ['a notice', msg('n', 'assistant', 'Run stopped', { kind: 'notice' }), 'msg notice', '.notice-text'],
    ['a system message', msg('s', 'system', 'Host restarted'), 'msg notice', '.notice-text'],
    ['an activity', msg('a', 'activity', 'Read calendar'), 'msg activity', 'svg'],
    ['a tool call with detail', msg('t', 'assistant', 'mail.send', { kind: 'tool_call', detail: '{"to": "<x>"}' }), 'msg tool', 'pre.tool-detail'],
    ['reasoning', msg('r', 'assistant', '**not bold**', { kind: 'reasoning' }), 'msg reasoning', 'summary .micro'],
    ['an assistant reply', msg('a', 'assistant', '**bold**'), 'msg assistant', '.md strong'],
  ])('%s', (_name, m, cls, inner) => {
    const el = one(m);
    expect(el.className).toBe(cls);
    expect(el.querySelector(inner)).not.toBeNull();
    // Disclosures start closed.
    expect(el.hasAttribute('open')).toBe(false);
  });

  it('reasoning and tool details stay plain text', () => {
    expect(one(msg('r', 'assistant', '**x** <b>', { kind: 'reasoning' })).querySelector('p')?.innerHTML).toBe('**x** &lt;b&gt;');
    expect(one(msg('t', 'activity', 'x', { detail: '<b>raw</b>' })).querySelector('pre')?.textContent).toBe('<b>raw</b>');
  });

  it.each([
    ['the house name alone', { displayName: 'Lark' }, 'LARK', 'LARK'],
    ['case ignored', { displayName: 'lark' }, 'LARK', 'LARK'],
    ['another author', { displayName: 'Research' }, 'LARK', 'RESEARCH · LARK'],
    ['no author', undefined, 'OpenAI', 'AGENT · OPENAI'],
  ])('assistant label: %s', (_name, author, agent, label) => {
    const el = one(msg('a', 'assistant', 'hi', { author }), agent);
    expect(text(el.querySelector('.msg-head .micro'))).toBe(label);
    expect(el.querySelector('.msg-head svg.lark-avatar') !== null).toBe(agent === 'LARK');
  });

  it('puts delete buttons on user and assistant messages only, and none during a run', () => {
    const t = thread();
    const messages = [msg('u', 'user'), msg('a', 'assistant'), msg('n', 'system'), msg('c', 'activity'), msg('r', 'assistant', 'x', { kind: 'reasoning' })];
    const idle = dom(renderChatHtml(fixture({}, t, viewOf(t, messages))));
    expect(Array.from(idle.querySelectorAll('#messages-inner .del-btn')).map((b) => b.getAttribute('data-id'))).toEqual(['u', 'a']);
    const running = dom(renderChatHtml(fixture({}, t, viewOf(t, messages, { activeRunID: 'r1' }))));
    expect(running.querySelectorAll('#messages-inner .del-btn')).toHaveLength(0);
    const noCapability = dom(renderChatHtml(fixture({ environment: { id: 'e', name: 'x', capabilities: [] } }, t, viewOf(t, messages))));
    expect(noCapability.querySelectorAll('.del-btn')).toHaveLength(0);
  });
});

describe('renderDeleteButton', () => {
  it.each([
    ['waiting', null, 'Delete this message', false, 'svg'],
    ['confirming', 'message:m1', 'Click again to delete', true, null],
  ])('%s', (_name, confirm, label, confirming, child) => {
    const b = dom(renderDeleteButton(fixture({ confirmDelete: confirm }), 'message:m1', 'delete-message', 'm1', 'Delete this message')).firstElementChild!;
    expect([b.getAttribute('aria-label'), b.getAttribute('title'), b.classList.contains('confirm')]).toEqual([label, label, confirming]);
    expect(b.querySelector('svg') ? 'svg' : null).toBe(child);
    if (confirming) expect(b.textContent).toBe('Delete?');
  });
});

describe('renderApprovalCard', () => {
  const t = thread({ id: 'id"x', title: 'Mail <Bob>' });
  const plain: ApprovalRequest = { requestID: 'r', nonce: 'n', reason: 'send <it>' };
  const detailed = (over: Partial<NonNullable<ApprovalRequest['detail']>> = {}): ApprovalRequest => ({
    ...plain,
    detail: { risk: 'send', title: 'Send <mail>', preview: 'Hello\n<Bob>', verb: 'Send', allowToday: false, ...over },
  });
  const card = (s: AppState, a: ApprovalRequest, form: 'home' | 'chat') => dom(renderApprovalCard(s, t, a, form)).firstElementChild!;
  const buttons = (el: Element) => Array.from(el.querySelectorAll('button')).map((b) => `${b.getAttribute('data-action')}:${text(b)}`);

  it.each([
    ['chat', ['approve:Allow once', 'deny:Not now']],
    ['home', ['approve:Allow once', 'deny:Not now', 'open-thread:Open chat']],
  ] as const)('without detail, %s form', (form, expected) => {
    const el = card(fixture(), plain, form);
    expect(buttons(el)).toEqual(expected);
    expect(text(el.querySelector('.approval-head .micro'))).toBe('LARK NEEDS YOUR OK');
    expect(el.querySelector('.approval-reason')?.innerHTML).toBe('send &lt;it&gt;');
    expect(el.querySelector('img')?.getAttribute('alt')).toBe('Lark needs your OK');
    expect(Array.from(el.querySelectorAll('button')).every((b) => b.getAttribute('data-id') === 'id"x')).toBe(true);
  });

  it.each([
    ['send', 'LEAVES YOUR PC', true],
    ['delete', 'DELETES SOMETHING', true],
    ['command', 'RUNS ON THIS PC', true],
    ['write', 'CHANGES SOMETHING', false],
    ['web', 'OPENS THE WEB', false],
    ['read', 'READS', false],
    ['teleport', null, false],
  ])('risk %s', (risk, label, amber) => {
    const el = card(fixture(), detailed({ risk }), 'chat');
    expect(el.classList.contains(`risk-${risk}`)).toBe(true);
    const shown = el.querySelector('.risk');
    expect(shown?.textContent ?? null).toBe(label);
    if (shown) expect(shown.classList.contains('amber-text')).toBe(amber);
  });

  it('with detail: heading per form, escaped preview, and the offered buttons', () => {
    const a = detailed({ allowToday: true, editable: { label: 'Message', value: 'Hello' } });
    const home = card(fixture(), a, 'home');
    expect(text(home.querySelector('.approval-head .micro'))).toBe('LARK NEEDS YOUR OK — MAIL <BOB>');
    expect(home.querySelector('h3')?.innerHTML).toBe('Send &lt;mail&gt;');
    expect(home.querySelector('pre.preview')?.textContent).toBe('Hello\n<Bob>');
    expect(buttons(home)).toEqual(['approve:Send', 'edit-approval:Edit', 'approve-today:Send & allow today', 'deny:Cancel', 'open-thread:Open chat']);
    expect(home.querySelector('[data-action="approve-today"]')?.getAttribute('title')).toBe("Don't ask again for this today");
    expect(buttons(card(fixture(), detailed(), 'chat'))).toEqual(['approve:Send', 'deny:Cancel']);
  });

  it('while editing shows the edit box with the typed value, and undoing restores the preview', () => {
    const a = detailed({ editable: { label: 'Message', value: 'Hello' } });
    const editing = card(fixture({ approvalEdit: { threadID: 'id"x', value: 'Hi <there>' } }), a, 'chat');
    const box = editing.querySelector('textarea#approval-edit') as HTMLTextAreaElement;
    expect([box.value, box.getAttribute('rows'), box.getAttribute('data-id')]).toEqual(['Hi <there>', '8', 'id"x']);
    expect(text(editing.querySelector('.edit-label .micro'))).toBe('MESSAGE');
    expect(buttons(editing)).toEqual(['approve-edited:Send', 'edit-cancel:Undo edits', 'deny:Cancel']);
    const undone = card(fixture({ approvalEdit: null }), a, 'chat');
    expect(undone.querySelector('pre.preview')).not.toBeNull();
    const otherThread = card(fixture({ approvalEdit: { threadID: 'other', value: 'x' } }), a, 'chat');
    expect(otherThread.querySelector('#approval-edit')).toBeNull();
  });
});

describe('renderComposer', () => {
  const form = (s: AppState, place: 'home' | 'chat') => dom(renderComposer(s, place)).querySelector('form')!;

  it.each([
    ['home, online', {}, 'home', true, 'Ask Lark anything…'],
    ['home, offline', { status: 'offline' as const }, 'home', false, 'Ask Lark anything…'],
    ['home, no bots', { bots: [] }, 'home', false, 'Ask the agent anything…'],
    ['chat with a thread', {}, 'chat', true, 'Message…'],
    ['chat without a thread', { selectedThreadID: null }, 'chat', false, 'Message…'],
  ] as [string, Partial<AppState>, 'home' | 'chat', boolean, string][])('%s', (_name, patch, place, enabled, placeholder) => {
    const f = form(fixture(patch), place);
    const area = f.querySelector('textarea')!;
    expect([f.dataset.composer, f.dataset.enabled, area.placeholder, area.disabled, f.querySelector<HTMLButtonElement>('button.send')!.disabled])
      .toEqual([place, String(enabled), placeholder, !enabled, !enabled]);
    expect(f.querySelector('#slash-menu')?.hasAttribute('hidden')).toBe(true);
  });

  it('offers bot chips on Home in advanced mode, with the picked bot on', () => {
    const chips = (s: AppState, place: 'home' | 'chat') =>
      Array.from(form(s, place).querySelectorAll('[data-action="pick-bot"]')).map((c) => `${c.getAttribute('data-id')}${c.classList.contains('on') ? '*' : ''}`);
    expect(chips(fixture({ advanced: true, homeBotID: 'coder' }), 'home')).toEqual(['lark', 'coder*']);
    expect(chips(fixture({ advanced: false }), 'home')).toEqual([]);
    expect(chips(fixture({ advanced: true }), 'chat')).toEqual([]);
  });

  it('shows the attached skill with the tools it uses', () => {
    const chip = form(fixture({ activeSkillID: 'weekly-status' }), 'home').querySelector('.skill-chip')!;
    expect(text(chip)).toBe('Weekly status report · uses tasks, calendar');
    expect(chip.querySelector('[data-action="clear-skill"]')?.getAttribute('aria-label')).toBe('Stop using this skill');
    expect(text(form(fixture({ activeSkillID: 'draft-document' }), 'home').querySelector('.skill-chip'))).toBe('Draft a document');
    expect(form(fixture({ activeSkillID: 'unknown' }), 'home').querySelector('.skill-chip')).toBeNull();
  });
});

describe('slash menu and composer filling', () => {
  beforeEach(() => {
    resetState();
    Object.assign(liveState, { ready: true, status: 'online', bots: [lark], view: 'home' });
    document.body.innerHTML = renderComposer(liveState, 'home');
    slashMemory.open = false;
  });
  const rows = () => Array.from(document.querySelectorAll('#slash-menu .slash-row'));
  const menu = () => document.getElementById('slash-menu')!;
  const key = (k: string) => new KeyboardEvent('keydown', { key: k });

  it.each([
    ['/', 8, false],
    ['/meet', 8, false],
    ['/proofread', 1, false],
    ['/zzzz', 0, false],
    ['/meet ', 0, true],
    ['plan /meet', 0, true],
  ])('draft %j lists %i rows (hidden: %s)', (draft, count, hidden) => {
    liveState.draft = draft;
    refreshSlashMenu(true);
    expect(menu().hidden).toBe(hidden);
    expect(rows()).toHaveLength(count);
    expect(slashMemory.open).toBe(!hidden);
    if (!hidden && count === 0) expect(text(menu())).toBe('No skill matches. Press Esc to keep typing.');
  });

  it('arrows move the highlight within the matches; a reset puts it back on the first', () => {
    liveState.draft = '/meet';
    refreshSlashMenu(true);
    const selected = () => rows().findIndex((r) => r.getAttribute('aria-selected') === 'true');
    expect(handleSlashKey(key('ArrowDown'))).toBe(true);
    expect(handleSlashKey(key('ArrowDown'))).toBe(true);
    expect(selected()).toBe(2);
    handleSlashKey(key('ArrowUp'));
    handleSlashKey(key('ArrowUp'));
    handleSlashKey(key('ArrowUp'));
    expect(selected()).toBe(0);
    for (let i = 0; i < 20; i++) handleSlashKey(key('ArrowDown'));
    expect(selected()).toBe(rows().length - 1);
    refreshSlashMenu(true);
    expect(selected()).toBe(0);
  });

  it('Escape hides the menu and keeps the draft; keys do nothing once closed', () => {
    liveState.draft = '/plan';
    refreshSlashMenu(true);
    expect(handleSlashKey(key('Escape'))).toBe(true);
    expect([menu().hidden, slashMemory.open, liveState.draft]).toEqual([true, false, '/plan']);
    expect(handleSlashKey(key('ArrowDown'))).toBe(false);
    expect(handleSlashKey(key('Enter'))).toBe(false);
  });

  it('Enter with no match is left to the composer', () => {
    liveState.draft = '/zzzz';
    refreshSlashMenu(true);
    expect(handleSlashKey(key('Enter'))).toBe(false);
  });

  it('fillComposer puts the prompt in, selects the first placeholder and keeps the menu hidden', () => {
    const prompt = 'Plan a [length, e.g. 45-minute] meeting agenda for [purpose].';
    fillComposer(prompt);
    const area = document.getElementById('composer-input') as HTMLTextAreaElement;
    expect([area.value, liveState.draft, document.activeElement === area]).toEqual([prompt, prompt, true]);
    expect(prompt.slice(area.selectionStart, area.selectionEnd)).toBe('[length, e.g. 45-minute]');
    expect(menu().hidden).toBe(true);
    fillComposer('No brackets here');
    expect([area.selectionStart, area.selectionEnd]).toEqual([16, 16]);
  });

  it('fillComposer leaves a disabled composer alone', () => {
    (document.getElementById('composer-input') as HTMLTextAreaElement).disabled = true;
    fillComposer('text');
    expect(liveState.draft).toBe('');
  });

  it('autoGrow fits the text up to 200 px and measures only when the height can change', () => {
    const area = document.getElementById('composer-input') as HTMLTextAreaElement;
    // The box as a browser lays it out: text of `content` px in a box as tall as its height.
    let content = 0;
    Object.defineProperty(area, 'scrollHeight', { configurable: true, get: () => Math.max(content, area.clientHeight) });
    Object.defineProperty(area, 'clientHeight', { configurable: true, get: () => (area.style.height === 'auto' ? 36 : parseFloat(area.style.height) || 36) });
    const writes = new MutationObserver(() => undefined);
    writes.observe(area, { attributes: true, attributeFilter: ['style'] });
    const steps: [text: string, contentPx: number, height: string, measured: boolean][] = [
      ['h', 36, '36px', true], // first measure
      ['hello', 36, '36px', false], // more text that still fits: nothing written
      ['hello\nthere', 60, '60px', true], // a new line grows it
      ['hello\nthere and on', 60, '60px', false],
      ['hello', 36, '36px', true], // shorter text shrinks it
      ['x'.repeat(900), 480, '200px', true], // capped
      ['x'.repeat(901), 482, '200px', false], // past the cap it stays put
      ['', 0, '36px', true],
    ];
    for (const [text, px, height, measured] of steps) {
      area.value = text;
      content = px;
      writes.takeRecords();
      autoGrow(area);
      expect(area.style.height, JSON.stringify(text.slice(0, 20))).toBe(height);
      expect(writes.takeRecords().length > 0, JSON.stringify(text.slice(0, 20))).toBe(measured);
    }
    writes.disconnect();
  });
});

// The chats whose whole markup is held in testdata/chat-markup.json, as the
// chat view drew them when it wrote the message list as one string.
const markupMessages: Message[] = [
  { id: 'u1', role: 'user', text: 'Look at <b>this</b>\nplease' },
  { id: 'a1', role: 'assistant', text: '# Title\n\n- one\n- **two** [x](https://example.com)\n\n```\ncode <x>\n```', author: { displayName: 'Lark' } },
  { id: 't1', role: 'assistant', kind: 'tool_call', text: 'ran ls', detail: 'a\nb <c>' },
  { id: 't2', role: 'activity', text: 'opened file' },
  { id: 'r1', role: 'assistant', kind: 'reasoning', text: 'hmm *no md*' },
  { id: 'n1', role: 'system', text: 'Run stopped' },
  { id: 'a2', role: 'assistant', text: 'From elsewhere', author: { displayName: 'Helper' } },
  { id: 'u2', role: 'user', text: 'next' },
];

const approval: ApprovalRequest = {
  requestID: 'r', nonce: 'n', reason: 'x',
  detail: { risk: 'send', title: 'Send <mail>', preview: 'Hi', verb: 'Send', allowToday: true, editable: { label: 'Body', value: 'Hi' } },
};

/** Named chats: a house thread at work with an approval, and an idle one asking to confirm a delete. */
function markupFixtures(): [string, AppState][] {
  const chat = (t: Thread, view: ThreadView, patch: Partial<AppState> = {}): AppState => ({
    ...initialState(), ready: true, status: 'online', stream: 'live', bots: [lark, coder],
    environment: { id: 'e', name: 'Home', capabilities: ['delete', 'new-chat'] },
    threads: [t], selectedThreadID: t.id, view: 'chat', views: { [t.id]: view }, ...patch,
  });
  const thread = (state: string): Thread => ({ id: 'th', title: 'Plan <b>', state, updatedAt: 0, lastEventSequence: 8, botProfileIDs: ['lark'] });
  const view = (t: Thread, patch: Partial<ThreadView> = {}): ThreadView => ({ thread: t, messages: markupMessages, lastSequence: 8, approval: null, ...patch });
  const working = thread('working');
  const idle = thread('idle');
  return [
    ['working with an approval', chat(working, view(working, { activeRunID: 'run', approval }))],
    ['idle, confirming a delete', chat(idle, view(idle), { confirmDelete: 'message:a1' })],
  ];
}

const goldenFile = join(dirname(fileURLToPath(import.meta.url)), 'testdata', 'chat-markup.json');
const golden = JSON.parse(readFileSync(goldenFile, 'utf8')) as Record<string, string>;
const sameIds = (html: string) => html.replace(/lark\d+s/g, 'lark0s');
/** The page without what its live regions say: their text is written apart from the markup. */
const unsaid = (html: string) => html.replace(/(<p id="chat-(?:said|alert)"[^>]*>)[^<]*(<\/p>)/g, '$1$2');

describe('keyed markup', () => {
  it.each(markupFixtures())('%s flattens to the markup the chat had as one string', (name, s) => {
    expect(sameIds(flatten(renderChat(s)))).toBe(golden[name]);
  });

  // A deliberate change of the markup: UPDATE_GOLDEN=1 npx vitest run ui/views/chat.test.ts
  it.runIf(process.env.UPDATE_GOLDEN === '1')('writes the markup held in testdata', () => {
    const fresh = Object.fromEntries(markupFixtures().map(([name, s]) => [name, sameIds(flatten(renderChat(s)))]));
    writeFileSync(goldenFile, `${JSON.stringify(fresh, null, 2)}\n`);
  });

  describe('in the frame through a run', () => {
    const t = thread({ id: 'live', state: 'idle', lastEventSequence: 3 });
    const other = thread({ id: 'other', title: 'Other' });
    let sequence = 3;
    const client = {} as HostClient;
    const event = (kind: string, content: ThreadEvent['content']): void => {
      sequence += 1;
      void handleStreamEvent(client, 'live', { threadID: 'live', sequence, kind, content, timestamp: 1000 + sequence });
      expect(liveState.views.live.lastSequence).toBe(sequence);
    };
    const rows = () => Array.from(document.getElementById('messages-inner')!.children);
    const head = () => document.querySelector('#content .conv-head');

    beforeEach(() => {
      sequence = 3;
      resetState();
      document.body.innerHTML = '<div id="app"></div>';
      provideParts(chatParts());
      installSessionUi(chatSessionUi());
      buildFrame();
      Object.assign(liveState, fixture({ stream: 'live' }, t, viewOf(t, [msg('u1', 'user', 'hi'), msg('a1', 'assistant', '**one**'), msg('u2', 'user', 'more')], { lastSequence: 3 })));
      liveState.threads = [t, other];
      liveState.views.other = viewOf(other, [msg('o1', 'user', 'elsewhere')]);
      runtime.client = client;
      renderApp();
    });

    // Each step changes the state as the run would, then checks which of the
    // elements drawn before it are still the same ones.
    const steps: [string, () => void, (before: { rows: Element[]; head: Element | null; list: Element | null }) => void][] = [
      ['a run starts: delete buttons go, typing dots come', () => {
        event('run.started', { runID: 'r1', state: 'working' });
      }, (b) => expect(rows().filter((r) => b.rows.includes(r))).toHaveLength(0)],
      ['a reply arrives: one row more, the others kept', () => {
        event('message.created', { message: msg('a2', 'assistant', 'Here **it** is') });
      }, (b) => expect(rows().slice(0, 3)).toEqual(b.rows.slice(0, 3))],
      ['the reply grows: its row is brought up to date where it stands', () => {
        event('message.updated', { message: msg('a2', 'assistant', 'Here **it** is, and more') });
      }, (b) => {
        expect(rows().slice(0, 4)).toEqual(b.rows.slice(0, 4));
        expect(rows()[3].textContent).toContain('and more');
      }],
      ['the reply gains a paragraph: only its row is new', () => {
        event('message.updated', { message: msg('a2', 'assistant', 'Here **it** is, and more\n\nA second paragraph') });
      }, (b) => {
        expect(rows().slice(0, 3)).toEqual(b.rows.slice(0, 3));
        expect(rows()[3]).not.toBe(b.rows[3]);
      }],
      ['an approval is asked for: the list is untouched', () => {
        event('approval.requested', { state: 'approval_required', approval: { requestID: 'q', nonce: 'n', reason: 'May I <send>?' } });
      }, (b) => expect(rows()).toEqual(b.rows)],
      ['the socket drops: the head says so, the list is the same', () => {
        liveState.stream = 'offline';
      }, (b) => {
        expect(head()?.textContent).toContain('RECONNECTING');
        expect(document.getElementById('messages-inner')).toBe(b.list);
        expect(rows()).toEqual(b.rows);
      }],
      ['the run completes: delete buttons come back, the approval goes', () => {
        liveState.stream = 'live';
        event('run.completed', { state: 'done' });
      }, () => expect(document.querySelector('#content .approval')).toBeNull()],
      ['a message is removed from the middle', () => {
        event('message.removed', { messageID: 'a1' });
      }, (b) => expect(rows()).toEqual([b.rows[0], ...b.rows.slice(2)])],
      ['a delete asks for the second click: only that row changes', () => {
        liveState.confirmDelete = 'message:u2';
      }, (b) => expect(rows().filter((r, i) => r !== b.rows[i])).toHaveLength(1)],
      ['another thread opens in a list of its own', () => {
        liveState.confirmDelete = null;
        liveState.selectedThreadID = 'other';
      }, (b) => expect(document.getElementById('messages-inner')).not.toBe(b.list)],
    ];

    it('keeps the page equal to the flattened markup, redrawing only what changed', () => {
      for (const [name, change, check] of steps) {
        const before = { rows: rows(), head: head(), list: document.getElementById('messages-inner') };
        change();
        renderApp();
        expect([name, unsaid(sameIds(document.getElementById('content')!.innerHTML))]).toEqual([name, sameIds(dom(flatten(renderChat(liveState))).innerHTML)]);
        check(before);
      }
    });

    it('a poll that brings the same threads writes nothing into the chat', () => {
      const observer = new MutationObserver(() => undefined);
      observer.observe(document.getElementById('content')!, { childList: true, subtree: true, attributes: true, characterData: true });
      liveState.threads = [{ ...t }, { ...other }];
      liveState.views.live = { ...liveState.views.live, messages: [...liveState.views.live.messages] };
      renderApp();
      expect(observer.takeRecords()).toEqual([]);
      observer.disconnect();
    });
  });
});

describe('the quick ask\'s focus while the host connects', () => {
  const t = thread();
  const at = (status: AppState['status']) => {
    Object.assign(liveState, fixture({ view: 'home', status }, t, viewOf(t, [])));
    renderApp();
  };
  const area = () => document.getElementById('composer-input') as HTMLTextAreaElement;

  beforeEach(() => {
    vi.useFakeTimers();
    resetState();
    document.body.innerHTML = '<div id="app"></div>';
    provideParts(chatParts());
    installSessionUi(chatSessionUi());
    buildFrame();
  });
  afterEach(() => vi.useRealTimers());

  it.each<[string, () => void, boolean]>([
    ['nothing else happens', () => {}, true],
    ['the person focuses something else meanwhile', () => document.getElementById('app')!.appendChild(document.createElement('button')).focus(), false],
    ['the host takes longer than the wait', () => vi.advanceTimersByTime(QUICK_ASK_FOCUS_MS + 1), false],
  ])('the composer drawn once the host is online takes the focus when %s: %s', (_name, meanwhile, focused) => {
    at('connecting');
    expect(area().disabled).toBe(true);
    sessionUi.focusComposer();
    expect(document.activeElement).not.toBe(area());
    meanwhile();
    at('online');
    expect(area().disabled).toBe(false);
    expect(document.activeElement === area()).toBe(focused);
  });

  it('an enabled composer takes the focus at once, and a later rebuild does not take it back', () => {
    at('online');
    sessionUi.focusComposer();
    expect(document.activeElement).toBe(area());
    area().blur();
    at('connecting');
    at('online');
    expect(document.activeElement).not.toBe(area());
  });
});

describe('across renders', () => {
  it('the approval edit box keeps focus and caret when its card is rebuilt', () => {
    provideParts(chatParts());
    installSessionUi(chatSessionUi());
    const t = thread();
    const a: ApprovalRequest = { requestID: 'r', nonce: 'n', reason: 'x', detail: { risk: 'send', title: 'T', preview: 'p', verb: 'Send', allowToday: false, editable: { label: 'L', value: 'Hello' } } };
    const s = fixture({ approvalEdit: { threadID: 't1', value: 'Hello world' } }, t, viewOf(t, []));
    document.body.innerHTML = renderApprovalCard(s, t, a, 'chat');
    const before = document.getElementById('approval-edit') as HTMLTextAreaElement;
    before.focus();
    before.setSelectionRange(3, 5);
    parts.beforeContent!();
    document.body.innerHTML = renderApprovalCard(s, t, a, 'chat');
    parts.afterContent!();
    const after = document.getElementById('approval-edit') as HTMLTextAreaElement;
    expect(after).not.toBe(before);
    expect([document.activeElement === after, after.selectionStart, after.selectionEnd]).toEqual([true, 3, 5]);
  });
});


describe('what the open chat says, and the approval card\'s focus', () => {
  const t = thread({ id: 'live', state: 'idle', lastEventSequence: 3 });
  let sequence = 3;
  const event = (kind: string, content: ThreadEvent['content']): void => {
    sequence += 1;
    void handleStreamEvent(runtime.client!, 'live', { threadID: 'live', sequence, kind, content, timestamp: 1000 + sequence });
    renderApp();
  };
  const said = () => document.getElementById('chat-said')?.textContent ?? null;
  const alerted = () => document.getElementById('chat-alert')?.textContent ?? null;
  const card = () => document.querySelector<HTMLElement>('#content .approval .approval-card');
  const composer = () => document.getElementById('composer-input') as HTMLTextAreaElement;
  const ask = (id = 'q') => event('approval.requested', { state: 'approval_required', approval: { requestID: id, nonce: 'n', reason: 'May I send?' } });
  const reply = (id: string, text: string) => {
    event('run.started', { runID: `run-${id}`, state: 'working' });
    event('message.created', { message: msg(id, 'assistant', text) });
    event('run.completed', { state: 'done' });
  };

  beforeEach(() => {
    sequence = 3;
    resetState();
    document.body.innerHTML = '<div id="app"></div>';
    provideParts(chatParts());
    installSessionUi(chatSessionUi());
    buildFrame();
    Object.assign(liveState, fixture({ stream: 'live' }, t, viewOf(t, [msg('u1', 'user', 'hi')], { lastSequence: 3 })));
    runtime.client = {} as HostClient;
    renderApp();
  });

  it('has one polite and one assertive region in the chat, empty when it opens', () => {
    expect(document.querySelectorAll('#content [aria-live]')).toHaveLength(2);
    expect(document.getElementById('chat-said')?.getAttribute('aria-live')).toBe('polite');
    expect(document.getElementById('chat-alert')?.getAttribute('aria-live')).toBe('assertive');
    expect([said(), alerted()]).toEqual(['', '']);
  });

  it('says a finished reply\'s first sentence once, not while it streams nor at later renders', () => {
    event('run.started', { runID: 'r1', state: 'working' });
    event('message.created', { message: msg('a1', 'assistant', 'Here **it** is. And more.') });
    expect(said()).toBe('');
    const observer = new MutationObserver(() => undefined);
    observer.observe(document.getElementById('chat-said')!, { childList: true, characterData: true, subtree: true });
    event('run.completed', { state: 'done' });
    expect(said()).toBe('Here it is.');
    expect(observer.takeRecords().length).toBeGreaterThan(0);
    liveState.stream = 'offline';
    renderApp();
    liveState.views.live = { ...liveState.views.live };
    renderApp();
    expect(observer.takeRecords()).toEqual([]);
    observer.disconnect();
  });

  it('leaves a region drawn again (Home, then the chat once more) empty until something new is said', () => {
    reply('a1', 'Done.');
    expect(said()).toBe('Done.');
    liveState.view = 'home';
    renderApp();
    expect(said()).toBeNull();
    liveState.view = 'chat';
    renderApp();
    expect(said()).toBe('');
    reply('a2', 'Next one.');
    expect(said()).toBe('Next one.');
  });

  it('says the same words again for a second reply that has them, and a new reply replaces the old', () => {
    reply('a1', 'Done.');
    expect(said()).toBe('Done.');
    reply('a2', 'Done.');
    expect(said()?.trim()).toBe('Done.');
    expect(said()).not.toBe('Done.');
    reply('a3', 'Something else. Yes.');
    expect(said()).toBe('Something else.');
  });

  it('asks assertively for an approval, moves the focus to its card, and clears when the card goes', () => {
    event('run.started', { runID: 'r1', state: 'working' });
    ask();
    expect(alerted()).toBe('Lark needs your OK: May I send?');
    expect(document.activeElement).toBe(card());
    expect(card()?.getAttribute('role')).toBe('group');
    expect(card()?.getAttribute('aria-label')).toBe('Lark needs your OK: May I send?');
    event('message.created', { message: msg('a1', 'assistant', 'Waiting.') });
    expect(alerted()).toBe('Lark needs your OK: May I send?');
    event('run.completed', { state: 'done' });
    expect(card()).toBeNull();
    expect(alerted()).toBe('');
  });

  it.each<[string, () => void, 'card' | 'composer' | 'other']>([
    ['nothing has the focus', () => {}, 'card'],
    ['the composer has the focus but no text', () => composer().focus(), 'card'],
    ['the person is typing in the composer', () => {
      composer().value = 'half a sent';
      composer().focus();
    }, 'composer'],
    ['the settings sheet is open', () => {
      liveState.settingsOpen = true;
    }, 'other'],
  ])('the card takes the focus when %s: %s', (_name, before, where) => {
    event('run.started', { runID: 'r1', state: 'working' });
    before();
    const had = document.activeElement;
    ask();
    expect(alerted()).toBe('Lark needs your OK: May I send?');
    const now = document.activeElement;
    expect(where === 'card' ? now === card() : where === 'composer' ? now === composer() : now === had).toBe(true);
  });

  it('Escape in the card goes back to the composer; elsewhere it leaves the focus alone', () => {
    document.addEventListener('keydown', onKeyDown);
    try {
      event('run.started', { runID: 'r1', state: 'working' });
      ask();
      const deny = card()!.querySelector<HTMLButtonElement>('[data-action="deny"]')!;
      deny.focus();
      deny.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
      expect(document.activeElement).toBe(composer());
      const list = document.getElementById('messages-inner')!;
      list.focus();
      list.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
      expect(document.activeElement).toBe(list);
    } finally {
      document.removeEventListener('keydown', onKeyDown);
    }
  });

  it('names every button of a detailed card, the primary one even without a verb', () => {
    const s = fixture({}, t, viewOf(t, []));
    const detailed = (verb: string): ApprovalRequest => ({ requestID: 'r', nonce: 'n', reason: 'x', detail: { risk: 'send', title: 'Mail', preview: 'p', verb, allowToday: true, editable: { label: 'L', value: 'v' } } });
    const names = (verb: string) => Array.from(dom(renderApprovalCard(s, t, detailed(verb), 'chat')).querySelectorAll('button'))
      .map((b) => b.getAttribute('aria-label') ?? text(b));
    expect(names('Send')).toEqual(['Send', 'Edit', 'Send & allow today', 'Cancel']);
    expect(names('')[0]).toBe('Approve');
  });
});
