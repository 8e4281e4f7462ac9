// The three read-only place pages of the sidebar: Documents, Dashboards and
// Browser. They share one layout: a header row over the page's sections.

import type { HostDocument, Thread } from '../host/types';
import { system } from '../state/system';
import type { AppState } from '../state/state';
import { escapeHtml, formatSize, isHiddenThread, microLabel, relativeTime, stateDot, stateLabel } from './helpers';
import { icon } from './icons';
import { markdownBlocks } from './markdown';

const RECENT_CHATS = 5;

/** A place page: micro label, heading and a muted line at the left, an optional small button at the right. */
function placePage(label: string, heading: string, line: string, button: string, sections: string): string {
  return (
    '<div class="place-page">' +
    `<header class="place-head"><div class="place-title">${microLabel(label)}<h1>${heading}</h1>` +
    `<p class="place-sub">${line}</p></div>${button}</header>` +
    sections +
    '</div>'
  );
}

function documentPreview(doc: HostDocument): string {
  const text = doc.name.toLowerCase().endsWith('.md')
    ? `<div class="md">${markdownBlocks(doc.text ?? '')}</div>`
    : // Focusable so its scrolling can be reached from the keyboard.
      `<pre class="document-raw" tabindex="0">${escapeHtml(doc.text ?? '')}</pre>`;
  return (
    '<section class="document-preview">' +
    '<div><button type="button" class="btn small" data-action="documents-list">← All documents</button></div>' +
    `${microLabel(doc.path)}<h2>${escapeHtml(doc.name)}</h2>${text}</section>`
  );
}

function documentsBody(state: AppState, now: number): string {
  if (state.activeDocument) return documentPreview(state.activeDocument);
  if (state.documentsLoading) return '<p class="empty-note" role="status">Loading your Lark folder…</p>';
  if (state.documentsError) return `<div class="banner red" role="alert">${escapeHtml(state.documentsError)}</div>`;
  if (state.documents.length === 0) {
    return '<p class="empty-note">No documents yet. Ask Lark to draft a document and save it in your Lark folder.</p>';
  }
  const rows = state.documents.map((doc) => {
    const meta = [doc.path, formatSize(doc.size), relativeTime(doc.modifiedAt, now)].join(' · ');
    return (
      `<button type="button" class="place-file" data-action="open-document" data-id="${escapeHtml(doc.path)}">` +
      `${icon('doc')}<span class="place-file-text"><strong>${escapeHtml(doc.name)}</strong>` +
      `<span class="place-file-meta">${escapeHtml(meta)}</span></span></button>`
    );
  });
  return `<div class="place-list">${rows.join('')}</div>`;
}

export function renderDocuments(state: AppState, now: number = Date.now()): string {
  return placePage(
    'LOCAL FILES · READ ONLY',
    'Documents',
    `Files Lark saved in its workspace on this ${escapeHtml(system.label)} computer.`,
    '<button type="button" class="btn small" data-action="refresh-documents">Refresh</button>',
    `<div class="place-sections">${documentsBody(state, now)}</div>`,
  );
}

function hostWord(status: AppState['status']): string {
  if (status === 'online') return 'Online';
  if (status === 'connecting') return 'Connecting';
  return 'Offline';
}

function recentChat(thread: Thread, now: number): string {
  const meta = `${stateLabel(thread.state, thread.state)} · ${relativeTime(thread.updatedAt, now)}`;
  return (
    `<button type="button" class="place-file" data-action="open-thread" data-id="${escapeHtml(thread.id)}">` +
    `${stateDot(thread.state)}<span class="place-file-text"><strong>${escapeHtml(thread.title)}</strong>` +
    `<span class="place-file-meta">${escapeHtml(meta)}</span></span></button>`
  );
}

export function renderDashboards(state: AppState, now: number = Date.now()): string {
  // Only hidden threads are left out here; Home and the sidebar also filter by bot.
  const shown = state.threads.filter((t) => !isHiddenThread(t, state.advanced));
  const tiles: [string, string | number][] = [
    ['Host', hostWord(state.status)],
    ['AI agents', state.bots.length],
    ['Connected apps', state.lark.connectors.filter((c) => c.enabled).length],
    ['Active workflows', state.lark.workflows.filter((w) => w.enabled).length],
    // Approvals are fetched for every thread, hidden ones included, and all of them wait for the person.
    ['Needs your OK', Object.keys(state.approvals).length],
    ['Chats', shown.length],
  ];
  const recent = [...shown].sort((a, b) => b.updatedAt - a.updatedAt).slice(0, RECENT_CHATS);
  const list = recent.length
    ? `<div class="place-list">${recent.map((t) => recentChat(t, now)).join('')}</div>`
    : '<p class="empty-note">Your recent chats will appear here.</p>';
  return placePage(
    `${system.label.toUpperCase()} OVERVIEW`,
    'Dashboards',
    'A live view of Lark and the tools connected to this computer.',
    '<button type="button" class="btn small" data-action="refresh">Refresh</button>',
    '<div class="place-sections">' +
      '<div class="tiles">' +
      tiles
        .map(([label, value]) => `<div class="tile"><span class="tile-label">${label}</span><span class="tile-value">${escapeHtml(value)}</span></div>`)
        .join('') +
      '</div>' +
      `<section class="place-section"><h2>Recent chats</h2>${list}</section>` +
      '</div>',
  );
}

export function renderBrowser(state: AppState): string {
  // novalidate: an address typed without a scheme is completed by the submit handler, not refused by the browser.
  // The last address is the placeholder, not the value: what the person types
  // replaces it instead of being added to its end, and a blank field opens it.
  return placePage(
    `${system.label.toUpperCase()} BROWSER`,
    'Browser',
    'Open a website in your default browser. Lark does not read browser tabs or history.',
    '',
    '<div class="place-sections">' +
      '<form id="browser-form" class="browser-form" novalidate>' +
      '<label for="browser-url">Website address</label>' +
      `<input id="browser-url" name="browser-url" type="url" placeholder="${escapeHtml(state.browserURL)}" ` +
      'autocomplete="url" spellcheck="false">' +
      '<button type="submit" class="btn primary">Open in browser</button>' +
      '</form>' +
      '<p class="fine">Only HTTP and HTTPS addresses can be opened. The website runs in your system browser, outside Lark.</p>' +
      '</div>',
  );
}
