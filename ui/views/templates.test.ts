import { beforeEach, describe, expect, it } from 'vitest';
import type { Skill, Thread } from '../host/types';
import { bot, env, thread } from '../state/fake-host';
import { initialLark, initialState, type AppState } from '../state/state';
import { cardSubline, renderHome, skillGrid, suggestionChips, updateBanner } from './home';
import { parts, resetParts } from './parts';
import { renderSidebar } from './sidebar';
import { renderTopBar } from './topbar';

function st(partial: Partial<AppState> = {}): AppState {
  return { ...initialState(), status: 'online', environment: env('e1'), ...partial };
}

function dom(markup: string): HTMLElement {
  const host = document.createElement('div');
  host.innerHTML = markup;
  return host;
}

const texts = (root: ParentNode, selector: string) => Array.from(root.querySelectorAll(selector)).map((e) => e.textContent ?? '');

beforeEach(() => {
  resetParts();
});

describe('top bar', () => {
  it('marks the settings button when an update is ready', () => {
    const plain = dom(renderTopBar(st())).querySelector<HTMLElement>('.icon-btn')!;
    expect([plain.className, plain.getAttribute('aria-label'), plain.title]).toEqual(['icon-btn', 'Settings', 'Settings']);
    const ready = dom(renderTopBar(st({ update: { version: '0.5.0', current: '0.4.6', notes: '' } }))).querySelector<HTMLElement>('.icon-btn')!;
    expect([ready.className, ready.getAttribute('aria-label'), ready.title]).toEqual(['icon-btn has-dot', 'Settings (update ready)', 'Lark 0.5.0 is ready']);
  });

  it.each([
    ['home', [true, false]],
    ['chat', [false, true]],
    ['documents', [false, false]],
  ])('in view %s the tabs are selected %j', (view, selected) => {
    const tabs = dom(renderTopBar(st({ view: view as AppState['view'] }))).querySelectorAll('[role="tab"]');
    expect(Array.from(tabs).map((t) => t.getAttribute('aria-selected') === 'true')).toEqual(selected);
  });

  it('names no host as NO HOST', () => {
    expect(dom(renderTopBar(st({ environment: null, status: 'none' }))).querySelector('.host-chip')!.textContent).toBe('NO HOST · OFFLINE');
  });
});

describe('sidebar', () => {
  it('offers a letter avatar and no new-chat row for a bot that is not the house bot', () => {
    const root = dom(renderSidebar(st({ bots: [bot('w', 'writer')], environment: env('e1', ['new-chat']) })));
    expect(root.querySelector('.ask-lark .avatar.big')!.textContent).toBe('W');
    expect(root.querySelector('.new-chat')).toBeNull();
    expect(root.querySelector('.ask-lark .micro')!.textContent).toBe('START CHATTING');
  });

  it('shows the main chat state and its approval on the ask button', () => {
    const root = dom(
      renderSidebar(
        st({
          bots: [bot('b1', 'Lark', 'lark')],
          environment: env('e1', ['new-chat']),
          threads: [thread('m', 'approval_required', { botProfileIDs: ['b1'] })],
          approvals: { m: { requestID: 'q', nonce: 'n', reason: 'r' } },
          selectedThreadID: 'm',
        }),
      ),
    );
    const ask = root.querySelector('.ask-lark')!;
    expect(ask.className).toBe('ask-lark selected');
    expect(ask.querySelector('.micro')!.textContent).toBe('NEEDS YOU');
    expect(ask.querySelector('.pill.amber')).not.toBeNull();
    expect(root.querySelector('.new-chat')).not.toBeNull();
    expect(root.querySelector('.row-wrap')).toBeNull(); // the main chat is not listed again
  });

  it('labels chats, agents and teams by mode and counts skills per category', () => {
    const bots = [bot('b1', 'Lark', 'lark'), bot('s', 'Scout', 'claude', 'anthropic'), bot('d', 'demo', 'echo')];
    const threads: Thread[] = [thread('a', 'idle', { botProfileIDs: ['s'], updatedAt: Date.now() })];
    const teams = [{ name: 'Desk', memberProfileIDs: ['s', 'd'] }];
    const saved: Skill = { id: 'mine', name: 'Mine', blurb: '', category: 'teams', prompt: 'p', tools: [], trust: null };
    const normal = dom(renderSidebar(st({ bots, threads, teams, lark: { ...initialLark(), skills: [saved] } })));
    expect(texts(normal, '.group > .micro')).toEqual(['TEAMS', 'SKILLS', expect.stringMatching(/^PLACES · (WINDOWS|MAC|DESKTOP)$/)]);
    expect(texts(normal, '[data-action="skills-category"] .row-meta')).toEqual(['5', '7', '6', '6']);
    expect(texts(normal, '.row.static .row-meta')[0]).toBe('2 BOTS');

    const advanced = dom(renderSidebar(st({ bots, threads, teams, advanced: true })));
    expect(texts(advanced, '.group > .micro').slice(0, 3)).toEqual(['OTHER CHATS', 'OTHER AGENTS', 'TEAMS']);
    expect(texts(advanced, '[data-action="start-bot"].row .row-title')).toEqual(['Scout']);
    expect(texts(advanced, '[data-action="start-bot"].row .row-meta')).toEqual(['ANTHROPIC']);
  });

  it('shows pending approvals instead of times and offers delete only with the capability', () => {
    parts.renderDeleteButton = (_s, key, action, id) => `<button class="del-btn" data-action="${action}" data-id="${id}" data-key="${key}"></button>`;
    const base = {
      bots: [bot('b1', 'Lark', 'lark')],
      threads: [thread('w1', 'approval_required', { origin: 'workflow', title: 'Flow' }), thread('w2', 'idle', { origin: 'workflow', updatedAt: Date.now() - 90_000 })],
      approvals: { w1: { requestID: 'q', nonce: 'n', reason: 'r' } },
    };
    const without = dom(renderSidebar(st(base)));
    expect(without.querySelector('.del-btn')).toBeNull();
    expect(texts(without, '.row-wrap .row-right')).toEqual(['2m', 'NEEDS YOU']);
    const withDelete = dom(renderSidebar(st({ ...base, environment: env('e1', ['delete']), confirmDelete: 'thread:w2' })));
    expect(Array.from(withDelete.querySelectorAll<HTMLElement>('.del-btn')).map((b) => b.dataset.key)).toEqual(['thread:w2', 'thread:w1']);
    expect(withDelete.querySelectorAll('.row-wrap.confirming')).toHaveLength(1);
  });

  it.each([
    [false, [], ['Workflows', 'Documents', 'Dashboards', 'Browser'], ['', 'LOCAL', '', '']],
    [true, [], ['Connectors', 'Workflows', 'Documents', 'Dashboards', 'Browser'], ['NONE', '', 'LOCAL', '', '']],
    [true, [true, false, true], ['Connectors', 'Workflows', 'Documents', 'Dashboards', 'Browser'], ['2 ON', '1', 'LOCAL', '', '']],
  ])('places with features %s and connectors %j', (supported, enabled, titles, metas) => {
    const connectors = (enabled as boolean[]).map((on, i) => ({ id: `c${i}`, enabled: on }) as never);
    const workflows = enabled.length ? [{ id: 'w', name: 'W', enabled: true, steps: [], schedule: null }] : [];
    const root = dom(renderSidebar(st({ view: 'documents', lark: { ...initialLark(), supported: supported as boolean, connectors, workflows } })));
    const places = root.querySelector('.group:last-child')!;
    expect(texts(places, '.row-title')).toEqual(titles);
    expect(texts(places, '.row .row-meta, .row .pill')).toEqual(supported ? metas : [expect.stringMatching(/ HOST$/), ...metas.slice(1)]);
    expect(places.querySelector('[data-action="open-documents"]')!.className).toBe('row selected');
  });
});

describe('Home', () => {
  it('is empty with no host', () => {
    expect(renderHome(st({ status: 'none' }))).toBe('');
  });

  it('shows the needs sentence and the approval cards, and the pose follows the threads', () => {
    parts.renderApprovalCard = (_s, t) => `<div class="approval-card" data-thread="${t.id}"></div>`;
    const threads = [thread('a', 'approval_required'), thread('b', 'approval_required'), thread('c', 'working')];
    const approval = { requestID: 'q', nonce: 'n', reason: 'r' };
    const two = dom(renderHome(st({ threads, approvals: { a: approval, b: approval } })));
    expect(two.querySelector('.home-sub')!.textContent).toBe('What should your assistant help with? 2 things need your OK.');
    expect(texts(two, '.home-section > .micro')).toEqual(['NEEDS YOU', 'WORKING NOW', 'MORE SKILLS', 'RECENT']);
    expect(two.querySelectorAll('.approval-card')).toHaveLength(2);
    expect(two.querySelector('.lark-pose')!.getAttribute('src')).toContain('needs');
    const one = dom(renderHome(st({ threads, approvals: { a: approval } })));
    expect(one.querySelector('.home-sub strong')!.textContent).toBe('1 thing needs your OK.');
    const working = dom(renderHome(st({ threads: [thread('c', 'working')] })));
    expect(working.querySelector('.lark-pose')!.getAttribute('src')).toContain('working');
    const done = dom(renderHome(st({ threads: [thread('d', 'done', { updatedAt: Date.now() - 1000 })] })));
    expect(done.querySelector('.lark-pose')!.getAttribute('src')).toContain('done');
  });

  it.each([
    ['offline', 'banner amber'],
    ['revoked', 'banner red'],
    ['connecting', null],
  ])('a %s host shows its status banner as %s', (status, cls) => {
    const detail = status === 'connecting' ? '' : 'Something is wrong.';
    const root = dom(renderHome(st({ status: status as AppState['status'], statusDetail: detail })));
    const banner = root.querySelector('.banner:not(.update)');
    expect(banner?.className ?? null).toBe(cls);
  });

  it.each([
    ['', 'Lark 0.5.0 is ready.'],
    ['Faster start\nSecond line', 'Lark 0.5.0 is ready: Faster start'],
    ['x'.repeat(200), `Lark 0.5.0 is ready: ${'x'.repeat(120)}`],
  ])('update notes %j read %j', (notes, text) => {
    const root = dom(updateBanner(st({ update: { version: '0.5.0', current: '0.4.6', notes } })));
    expect(root.querySelector('.banner-text')!.textContent).toBe(text);
  });

  it('the update banner hides when postponed and disables its button while installing', () => {
    const update = { version: '0.5.0', current: '0.4.6', notes: '' };
    expect(updateBanner(st({ update, updateLater: true }))).toBe('');
    const button = dom(updateBanner(st({ update, updateStatus: 'installing' }))).querySelector<HTMLButtonElement>('[data-action="install-update"]')!;
    expect([button.disabled, button.textContent]).toEqual([true, 'Updating…']);
  });

  it('offers the four home suggestions, and the connector chip while none is on', () => {
    expect(texts(dom(suggestionChips(st())), '.home-chip')).toEqual([
      'Prepare for my next meeting',
      'Draft a document',
      'What needs my attention?',
      'Summarise my tasks',
    ]);
    const withFeatures = dom(suggestionChips(st({ lark: { ...initialLark(), supported: true } })));
    expect(withFeatures.querySelector('.home-chip.ghost')!.textContent).toBe('Connect your calendar and email');
    const connected = dom(suggestionChips(st({ lark: { ...initialLark(), supported: true, connectors: [{ id: 'c', enabled: true } as never] } })));
    expect(connected.querySelector('.home-chip.ghost')).toBeNull();
  });

  it('the skill grid holds three skills per category, saved ones first, without the home suggestions', () => {
    const saved: Skill = { id: 's1', name: 'Team digest', blurb: 'Mine', category: 'teams', prompt: 'p', tools: [], trust: null };
    const root = dom(skillGrid(st({ lark: { ...initialLark(), skills: [saved] } })));
    const cards = Array.from(root.querySelectorAll('.skill-card'));
    expect(cards.map((c) => c.querySelector('.micro')!.textContent)).toEqual(['Documents', 'Meetings', 'Tasks', 'Teams']);
    expect(texts(cards[0], '.skill strong')).toEqual(['Weekly status report', 'Summarise a document', 'Improve my writing']);
    expect(texts(cards[1], '.skill strong')).toEqual(['Meeting follow-up email', 'Meeting follow-through', 'Prepare for a meeting']);
    expect(texts(cards[3], '.skill strong')).toEqual(['Team digest', 'Reply to an email', 'Draft a team update']);
  });

  it('a card sub-line is the last assistant text, plain, on one line, cut at a word within 110 characters', () => {
    const t = thread('t', 'idle');
    const view = (messages: { role: string; text: string }[]) =>
      st({ views: { t: { thread: t, messages: messages.map((m, i) => ({ id: `m${i}`, ...m })), lastSequence: 1, approval: null } } });
    expect(cardSubline(st(), t)).toBe('Open to continue');
    expect(cardSubline(view([{ role: 'assistant', text: 'Hello\n\n  there' }, { role: 'user', text: 'hi' }]), t)).toBe('Hello there');
    expect(cardSubline(view([{ role: 'assistant', text: '**Today, ranked**\n\n> What can you move?' }]), t)).toBe('Today, ranked What can you move?');
    const long = cardSubline(view([{ role: 'assistant', text: `**Done.** ${'word '.repeat(40)}` }]), t);
    expect(long).toBe(`Done. ${'word '.repeat(20).trim()}…`);
    expect(long.length).toBeLessThanOrEqual(110);
  });
});
