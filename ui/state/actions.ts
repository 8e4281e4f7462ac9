// The shape of a row of the dispatch table. Each feature keeps its own table
// (action name -> handler) next to its operations; the dispatcher merges them.

/** `id` is the element's data-id, `arg` its data-arg (or a palette entry's argument). */
export type ActionHandler = (id: string, arg: string) => unknown;

export type ActionTable = Record<string, ActionHandler>;

/** The id when present, else the argument, else empty text. */
export function idOrArg(id: string, arg: string): string {
  return id || arg || '';
}
