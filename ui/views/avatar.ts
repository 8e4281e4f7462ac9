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
