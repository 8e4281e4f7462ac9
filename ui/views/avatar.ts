// The inline mascot head, drawn once per look. Each drawing carries a fresh
// gradient id, so drawing it anew on every render would change the region's
// markup each time and defeat the region cache.

import { drawAvatar, type AvatarState } from './mascot';

const drawn = new Map<string, string>();

export function cachedAvatar(size: number, small: boolean, mood: AvatarState, label?: string): string {
  const key = `${size}|${small}|${mood}|${label ?? '\u0000'}`;
  let markup = drawn.get(key);
  if (markup === undefined) {
    markup = drawAvatar(label === undefined ? { size, small, state: mood } : { size, small, state: mood, label });
    // Without a name the head is decoration beside a text that already says "Lark".
    if (label === '') markup = markup.replace('role="img" aria-label=""', 'aria-hidden="true" focusable="false"');
    drawn.set(key, markup);
  }
  return markup;
}

/** The id of the shared drawing behind every message row's head. */
export const ROW_HEAD_ID = 'lark-row-head';

/**
 * The head every assistant row shows (small, idle, unnamed), drawn once per
 * chat as a symbol: each row then holds two elements instead of a dozen, and
 * a streamed event that redraws its row makes and drops that much less.
 */
export function rowHeadDefinition(): string {
  const drawing = drawAvatar({ small: true, state: 'idle' });
  const inner = drawing.slice(drawing.indexOf('>') + 1, drawing.lastIndexOf('</svg>'));
  return `<svg class="row-head-defs" aria-hidden="true" focusable="false"><symbol id="${ROW_HEAD_ID}" viewBox="0 0 128 128">${inner}</symbol></svg>`;
}

/** A row's head: the shared drawing at `size`. */
export function rowHead(size: number): string {
  return `<svg class="lark-avatar state-idle" viewBox="0 0 128 128" width="${size}" height="${size}" aria-hidden="true" focusable="false"><use href="#${ROW_HEAD_ID}"/></svg>`;
}
