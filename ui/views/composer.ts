// The composer: the form under the chat and on Home, its growing text area,
// its slash menu of skills, and putting text and focus into it for the
// session operations (a skill's prompt, a quick ask, a sent message).

import { primaryBot } from '../state/bots';
import { editDraft } from '../state/navigation';
import { composerBotID } from '../state/session';
import { findSkill, firstPlaceholder, searchSkills, SLASH_MENU_LIMIT, slashQuery, useSkill } from '../state/slash';
import { categoryLabel, type CatalogueEntry } from '../state/skills';
import { state as appState, type AppState } from '../state/state';
import { writeMarkup } from './frame-list';
import { escapeHtml, microLabel } from './helpers';
import { icon } from './icons';
import { swapPageMoodImages } from './mascot';

const COMPOSER_HINT = 'ENTER TO SEND · SHIFT+ENTER FOR A NEW LINE · TYPE / FOR SKILLS';
const AUTO_GROW_MAX_PX = 200;

const esc = escapeHtml;

export function renderComposer(state: AppState, form: 'home' | 'chat'): string {
  const target = form === 'home' ? composerBotID(state) : state.selectedThreadID;
  const enabled = state.status === 'online' && Boolean(target);
  const off = enabled ? '' : ' disabled';
  const out: string[] = [`<form class="composer" data-composer="${form}" data-enabled="${enabled}">`];
  out.push('<div id="slash-menu" class="slash-menu" role="listbox" aria-label="Skills" hidden></div>');

  if (form === 'home' && state.advanced && state.bots.length > 1) {
    const picked = composerBotID(state);
    const chips = state.bots.map((b) =>
      `<button type="button" class="chip${b.id === picked ? ' on' : ''}" data-action="pick-bot" data-id="${esc(b.id)}">${esc(b.name)}</button>`);
    out.push(`<div class="composer-chips">${chips.join('')}</div>`);
  }

  const skill = state.activeSkillID ? findSkill(state.activeSkillID, state.lark.skills) : undefined;
  if (skill) {
    const tools = skill.tools && skill.tools.length > 0 ? ` · uses ${skill.tools.join(', ')}` : '';
    const x = icon('x').replace('width="16" height="16"', 'width="12" height="12"');
    out.push(`<div class="composer-chips"><span class="chip on skill-chip">${esc(skill.name + tools)}`
      + `<button type="button" class="chip-x" data-action="clear-skill" aria-label="Stop using this skill">${x}</button></span></div>`);
  }

  const name = primaryBot(state.bots)?.name || 'the agent';
  const placeholder = form === 'home' ? `Ask ${name} anything…` : 'Message…';
  out.push('<div class="composer-row">'
    + `<textarea id="composer-input" rows="1" aria-label="Message" placeholder="${esc(placeholder)}"${off}></textarea>`
    + `<button type="submit" class="send" aria-label="Send"${off}>${icon('send')}</button>`
    + '</div>');
  out.push(`<div class="composer-hint">${microLabel(COMPOSER_HINT)}</div>`);
  out.push('</form>');
  return out.join('');
}

/** The text each composer was last measured for: its length and its line breaks. */
const measuredFor = new WeakMap<HTMLTextAreaElement, { length: number; breaks: number }>();

function lineBreaks(text: string): number {
  let count = 0;
  for (let i = text.indexOf('\n'); i !== -1; i = text.indexOf('\n', i + 1)) count++;
  return count;
}

/**
 * Height to fit the text, up to 200 px. Measuring means setting the height
 * back to auto, which lays out the whole page around the composer (the
 * message list too), so a key press that only adds text and still fits, or
 * that runs on past the cap, leaves the height as it is.
 */
export function autoGrow(area: HTMLTextAreaElement): void {
  const seen = { length: area.value.length, breaks: lineBreaks(area.value) };
  const last = measuredFor.get(area);
  measuredFor.set(area, seen);
  const sized = area.style.height !== '' && area.style.height !== 'auto';
  if (sized && last && seen.length >= last.length && seen.breaks >= last.breaks) {
    if (area.scrollHeight <= area.clientHeight || area.style.height === `${AUTO_GROW_MAX_PX}px`) return;
  }
  area.style.height = 'auto';
  area.style.height = `${Math.min(area.scrollHeight, AUTO_GROW_MAX_PX)}px`;
}

/** Beside the state: whether the slash menu is open, its highlight and its rows. */
export const slashMemory = {
  open: false,
  highlight: 0,
  matches: [] as CatalogueEntry[],
};

export function closeSlashMenu(): void {
  slashMemory.open = false;
}

function slashRow(entry: CatalogueEntry, selected: boolean): string {
  const category = (categoryLabel(entry.category) ?? String(entry.category ?? '')).toUpperCase();
  return `<button type="button" role="option" aria-selected="${selected}" class="slash-row${selected ? ' sel' : ''}" data-action="use-skill" data-id="${esc(entry.id)}">`
    + `<strong>${esc(entry.name)}</strong><span class="sub">${esc(entry.blurb)}</span>${microLabel(category)}</button>`;
}

/** Shows, fills or hides the slash menu for the current draft. */
export function refreshSlashMenu(reset: boolean, state: AppState = appState): void {
  const box = document.getElementById('slash-menu');
  if (!box) return;
  const query = slashQuery(state.draft);
  if (query === null) {
    if (!box.hidden) box.hidden = true;
    slashMemory.open = false;
    slashMemory.matches = [];
    return;
  }
  const matches = searchSkills(query, state.lark.skills).slice(0, SLASH_MENU_LIMIT);
  if (reset) slashMemory.highlight = 0;
  slashMemory.highlight = Math.max(0, Math.min(slashMemory.highlight, matches.length - 1));
  slashMemory.matches = matches;
  writeMarkup(box, matches.length > 0
    ? matches.map((m, i) => slashRow(m, i === slashMemory.highlight)).join('')
    : '<p class="empty-note pad">No skill matches. Press Esc to keep typing.</p>');
  box.hidden = false;
  slashMemory.open = true;
  const selected = box.querySelector<HTMLElement>('.slash-row.sel');
  selected?.scrollIntoView?.({ block: 'nearest' });
}

/** The composer keys that belong to an open slash menu; true when used. */
export function handleSlashKey(event: KeyboardEvent): boolean {
  if (!slashMemory.open) return false;
  switch (event.key) {
    case 'ArrowDown':
    case 'ArrowUp': {
      const step = event.key === 'ArrowDown' ? 1 : -1;
      slashMemory.highlight = Math.max(0, Math.min(slashMemory.matches.length - 1, slashMemory.highlight + step));
      refreshSlashMenu(false);
      return true;
    }
    case 'Enter':
    case 'Tab': {
      const match = slashMemory.matches[slashMemory.highlight];
      if (!match) return false;
      void useSkill(match.id);
      return true;
    }
    case 'Escape': {
      const box = document.getElementById('slash-menu');
      if (box) box.hidden = true;
      slashMemory.open = false;
      return true;
    }
    default:
      return false;
  }
}

function composerArea(): HTMLTextAreaElement | null {
  return document.getElementById('composer-input') as HTMLTextAreaElement | null;
}

// A quick ask while the composer cannot take text (the host still connecting)
// leaves the focus to the composer drawn once it can, for a short while and
// only if the person has not put the focus anywhere meanwhile.
export const QUICK_ASK_FOCUS_MS = 10_000;
let composerFocusUntil = 0;

/** Focuses the composer now, or as soon as it takes text. */
export function focusComposer(): void {
  const area = composerArea();
  if (area && !area.disabled) {
    composerFocusUntil = 0;
    area.focus();
  } else {
    composerFocusUntil = Date.now() + QUICK_ASK_FOCUS_MS;
  }
}

export function takeComposerFocus(): boolean {
  if (composerFocusUntil === 0) return false;
  const active = document.activeElement;
  const wanted = Date.now() <= composerFocusUntil && (active === null || active === document.body);
  composerFocusUntil = 0;
  return wanted;
}

/** Puts text into the composer and selects its first bracketed placeholder. */
export function fillComposer(text: string, state: AppState = appState): void {
  const area = composerArea();
  if (!area || area.disabled) return;
  area.value = text;
  editDraft(text, state);
  autoGrow(area);
  area.focus();
  const range = firstPlaceholder(text);
  if (range) area.setSelectionRange(range.start, range.end);
  else area.setSelectionRange(text.length, text.length);
  refreshSlashMenu(true, state);
}

export function clearComposer(): void {
  const area = composerArea();
  if (!area) return;
  area.value = '';
  autoGrow(area);
  refreshSlashMenu(true);
  swapPageMoodImages('');
}
