// Small pure helpers every template uses. Anything from a host, the person or
// storage goes through `escapeHtml` before it enters markup.

import type { Thread } from '../host/types';
import { primaryBot } from '../state/bots';
import type { AppState } from '../state/state';

const ENTITIES: Record<string, string> = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };
const SPECIAL = /[&<>"']/;
const SPECIALS = /[&<>"']/g;

export function escapeHtml(value: unknown): string {
  const text = String(value ?? '');
  // Most names and titles hold none of the five characters; long lists render often.
  return SPECIAL.test(text) ? text.replace(SPECIALS, (c) => ENTITIES[c]) : text;
}

export function microLabel(text: string, extraClass = ''): string {
  const cls = extraClass ? `micro ${extraClass}` : 'micro';
  return `<span class="${cls}">${escapeHtml(text)}</span>`;
}

/**
 * The text cut to at most `max` characters at the end of a word, with "…"
 * when anything was left out; a single word longer than that is cut inside.
 */
export function cutAtWord(text: string, max: number): string {
  if (text.length <= max) return text;
  const room = max - 1;
  let end = /\s/.test(text.charAt(room)) ? room : text.slice(0, room).search(/\s\S*$/);
  if (end <= 0) end = room;
  return `${text.slice(0, end).replace(/[\s,;:.\-–—]+$/, '')}…`;
}

// Half-up rounding; Math.round already rounds halves up for the positive values here.
const roundHalfUp = (n: number) => Math.floor(n + 0.5);

/** "now", "5m", "3h" or "2d" since `timestamp`. */
export function relativeTime(timestamp: number, now: number = Date.now()): string {
  const s = Math.max(0, roundHalfUp((now - timestamp) / 1000));
  if (s < 45) return 'now';
  if (s < 3600) return `${Math.max(1, roundHalfUp(s / 60))}m`;
  if (s < 86400) return `${roundHalfUp(s / 3600)}h`;
  return `${roundHalfUp(s / 86400)}d`;
}

export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / 1048576).toFixed(1)} MB`;
}

export const ThreadStateLabels: Record<string, string> = {
  idle: 'IDLE',
  working: 'WORKING',
  waiting_for_user: 'WAITING',
  approval_required: 'NEEDS YOU',
  failed: 'FAILED',
  done: 'DONE',
  stopped: 'STOPPED',
  host_offline: 'OFFLINE',
};

/** The label of a state; `fallback` (empty by default) for an unknown one. */
export function stateLabel(state: string, fallback = ''): string {
  return Object.prototype.hasOwnProperty.call(ThreadStateLabels, state) ? ThreadStateLabels[state] : fallback;
}

export function stateDot(state: string): string {
  return `<span class="dot dot-${escapeHtml(state)}" title="${escapeHtml(stateLabel(state, state))}"></span>`;
}

export function isHiddenThread(thread: Thread, advanced: boolean): boolean {
  const title = (thread.title ?? '').trim().toLowerCase();
  return title === 'demo' || (title === 'powershell' && !advanced);
}

export const RECENTLY_DONE_MS = 8000;

export function recentlyDone(thread: Thread, now: number = Date.now()): boolean {
  return thread.state === 'done' && now - thread.updatedAt < RECENTLY_DONE_MS;
}

/** The threads Home and the sidebar list. */
export function isListedThread(thread: Thread, state: AppState): boolean {
  return listedFilter(state)(thread);
}

/** `isListedThread` for a whole list, with the primary bot looked up once. */
export function listedFilter(state: AppState): (thread: Thread) => boolean {
  const primaryID = primaryBot(state.bots)?.id;
  const advanced = state.advanced;
  return (thread) => {
    if (isHiddenThread(thread, advanced)) return false;
    if (advanced || thread.origin === 'workflow') return true;
    return primaryID === undefined || (thread.botProfileIDs ?? [])[0] === primaryID;
  };
}

export function greeting(date: Date): string {
  const hour = date.getHours();
  if (hour < 5) return 'Working late';
  if (hour < 12) return 'Good morning';
  if (hour < 18) return 'Good afternoon';
  return 'Good evening';
}

export function hasCapability(state: AppState, capability: string): boolean {
  return (state.environment?.capabilities ?? []).includes(capability);
}
