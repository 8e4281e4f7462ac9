// A chat of 3 000 messages in the real shell window (WebKitWebDriver under
// Xvfb), with the host on this computer started and paired by Lark itself: the
// list opens at its end, follows a streaming reply there, stays put when
// scrolled back while a reply streams, reaches its ends and pages with the
// keys, and every message can be read back in order.

import type { ChildProcess } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { readChatRows } from './chat-rows';
import { freePort } from './pairing-fixtures';
import { launchShell, startWindowManager, type Browser, type Session } from './shell-harness';
import { waitFor } from '../../scripts/lib/wait.mjs';

const COUNT = 3000;
const TOOL_EVERY = 97;
/** Message i's text names it, and its length varies so rows differ in height. */
const textOf = (i: number) => `m${i} ` + 'word '.repeat(3 + ((i * 7) % 60)).trim();

let wm: ChildProcess;
let session: Session;
let browser: Browser;
let hostHome: string;
const savedHostDir = process.env.LARK_HOST_DIR;

/** A host home on a free port holding one answered chat of COUNT messages. */
async function longChatHostHome(): Promise<string> {
  const home = mkdtempSync(join(tmpdir(), 'lark-long-shell-'));
  const now = Date.now();
  const messages = Array.from({ length: COUNT }, (_, i) => {
    if (i % TOOL_EVERY === 5) return { id: `msg${i}`, role: 'assistant', kind: 'tool_call', text: textOf(i), detail: `detail of m${i}` };
    return i % 2 === 0 ? { id: `msg${i}`, role: 'user', text: textOf(i) } : { id: `msg${i}`, role: 'assistant', text: textOf(i), author: { displayName: 'Lark' } };
  });
  const thread = { id: 'th_long', title: 'Long day', state: 'idle', updatedAt: now, lastEventSequence: 0, botProfileIDs: ['lark'] };
  writeFileSync(join(home, 'config.json'), JSON.stringify({ port: await freePort() }));
  writeFileSync(join(home, 'state.json'), JSON.stringify({
    version: 1,
    environment: { id: 'env_long_shell', name: 'Desk', fingerprint: 'sha256:' + 'ab'.repeat(32), createdAt: now - 3_600_000 },
    threads: { th_long: { thread, messages, events: [], run: null, queue: [] } },
  }));
  return home;
}

const settle = () =>
  browser.executeAsync((done: () => void) => requestAnimationFrame(() => requestAnimationFrame(() => done())));
const micro = () => browser.execute(() => document.querySelector('.conv-title .micro')?.textContent ?? '');
const gapToEnd = () =>
  browser.execute(() => {
    const list = document.getElementById('messages-inner')!;
    return list.scrollHeight - list.scrollTop - list.clientHeight;
  });
/** The names (m<i>) of the drawn message rows, in order. */
const drawn = () =>
  browser.execute(() =>
    Array.from(document.querySelectorAll('#messages-inner > .msg:not(.typing)')).map((row) => (row.textContent ?? '').match(/(m\d+) word/)?.[1] ?? ''));
/** The first message row showing at the list's top, and where its top is. */
const topRow = () =>
  browser.execute(() => {
    const list = document.getElementById('messages-inner')!;
    const top = list.getBoundingClientRect().top;
    for (const row of Array.from(list.querySelectorAll(':scope > .msg'))) {
      const box = row.getBoundingClientRect();
      if (box.bottom > top) return { name: (row.textContent ?? '').match(/(m\d+) word/)?.[1] ?? '', offset: Math.round(box.top - top) };
    }
    return null;
  });
const scrollTop = () => browser.execute(() => document.getElementById('messages-inner')!.scrollTop);

async function send(message: string): Promise<void> {
  const area = await browser.$('#composer-input');
  await area.click();
  await area.setValue(message);
  await browser.keys('Enter');
}

/** How long the list says it is (every drawn row says so). */
const listSize = () =>
  browser.execute(() => Number(document.querySelector('#messages-inner > [aria-setsize]')?.getAttribute('aria-setsize') ?? 0));

/** Sends a message and waits until its question and a reply are in the list and the run has ended. */
async function askAndWait(message: string): Promise<void> {
  const size = await listSize();
  await browser.execute((text: string) => {
    const area = document.getElementById('composer-input') as HTMLTextAreaElement;
    area.value = text;
    area.dispatchEvent(new InputEvent('input', { bubbles: true }));
    (area.closest('form') as HTMLFormElement).requestSubmit();
  }, message);
  await waitFor('the question and its reply', async () => (await listSize()) >= size + 2 && (await micro()).includes('DONE'), 30_000);
  await settle();
}

/** Presses a key on the focused list and waits until the scroll it starts has come to rest. */
async function scrollKey(key: string): Promise<void> {
  const before = await scrollTop();
  await browser.keys(key);
  await waitFor(`the list to scroll on ${key}`, async () => (await scrollTop()) !== before);
  let last = -1;
  await waitFor(`the scroll on ${key} to end`, async () => {
    await settle();
    const now = await scrollTop();
    const still = now === last;
    last = now;
    return still;
  });
  await settle();
}

beforeAll(async () => {
  wm = await startWindowManager();
  hostHome = await longChatHostHome();
  process.env.LARK_HOST_DIR = hostHome;
  session = await launchShell();
  browser = session.browser;
  await waitFor('the local host to be paired and online', async () =>
    (await browser.execute(() => document.querySelector('.host-chip')?.textContent ?? '')).includes('ONLINE'), 60_000);
  await waitFor('the long chat on Home', () => browser.execute(() => {
    const card = Array.from(document.querySelectorAll<HTMLElement>('.card')).find((el) => el.textContent?.includes('Long day'));
    card?.click();
    return card !== undefined;
  }), 30_000);
  await waitFor('the long chat open at its end', async () => (await drawn()).includes(`m${COUNT - 1}`), 60_000);
  await settle();
}, 180_000);

afterAll(async () => {
  await session?.close();
  wm?.kill();
  if (savedHostDir === undefined) delete process.env.LARK_HOST_DIR;
  else process.env.LARK_HOST_DIR = savedHostDir;
  if (hostHome) rmSync(hostHome, { recursive: true, force: true });
});

describe('a chat of 3 000 messages in the shell', () => {
  it('opens at its end with only the rows near the viewport in the page', async () => {
    const names = await drawn();
    expect(names.at(-1)).toBe(`m${COUNT - 1}`);
    expect(names.length).toBeLessThan(200);
    const first = Number(names[0].slice(1));
    expect(names).toEqual(names.map((_, i) => `m${first + i}`));
    expect(await gapToEnd()).toBeLessThan(2);
  });

  it('follows a streaming reply at the end', async () => {
    await send('Hello Lark');
    await waitFor('the reply', async () =>
      (await browser.execute(() => Array.from(document.querySelectorAll('#messages-inner .msg.assistant .md')).at(-1)?.textContent ?? '')).includes('scripted assistant'), 20_000);
    await waitFor('the run to end', async () => (await micro()).includes('DONE'), 30_000);
    await settle();
    expect(await gapToEnd()).toBeLessThan(2);
  });

  it('scrolled back, stays put while a reply streams at the end', async () => {
    await browser.execute(() => {
      const list = document.getElementById('messages-inner')!;
      list.scrollTop = Math.round(list.scrollHeight / 2);
    });
    await settle();
    await settle();
    const before = await topRow();
    expect(before?.name).toMatch(/^m\d+$/);
    await askAndWait('And tomorrow?');
    const after = await topRow();
    expect(after?.name).toBe(before!.name);
    expect(Math.abs(after!.offset - before!.offset)).toBeLessThanOrEqual(1);
    expect(await gapToEnd()).toBeGreaterThan(1000);
  });

  it('Home, End and the page keys reach every message in order', async () => {
    await browser.execute(() => document.getElementById('messages-inner')!.focus());
    await browser.keys('Home');
    await waitFor('the first message', async () => (await drawn())[0] === 'm0');
    await settle();
    expect((await topRow())?.name).toBe('m0');
    let last = 0;
    for (let i = 0; i < 4; i++) {
      await scrollKey('PageDown');
      const at = Number((await topRow())?.name.slice(1));
      expect(at).toBeGreaterThan(last);
      last = at;
    }
    await scrollKey('PageUp');
    expect(Number((await topRow())?.name.slice(1))).toBeLessThan(last);
    await browser.keys('End');
    await waitFor('the end', async () => (await gapToEnd()) < 2);
    await settle();
    const names = await drawn();
    expect(names).toContain(`m${COUNT - 1}`);
  });

  it('reads back every message in order, each row saying its place', async () => {
    const rows = await readChatRows(browser);
    // The seeded messages, then the two questions and their replies.
    expect(rows.length).toBe(COUNT + 4);
    expect(rows.map((row) => row.at)).toEqual(rows.map((_, i) => i + 1));
    rows.slice(0, COUNT).forEach((row, i) => expect(row.text.includes(`m${i} word`), `row ${i}`).toBe(true));
    expect(rows.slice(COUNT).map((row) => row.kind)).toEqual(['user', 'assistant', 'user', 'assistant']);
    // The walk leaves the list where it was: at its end.
    expect(await gapToEnd()).toBeLessThan(2);
  });
});
