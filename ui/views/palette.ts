// The command palette: a searchable list of everything the person can do.
// Only the result list is rewritten while it is open, so the query text and
// caret survive every render.

import { primaryBot } from '../state/bots';
import { engineLabel } from '../state/engines';
import { skillCatalogue } from '../state/skills';
import type { AppState } from '../state/state';
import { setKeyedList } from './frame-list';
import type { KeyedRow } from './keyed';
import { escapeHtml, hasCapability, stateLabel } from './helpers';
import { Themes } from './themes';

export interface PaletteEntry {
  id: string;
  label: string;
  hint: string;
  run: string;
  arg?: string;
}

export const PALETTE_LIMIT = 40;

/** Palette memory, beside the state. */
export const paletteMemory = {
  built: false,
  query: '',
  prefill: '',
  highlight: 0,
};

function allEntries(state: AppState): PaletteEntry[] {
  const entries: PaletteEntry[] = [];
  const add = (id: string, label: string, hint: string, run: string, arg?: string) =>
    entries.push(arg === undefined ? { id, label, hint, run } : { id, label, hint, run, arg });

  add('ask', `Ask ${primaryBot(state.bots)?.name ?? 'your assistant'}`, 'START', 'go-home');
  add('home', 'Go to Home', 'NAVIGATE', 'go-home');
  add('chat', 'Go to Chat', 'NAVIGATE', 'go-chat');
  add('documents', 'Go to Documents', 'NAVIGATE', 'open-documents');
  add('dashboard', 'Go to Dashboards', 'NAVIGATE', 'open-dashboard');
  add('browser', 'Go to Browser', 'NAVIGATE', 'open-browser');
  add('settings', 'Open Settings', 'APP', 'settings');
  if (hasCapability(state, 'new-chat')) add('new-chat', 'New chat with Lark', 'CHAT', 'new-chat');
  const engine = state.lark.engines?.active;
  add('ai', engine ? `AI engine: using ${engineLabel(engine)}` : 'AI engine: connect Claude or Codex', 'SETTINGS', 'settings-tab', 'ai');
  add('refresh', 'Reconnect to host', 'APP', 'refresh');
  for (const skill of skillCatalogue(state.lark.skills)) {
    const hint = skill.custom ? 'MY SKILL' : String(skill.category ?? '').toUpperCase();
    add(`skill-${skill.id}`, `Skill: ${skill.name}`, hint, 'use-skill', skill.id);
  }
  if (state.lark.supported) {
    add('connectors', 'Connectors: connect calendar, email, chat and tasks', 'SETTINGS', 'settings-tab', 'connectors');
    add('new-skill', 'New skill', 'SKILLS', 'new-skill');
    add('workflows', 'Workflows', 'SETTINGS', 'settings-tab', 'workflows');
    add('permissions', 'Permissions: what Lark may do without asking', 'SETTINGS', 'settings-tab', 'permissions');
    for (const wf of state.lark.workflows) {
      if (wf.id) add(`wf-${wf.id}`, `Run workflow: ${wf.name}`, 'WORKFLOW', 'run-workflow', wf.id);
    }
  }
  if (state.advanced) {
    for (const bot of state.bots) add(`bot-${bot.id}`, `Chat with ${bot.name}`, String(bot.provider ?? '').toUpperCase(), 'start-bot', bot.id);
  }
  for (const thread of state.threads) {
    add(`t-${thread.id}`, `Open ${thread.title}`, stateLabel(thread.state, 'SESSION'), 'open-thread', thread.id);
  }
  for (const theme of Themes) add(`theme-${theme.id}`, `Theme: ${theme.name}`, 'APPEARANCE', 'set-theme', theme.id);
  return entries;
}

/**
 * Whether every word of the query is in the entry's label or hint, in any
 * order: "theme lark day" finds "Theme: Lark Day", "day lark" too.
 */
export function paletteMatches(entry: PaletteEntry, query: string): boolean {
  const words = query.toLowerCase().split(/\s+/).filter((w) => w !== '');
  const text = `${entry.label}\n${entry.hint}`.toLowerCase();
  return words.every((w) => text.includes(w));
}

/** Entries matching every word of the query, in table order, at most 40. */
export function paletteEntries(state: AppState, query: string): PaletteEntry[] {
  const all = allEntries(state);
  const kept = query.trim() ? all.filter((e) => paletteMatches(e, query)) : all;
  return kept.slice(0, PALETTE_LIMIT);
}

export function renderPalette(): string {
  return (
    '<div class="scrim" data-action="close-overlay"></div>' +
    '<div class="palette" role="dialog" aria-modal="true" aria-label="Command palette">' +
    '<input id="palette-input" type="text" placeholder="Search skills, chats, settings, themes…" ' +
    'autocomplete="off" spellcheck="false" aria-label="Search skills, chats, settings, themes" ' +
    'role="combobox" aria-expanded="true" aria-controls="palette-list" aria-autocomplete="list">' +
    '<div id="palette-list" role="listbox" aria-label="Results"></div>' +
    '</div>'
  );
}

export function renderPaletteRows(entries: readonly PaletteEntry[], highlight: number): string {
  return paletteRows(entries, highlight).map((row) => row.html).join('');
}

/** One keyed row per entry (or the one "Nothing matches." row), its place and highlight in its markup. */
function paletteRows(entries: readonly PaletteEntry[], highlight: number): KeyedRow[] {
  if (entries.length === 0) {
    return [{ key: 'none', html: '<div class="empty-note pad" role="option" aria-selected="false" aria-disabled="true">Nothing matches.</div>' }];
  }
  return entries.map((e, i) => {
    const sel = i === highlight;
    return {
      key: e.id,
      html:
        `<button type="button" role="option" aria-selected="${sel}" class="palette-row${sel ? ' sel' : ''}" ` +
        `data-action="palette-run" data-run="${escapeHtml(e.run)}" data-arg="${escapeHtml(e.arg ?? '')}" data-index="${i}" tabindex="-1">` +
        `<span class="palette-label">${escapeHtml(e.label)}</span><span class="micro">${escapeHtml(e.hint)}</span></button>`,
    };
  });
}

/**
 * Brings the result list in line with the current query and highlight. Every
 * render while the palette is open comes here (a poll, a streamed event), so
 * only rows that changed are replaced: a row being clicked stays the same
 * element, and the click lands on it.
 */
export function refreshPaletteList(state: AppState): PaletteEntry[] {
  const entries = paletteEntries(state, paletteMemory.query);
  paletteMemory.highlight = Math.max(0, Math.min(paletteMemory.highlight, entries.length - 1));
  const list = document.getElementById('palette-list');
  if (list) {
    setKeyedList('palette-list', paletteRows(entries, paletteMemory.highlight), list);
    const row = list.querySelector<HTMLElement>('.palette-row.sel');
    row?.scrollIntoView?.({ block: 'nearest' });
  }
  return entries;
}

/** The prefill for a sidebar skill category: its id with the first letter upper-cased. */
export function categoryPrefill(categoryID: string): string {
  return categoryID.charAt(0).toUpperCase() + categoryID.slice(1);
}
