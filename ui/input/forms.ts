// Forms on the page read into plain values for the operations, and the one
// thing an operation may ask of a form afterwards: to empty the fields whose
// content it used (a secret, a folder path that was shared).

import type { FormFields, FormUsed } from '../state/actions';

/** Controls whose value is no field of the form. */
const NOT_FIELDS = new Set(['submit', 'button', 'reset', 'image', 'file']);

/** The form's named fields, each with its values in order; boxes and choices only when ticked. */
export function readForm(form: HTMLFormElement): FormFields {
  const values: Record<string, string[]> = {};
  const secrets: string[] = [];
  for (const element of Array.from(form.elements)) {
    if (!(element instanceof HTMLInputElement || element instanceof HTMLTextAreaElement || element instanceof HTMLSelectElement)) continue;
    if (!element.name) continue;
    if (element instanceof HTMLInputElement) {
      if (NOT_FIELDS.has(element.type)) continue;
      if ((element.type === 'checkbox' || element.type === 'radio') && !element.checked) continue;
      if (element.type === 'password' && !secrets.includes(element.name)) secrets.push(element.name);
    }
    (values[element.name] ??= []).push(element.value);
  }
  return { id: form.dataset.id ?? '', values, secrets };
}

function isFormUsed(answer: unknown): answer is FormUsed {
  return typeof answer === 'object' && answer !== null && Array.isArray((answer as FormUsed).empty);
}

/** Empties the fields an operation's answer names, when it names any. */
export function emptyUsedFields(form: HTMLFormElement, answer: unknown): void {
  if (!isFormUsed(answer)) return;
  for (const name of answer.empty) {
    for (const element of Array.from(form.elements)) {
      if ((element instanceof HTMLInputElement || element instanceof HTMLTextAreaElement) && element.name === name) element.value = '';
    }
  }
}
