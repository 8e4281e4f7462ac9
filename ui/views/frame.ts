// The page skeleton and the one render function. Only the frame writes
// innerHTML, region by region, and only when a region's markup changed, so
// focus, caret, scroll and open elements survive background renders.

import { pairingProgress } from '../state/pairing';
import { composerBotID } from '../state/session';
import { state } from '../state/state';
import { homeMarkup } from './home';
import { frameOf, type KeyedMarkup } from './keyed';
import { paletteMemory, refreshPaletteList, renderPalette } from './palette';
import { parts } from './parts';
import { sidebarMarkup } from './sidebar';
import { drawBackdrop, themeById, themeVariables } from './themes';
import { renderTopBar } from './topbar';

/** The renderer's memory, beside the state and never stored. */
export const frameMemory = {
  regions: new Map<string, string>(),
  drawnThemeID: null as string | null,
  composerKey: null as string | null,
  /** Set by "add-host": the welcome screen shows over the frame. */
  addHostMode: false,
  /** Pairings completed when "add-host" was chosen; only a later one closes the screen by itself. */
  addHostSince: 0,
  /** A render saw a pairing under way since "add-host" was chosen. */
  addHostSawPairing: false,
};

/** The status line last written into each pairing form's status element. */
const pairStatusWritten = new WeakMap<HTMLElement, string>();

const SKELETON =
  '<div id="backdrop"></div>' +
  '<div id="scrim-layer"></div>' +
  '<header id="topbar"></header>' +
  '<div id="body"><aside id="sidebar" aria-label="Chats and places"></aside>' +
  '<main id="main"><div id="content"></div><div id="composer-slot"></div></main></div>' +
  '<div id="welcome"></div>' +
  '<div id="overlay"></div>' +
  '<div id="toast" role="status" aria-live="polite"></div>';

/** Writes the skeleton into `app` once, before the first render. */
export function buildFrame(root: HTMLElement | null = document.getElementById('app')): void {
  if (!root) throw new Error('The page has no app element.');
  root.innerHTML = SKELETON;
  frameMemory.regions.clear();
  frameMemory.drawnThemeID = null;
  frameMemory.composerKey = null;
}

const el = (id: string) => document.getElementById(id);

/** Rewrites a region only when its markup changed; returns whether it did. */
export function setRegion(id: string, markup: string): boolean {
  if (frameMemory.regions.get(id) === markup) return false;
  const region = el(id);
  if (!region) return false;
  frameMemory.regions.set(id, markup);
  region.innerHTML = markup;
  return true;
}

/** Forgets a region's markup so the next write rebuilds it. */
export function dropRegion(id: string): void {
  frameMemory.regions.delete(id);
}

interface KeyedMemory {
  container: HTMLElement;
  rows: Map<string, { html: string; el: Element }>;
}

const keyedLists = new Map<string, KeyedMemory>();
const scratch = typeof document !== 'undefined' ? document.createElement('template') : null;

/**
 * Brings a container's children in line with keyed rows, replacing only rows
 * whose markup changed and moving the others, so one changed thread in a long
 * list costs one row. A container that was rebuilt starts afresh.
 */
export function setKeyedList(id: string, rows: readonly { key: string; html: string }[]): void {
  const container = el(id);
  if (!container || !scratch) return;
  let memory = keyedLists.get(id);
  if (!memory || memory.container !== container) {
    memory = { container, rows: new Map() };
    keyedLists.set(id, memory);
  }
  const next = new Map<string, { html: string; el: Element }>();
  let cursor: ChildNode | null = container.firstChild;
  for (const row of rows) {
    let entry = memory.rows.get(row.key);
    if (!entry || entry.html !== row.html || next.has(row.key)) {
      scratch.innerHTML = row.html;
      const made = scratch.content.firstElementChild;
      if (!made) continue;
      entry = { html: row.html, el: made };
    }
    next.set(row.key, entry);
    if (entry.el === cursor) cursor = cursor.nextSibling;
    else container.insertBefore(entry.el, cursor);
  }
  // Whatever follows the last wanted row is gone from the list.
  while (cursor) {
    const gone = cursor;
    cursor = cursor.nextSibling;
    gone.remove();
  }
  memory.rows = next;
}

function setDisplay(id: string, display: string): void {
  const region = el(id);
  if (region && region.style.display !== display) region.style.display = display;
}

const STICK_PX = 80;

function applyTheme(): void {
  const theme = themeById(state.themeID);
  const root = document.documentElement;
  for (const [name, value] of Object.entries(themeVariables(theme))) root.style.setProperty(name, value);
  root.style.fontSize = `${16 * state.fontScale}px`;
  if (frameMemory.drawnThemeID !== theme.id) {
    const backdrop = el('backdrop');
    if (backdrop) backdrop.innerHTML = drawBackdrop(theme);
    frameMemory.drawnThemeID = theme.id;
  }
}

function contentMarkup(): KeyedMarkup {
  const plain = (html: string | undefined): KeyedMarkup => ({ html: html ?? '', lists: [] });
  switch (state.view) {
    case 'chat':
      return plain(parts.renderChat?.(state));
    case 'documents':
      return plain(parts.renderDocuments?.(state));
    case 'dashboard':
      return plain(parts.renderDashboard?.(state));
    case 'browser':
      return plain(parts.renderBrowser?.(state));
    default:
      return homeMarkup(state);
  }
}

function renderComposerSlot(): void {
  const place = state.view === 'chat' ? 'chat' : 'home';
  const key = [
    state.view,
    state.selectedThreadID ?? '',
    composerBotID() ?? '',
    state.status === 'online',
    state.bots.length,
    state.advanced,
    state.activeSkillID ?? '',
  ].join('|');
  if (key !== frameMemory.composerKey) {
    frameMemory.composerKey = key;
    const slot = el('composer-slot');
    if (slot) {
      const old = slot.querySelector<HTMLTextAreaElement>('#composer-input');
      const hadFocus = old !== null && document.activeElement === old;
      slot.innerHTML = parts.renderComposer?.(state, place) ?? '';
      parts.closeSlashMenu?.();
      const area = slot.querySelector<HTMLTextAreaElement>('#composer-input');
      if (area) {
        area.value = state.draft;
        parts.autoGrow?.(area);
        if (hadFocus) area.focus();
      }
    }
  }
  const shown = state.view === 'home' || !['chat', 'documents', 'dashboard', 'browser'].includes(state.view) ||
    (state.view === 'chat' && state.selectedThreadID !== null);
  setDisplay('composer-slot', shown ? '' : 'none');
}

function renderOverlay(): void {
  if (state.paletteOpen) {
    if (!paletteMemory.built) {
      paletteMemory.built = true;
      paletteMemory.query = paletteMemory.prefill;
      paletteMemory.prefill = '';
      paletteMemory.highlight = 0;
      const overlay = el('overlay');
      if (overlay) overlay.innerHTML = renderPalette();
      dropRegion('overlay');
      const input = el('palette-input') as HTMLInputElement | null;
      if (input) {
        input.value = paletteMemory.query;
        input.focus();
      }
    }
    refreshPaletteList(state);
    return;
  }
  paletteMemory.built = false;
  if (state.settingsOpen && parts.renderSettings) {
    setRegion('overlay', parts.renderSettings(state));
    parts.fillEditorSlot?.(state);
    return;
  }
  const overlay = el('overlay');
  if (frameMemory.regions.get('overlay') !== '') setRegion('overlay', '');
  else if (overlay && overlay.innerHTML !== '') overlay.innerHTML = '';
}

function renderToast(): void {
  const toast = el('toast');
  if (!toast) return;
  const t = state.toast;
  const cls = t ? `show ${t.tone}` : '';
  if (toast.className !== cls) toast.className = cls;
  const text = t ? t.text : '';
  if (toast.textContent !== text) toast.textContent = text;
}

/** Draws the state into the frame. Installed with `setRenderer`; called only through `scheduleRender`. */
export function renderApp(): void {
  if (!state.ready) return;
  applyTheme();

  const firstRun = state.hosts.length === 0 && state.status === 'none';
  const welcomeShown = firstRun || frameMemory.addHostMode;
  setDisplay('welcome', welcomeShown ? 'grid' : 'none');
  setDisplay('topbar', firstRun ? 'none' : '');
  setDisplay('body', firstRun ? 'none' : '');

  if (welcomeShown) {
    if (parts.renderWelcome) setRegion('welcome', parts.renderWelcome(!firstRun, state.setup));
    const status = el('pair-status');
    if (status && parts.renderPairStatus) {
      const markup = parts.renderPairStatus(state);
      // Rewriting the same line would make screen readers announce it again.
      if (pairStatusWritten.get(status) !== markup) {
        status.innerHTML = markup;
        pairStatusWritten.set(status, markup);
      }
    }
    // With a host already online the idle-pairing rule alone would close the
    // screen at the first render after it opened; it waits for a new pairing.
    if (state.pairing.busy) frameMemory.addHostSawPairing = true;
    const paired = frameMemory.addHostSawPairing || pairingProgress.completed > frameMemory.addHostSince;
    if (paired && !state.pairing.busy && state.pairing.error === null && state.hosts.length > 0 && state.status === 'online') {
      frameMemory.addHostMode = false;
    }
  } else {
    dropRegion('welcome');
    setRegion('topbar', renderTopBar(state));
    const sidebarShown = state.view !== 'home';
    setDisplay('sidebar', sidebarShown ? '' : 'none');
    // Home hides the sidebar; it is drawn again when it next shows, so a long
    // thread list costs nothing while it cannot be seen.
    if (sidebarShown) {
      const sidebar = sidebarMarkup(state);
      setRegion('sidebar', sidebar.head + sidebar.tail);
      if (sidebar.chats.length > 0) setKeyedList('sidebar-chats', sidebar.chats);
    }

    const list = el('messages-inner');
    const stuck = !list || list.scrollHeight - list.scrollTop - list.clientHeight < STICK_PX;
    const content = el('content');
    const contentClass = state.view === 'chat' ? 'chat-content' : 'home-content';
    if (content && content.className !== contentClass) content.className = contentClass;
    parts.beforeContent?.();
    const markup = contentMarkup();
    setRegion('content', markup.lists.length > 0 ? frameOf(markup) : markup.html);
    for (const list of markup.lists) setKeyedList(list.id, list.rows);
    parts.afterContent?.();
    const after = el('messages-inner');
    if (after && stuck) after.scrollTop = after.scrollHeight;

    renderComposerSlot();
  }

  renderOverlay();
  renderToast();
  parts.swapMoodImages?.(document, state.draft);
}
