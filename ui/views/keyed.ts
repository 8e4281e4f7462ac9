// Markup with keyed lists inside: the frame writes the surrounding markup as a
// region and patches each list row by row, so one changed thread in a long
// list costs one row. Flattened, it is the same page as one string.

export interface KeyedRow {
  key: string;
  html: string;
}

export interface KeyedMarkup {
  /** The markup, with an empty marker where each list's rows go. */
  html: string;
  lists: { id: string; rows: KeyedRow[] }[];
}

/** The marker standing for the rows of the list whose container has this id. */
export function rowsMarker(id: string): string {
  return `<!--rows:${id}-->`;
}

const MARKERS = /<!--rows:[^>]*-->/g;

/** The markup without its rows: what the region cache compares. */
export function frameOf(markup: KeyedMarkup): string {
  return markup.html.replace(MARKERS, '');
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
