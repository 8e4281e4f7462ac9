// The shapes of the dispatch tables. Each feature keeps its own tables (action
// name -> handler, form id -> handler, select -> handler) next to its
// operations; the dispatcher merges them.

/**
 * `id` is the element's data-id, `arg` its data-arg (or a palette entry's
 * argument), `form` the form the element sits in, read (null outside one).
 */
export type ActionHandler = (id: string, arg: string, form?: FormFields | null) => unknown;

export type ActionTable = Record<string, ActionHandler>;

/**
 * A submitted form read into plain values: each named field's values in the
 * order the form holds them (a box or a choice only when ticked), the form's
 * data-id, and which fields are masked.
 */
export interface FormFields {
  id: string;
  values: Readonly<Record<string, readonly string[]>>;
  secrets: readonly string[];
}

/** A form handler's answer once what was typed has been used: these fields are emptied on screen. */
export interface FormUsed {
  empty: readonly string[];
}

/**
 * Handles one form's submission, read into plain values; the browser's own
 * submission is already suppressed. Resolves to a `FormUsed` to empty fields.
 */
export type FormHandler = (fields: FormFields) => unknown;

/** Handles a select's change: keyed by the select's name (then `key` is '') or "data-trust" (then `key` is the rule's key). */
export type ChangeHandler = (value: string, key: string) => unknown;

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

/** The field's first value as typed; '' when the form has no such field. */
export function fieldText(fields: FormFields, name: string): string {
  return fields.values[name]?.[0] ?? '';
}

/** Every value of the fields of one name, in order (ticked boxes only). */
export function fieldValues(fields: FormFields, name: string): readonly string[] {
  return fields.values[name] ?? [];
}

/** Whether a box of that name was ticked. */
export function isTicked(fields: FormFields, name: string): boolean {
  return fieldValues(fields, name).length > 0;
}
