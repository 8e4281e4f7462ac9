// The shapes of the dispatch tables. Each feature keeps its own tables (action
// name -> handler, form id -> handler, select -> handler) next to its
// operations; the dispatcher merges them.

/** `id` is the element's data-id, `arg` its data-arg (or a palette entry's argument). */
export type ActionHandler = (id: string, arg: string) => unknown;

export type ActionTable = Record<string, ActionHandler>;

/** Handles one form's submission; the browser's own submission is already suppressed. */
export type FormHandler = (form: HTMLFormElement) => unknown;

/** Handles a select's change: keyed by the select's name, or "data-trust" for trust selects. */
export type ChangeHandler = (select: HTMLSelectElement) => unknown;

/** What one feature hands the dispatcher. */
export interface FeatureTables {
  actions: ActionTable;
  forms: Record<string, FormHandler>;
  changes: Record<string, ChangeHandler>;
}

/** The id when present, else the argument, else empty text. */
export function idOrArg(id: string, arg: string): string {
  return id || arg || '';
}
