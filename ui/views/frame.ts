// The page skeleton and the one render function. Only the frame writes
// innerHTML, region by region, and only when a region's markup changed, so
// focus, caret, scroll and open elements survive background renders.

import { pairingProgress, pairingQuestion } from '../state/pairing';
import { composerBotID } from '../state/session';
import { state } from '../state/state';
import { homeMarkup } from './home';
import { frameOf, withoutMarkers, type KeyedMarkup, type KeyedRow } from './keyed';
import { renderPairConfirm } from './pair-confirm';
import { revealAnswer } from './reveal';
import { paletteMemory, refreshPaletteList, renderPalette } from './palette';
import { swapMoodImagesBeside } from './mascot';
import { parts } from './parts';
import { sheetFocus } from './settings';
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
  root.innerHTML = SKELETON;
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
  region.innerHTML = markup;
  return true;
}

/** Forgets a region's markup so the next write rebuilds it. */
export function dropRegion(id: string): void {
  frameMemory.regions.delete(id);
}

interface KeyedMemory {
  container: Element;
  /** The rows last handed over, and what was placed for them, in order. */
  rows: readonly KeyedRow[];
  keys: string[];
  htmls: string[];
  els: Element[];
}

const keyedLists = new Map<string, KeyedMemory>();
const scratch = typeof document !== 'undefined' ? document.createElement('template') : null;

/** Elements that keep state beside their markup (what was typed, what was opened): never patched. */
const LIVE_STATE = new Set(['INPUT', 'TEXTAREA', 'SELECT', 'DETAILS', 'DIALOG']);

/** Whether two trees differ at most in text and in attribute values (same names, in the same order). */
function sameShape(a: Node, b: Node): boolean {
  if (a.nodeType !== b.nodeType) return false;
  if (a.nodeType === Node.TEXT_NODE || a.nodeType === Node.COMMENT_NODE) return true;
  if (a.nodeType !== Node.ELEMENT_NODE) return false;
  const x = a as Element;
  const y = b as Element;
  if (x.tagName !== y.tagName || LIVE_STATE.has(x.tagName)) return false;
  if (x.attributes.length !== y.attributes.length || x.childNodes.length !== y.childNodes.length) return false;
  for (let i = 0; i < x.attributes.length; i++) if (x.attributes[i].name !== y.attributes[i].name) return false;
  for (let i = 0; i < x.childNodes.length; i++) if (!sameShape(x.childNodes[i], y.childNodes[i])) return false;
  return true;
}

/** Makes `old` say what `fresh` says; the two have the same shape. */
function patchInPlace(old: Node, fresh: Node): void {
  if (old.nodeType !== Node.ELEMENT_NODE) {
    if (old.nodeValue !== fresh.nodeValue) old.nodeValue = fresh.nodeValue;
    return;
  }
  const x = old as Element;
  const y = fresh as Element;
  // A mood picture's source and title follow the draft (see swapMoodImages),
  // which runs after every render: while its mood holds they are left to it,
  // or each render would load the picture twice.
  const moodHolds = x.hasAttribute('data-mood') && x.getAttribute('data-mood') === y.getAttribute('data-mood');
  for (let i = 0; i < y.attributes.length; i++) {
    const { name, value } = y.attributes[i];
    if (moodHolds && (name === 'src' || name === 'title')) continue;
    if (x.attributes[i].value !== value) x.setAttribute(name, value);
  }
  for (let i = 0; i < y.childNodes.length; i++) patchInPlace(x.childNodes[i], y.childNodes[i]);
}

// Text in markup stands for itself except for these references, the only ones
// the views write; a run holding any other `&` is left to the parser.
const TEXT_REFERENCES: Record<string, string> = { amp: '&', lt: '<', gt: '>', quot: '"', '#39': "'", '#x27': "'", apos: "'" };
const REFERENCE = /&(#?\w+);|&/g;

/** The text a run of markup between two tags stands for, or null when it holds a reference of another kind. */
function runText(run: string): string | null {
  if (!run.includes('&')) return run;
  let unknown = false;
  const text = run.replace(REFERENCE, (whole: string, name: string | undefined) => {
    const known = name === undefined ? undefined : TEXT_REFERENCES[name];
    if (known === undefined) unknown = true;
    return known ?? whole;
  });
  return unknown ? null : text;
}

// Markup in which a run between two tags may not be one text node in that
// place: comments, raw text, and tables (the parser moves stray text out of them).
const UNCOUNTABLE = /<!--|<(?:pre|textarea|script|style|title|table|template|select|xmp|plaintext|noscript|iframe|noembed|noframes|listing)\b/i;

/**
 * Brings a placed row up to date without parsing its new markup when the two
 * differ only inside one run of text, as a streamed reply does while it grows:
 * the text node that run made takes the new text. Parsing the row instead makes
 * a second copy of it (its drawings included) for every event, which the page
 * keeps until its next collection. Any other change answers false, and so
 * does a text node that does not hold what the old markup says.
 */
function patchText(row: Element, before: string, after: string): boolean {
  const shorter = Math.min(before.length, after.length);
  let head = 0;
  while (head < shorter && before.charCodeAt(head) === after.charCodeAt(head)) head += 1;
  let tail = 0;
  while (tail < shorter - head && before.charCodeAt(before.length - 1 - tail) === after.charCodeAt(after.length - 1 - tail)) tail += 1;
  const oldMiddle = before.slice(head, before.length - tail);
  const newMiddle = after.slice(head, after.length - tail);
  // With no angle bracket in either changed part, both markups hold the same
  // tags in the same places, so what is checked on the old one holds for both.
  if (/[<>]/.test(oldMiddle) || /[<>]/.test(newMiddle)) return false;
  if (UNCOUNTABLE.test(before)) return false;
  // The run holding the change, from the end of one tag to the start of the next.
  const start = before.lastIndexOf('>', head - 1) + 1;
  const oldEnd = before.indexOf('<', head);
  const newEnd = after.indexOf('<', head);
  if (start === 0 || oldEnd < 0 || newEnd < 0) return false;
  const oldRun = before.slice(start, oldEnd);
  // A change inside a tag (an attribute's value) is no run of text.
  if (/[<>]/.test(oldRun)) return false;
  const newRun = after.slice(start, newEnd);
  const prefix = before.slice(0, start);
  const oldText = runText(oldRun);
  const newText = runText(newRun);
  if (oldText === null || newText === null || oldText === '' || newText === '') return false;
  // Each run of text between tags before this one made one text node.
  let index = 0;
  for (let at = prefix.indexOf('>'); at >= 0 && at < start - 1; at = prefix.indexOf('>', at + 1)) {
    const next = prefix.indexOf('<', at + 1);
    if (next > at + 1) index += 1;
  }
  const walker = document.createTreeWalker(row, NodeFilter.SHOW_TEXT);
  let node = walker.nextNode();
  for (let i = 0; node && i < index; i++) node = walker.nextNode();
  if (!node || node.nodeValue !== oldText) return false;
  for (let up = node.parentElement; up && up !== row.parentElement; up = up.parentElement) {
    if (LIVE_STATE.has(up.tagName)) return false;
  }
  node.nodeValue = newText;
  return true;
}

/** Elements for rows, parsed in one go when each row makes exactly one element. */
function makeElements(htmls: readonly string[]): (Element | null)[] {
  if (!scratch || htmls.length === 0) return [];
  let joined = '';
  for (const html of htmls) joined += withoutMarkers(html);
  scratch.innerHTML = joined;
  const made = scratch.content;
  if (made.childNodes.length === htmls.length && made.children.length === htmls.length) {
    const els = Array.from(made.children);
    scratch.innerHTML = '';
    return els;
  }
  // A row of no element, of several, or with text around it: one at a time.
  return htmls.map((html) => {
    scratch.innerHTML = withoutMarkers(html);
    return scratch.content.firstElementChild;
  });
}

/** Whether the container still holds exactly what was placed (nothing else rewrote it). */
function stillPlaced(memory: KeyedMemory): boolean {
  const { container, els } = memory;
  if (container.childElementCount !== els.length) return false;
  return els.length === 0 || (els[0].parentNode === container && els[els.length - 1].parentNode === container);
}

/**
 * Brings a container's children in line with keyed rows, replacing only rows
 * whose markup changed and moving the others, so one changed row in a long
 * list costs one row. The same rows array as last time costs nothing, and a
 * list with nothing to keep is written in one go. A container that was
 * rebuilt starts afresh.
 */
export function setKeyedList(id: string, rows: readonly KeyedRow[], container: Element | null = el(id)): void {
  if (!container || !scratch) return;
  let memory = keyedLists.get(id);
  if (memory && (memory.container !== container || !stillPlaced(memory))) memory = undefined;
  if (memory && memory.rows === rows) return;

  const oldKeys = memory?.keys ?? [];
  const oldHtmls = memory?.htmls ?? [];
  const oldEls = memory?.els ?? [];
  const n = rows.length;
  const picked: (Element | null)[] = new Array<Element | null>(n).fill(null);
  const reused = new Uint8Array(oldEls.length);
  let anyReused = false;

  // Rows usually keep their places: walk both lists together while the keys agree.
  let same = 0;
  const both = Math.min(n, oldKeys.length);
  while (same < both && rows[same].key === oldKeys[same]) {
    if (rows[same].html === oldHtmls[same]) {
      picked[same] = oldEls[same];
      reused[same] = 1;
      anyReused = true;
    }
    same += 1;
  }
  if (same < n && same < oldKeys.length) {
    const oldAt = new Map<string, number>();
    for (let i = oldKeys.length - 1; i >= same; i--) oldAt.set(oldKeys[i], i);
    for (let j = same; j < n; j++) {
      const at = oldAt.get(rows[j].key);
      if (at === undefined || reused[at] || oldHtmls[at] !== rows[j].html) continue;
      picked[j] = oldEls[at];
      reused[at] = 1;
      anyReused = true;
    }
  }

  // Nothing to keep: the rows are parsed straight into the container, as one
  // write of the whole list would be (parsing elsewhere and moving them in
  // costs a second pass over every node).
  if (!anyReused && n > 0) {
    let joined = '';
    for (const row of rows) joined += withoutMarkers(row.html);
    container.innerHTML = joined;
    if (container.childNodes.length === n && container.children.length === n) {
      keyedLists.set(id, { container, rows, keys: rows.map((r) => r.key), htmls: rows.map((r) => r.html), els: Array.from(container.children) });
      return;
    }
  }
  const wanted: number[] = [];
  for (let j = 0; j < n; j++) {
    if (picked[j]) continue;
    // A row that kept its place and changed only in its text is brought up to date unparsed.
    if (anyReused && j < oldEls.length && oldKeys[j] === rows[j].key && !reused[j] && patchText(oldEls[j], oldHtmls[j], rows[j].html)) {
      picked[j] = oldEls[j];
      reused[j] = 1;
      continue;
    }
    wanted.push(j);
  }
  if (!anyReused) container.textContent = '';
  const made = makeElements(wanted.map((j) => rows[j].html));
  wanted.forEach((j, i) => {
    const fresh = made[i] ?? null;
    // A row whose markup changed in text or attribute values only is brought
    // up to date where it stands: the page keeps the element (and its layout),
    // which is much cheaper to draw than a new one in a long page.
    const old = anyReused && j < oldEls.length && oldKeys[j] === rows[j].key && !reused[j] ? oldEls[j] : null;
    if (old && fresh && sameShape(old, fresh)) {
      patchInPlace(old, fresh);
      picked[j] = old;
      reused[j] = 1;
    } else {
      picked[j] = fresh;
    }
  });

  const keys: string[] = [];
  const htmls: string[] = [];
  const els: Element[] = [];
  const gone = new Set<Element>();
  oldEls.forEach((old, i) => {
    if (!reused[i]) gone.add(old);
  });
  // Everything before the first row that moved or changed is already in place.
  let first = 0;
  while (first < n && first < oldEls.length && picked[first] === oldEls[first]) first += 1;
  let cursor: ChildNode | null = first < oldEls.length ? oldEls[first] : null;
  if (!anyReused) {
    const fragment = document.createDocumentFragment();
    for (let j = 0; j < n; j++) if (picked[j]) fragment.append(picked[j]!);
    container.append(fragment);
    cursor = null;
  }
  for (let j = 0; j < n; j++) {
    const row = picked[j];
    if (!row) continue;
    keys.push(rows[j].key);
    htmls.push(rows[j].html);
    els.push(row);
    if (j < first || !anyReused) continue;
    // Rows that are gone, and anything that is no row, go before the next row is placed.
    while (cursor && (cursor.nodeType !== 1 || gone.has(cursor as Element))) {
      const drop: ChildNode = cursor;
      cursor = cursor.nextSibling;
      drop.remove();
    }
    if (row === cursor) cursor = cursor.nextSibling;
    else container.insertBefore(row, cursor);
  }
  // Whatever follows the last wanted row is gone from the list.
  while (cursor) {
    const drop: ChildNode = cursor;
    cursor = cursor.nextSibling;
    drop.remove();
  }
  keyedLists.set(id, { container, rows, keys, htmls, els });
}

/** The lists whose rows the frame holds (tests). */
export function heldLists(): string[] {
  return [...keyedLists.keys()];
}

/**
 * Lets go of lists whose container left the page (the chat closed for Home):
 * their rows would otherwise stay in memory, every message of the last chat
 * drawn, until that list is drawn again.
 */
function forgetListsGone(): void {
  for (const [id, memory] of keyedLists) {
    if (!memory.container.isConnected) keyedLists.delete(id);
  }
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
      slot.innerHTML = parts.renderComposer(state, place);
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
  else if (overlay && overlay.innerHTML !== '') overlay.innerHTML = '';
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
    parts.beforeContent();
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
