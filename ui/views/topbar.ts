// The top bar: brand, the Home/Chat switch, the search pill, the host chip and
// the settings button.

import type { AppState } from '../state/state';
import { cachedAvatar } from './avatar';
import { escapeHtml, microLabel } from './helpers';
import { icon } from './icons';

const STATUS_LABELS: Record<string, string> = { online: 'ONLINE', connecting: 'CONNECTING', revoked: 'REVOKED' };

export function hostTone(status: string): 'signal' | 'amber' | 'red' {
  if (status === 'online') return 'signal';
  if (status === 'connecting') return 'amber';
  return 'red';
}

export function renderTopBar(state: AppState): string {
  const tab = (label: string, iconName: 'home' | 'chat', action: string, current: boolean) =>
    `<button type="button" role="tab" aria-selected="${current}" class="seg-btn${current ? ' on' : ''}" data-action="${action}">` +
    `${icon(iconName)}<span>${label}</span></button>`;
  const onChat = state.view === 'chat';
  const onHome = state.view !== 'chat' && !['documents', 'dashboard', 'browser'].includes(state.view);
  const tone = hostTone(state.status);
  const name = state.environment?.name || 'NO HOST';
  const chipTitle = state.statusDetail || 'Hosts and settings';
  const statusLabel = STATUS_LABELS[state.status] ?? 'OFFLINE';
  const update = state.update;
  const settings = update
    ? `<button type="button" class="icon-btn has-dot" data-action="settings" aria-label="Settings (update ready)" title="Lark ${escapeHtml(update.version)} is ready">${icon('gear')}</button>`
    : `<button type="button" class="icon-btn" data-action="settings" aria-label="Settings" title="Settings">${icon('gear')}</button>`;
  return (
    `<div class="brand">${cachedAvatar(26, true, 'idle', '')}<span class="wordmark">Lark</span></div>` +
    `<div class="segment" role="tablist" aria-label="Views">${tab('Home', 'home', 'go-home', onHome)}${tab('Chat', 'chat', 'go-chat', onChat)}</div>` +
    `<button type="button" class="search-pill" data-action="palette">${icon('search')}<span class="search-text">Search or run a command</span><kbd>Ctrl K</kbd></button>` +
    '<div class="spacer"></div>' +
    `<button type="button" class="host-chip tone-${tone}" data-action="settings" title="${escapeHtml(chipTitle)}">` +
    `<span class="dot dot-chip tone-${tone}"></span>${microLabel(`${name} · ${statusLabel}`, 'host-label')}</button>` +
    settings
  );
}
