// The frame's list module: the one place in the document that writes markup
// into the page. Regions are written whole through `writeMarkup`; keyed lists
// are brought in line row by row by `setKeyedList`, which keeps the rows whose
// markup did not change and patches those that changed only in text or in
// attribute values. The lint rule against innerHTML names this file.

import { withoutMarkers, type KeyedRow } from './keyed';

/** Replaces everything inside `target` with `markup`. Every write of markup into the page goes through here. */
export function writeMarkup(target: Element, markup: string): void {
  target.innerHTML = markup;
}

const el = (id: string) => document.getElementById(id);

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
  if (container instanceof HTMLElement && container.hasAttribute('data-windowed')) {
    setWindowedList(id, rows, container);
    return;
  }
  placeKeyed(id, rows, container);
}

/** The keyed reconcile itself: the container's children become exactly `rows`. */
function placeKeyed(id: string, rows: readonly KeyedRow[], container: Element): void {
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
export function forgetListsGone(): void {
  for (const [id, memory] of keyedLists) {
    if (!memory.container.isConnected) keyedLists.delete(id);
  }
  for (const [id, windowed] of windowedLists) {
    if (!windowed.container.isConnected) windowedLists.delete(id);
  }
}

// ---------------------------------------------------------------------------
// Windowed lists
//
// A long list (a chat of thousands of messages) keeps in the page only the rows
// near its viewport, between two spacers as tall as the rows they stand for:
// measured heights where a row was drawn, the average of those elsewhere. The
// page then lays out, paints and holds a few dozen rows however long the list.
// A list at its end stays at its end; a list scrolled back keeps the row at its
// top where it was, whatever changed above or below it.

/** Lists shorter than this are placed whole: nothing to gain, and nothing to estimate. */
export const WINDOW_FROM = 200;
/** How far beyond the viewport rows are kept drawn, each way. */
const OVERSCAN_PX = 1200;
/** A list this close to its end counts as at its end (as the frame counts it). */
const END_PX = 48;
const FIRST_GUESS_PX = 90;
const ABOVE = ' above';
const BELOW = ' below';
const SPACER = '<div class="list-spacer" aria-hidden="true"></div>';

interface WindowedMemory {
  container: HTMLElement;
  rows: readonly KeyedRow[];
  /** Each drawn row's height with the gap after it, by key. */
  heights: Map<string, number>;
  measuredSum: number;
  /** Disclosures opened by the person, by key, with the markup they were opened in. */
  opened: Map<string, string>;
  scheduled: boolean;
  /** The row the last pass kept in place, where it meant it to be, and the scroll position it left. */
  anchor: { key: string; offset: number; scrollTop: number } | null;
}

const windowedLists = new Map<string, WindowedMemory>();
const keyOfRow = new WeakMap<Element, string>();

function windowedMemory(id: string, container: HTMLElement, rows: readonly KeyedRow[]): WindowedMemory {
  let memory = windowedLists.get(id);
  if (memory && memory.container === container) {
    memory.rows = rows;
    return memory;
  }
  const fresh: WindowedMemory = { container, rows, heights: new Map(), measuredSum: 0, opened: new Map(), scheduled: false, anchor: null };
  windowedLists.set(id, fresh);
  container.addEventListener('scroll', () => {
    if (fresh.scheduled) return;
    fresh.scheduled = true;
    requestAnimationFrame(() => {
      fresh.scheduled = false;
      if (windowedLists.get(id) === fresh && container.isConnected) setWindowedList(id, fresh.rows, container);
    });
  }, { passive: true });
  // Home and End go to the first and last row at once: the browser's own
  // smooth scroll aims at an end measured before the rows on the way were
  // drawn, and stops short of it.
  container.addEventListener('keydown', (event) => {
    if (event.target !== container || event.altKey || event.metaKey || event.shiftKey) return;
    if (event.key !== 'Home' && event.key !== 'End') return;
    event.preventDefault();
    container.scrollTop = event.key === 'Home' ? 0 : container.scrollHeight;
    setWindowedList(id, fresh.rows, container);
  });
  // A disclosure the person opened is opened again when its row is drawn again.
  container.addEventListener('toggle', (event) => {
    const details = event.target;
    if (!(details instanceof HTMLDetailsElement)) return;
    let row: Element = details;
    while (row.parentElement && row.parentElement !== container) row = row.parentElement;
    const key = keyOfRow.get(row);
    if (key === undefined || disclosureOf(row) !== details) return;
    const drawn = fresh.rows.find((r) => r.key === key);
    if (details.open && drawn) fresh.opened.set(key, drawn.html);
    else fresh.opened.delete(key);
  }, true);
  memory = fresh;
  return memory;
}

/** A row's own disclosure: the row itself, or the first one inside it. */
function disclosureOf(row: Element): HTMLDetailsElement | null {
  return row instanceof HTMLDetailsElement ? row : row.querySelector('details');
}

// Roles whose element may say its place in its set.
const POSITIONED = new Set(['listitem', 'article', 'option']);

/**
 * Tells assistive technology where a drawn row stands in the whole list and
 * how long the list is: with only a window of rows in the page, it cannot
 * count them itself. `index` is the row's place in the list, from 0.
 */
function number(row: Element, index: number, size: number): void {
  if (!POSITIONED.has(row.getAttribute('role') ?? '')) return;
  const place = String(index + 1);
  const count = String(size);
  if (row.getAttribute('aria-posinset') !== place) row.setAttribute('aria-posinset', place);
  if (row.getAttribute('aria-setsize') !== count) row.setAttribute('aria-setsize', count);
}

function rowGap(container: HTMLElement): number {
  const gap = parseFloat(getComputedStyle(container).rowGap);
  return Number.isFinite(gap) ? gap : 0;
}

/** Records the heights of the rows drawn now. */
function measure(memory: WindowedMemory, placed: readonly Element[], gap: number): void {
  for (const row of placed) {
    const key = keyOfRow.get(row);
    if (key === undefined) continue;
    const height = row.getBoundingClientRect().height + gap;
    const before = memory.heights.get(key);
    if (before !== undefined) memory.measuredSum -= before;
    memory.heights.set(key, height);
    memory.measuredSum += height;
  }
}

function setWindowedList(id: string, rows: readonly KeyedRow[], container: HTMLElement): void {
  const memory = windowedMemory(id, container, rows);
  const placed = keyedLists.get(id)?.els.filter((row) => keyOfRow.has(row)) ?? [];
  if (rows.length < WINDOW_FROM) {
    placeKeyed(id, rows, container);
    remember(id, memory);
    return;
  }
  const gap = rowGap(container);
  measure(memory, placed, gap);

  // Where the person is: at the end, or reading a row at a place on screen.
  const atEnd = container.scrollHeight - container.scrollTop - container.clientHeight < END_PX;
  const view = container.getBoundingClientRect();
  let anchorKey: string | null = null;
  let anchorOffset = 0;
  for (const row of placed) {
    const box = row.getBoundingClientRect();
    if (box.top >= view.bottom) break;
    if (box.bottom > view.top) {
      anchorKey = keyOfRow.get(row) ?? null;
      anchorOffset = box.top - view.top;
      break;
    }
  }
  // With no scroll by the person since the last pass, the row stays where that
  // pass meant it to be: read again each time, the offset would take on each
  // pass's rounding (an engine that scrolls by whole pixels drifts by several
  // while a reply streams).
  const kept = memory.anchor;
  if (kept && kept.key === anchorKey && kept.scrollTop === container.scrollTop) anchorOffset = kept.offset;

  const guess = memory.heights.size > 0 ? memory.measuredSum / memory.heights.size : FIRST_GUESS_PX;
  const n = rows.length;
  const tops = new Float64Array(n + 1);
  let anchorIndex = -1;
  for (let i = 0; i < n; i++) {
    tops[i + 1] = tops[i] + (memory.heights.get(rows[i].key) ?? guess);
    if (anchorKey !== null && anchorIndex < 0 && rows[i].key === anchorKey) anchorIndex = i;
  }
  const total = tops[n];
  const height = container.clientHeight;
  let viewTop: number;
  if (atEnd) viewTop = Math.max(0, total - height);
  else if (anchorIndex >= 0) viewTop = tops[anchorIndex] - anchorOffset;
  else viewTop = container.scrollTop;

  let first = 0;
  while (first < n - 1 && tops[first + 1] < viewTop - OVERSCAN_PX) first += 1;
  let last = first;
  while (last < n - 1 && tops[last + 1] < viewTop + height + OVERSCAN_PX) last += 1;
  if (anchorIndex >= 0 && !atEnd) {
    first = Math.min(first, anchorIndex);
    last = Math.max(last, anchorIndex);
  }

  const slice: KeyedRow[] = [];
  if (first > 0) slice.push({ key: ABOVE, html: SPACER });
  for (let i = first; i <= last; i++) slice.push(rows[i]);
  if (last < n - 1) slice.push({ key: BELOW, html: SPACER });
  placeKeyed(id, slice, container);

  const els = keyedLists.get(id)?.els ?? [];
  const drawn: Element[] = [];
  let at = 0;
  for (let j = 0; j < slice.length; j++) {
    const row = els[at];
    if (!row) break;
    at += 1;
    const { key } = slice[j];
    if (key === ABOVE || key === BELOW) {
      const space = key === ABOVE ? tops[first] : total - tops[last + 1];
      (row as HTMLElement).style.height = `${Math.max(0, space - gap)}px`;
      continue;
    }
    keyOfRow.set(row, key);
    number(row, first + drawn.length, n);
    drawn.push(row);
    const opened = memory.opened.get(key);
    if (opened !== undefined) {
      if (opened !== slice[j].html) memory.opened.delete(key);
      else reopen(row);
    }
  }
  // The row the person was reading goes back where it was on screen.
  memory.anchor = null;
  if (!atEnd && anchorKey !== null) {
    const anchor = drawn.find((row) => keyOfRow.get(row) === anchorKey);
    if (anchor) {
      const shift = anchor.getBoundingClientRect().top - container.getBoundingClientRect().top - anchorOffset;
      if (Math.abs(shift) >= 1) container.scrollTop += shift;
      memory.anchor = { key: anchorKey, offset: anchorOffset, scrollTop: container.scrollTop };
    }
  } else if (atEnd) {
    container.scrollTop = container.scrollHeight;
  }
  measure(memory, drawn, gap);
}

/** Marks the rows of a list placed whole, so a later windowed pass can measure them. */
function remember(id: string, memory: WindowedMemory): void {
  const keyed = keyedLists.get(id);
  if (!keyed) return;
  keyed.els.forEach((row, i) => {
    keyOfRow.set(row, keyed.keys[i]);
    // Placed whole, the list is counted by whoever reads it; a row kept from
    // when it was windowed says nothing stale.
    if (row.hasAttribute('aria-setsize')) {
      row.removeAttribute('aria-posinset');
      row.removeAttribute('aria-setsize');
    }
    const opened = memory.opened.get(keyed.keys[i]);
    if (opened !== undefined && opened !== keyed.htmls[i]) memory.opened.delete(keyed.keys[i]);
  });
}

function reopen(row: Element): void {
  const details = disclosureOf(row);
  if (details && !details.open) details.open = true;
}
