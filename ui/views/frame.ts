// The page skeleton and the one render function. The frame writes the page
// region by region, and only when a region's markup changed, so focus, caret,
// scroll and open elements survive background renders; the writing itself,
// and the row-by-row patching of keyed lists, is frame-list.ts.

import { pairingProgress, pairingQuestion } from '../state/pairing';
import { composerBotID } from '../state/session';
import { state } from '../state/state';
import { homeMarkup } from './home';
import { forgetListsGone, setKeyedList, writeMarkup } from './frame-list';
import { frameOf, type KeyedMarkup } from './keyed';
import { renderPairConfirm } from './pair-confirm';
import { revealAnswer } from './reveal';
import { paletteMemory, refreshPaletteList, renderPalette } from './palette';
import { swapMoodImagesBeside } from './mascot';
import { parts } from './parts';
import { sheetFocus } from './settings';
import { sidebarMarkup } from './sidebar';
import { holdDrift } from './drift';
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
  /** The settings sheet is drawn in the overlay. */
  sheetShown: false,
  /** A pairing link's question is drawn in the overlay. */
  questionShown: false,
  /** Which page of the sheet was drawn last (tab, or an editor). */
  sheetPage: '',
};

/** A selector that finds the focused control inside `root` again after a rewrite, or null. */
export function focusedControl(root: Element | null): string | null {
  const active = typeof document === 'undefined' ? null : document.activeElement;
  if (!root || !(active instanceof HTMLElement) || !root.contains(active)) return null;
  const quote = (value: string) => `"${value.replace(/["\\]/g, '\\$&')}"`;
  if (active.id) return `[id=${quote(active.id)}]`;
  let selector = active.tagName.toLowerCase();
  let named = false;
  for (const name of ['data-action', 'data-id', 'data-trust', 'name', 'value']) {
    const value = active.getAttribute(name);
    if (value === null) continue;
    selector += `[${name}=${quote(value)}]`;
    named = true;
  }
  return named ? selector : null;
}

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
  writeMarkup(root, SKELETON);
  frameMemory.regions.clear();
  frameMemory.drawnThemeID = null;
  frameMemory.composerKey = null;
  frameMemory.sheetShown = false;
  frameMemory.questionShown = false;
}

const el = (id: string) => document.getElementById(id);

/** Rewrites a region only when its markup changed; returns whether it did. */
export function setRegion(id: string, markup: string): boolean {
  if (frameMemory.regions.get(id) === markup) return false;
  const region = el(id);
  if (!region) return false;
  frameMemory.regions.set(id, markup);
  writeMarkup(region, markup);
  return true;
}

/**
 * The settings sheet already shows the state: a control changed it in place
 * (the text-size slider while it is dragged). The next render then leaves the
 * sheet as it stands instead of rewriting it under the person's pointer.
 */
export function keepSheetAsDrawn(): void {
  if (frameMemory.sheetShown && frameMemory.regions.has('overlay')) frameMemory.regions.set('overlay', parts.renderSettings(state));
}

/** Forgets a region's markup so the next write rebuilds it. */
export function dropRegion(id: string): void {
  frameMemory.regions.delete(id);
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
    if (backdrop) writeMarkup(backdrop, drawBackdrop(theme));
    frameMemory.drawnThemeID = theme.id;
  }
}

/** A reply is streaming into the open chat. */
function replyStreams(): boolean {
  const id = state.selectedThreadID;
  if (state.view !== 'chat' || !id) return false;
  return (state.views[id]?.thread.state ?? state.threads.find((t) => t.id === id)?.state) === 'working';
}

function contentMarkup(): KeyedMarkup {
  const plain = (html: string): KeyedMarkup => ({ html, lists: [] });
  switch (state.view) {
    case 'chat':
      return parts.renderChat(state);
    case 'documents':
      return plain(parts.renderDocuments(state));
    case 'dashboard':
      return plain(parts.renderDashboard(state));
    case 'browser':
      return plain(parts.renderBrowser(state));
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
      // A selection made just before the rebuild (a skill's first placeholder) survives it.
      const selection = hadFocus && old.value === state.draft ? ([old.selectionStart, old.selectionEnd] as const) : null;
      writeMarkup(slot, parts.renderComposer(state, place));
      parts.closeSlashMenu();
      const area = slot.querySelector<HTMLTextAreaElement>('#composer-input');
      if (area) {
        area.value = state.draft;
        parts.autoGrow(area);
        if (hadFocus || (!area.disabled && parts.takeComposerFocus())) area.focus();
        if (selection) area.setSelectionRange(selection[0], selection[1]);
      }
    }
  }
  const shown = state.view === 'home' || !['chat', 'documents', 'dashboard', 'browser'].includes(state.view) ||
    (state.view === 'chat' && state.selectedThreadID !== null);
  setDisplay('composer-slot', shown ? '' : 'none');
}

function renderOverlay(): void {
  const question = pairingQuestion.pending;
  if (question) {
    paletteMemory.built = false;
    // Taking the overlay from the settings sheet keeps the control that opened
    // the sheet, so focus still goes back there afterwards.
    if (!frameMemory.questionShown && !frameMemory.sheetShown) sheetFocus.rememberOpener();
    frameMemory.sheetShown = false;
    frameMemory.questionShown = true;
    const overlay = el('overlay');
    // A later link's question replaces the markup: focus moves into it again.
    if (setRegion('overlay', renderPairConfirm(question))) sheetFocus.focusSheet(overlay);
    return;
  }
  if (state.paletteOpen) {
    frameMemory.sheetShown = false;
    if (!paletteMemory.built) {
      paletteMemory.built = true;
      paletteMemory.query = paletteMemory.prefill;
      paletteMemory.prefill = '';
      paletteMemory.highlight = 0;
      const overlay = el('overlay');
      if (overlay) writeMarkup(overlay, renderPalette());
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
  if (state.settingsOpen) {
    const opening = !frameMemory.sheetShown;
    if (opening) sheetFocus.rememberOpener();
    frameMemory.sheetShown = true;
    const overlay = el('overlay');
    // A change shown in the sheet rewrites it: the same page keeps its scroll
    // position, and the control that had focus gets it back.
    const page = `${state.settingsTab}|${state.editor === null}`;
    const samePage = !opening && page === frameMemory.sheetPage;
    frameMemory.sheetPage = page;
    const scroll = overlay?.querySelector('.sheet-body')?.scrollTop ?? 0;
    const focused = focusedControl(overlay);
    const hadFocus = overlay?.contains(document.activeElement) === true;
    if (setRegion('overlay', parts.renderSettings(state))) {
      const body = overlay?.querySelector('.sheet-body');
      if (body && samePage) body.scrollTop = scroll;
      if (focused) overlay?.querySelector<HTMLElement>(focused)?.focus();
      // A control that went with the rewrite (another tab's page, a button that gave
      // way to another) leaves the focus in the sheet, not on the page behind it.
      if (hadFocus && !overlay?.contains(document.activeElement)) sheetFocus.focusSheet(overlay);
    }
    if (opening) sheetFocus.focusSheet(overlay);
    revealAnswer(overlay, samePage);
    parts.fillEditorSlot(state);
    return;
  }
  const closing = frameMemory.sheetShown || frameMemory.questionShown;
  frameMemory.sheetShown = false;
  frameMemory.questionShown = false;
  const overlay = el('overlay');
  if (frameMemory.regions.get('overlay') !== '') setRegion('overlay', '');
  else if (overlay && overlay.innerHTML !== '') writeMarkup(overlay, '');
  // Focus goes back to the control that opened the sheet.
  if (closing) sheetFocus.restoreFocus();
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
    setRegion('welcome', parts.renderWelcome(!firstRun, state.setup));
    const status = el('pair-status');
    if (status) {
      const markup = parts.renderPairStatus(state);
      // Rewriting the same line would make screen readers announce it again.
      if (pairStatusWritten.get(status) !== markup) {
        writeMarkup(status, markup);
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
    parts.beforeContent();
    if (replyStreams()) holdDrift();
    const markup = contentMarkup();
    setRegion('content', markup.lists.length > 0 ? frameOf(markup) : markup.html);
    for (const list of markup.lists) {
      setKeyedList(list.id, list.rows, list.selector ? content?.querySelector(list.selector) ?? null : el(list.id));
    }
    parts.afterContent();
    forgetListsGone();
    const after = el('messages-inner');
    if (after && stuck) after.scrollTop = after.scrollHeight;

    renderComposerSlot();
  }

  renderOverlay();
  renderToast();
  // Messages never carry a mood picture: a long chat's list is not searched.
  swapMoodImagesBeside(el('messages-inner'), state.draft);
}
