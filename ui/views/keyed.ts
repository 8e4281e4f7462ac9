// Markup with keyed lists inside: the frame writes the surrounding markup as a
// region and patches each list row by row, so one changed thread in a long
// list costs one row. Flattened, it is the same page as one string.
//
// A row may itself hold the marker of another list (the chat's message list
// sits in one of the chat's parts); such an outer list comes before the lists
// inside it.

export interface KeyedRow {
  key: string;
  html: string;
}

export interface KeyedList {
  /** The container's id, and the name the frame remembers the list by. */
  id: string;
  /** Rows are handed over once: a later render passes a new array, never a changed one. */
  rows: readonly KeyedRow[];
  /** For a container without an id of its own: where it is inside the region. */
  selector?: string;
}

export interface KeyedMarkup {
  /** The markup, with an empty marker where each list's rows go. */
  html: string;
  lists: KeyedList[];
}

/** The marker standing for the rows of the list whose container has this id. */
export function rowsMarker(id: string): string {
  return `<!--rows:${id}-->`;
}

const MARKER_START = '<!--rows:';
const MARKERS = /<!--rows:[^>]*-->/g;

/** Markup with the row markers taken out. */
export function withoutMarkers(html: string): string {
  return html.includes(MARKER_START) ? html.replace(MARKERS, '') : html;
}

/** The markup without its rows: what the region cache compares. */
export function frameOf(markup: KeyedMarkup): string {
  return withoutMarkers(markup.html);
}

/** The whole markup as one string, rows in place. */
export function flatten(markup: KeyedMarkup): string {
  let html = markup.html;
  for (const list of markup.lists) {
    let rows = '';
    for (const row of list.rows) rows += row.html;
    html = html.replace(rowsMarker(list.id), () => rows);
  }
  return html;
}
