// Small helpers the template tests share: markup parsed into a detached
// element, and its text read back with white space folded.

/** The markup parsed into a detached `div`. */
export function dom(markup: string): HTMLElement {
  const host = document.createElement('div');
  host.innerHTML = markup;
  return host;
}

/** An element's text with runs of white space folded to one space. */
export const text = (el: Element | null | undefined): string => (el?.textContent ?? '').replace(/\s+/g, ' ').trim();

/** The folded text of every element matching `selector`. */
export const texts = (root: ParentNode, selector: string): string[] => Array.from(root.querySelectorAll(selector)).map((e) => text(e));

/**
 * A select's chosen value by its `selected` attribute: the test DOM does not
 * keep the selections of several selects parsed together apart.
 */
export const chosen = (select: Element | null | undefined): string | null =>
  select?.querySelector('option[selected]')?.getAttribute('value') ?? null;
