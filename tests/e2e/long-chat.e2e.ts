// A chat of 5 000 messages in a real browser (Debian's Chromium) against the
// real development host: the list keeps only the rows near its viewport, and
// reading it still works as with every row drawn: it follows a streaming reply
// at the end, stays put when scrolled back, reaches every message with the
// keys, keeps an opened disclosure open and selects across rows.

import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { axeSerious, openPairedPage, rpcAsPage, type PairedPage } from './browser-fixtures';
import { waitFor } from '../../scripts/lib/wait.mjs';
import type { DevHost } from './pairing-fixtures';

const COUNT = 5000;
/** Every this many messages one is a tool call with a detail to open. */
const TOOL_EVERY = 97;

/** Message i's text: it names the message, and its length varies so rows differ in height. */
const textOf = (i: number) => `m${i} ` + 'word '.repeat(3 + ((i * 7) % 60)).trim();

/** A host home holding one chat of COUNT messages, already answered. */
function longChatHome(): string {
  const home = mkdtempSync(join(tmpdir(), 'lark-long-e2e-'));
  const now = Date.now();
  const messages = Array.from({ length: COUNT }, (_, i) => {
    if (i % TOOL_EVERY === 5) return { id: `msg${i}`, role: 'assistant', kind: 'tool_call', text: textOf(i), detail: `detail of m${i}` };
    return i % 2 === 0
      ? { id: `msg${i}`, role: 'user', text: textOf(i) }
      : { id: `msg${i}`, role: 'assistant', text: textOf(i), author: { displayName: 'Lark' } };
  });
  const thread = { id: 'th_long', title: 'Long day', state: 'idle', updatedAt: now, lastEventSequence: 0, botProfileIDs: ['lark'] };
  mkdirSync(home, { recursive: true });
  writeFileSync(join(home, 'state.json'), JSON.stringify({ version: 1, environment: { id: 'env_long_e2e', name: 'Desk', fingerprint: 'sha256:' + 'cd'.repeat(32), createdAt: now - 3_600_000 }, threads: { th_long: { thread, messages, events: [], run: null, queue: [] } } }));
  return home;
}

let paired: PairedPage;
let host: DevHost;
let page: Page;

/** The names (m<i>) of the drawn message rows, in order. */
const drawn = () =>
  page.evaluate(() =>
    Array.from(document.querySelectorAll('#messages-inner > .msg:not(.typing)')).map((row) => (row.textContent ?? '').match(/(m\d+) word/)?.[1] ?? ''));
/** The first message row whose bottom is below the list's top, and where its top is on screen. */
const topRow = () =>
  page.evaluate(() => {
    const list = document.getElementById('messages-inner')!;
    const top = list.getBoundingClientRect().top;
    for (const row of Array.from(list.querySelectorAll(':scope > .msg'))) {
      const box = row.getBoundingClientRect();
      if (box.bottom > top) return { name: (row.textContent ?? '').match(/(m\d+) word/)?.[1] ?? '', offset: Math.round(box.top - top) };
    }
    return null;
  });
const gapToEnd = () => page.locator('#messages-inner').evaluate((el) => el.scrollHeight - el.scrollTop - el.clientHeight);
const settle = () => page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
const lastAssistantText = async () => (await page.locator('#messages-inner .msg.assistant .md').last().textContent()) ?? '';

/** Resolves once the list's scroll position has held still for a few frames (smooth scrolling has ended). */
const scrollEnded = () =>
  page.locator('#messages-inner').evaluate((el) => new Promise<void>((done) => {
    let last = el.scrollTop;
    let still = 0;
    const look = () => {
      still = el.scrollTop === last ? still + 1 : 0;
      last = el.scrollTop;
      if (still >= 5) done();
      else requestAnimationFrame(look);
    };
    requestAnimationFrame(look);
  }));

/** Presses a key on the focused list and waits until the scroll it starts has moved and ended. */
async function scrollKey(key: string): Promise<void> {
  const list = page.locator('#messages-inner');
  const before = await list.evaluate((el) => el.scrollTop);
  await page.keyboard.press(key);
  await waitFor(`the list to scroll on ${key}`, async () => (await list.evaluate((el) => el.scrollTop)) !== before);
  await scrollEnded();
  await settle();
}

async function send(text: string): Promise<void> {
  await page.fill('#composer-input', text);
  await page.press('#composer-input', 'Enter');
}

async function scrollTo(top: number): Promise<void> {
  await page.locator('#messages-inner').evaluate((el, y) => (el.scrollTop = y), top);
  await settle();
  await settle();
}

beforeAll(async () => {
  paired = await openPairedPage({ home: longChatHome() });
  ({ host, page } = paired);
  await page.click('.card:has-text("Long day")');
  await waitFor('the long chat', async () => ((await page.locator('.conv-title h2').allTextContents()).includes('Long day') && (await drawn()).includes(`m${COUNT - 1}`)), 30_000);
}, 60_000);

afterAll(() => paired?.close());

describe('a chat of 5 000 messages', () => {
  it('opens at its end with only the rows near the viewport in the page', async () => {
    const names = await drawn();
    expect(names.at(-1)).toBe(`m${COUNT - 1}`);
    expect(names.length).toBeLessThan(200);
    // The drawn rows are neighbours, in order.
    const first = Number(names[0].slice(1));
    expect(names).toEqual(names.map((_, i) => `m${first + i}`));
    expect(await gapToEnd()).toBeLessThan(2);
  });

  it('follows a streaming reply at the end', async () => {
    await send('Hello Lark');
    await waitFor('the reply', async () => (await lastAssistantText()).includes('scripted assistant'));
    await waitFor('the run to end', async () => /DONE/.test((await page.locator('.conv-title .micro').textContent()) ?? ''));
    await settle();
    expect(await gapToEnd()).toBeLessThan(2);
  });

  it('scrolled back, stays put while a reply streams at the end', async () => {
    const height = await page.locator('#messages-inner').evaluate((el) => el.scrollHeight);
    await scrollTo(Math.round(height / 2));
    const before = await topRow();
    expect(before).not.toBeNull();
    await send('And tomorrow?');
    await waitFor('the second reply in the host', async () => {
      const snapshot = await rpcAsPage<{ thread: { state: string }; messages: { role: string; text: string }[] }>(page, host.baseURL, 'thread.getSnapshot', { threadID: 'th_long' });
      const asked = snapshot.messages.findIndex((m) => m.text === 'And tomorrow?');
      return (asked >= 0 && snapshot.messages.length > asked + 1 && snapshot.thread.state === 'done');
    });
    await waitFor('the run to end', async () => /DONE/.test((await page.locator('.conv-title .micro').textContent()) ?? ''));
    await settle();
    const after = await topRow();
    expect(after?.name).toBe(before!.name);
    expect(Math.abs(after!.offset - before!.offset)).toBeLessThanOrEqual(1);
    expect(await gapToEnd()).toBeGreaterThan(1000);
  });

  it('Home, End and the page keys reach every message in order', async () => {
    await page.focus('#messages-inner');
    await page.keyboard.press('Home');
    await waitFor('the first message', async () => (await drawn())[0] === 'm0');
    expect((await topRow())?.name).toBe('m0');
    // Page Down walks on through neighbours: each page's top row comes after the last one's.
    let last = 0;
    for (let i = 0; i < 5; i++) {
      await scrollKey('PageDown');
      const at = Number((await topRow())?.name.slice(1));
      expect(at).toBeGreaterThan(last);
      last = at;
    }
    await scrollKey('PageUp');
    expect(Number((await topRow())?.name.slice(1))).toBeLessThan(last);
    await page.keyboard.press('End');
    await waitFor('the last message', async () => (await gapToEnd()) < 2);
    await settle();
    await settle();
    expect(await page.locator('#messages-inner > .msg').last().isVisible()).toBe(true);
  });

  it('keeps a tool disclosure open after it scrolled away and back', async () => {
    await page.focus('#messages-inner');
    await page.keyboard.press('Home');
    await waitFor('the first message', async () => (await drawn())[0] === 'm0');
    const tool = page.locator('#messages-inner > .msg.tool').first();
    await tool.locator('summary').click();
    expect(await tool.locator('details').evaluate((el) => (el as HTMLDetailsElement).open)).toBe(true);
    const name = ((await tool.locator('summary').textContent()) ?? '').match(/m\d+/)?.[0];
    await page.keyboard.press('End');
    await waitFor('the end', async () => (await gapToEnd()) < 2);
    await settle();
    expect(await drawn()).not.toContain(name);
    await page.keyboard.press('Home');
    await waitFor('the first message again', async () => (await drawn())[0] === 'm0');
    const again = page.locator('#messages-inner > .msg.tool').first();
    expect(((await again.locator('summary').textContent()) ?? '').match(/m\d+/)?.[0]).toBe(name);
    expect(await again.locator('details').evaluate((el) => (el as HTMLDetailsElement).open)).toBe(true);
  });

  it('selects across two neighbouring rows as their text', async () => {
    const selected = await page.evaluate(() => {
      const rows = Array.from(document.querySelectorAll('#messages-inner > .msg.user, #messages-inner > .msg.assistant'));
      const a = rows[0].querySelector('.bubble, .md')!;
      const b = rows[1].querySelector('.bubble, .md')!;
      const range = document.createRange();
      range.setStart(a, 0);
      range.setEnd(b, b.childNodes.length);
      const selection = window.getSelection()!;
      selection.removeAllRanges();
      selection.addRange(range);
      return { text: selection.toString(), a: (a.textContent ?? '').trim(), b: (b.textContent ?? '').trim() };
    });
    expect(selected.text).toContain(selected.a);
    expect(selected.text).toContain(selected.b);
    expect(selected.text.indexOf(selected.a)).toBeLessThan(selected.text.indexOf(selected.b));
  });

  it('tells assistive technology each drawn row\'s place in the whole list', async () => {
    // Every child but the spacers is an item; the numbers follow the rows, not the window.
    const places = () =>
      page.evaluate(() => {
        const list = document.getElementById('messages-inner')!;
        return {
          role: list.getAttribute('role'),
          rows: Array.from(list.querySelectorAll(':scope > :not(.list-spacer)')).map((row) => ({
            role: row.getAttribute('role'),
            message: row.matches('.msg:not(.typing)'),
            name: (row.textContent ?? '').match(/(m\d+) word/)?.[1] ?? '',
            at: Number(row.getAttribute('aria-posinset')),
            of: Number(row.getAttribute('aria-setsize')),
          })),
        };
      });
    await page.focus('#messages-inner');
    const messages = (await rpcAsPage<{ messages: unknown[] }>(page, host.baseURL, 'thread.getSnapshot', { threadID: 'th_long' })).messages.length;
    for (const key of ['Home', 'End']) {
      await page.keyboard.press(key);
      await waitFor(`the list at ${key}`, async () => (key === 'Home' ? (await drawn())[0] === 'm0' : (await gapToEnd()) < 2));
      await settle();
      const { role, rows } = await places();
      expect(role).toBe('list');
      // Whatever follows the messages (a card) is counted after them.
      const size = rows[0].of;
      for (const row of rows) {
        expect(row.role).toBe('listitem');
        expect(row.of).toBe(size);
        // The seeded messages are named by their place: m<i> is the (i + 1)th.
        if (row.message && row.name !== '') expect(row.at, row.name).toBe(Number(row.name.slice(1)) + 1);
      }
      const at = rows.map((row) => row.at);
      expect(at).toEqual(at.map((_, i) => at[0] + i));
      if (key === 'Home') expect(at[0]).toBe(1);
      else {
        expect(at.at(-1)).toBe(size);
        expect(size - rows.filter((row) => !row.message).length).toBe(messages);
      }
    }
  });

  it('is clean for axe', async () => {
    expect(await axeSerious(page, '#messages-inner')).toEqual([]);
  });
});
