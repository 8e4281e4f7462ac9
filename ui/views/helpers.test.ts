import { describe, expect, it } from 'vitest';
import { bot, thread } from '../state/fake-host';
import { initialState, type AppState } from '../state/state';
import {
  cutAtWord,
  escapeHtml,
  formatSize,
  greeting,
  isHiddenThread,
  isListedThread,
  microLabel,
  recentlyDone,
  relativeTime,
  stateDot,
  stateLabel,
} from './helpers';
import { icon, IconNames } from './icons';

describe('relativeTime', () => {
  const now = 1_000_000_000;
  it.each([
    [0, 'now'],
    [44, 'now'],
    [44.4, 'now'],
    [44.5, '1m'],
    [45, '1m'],
    [89, '1m'],
    [90, '2m'],
    [3599, '60m'],
    [3600, '1h'],
    [86399, '24h'],
    [86400, '1d'],
    [3 * 86400 + 43200, '4d'],
    [-30, 'now'],
  ])('%s s ago reads %s', (seconds, expected) => {
    expect(relativeTime(now - seconds * 1000, now)).toBe(expected);
  });
});

describe('cutAtWord', () => {
  const text = 'Today, ranked: the budget review comes first';
  it.each([
    [text, 100, text],
    [text, text.length, text],
    // the cut falls inside "review": the whole word goes
    [text, 30, 'Today, ranked: the budget…'],
    // a space right after the room: the last word is kept whole
    [text, 26, 'Today, ranked: the budget…'],
    // punctuation left dangling before the ellipsis goes with the cut
    [text, 16, 'Today, ranked…'],
    [text, 8, 'Today…'],
    // one word longer than the room is cut inside it
    ['y'.repeat(300), 110, `${'y'.repeat(109)}…`],
  ])('cuts %j to %i as %j', (input, max, expected) => {
    const cut = cutAtWord(input, max);
    expect(cut).toBe(expected);
    expect(cut.length).toBeLessThanOrEqual(max);
  });
});

describe('escapeHtml', () => {
  it.each([
    ['<b>Host</b>', '&lt;b&gt;Host&lt;/b&gt;'],
    [`"a" & 'b'`, '&quot;a&quot; &amp; &#39;b&#39;'],
    ['&lt;', '&amp;lt;'],
    [42, '42'],
    [null, ''],
    [undefined, ''],
  ])('%j gives %j', (input, expected) => {
    expect(escapeHtml(input)).toBe(expected);
  });

  it('keeps markup out of the micro label and state dot', () => {
    expect(microLabel('<i>x</i>', 'extra')).toBe('<span class="micro extra">&lt;i&gt;x&lt;/i&gt;</span>');
    expect(stateDot('"><script>')).toBe('<span class="dot dot-&quot;&gt;&lt;script&gt;" title="&quot;&gt;&lt;script&gt;"></span>');
  });
});

describe('labels and sizes', () => {
  it.each([
    ['approval_required', '', 'NEEDS YOU'],
    ['host_offline', '', 'OFFLINE'],
    ['paused', '', ''],
    ['paused', 'paused', 'paused'],
    ['constructor', 'SESSION', 'SESSION'],
  ])('state %s (fallback %j) reads %j', (state, fallback, expected) => {
    expect(stateLabel(state, fallback)).toBe(expected);
  });

  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1048575, '1024.0 KB'],
    [1048576, '1.0 MB'],
    [5 * 1048576 + 104858, '5.1 MB'],
  ])('%i bytes read %s', (bytes, expected) => {
    expect(formatSize(bytes)).toBe(expected);
  });

  it.each([
    [0, 'Working late'],
    [4, 'Working late'],
    [5, 'Good morning'],
    [11, 'Good morning'],
    [12, 'Good afternoon'],
    [17, 'Good afternoon'],
    [18, 'Good evening'],
    [23, 'Good evening'],
  ])('at %i h the greeting is %s', (hour, expected) => {
    expect(greeting(new Date(2026, 0, 1, hour, 30))).toBe(expected);
  });
});

describe('which threads are listed', () => {
  function st(partial: Partial<AppState>): AppState {
    return { ...initialState(), ...partial };
  }
  const bots = [bot('p', 'Lark', 'lark'), bot('o', 'Other')];

  it.each([
    [' Demo ', false, true],
    ['demo', true, true],
    ['PowerShell', false, true],
    ['PowerShell', true, false],
    ['Demo day', false, false],
  ])('title %j in advanced=%s hidden: %s', (title, advanced, hidden) => {
    expect(isHiddenThread(thread('t', 'idle', { title }), advanced)).toBe(hidden);
  });

  it.each([
    ['the primary bot', ['p'], undefined, false, true],
    ['another bot', ['o'], undefined, false, false],
    ['another bot in advanced mode', ['o'], undefined, true, true],
    ['a workflow thread of another bot', ['o'], 'workflow', false, true],
    ['no bot ids', [], undefined, false, false],
  ])('a thread of %s', (_name, botIDs, origin, advanced, listed) => {
    const t = thread('t', 'idle', { botProfileIDs: botIDs, origin });
    expect(isListedThread(t, st({ bots, advanced }))).toBe(listed);
  });

  it('every thread is listed when there is no primary bot, except hidden ones', () => {
    expect(isListedThread(thread('t', 'idle', { botProfileIDs: ['x'] }), st({ bots: [] }))).toBe(true);
    expect(isListedThread(thread('t', 'idle', { title: 'demo' }), st({ bots: [] }))).toBe(false);
  });

  it.each([
    ['done', 7999, true],
    ['done', 8000, false],
    ['working', 10, false],
  ])('%s %i ms ago is recently done: %s', (state, ago, expected) => {
    expect(recentlyDone(thread('t', state, { updatedAt: 50_000 - ago }), 50_000)).toBe(expected);
  });
});

describe('icons', () => {
  it('draws fifteen hidden line icons at their sizes', () => {
    expect(IconNames).toHaveLength(15);
    const host = document.createElement('div');
    for (const name of IconNames) {
      host.innerHTML = icon(name);
      const svg = host.querySelector('svg')!;
      expect(svg.getAttribute('viewBox')).toBe('0 0 24 24');
      expect(svg.getAttribute('aria-hidden')).toBe('true');
      expect(svg.getAttribute('stroke-width')).toBe('1.8');
      const size = ['doc', 'chart', 'bolt', 'globe', 'trash'].includes(name) ? '14' : '16';
      expect([svg.getAttribute('width'), svg.getAttribute('height')]).toEqual([size, size]);
      expect(svg.children.length).toBeGreaterThan(0);
    }
  });
});
