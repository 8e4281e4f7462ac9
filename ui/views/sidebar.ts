// The sidebar beside Chat, Documents, Dashboards and Browser: the assistant,
// chats, other agents, teams, skill categories and places.

import type { BotProfile, Thread } from '../host/types';
import { isHouseBot, otherBots, primaryBot } from '../state/bots';
import { system } from '../state/system';
import { SkillCategories, skillCatalogue } from '../state/skills';
import type { AppState } from '../state/state';
import { cachedAvatar } from './avatar';
import { escapeHtml, hasCapability, listedFilter, microLabel, relativeTime, stateDot, stateLabel } from './helpers';
import { icon, type IconName } from './icons';
import { avatarState } from './mascot';
import type { KeyedRow } from './keyed';
import { parts } from './parts';

/** The primary bot's main chat: its first thread without an origin. */
export function mainThread(state: AppState, bot: BotProfile | null): Thread | null {
  if (!bot) return null;
  return state.threads.find((t) => (t.botProfileIDs ?? [])[0] === bot.id && !t.origin) ?? null;
}

/** The listed threads other than the main chat, newest first. */
export function sidebarChats(state: AppState, main: Thread | null): Thread[] {
  const listed = listedFilter(state);
  return state.threads.filter((t) => t !== main && listed(t)).sort((a, b) => b.updatedAt - a.updatedAt);
}

const letter = (name: string, big = false) =>
  `<span class="avatar${big ? ' big' : ''}" aria-hidden="true">${escapeHtml((name || '?').charAt(0).toUpperCase())}</span>`;

const needsPill = '<span class="pill amber">NEEDS YOU</span>';

/** The markup of each chat row last drawn, with what it was drawn from. */
let rowMemo = new Map<string, { sig: string; html: string }>();
let rowMemoDelete: unknown = undefined;


function placeRow(title: string, iconName: IconName, action: string, meta: string, selected: boolean, dataID = ''): string {
  const id = dataID ? ` data-id="${escapeHtml(dataID)}"` : '';
  return (
    `<button type="button" class="row${selected ? ' selected' : ''}" data-action="${action}"${id}>` +
    `${icon(iconName)}<span class="row-title">${escapeHtml(title)}</span><span class="row-meta">${escapeHtml(meta)}</span></button>`
  );
}

/**
 * The sidebar in three parts: the markup before the chat rows (ending inside
 * the rows container `sidebar-chats`), the chat rows themselves, and the rest.
 * Without chats there is no container and `chats` is empty.
 */
export interface SidebarMarkup {
  head: string;
  chats: KeyedRow[];
  tail: string;
}

/** The whole sidebar as one string. */
export function renderSidebar(state: AppState, now: number = Date.now()): string {
  const { head, chats, tail } = sidebarMarkup(state, now);
  let rows = '';
  for (const row of chats) rows += row.html;
  return head + rows + tail;
}

export function sidebarMarkup(state: AppState, now: number = Date.now()): SidebarMarkup {
  const blocks: string[] = [];
  const primary = primaryBot(state.bots);
  const main = mainThread(state, primary);

  if (primary) {
    const house = isHouseBot(primary);
    const head = house
      ? `<span class="lark-head">${cachedAvatar(34, true, avatarState(main, state))}</span>`
      : letter(primary.name, true);
    const sub = main ? stateLabel(main.state) : 'START CHATTING';
    const needs = main && state.approvals[main.id] ? needsPill : '';
    const selected = main !== null && state.selectedThreadID === main.id;
    blocks.push(
      `<button type="button" class="ask-lark${selected ? ' selected' : ''}" data-action="start-bot" data-id="${escapeHtml(primary.id)}">` +
        `${head}<span class="ask-text"><strong>${escapeHtml(primary.name || 'Assistant')}</strong>${microLabel(sub)}</span>${needs}</button>`,
    );
    if (house && hasCapability(state, 'new-chat')) {
      blocks.push(`<button type="button" class="row new-chat" data-action="new-chat">${icon('chat')}<span class="row-title">New chat</span></button>`);
    }
  }

  const threads = sidebarChats(state, main);
  const chats: KeyedRow[] = [];
  let head = '';
  if (threads.length > 0) {
    const deleteButton = hasCapability(state, 'delete') ? parts.renderDeleteButton : undefined;
    const memo = new Map<string, { sig: string; html: string }>();
    if (deleteButton !== rowMemoDelete) {
      rowMemo = new Map();
      rowMemoDelete = deleteButton;
    }
    for (const t of threads) {
      const key = `thread:${t.id}`;
      const confirming = state.confirmDelete === key;
      const selected = state.selectedThreadID === t.id;
      const needs = state.approvals[t.id] !== undefined;
      const when = relativeTime(t.updatedAt, now);
      // Everything the row's markup depends on; an unchanged row reuses its markup.
      const sig = `${t.state}\u0000${t.title}\u0000${when}\u0000${+confirming}${+selected}${+needs}${deleteButton ? 1 : 0}`;
      let row = rowMemo.get(t.id);
      if (!row || row.sig !== sig) {
        const right = needs ? needsPill : `<span class="row-meta">${when}</span>`;
        const del = deleteButton ? deleteButton(state, key, 'delete-thread', t.id, `Delete “${t.title}”`) : '';
        row = {
          sig,
          html:
            `<div class="row-wrap${confirming ? ' confirming' : ''}">` +
            `<button type="button" class="row${selected ? ' selected' : ''}" data-action="open-thread" data-id="${escapeHtml(t.id)}">` +
            `${stateDot(t.state)}<span class="row-title">${escapeHtml(t.title)}</span><span class="row-right">${right}</span></button>${del}</div>`,
        };
      }
      memo.set(t.id, row);
      chats.push({ key: t.id, html: row.html });
    }
    rowMemo = memo;
    head = blocks.join('') + `<div class="group">${microLabel(state.advanced ? 'OTHER CHATS' : 'EARLIER CHATS')}<div id="sidebar-chats" class="group-rows">`;
    blocks.length = 0;
  }
  if (state.advanced) {
    const others = otherBots(state.bots);
    if (others.length > 0) {
      const rows = others.map(
        (b) =>
          `<button type="button" class="row" data-action="start-bot" data-id="${escapeHtml(b.id)}">${letter(b.name)}` +
          `<span class="row-title">${escapeHtml(b.name)}</span><span class="row-meta">${escapeHtml(String(b.provider ?? '').toUpperCase())}</span></button>`,
      );
      blocks.push(group('OTHER AGENTS', rows.join('')));
    }
  }

  if (state.teams.length > 0) {
    const rows = state.teams.map(
      (team) =>
        `<div class="row static">${letter('T')}<span class="row-title">${escapeHtml(team.name)}</span>` +
        `<span class="row-meta">${(team.memberProfileIDs ?? []).length} BOTS</span></div>`,
    );
    blocks.push(group('TEAMS', rows.join('')));
  }

  const catalogue = skillCatalogue(state.lark.skills);
  blocks.push(
    group(
      'SKILLS',
      SkillCategories.map((c) =>
        placeRow(c.label, 'bolt', 'skills-category', String(catalogue.filter((s) => s.category === c.id).length), false, c.id),
      ).join(''),
    ),
  );

  const platform = system.label.toUpperCase();
  const places: string[] = [];
  if (state.lark.supported) {
    const on = state.lark.connectors.filter((c) => c.enabled).length;
    places.push(placeRow('Connectors', 'plug', 'settings-tab', on > 0 ? `${on} ON` : 'NONE', false, 'connectors'));
    const wf = state.lark.workflows.length;
    places.push(placeRow('Workflows', 'bolt', 'settings-tab', wf > 0 ? String(wf) : '', false, 'workflows'));
  } else {
    places.push(
      `<div class="row static dim" title="Pair a ${escapeHtml(system.label)} host to use workflows">${icon('bolt')}` +
        `<span class="row-title">Workflows</span><span class="pill">${escapeHtml(platform)} HOST</span></div>`,
    );
  }
  places.push(placeRow('Documents', 'doc', 'open-documents', 'LOCAL', state.view === 'documents'));
  places.push(placeRow('Dashboards', 'chart', 'open-dashboard', '', state.view === 'dashboard'));
  places.push(placeRow('Browser', 'globe', 'open-browser', '', state.view === 'browser'));
  blocks.push(group(`PLACES · ${platform}`, places.join('')));

  if (chats.length === 0) return { head: blocks.join(''), chats, tail: '' };
  return { head, chats, tail: '</div></div>' + blocks.join('') };
}

function group(label: string, rows: string): string {
  return `<div class="group">${microLabel(label)}${rows}</div>`;
}
