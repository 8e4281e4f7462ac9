// Reading every message row of the chat in the real shell. A long chat keeps
// only the rows near its viewport in the page, so the rows are read back the
// way a person would reach them: from the top, a screen at a time, each row
// placed by the position it announces (aria-posinset).

import type { Browser } from './shell-harness';

export interface ChatRow {
  /** Its place in the whole list, from 1; 0 when the list is placed whole and says none. */
  at: number;
  kind: 'user' | 'assistant' | 'other';
  /** The text of its body (the reply's Markdown, the bubble, or the whole row). */
  text: string;
}

interface Look {
  rows: ChatRow[];
  /** Whether rows of the list stand outside the page (a spacer holds their place). */
  windowed: boolean;
  atEnd: boolean;
}

/**
 * Reads the drawn rows, then moves the list by `by` pixels (a number) or to a
 * place ('top', 'end', or a scrollTop to restore) and waits until the list has
 * drawn the rows for where it now is.
 */
function lookAndMove(browser: Browser, move: number | 'top' | 'end' | { to: number } | null): Promise<Look & { scrollTop: number }> {
  return browser.executeAsync((how: number | 'top' | 'end' | { to: number } | null, done: (look: Look & { scrollTop: number }) => void) => {
    const list = document.getElementById('messages-inner');
    if (!list) {
      done({ rows: [], windowed: false, atEnd: true, scrollTop: 0 });
      return;
    }
    const rows = Array.from(list.querySelectorAll(':scope > .msg:not(.typing)')).map((el) => {
      const body = el.querySelector('.md') ?? el.querySelector('.bubble') ?? el;
      const kind = el.classList.contains('user') ? 'user' : el.classList.contains('assistant') ? 'assistant' : 'other';
      return { at: Number(el.getAttribute('aria-posinset')) || 0, kind, text: (body.textContent ?? '').trim() } as ChatRow;
    });
    const look = {
      rows,
      windowed: list.querySelector(':scope > .list-spacer') !== null,
      atEnd: list.scrollHeight - list.scrollTop - list.clientHeight < 2,
      scrollTop: list.scrollTop,
    };
    if (how === null) {
      done(look);
      return;
    }
    if (how === 'top') list.scrollTop = 0;
    else if (how === 'end') list.scrollTop = list.scrollHeight;
    else if (typeof how === 'number') list.scrollTop += how;
    else list.scrollTop = how.to;
    // The list redraws in the frame after its scroll event: three frames cover it.
    let frames = 3;
    const wait = () => (--frames > 0 ? requestAnimationFrame(wait) : done(look));
    requestAnimationFrame(wait);
  }, move);
}

/**
 * Every message row of the chat, in order (typing dots and cards are not
 * messages). A windowed list is walked from its top to its end and left where
 * it was: at its end if it was there, else at the same scroll position.
 */
export async function readChatRows(browser: Browser): Promise<ChatRow[]> {
  const first = await lookAndMove(browser, null);
  if (!first.windowed) return first.rows;
  const height = await browser.execute(() => document.getElementById('messages-inner')?.clientHeight ?? 0);
  // A step of the viewport and a little more: the list keeps more than that
  // drawn beyond each edge, so each look overlaps the last.
  const step = Math.max(100, height + 400);
  const byPlace = new Map<number, ChatRow>();
  await lookAndMove(browser, 'top');
  for (let steps = 0; steps < 100_000; steps++) {
    const look = await lookAndMove(browser, step);
    for (const row of look.rows) byPlace.set(row.at, row);
    if (look.atEnd) break;
  }
  // The walk ends at the end; one more look there catches what the last step drew.
  const last = await lookAndMove(browser, first.atEnd ? null : { to: first.scrollTop });
  if (first.atEnd) for (const row of last.rows) byPlace.set(row.at, row);
  return [...byPlace.keys()].sort((a, b) => a - b).map((at) => byPlace.get(at)!);
}
