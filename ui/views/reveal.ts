// An answer the person asked for on a page (a check's result) can land below
// the fold of a scrolled sheet, where nothing shows it came. Its markup carries
// `data-reveal` with a key that changes with each answer; after a render the
// frame scrolls an element whose key is new into view, moving as little as
// possible. A key first met on a page just opened is only noted: opening a
// page never jumps to an answer the person has seen before.

let revealed = '';

/** Scrolls the `[data-reveal]` element in `root` into view when its key is new and the page stayed. */
export function revealAnswer(root: ParentNode | null, samePage: boolean): void {
  const target = root?.querySelector<HTMLElement>('[data-reveal]');
  const key = target?.dataset.reveal ?? '';
  if (!target || key === revealed) return;
  revealed = key;
  if (samePage) target.scrollIntoView?.({ block: 'nearest' });
}
