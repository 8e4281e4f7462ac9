// Home: greeting, suggestions, banners, and the sections of threads that need
// the person, are working, or were recent; plus the skill grid.

import type { Thread } from '../host/types';
import { primaryBot } from '../state/bots';
import { homeSuggestions, SkillCategories, skillCatalogue, SkillTemplates } from '../state/skills';
import type { AppState } from '../state/state';
import { cutAtWord, escapeHtml, greeting, listedFilter, microLabel, recentlyDone, relativeTime, stateDot, stateLabel } from './helpers';
import { icon } from './icons';
import { markdownPlainText } from './markdown';
import { poseImage, type Pose } from './mascot';
import { flatten, rowsMarker, type KeyedMarkup, type KeyedRow } from './keyed';
import { parts } from './parts';

const RECENT_CARDS = 6;
const SUBLINE_MAX = 110;
const NOTES_MAX = 120;
const SKILLS_PER_CATEGORY = 3;

/** The home suggestions, taken from the built-in templates only. */
export function suggestionChips(state: AppState): string {
  const chips = homeSuggestions
    .map((id) => SkillTemplates.find((t) => t.id === id))
    .filter((t) => t !== undefined)
    .map((t) => `<button type="button" class="home-chip" data-action="use-skill" data-id="${escapeHtml(t.id)}">${escapeHtml(t.name)}</button>`);
  if (state.lark.supported && !state.lark.connectors.some((c) => c.enabled)) {
    chips.push(
      `<button type="button" class="home-chip ghost" data-action="settings-tab" data-id="connectors">${icon('plug')}<span>Connect your calendar and email</span></button>`,
    );
  }
  return `<div class="home-chips">${chips.join('')}</div>`;
}

/** One card per category with its first three skills, saved ones first, home suggestions left out. */
export function skillGrid(state: AppState): string {
  const catalogue = skillCatalogue(state.lark.skills).filter((s) => !homeSuggestions.includes(s.id));
  const cards = SkillCategories.map((category) => {
    const skills = catalogue
      .filter((s) => s.category === category.id)
      .slice(0, SKILLS_PER_CATEGORY)
      .map(
        (s) =>
          `<button type="button" class="skill" data-action="use-skill" data-id="${escapeHtml(s.id)}">` +
          `<strong>${escapeHtml(s.name)}</strong><span>${escapeHtml(s.blurb)}</span></button>`,
      );
    return `<div class="skill-card">${microLabel(category.label)}${skills.join('')}</div>`;
  });
  return `<div class="skill-grid">${cards.join('')}</div>`;
}

/** The last assistant message of a loaded thread, as plain text on one line, cut at a word. */
export function cardSubline(state: AppState, thread: Thread): string {
  const messages = state.views[thread.id]?.messages ?? [];
  for (let i = messages.length - 1; i >= 0; i--) {
    const m = messages[i];
    if (m.role === 'assistant') {
      const text = markdownPlainText(String(m.text ?? ''));
      if (text) return cutAtWord(text, SUBLINE_MAX);
    }
  }
  return 'Open to continue';
}

export function threadCard(state: AppState, thread: Thread, now: number): string {
  return (
    `<button type="button" class="card clickable" data-action="open-thread" data-id="${escapeHtml(thread.id)}">` +
    `<span class="card-head">${stateDot(thread.state)}${microLabel(stateLabel(thread.state, thread.state))}` +
    `<span class="spacer"></span>${microLabel(relativeTime(thread.updatedAt, now))}</span>` +
    `<h3>${escapeHtml(thread.title)}</h3><span class="card-sub">${escapeHtml(cardSubline(state, thread))}</span></button>`
  );
}

export function updateBanner(state: AppState): string {
  const update = state.update;
  if (!update || state.updateLater) return '';
  const firstLine = String(update.notes ?? '').split(/\r?\n/)[0].slice(0, NOTES_MAX);
  const text = firstLine ? `Lark ${update.version} is ready: ${firstLine}` : `Lark ${update.version} is ready.`;
  const installing = state.updateStatus === 'installing';
  return (
    `<div class="banner update">${microLabel('UPDATE')}<span class="banner-text">${escapeHtml(text)}</span>` +
    '<button type="button" class="btn small" data-action="update-later">Later</button>' +
    `<button type="button" class="btn small primary" data-action="install-update"${installing ? ' disabled' : ''}>` +
    `${installing ? 'Updating…' : 'Restart to update'}</button></div>`
  );
}

export function renderHome(state: AppState, now: Date = new Date()): string {
  return flatten(homeMarkup(state, now));
}

/** Home with its card lists keyed by thread, for the frame to patch row by row. */
export function homeMarkup(state: AppState, now: Date = new Date()): KeyedMarkup {
  if (state.status === 'none') return { html: '', lists: [] };
  const nowMs = now.getTime();
  const listed = state.threads.filter(listedFilter(state));
  const needing = listed.filter((t) => state.approvals[t.id]);
  const working = listed.filter((t) => t.state === 'working');
  const recent = [...listed].sort((a, b) => b.updatedAt - a.updatedAt).slice(0, RECENT_CARDS);

  let pose: Pose = 'hello';
  if (needing.length > 0) pose = 'needs';
  else if (working.length > 0) pose = 'working';
  else if (listed.some((t) => recentlyDone(t, nowMs))) pose = 'done';

  const date = now.toLocaleDateString(undefined, { weekday: 'long', day: 'numeric', month: 'long' }).toUpperCase();
  const name = primaryBot(state.bots)?.name || 'your assistant';
  const ask =
    needing.length > 0
      ? ` <strong class="amber-text">${needing.length} ${needing.length === 1 ? 'thing needs' : 'things need'} your OK.</strong>`
      : '';

  const out: string[] = [];
  const lists: KeyedMarkup['lists'] = [];
  const section = (label: string, id: string, cls: string, rows: KeyedRow[]) => {
    lists.push({ id, rows });
    out.push(`<section class="home-section">${microLabel(label)}<div id="${id}" class="${cls}">${rowsMarker(id)}</div></section>`);
  };
  out.push(
    '<div class="home">' +
      `<header class="home-head"><div class="home-text">${microLabel(`TODAY — ${date}`)}` +
      `<h1>${escapeHtml(greeting(now))}.</h1><p class="home-sub">What should ${escapeHtml(name)} help with?${ask}</p>` +
      `${suggestionChips(state)}</div>${poseImage(pose, 'm', '', true)}</header>`,
  );
  out.push(updateBanner(state));
  if (state.status !== 'online' && state.statusDetail) {
    out.push(`<div class="banner ${state.status === 'revoked' ? 'red' : 'amber'}" role="status">${escapeHtml(state.statusDetail)}</div>`);
  }
  out.push(parts.renderEngineSetupCard(state));
  out.push(parts.renderGettingStarted(state));

  if (needing.length > 0) {
    const render = parts.renderApprovalCard;
    section('NEEDS YOU', 'home-needs', 'approvals', needing.map((t) => ({ key: t.id, html: render(state, t, state.approvals[t.id], 'home') })));
  }
  if (working.length > 0) {
    section('WORKING NOW', 'home-working', 'cards', working.map((t) => ({ key: t.id, html: threadCard(state, t, nowMs) })));
  }
  out.push(`<section class="home-section">${microLabel('MORE SKILLS')}${skillGrid(state)}</section>`);
  if (recent.length > 0) {
    section('RECENT', 'home-recent', 'cards', recent.map((t) => ({ key: t.id, html: threadCard(state, t, nowMs) })));
  }
  out.push('</div>');
  return { html: out.join(''), lists };
}

