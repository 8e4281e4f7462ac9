import { describe, expect, it } from 'vitest';
import { bot, env, thread } from '../state/fake-host';
import { initialState, type AppState } from '../state/state';
import { categoryPrefill, paletteEntries, PALETTE_LIMIT, renderPaletteRows } from './palette';

function st(partial: Partial<AppState> = {}): AppState {
  return { ...initialState(), ...partial };
}

describe('palette entries', () => {
  it('starts with the fixed entries in table order', () => {
    const ids = paletteEntries(st({ bots: [bot('p', 'Lark', 'lark')] }), '').map((e) => e.id);
    expect(ids.slice(0, 9)).toEqual(['ask', 'home', 'chat', 'documents', 'dashboard', 'browser', 'settings', 'ai', 'refresh']);
    expect(paletteEntries(st({ bots: [bot('p', 'Lark', 'lark')] }), 'ask')[0].label).toBe('Ask Lark');
    expect(paletteEntries(st(), 'ask')[0].label).toBe('Ask your assistant');
  });

  it('offers capability and feature entries only when present', () => {
    const plain = paletteEntries(st(), 'new').map((e) => e.id);
    expect(plain).not.toContain('new-chat');
    expect(plain).not.toContain('new-skill');
    const rich = st({
      environment: env('e', ['new-chat']),
      lark: { ...initialState().lark, supported: true, workflows: [{ id: 'w1', name: 'Brief', enabled: true, steps: [], schedule: null }] },
    });
    const ids = paletteEntries(rich, '').map((e) => e.id);
    expect(ids).toEqual(expect.arrayContaining(['new-chat', 'connectors', 'new-skill', 'workflows', 'permissions']));
    expect(paletteEntries(rich, 'brief')).toEqual([{ id: 'wf-w1', label: 'Run workflow: Brief', hint: 'WORKFLOW', run: 'run-workflow', arg: 'w1' }]);
  });

  it('lists saved skills first as MY SKILL, then templates by category', () => {
    const saved = { id: 's1', name: 'Weekly digest', blurb: '', category: 'tasks', prompt: 'p', tools: [], trust: null };
    const skills = paletteEntries(st({ lark: { ...initialState().lark, skills: [saved] } }), 'skill:');
    expect(skills[0]).toEqual({ id: 'skill-s1', label: 'Skill: Weekly digest', hint: 'MY SKILL', run: 'use-skill', arg: 's1' });
    expect(skills[1]).toEqual({ id: 'skill-next-meeting', label: 'Skill: Prepare for my next meeting', hint: 'MEETINGS', run: 'use-skill', arg: 'next-meeting' });
    expect(skills).toHaveLength(24);
  });

  it('lists bots only in advanced mode and every thread, hidden ones included', () => {
    const bots = [bot('p', 'Lark', 'lark'), bot('c', 'Coder', 'codex', 'openai')];
    const threads = [thread('t1', 'working', { title: 'Demo' }), thread('t2', 'mystery', { title: 'PowerShell' })];
    expect(paletteEntries(st({ bots, threads }), 'chat with')).toEqual([]);
    expect(paletteEntries(st({ bots, threads, advanced: true }), 'coder')[0]).toEqual({ id: 'bot-c', label: 'Chat with Coder', hint: 'OPENAI', run: 'start-bot', arg: 'c' });
    expect(paletteEntries(st({ bots, threads }), 'open ').filter((e) => e.run === 'open-thread')).toEqual([
      { id: 't-t1', label: 'Open Demo', hint: 'WORKING', run: 'open-thread', arg: 't1' },
      { id: 't-t2', label: 'Open PowerShell', hint: 'SESSION', run: 'open-thread', arg: 't2' },
    ]);
  });

  it('"them" lists the 19 themes plus other entries containing it', () => {
    const entries = paletteEntries(st({ threads: [thread('x', 'idle', { title: 'Anthem draft' })] }), 'them');
    const themes = entries.filter((e) => e.label.startsWith('Theme: '));
    expect(themes).toHaveLength(19);
    expect(themes[0]).toEqual({ id: 'theme-lark-day', label: 'Theme: Lark Day', hint: 'APPEARANCE', run: 'set-theme', arg: 'lark-day' });
    expect(entries.map((e) => e.id)).toContain('t-x');
  });

  it('filters on label or hint, case-insensitive and trimmed, without reordering', () => {
    const entries = paletteEntries(st(), '  NAVIGATE ');
    expect(entries.map((e) => e.id)).toEqual(['home', 'chat', 'documents', 'dashboard', 'browser']);
    expect(paletteEntries(st(), 'zzzz-nothing')).toEqual([]);
  });

  it('names the engine in use once one is connected, and offers to connect one before', () => {
    const engines = (active: 'claude' | 'codex' | null) => st({ lark: { ...initialState().lark, engines: { active, preferred: 'auto', engines: [] } } });
    const ai = (s: AppState) => paletteEntries(s, '').find((e) => e.id === 'ai');
    expect(ai(st())?.label).toBe('AI engine: connect Claude or Codex');
    expect(ai(engines(null))?.label).toBe('AI engine: connect Claude or Codex');
    expect(ai(engines('claude'))).toEqual({ id: 'ai', label: 'AI engine: using Claude Code', hint: 'SETTINGS', run: 'settings-tab', arg: 'ai' });
    expect(ai(engines('codex'))?.label).toBe('AI engine: using Codex');
  });

  it.each([
    ['dash', ['dashboard']],
    ['documents go', ['documents']],
    ['browser', ['browser']],
    ['theme lark day', ['theme-lark-day']],
    ['day   lark theme', ['theme-lark-day']],
    ['LARK DAY', ['theme-lark-day']],
    ['navigate dash', ['dashboard']],
    ['go chat', ['chat']],
    ['theme lark nothing-like-this', []],
  ])('"%s" finds %j, each word anywhere in the label or hint', (query, ids) => {
    expect(paletteEntries(st(), query).map((e) => e.id)).toEqual(ids);
  });

  it('cuts the list to 40 entries', () => {
    const threads = Array.from({ length: 60 }, (_, i) => thread(`t${i}`, 'idle', { title: `Chat ${i}` }));
    expect(paletteEntries(st({ threads }), '')).toHaveLength(PALETTE_LIMIT);
    const opens = paletteEntries(st({ threads }), 'open chat');
    expect(opens).toHaveLength(40);
    expect(opens[39].id).toBe('t-t39');
  });

  it('a sidebar category opens on its skills', () => {
    expect(categoryPrefill('meetings')).toBe('Meetings');
    const entries = paletteEntries(st(), categoryPrefill('meetings'));
    expect(entries.length).toBeGreaterThan(0);
    expect(entries.every((e) => e.hint === 'MEETINGS' || e.label.toLowerCase().includes('meetings'))).toBe(true);
    expect(entries.filter((e) => e.hint === 'MEETINGS')).toHaveLength(7);
  });
});

describe('palette rows', () => {
  it('marks the highlighted row and escapes labels', () => {
    const host = document.createElement('div');
    host.innerHTML = renderPaletteRows(
      [
        { id: 'a', label: 'Open <b>x</b>', hint: 'IDLE', run: 'open-thread', arg: 't"1' },
        { id: 'b', label: 'Go', hint: 'NAVIGATE', run: 'go-home' },
      ],
      1,
    );
    const rows = host.querySelectorAll<HTMLElement>('.palette-row');
    expect(rows[0].textContent).toContain('Open <b>x</b>');
    expect(rows[0].dataset).toMatchObject({ action: 'palette-run', run: 'open-thread', arg: 't"1', index: '0' });
    expect(rows[1].className).toBe('palette-row sel');
    expect(rows[1].getAttribute('aria-selected')).toBe('true');
    expect(rows[1].dataset.arg).toBe('');
  });

  it('reads "Nothing matches." without entries', () => {
    expect(renderPaletteRows([], 0)).toContain('Nothing matches.');
  });
});
