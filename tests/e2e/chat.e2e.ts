// Chat, approvals, run control, deleting and the slash menu in a real browser
// (Debian's Chromium) against the real development host, with the built
// document served under the shell's content-security policy and paired
// through the "pair" fragment of the page address.

import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { axeSerious, cspViolations, openPairedPage, rpcAsPage, type PairedPage } from './browser-fixtures';
import type { DevHost } from './pairing-fixtures';
import { waitFor } from '../../scripts/lib/wait.mjs';

let paired: PairedPage;
let host: DevHost;
let page: Page;

/** Calls the host as the paired page does, with the credential it saved. */
const rpc = <T>(method: string, parameters: Record<string, unknown> = {}) => rpcAsPage<T>(page, host.baseURL, method, parameters);

async function send(text: string): Promise<void> {
  await page.fill('#composer-input', text);
  await page.press('#composer-input', 'Enter');
}

const subtitle = async () => (await page.locator('.conv-title .micro').textContent()) ?? '';
const untilSubtitle = (pattern: RegExp, ms = 15_000) =>
  waitFor(`the chat sub-title to match ${pattern}`, async () => pattern.test(await subtitle()), ms);
const lastAssistantText = async () => (await page.locator('#messages-inner .msg.assistant .md').last().textContent()) ?? '';
const untilReply = (fragment: string, ms = 15_000) =>
  waitFor(`a reply containing "${fragment}"`, async () => (await lastAssistantText()).includes(fragment), ms);
/** What a live region of the chat says, without the space that tells a repeat apart. */
const said = async (id: string) => ((await page.locator(`#${id}`).textContent()) ?? '').replace(/\u00a0$/, '');
const selectedThread = () => page.evaluate(() => document.querySelector('[data-action="delete-thread"]')?.getAttribute('data-id') ?? '');
const animationOf = (selector: string) =>
  page.evaluate((s) => {
    const el = document.querySelector(s);
    return el ? getComputedStyle(el).animationName : null;
  }, selector);

beforeAll(async () => {
  paired = await openPairedPage();
  ({ host, page } = paired);
});

afterAll(() => paired?.close());

describe('a chat in Chromium', () => {
  it('a message sent on Home streams its reply into the chat, with typing dots until the assistant message is last', async () => {
    // Watch the list from the first frame: the dots may show only briefly.
    await page.evaluate(() => {
      const seen: string[] = [];
      (window as unknown as { __typing: string[] }).__typing = seen;
      new MutationObserver(() => {
        const list = document.getElementById('messages-inner');
        if (!list) return;
        const typing = list.querySelector('.typing') !== null;
        const messages = Array.from(list.querySelectorAll(':scope > .msg:not(.typing)'));
        const last = messages.at(-1)?.classList.contains('user') ? 'user' : messages.length ? 'assistant' : 'none';
        seen.push(`${typing ? 'dots' : 'no dots'} after ${last}`);
      }).observe(document.body, { subtree: true, childList: true });
    });
    await send('Hello Lark');
    await page.waitForSelector('#messages-inner .msg.user');
    expect(await page.locator('#messages-inner .msg.user .bubble').last().textContent()).toContain('Hello Lark');
    await untilReply('scripted assistant');
    await untilSubtitle(/DONE/);
    const seen = await page.evaluate(() => (window as unknown as { __typing: string[] }).__typing);
    // The dots show while the run works and the assistant has not answered
    // yet; on a busy machine the person's message and the first words of the
    // reply can land in the same frame, so the dots may only be seen before
    // any message is in the list.
    expect(seen.some((s) => s === 'dots after user' || s === 'dots after none')).toBe(true);
    expect(seen).not.toContain('dots after assistant');
    expect(await page.locator('#messages-inner .typing').count()).toBe(0);
    expect(await page.locator('#messages-inner > .msg').last().getAttribute('class')).toBe('msg assistant');
    // With no AI engine connected on the host, the engine setup card closes a house chat's list.
    const rows = await page.locator('#messages-inner > *').evaluateAll((els) => els.map((e) => e.className));
    expect(rows.at(-1) === 'list-card' ? rows.at(-2) : rows.at(-1)).toBe('msg assistant');
    expect(await page.locator('#messages-inner .msg.assistant .md strong').first().textContent()).toBe('Lark');
    expect(await subtitle()).toMatch(/^ASSISTANT · DONE · LIVE$|^LARK · USING .* · DONE · LIVE$/);
    expect(await page.inputValue('#composer-input')).toBe('');
  });

  it('an approval shows in the chat and on Home; "Edit", a changed value and approve send the edits', async () => {
    await send('Please send the notes to bob@example.com');
    await page.waitForSelector('.approval .approval-card');
    const card = page.locator('.approval .approval-card');
    expect(await card.locator('.risk').textContent()).toBe('LEAVES YOUR COMPUTER');
    expect(await card.locator('h3').textContent()).toBe('Send an email');
    expect(await card.locator('.preview').textContent()).toContain('To: bob@example.com');
    expect(await card.locator('button').allTextContents()).toEqual(['Send', 'Edit', 'Send & allow today', 'Cancel']);

    await page.click('[data-action="go-home"]');
    const homeCard = page.locator('.home-section .approval-card');
    await homeCard.waitFor();
    expect(await homeCard.locator('.approval-head .micro').textContent()).toMatch(/^LARK NEEDS YOUR OK — /);
    expect(await page.locator('.home-sub strong').textContent()).toBe('1 thing needs your OK.');
    await homeCard.locator('[data-action="open-thread"]').click();
    await page.waitForSelector('.approval .approval-card');

    await page.click('.approval [data-action="edit-approval"]');
    await page.waitForSelector('#approval-edit');
    await waitFor('the edit box to take the focus', async () => (await page.evaluate(() => document.activeElement?.id)) === 'approval-edit');
    expect(await page.inputValue('#approval-edit')).toBe('bob@example.com');
    await page.fill('#approval-edit', 'carol@example.com');
    await page.click('.approval [data-action="approve-edited"]');
    await untilReply('Sent to carol@example.com');
    await page.waitForSelector('.approval', { state: 'detached' });
  });

  it('"allow today" answers once and the same kind of request then goes ahead without asking', async () => {
    await untilSubtitle(/DONE/);
    await send('send the summary to dan@example.com');
    await page.waitForSelector('.approval [data-action="approve-today"]');
    expect(await page.locator('.approval [data-action="approve-today"]').getAttribute('title')).toBe("Don't ask again for this today");
    await page.click('.approval [data-action="approve-today"]');
    await untilReply('Sent to dan@example.com');
    await untilSubtitle(/DONE/);
    await send('send the agenda to erin@example.com');
    await untilReply('Sent to erin@example.com');
    expect(await page.locator('.approval').count()).toBe(0);
    expect(await page.locator('#messages-inner .notice-text').allTextContents()).toContain('Allowed by your permissions, so I went ahead without asking.');
  });

  it('the chat and an approval card have no serious accessibility issue; "Cancel" denies', async () => {
    await untilSubtitle(/DONE/);
    await send('delete the old drafts');
    await page.waitForSelector('.approval .approval-card');
    expect(await axeSerious(page, '#content')).toEqual([]);
    expect(await axeSerious(page, '#composer-slot')).toEqual([]);
    await page.click('[data-action="go-home"]');
    await page.waitForSelector('.home-section .approval-card');
    expect(await axeSerious(page, '.home-section .approval-card')).toEqual([]);
    await page.click('.home-section .approval-card [data-action="open-thread"]');
    await page.waitForSelector('.approval .approval-card');
    await page.click('.approval [data-action="deny"]');
    await untilReply("Okay, I won't do that.");
    await untilSubtitle(/STOPPED/);
  });

  it('says a finished reply and an approval in its live regions; the card takes the focus, Tab walks its buttons, Escape goes back', async () => {
    await untilSubtitle(/DONE|STOPPED/);
    // Once in the chat, however many rows the list holds.
    expect(await page.locator('#content [aria-live="polite"]').count()).toBe(1);
    expect(await page.locator('#content [aria-live="assertive"]').count()).toBe(1);
    await send('Hello there');
    await untilReply('scripted assistant');
    await waitFor('the reply to be said', async () => (await said('chat-said')) === 'Hello!');
    expect(await said('chat-alert')).toBe('');

    await untilSubtitle(/DONE/);
    await send('delete the old drafts');
    await waitFor('the request to be said', async () => (await said('chat-alert')) === 'Lark needs your OK: Delete items');
    await waitFor('the card to take the focus', () => page.evaluate(() => document.activeElement?.matches('.approval .approval-card') === true));
    const card = page.getByRole('group', { name: 'Lark needs your OK: Delete items' });
    expect(await card.getByRole('button').count()).toBe(2);
    // Tab walks the card's buttons by their names, then leaves for the composer.
    const focusedName = () => page.evaluate(() => {
      const el = document.activeElement as HTMLElement | null;
      return el?.id === 'composer-input' ? '#composer-input' : (el?.getAttribute('aria-label') ?? el?.textContent ?? '').trim();
    });
    const walked: string[] = [];
    for (let i = 0; i < 3; i++) {
      await page.keyboard.press('Tab');
      walked.push(await focusedName());
    }
    expect(walked).toEqual(['Delete', 'Cancel', '#composer-input']);
    for (const name of ['Delete', 'Cancel']) expect(await card.getByRole('button', { name, exact: true }).count()).toBe(1);
    expect(await axeSerious(page, '#content')).toEqual([]);

    await page.keyboard.press('Shift+Tab');
    expect(await focusedName()).toBe('Cancel');
    await page.keyboard.press('Escape');
    expect(await focusedName()).toBe('#composer-input');

    await card.getByRole('button', { name: 'Cancel' }).click();
    await untilReply("Okay, I won't do that.");
    await waitFor('the request to be taken back', async () => (await said('chat-alert')) === '');
    await waitFor('the answer to be said', async () => (await said('chat-said')) === "Okay, I won't do that.");
  });

  const longRequest = `Please think about this: ${'plan the week ahead carefully '.repeat(60)}`;

  it('during a run the mascot moves, holds still with reduced motion, and "Interrupt" pauses the run', async () => {
    await send(longRequest);
    await page.waitForSelector('.conv-head [data-action="interrupt"]');
    await waitFor('the thread pose to bob', async () => ((await animationOf('.conv-head img.lark-pose')) === 'lark-bob'));
    await page.emulateMedia({ reducedMotion: 'reduce' });
    expect(await animationOf('.conv-head img.lark-pose')).toBe('none');
    await page.emulateMedia({ reducedMotion: 'no-preference' });

    await page.click('.conv-head [data-action="interrupt"]');
    await untilSubtitle(/WAITING/);
    expect(await page.locator('.conv-head [data-action="interrupt"], .conv-head [data-action="stop"]').count()).toBe(0);
  });

  it('"Stop" ends a run', async () => {
    await send(longRequest);
    await page.waitForSelector('.conv-head [data-action="stop"]');
    expect(await page.locator('#messages-inner .del-btn').count()).toBe(0);
    expect(await page.locator('.conv-head [data-action="delete-thread"]').count()).toBe(0);
    await page.click('.conv-head [data-action="stop"]');
    await untilSubtitle(/STOPPED/);
  });

  it('a streaming reply leaves earlier messages as they are, and a list scrolled back stays put', async () => {
    const list = page.locator('#messages-inner');
    const gapToEnd = () => list.evaluate((el) => el.scrollHeight - el.scrollTop - el.clientHeight);
    await page.evaluate(() => {
      const list = document.getElementById('messages-inner')!;
      // A row that looks the same during a run (user and assistant rows lose their delete buttons then).
      (window as unknown as { __kept: Element | null }).__kept = list.querySelector(':scope > .msg.activity, :scope > .msg.notice');
      list.scrollTop = 0;
    });
    const scrolledBack = (await gapToEnd()) >= 80;
    const ask = async (text: string) => {
      const before = await page.locator('#messages-inner > .msg').count();
      await send(text);
      await waitFor('the reply', async () => ((await page.locator('#messages-inner > .msg:not(.typing)').count()) >= before + 2));
      await untilSubtitle(/DONE/);
    };
    await ask('What is on today?');
    expect(await page.evaluate(() => {
      const kept = (window as unknown as { __kept: Element | null }).__kept;
      return kept !== null && kept.isConnected && kept.parentElement === document.getElementById('messages-inner');
    })).toBe(true);
    if (scrolledBack) expect(await list.evaluate((el) => el.scrollTop)).toBe(0);
    // Back at the end, the list follows the next reply.
    await list.evaluate((el) => (el.scrollTop = el.scrollHeight));
    await ask('And tomorrow?');
    expect(await gapToEnd()).toBeLessThan(2);
  });

  it('a message is deleted by two clicks in a row; a click elsewhere in between disarms it', async () => {
    const threadID = await selectedThread();
    const first = page.locator('#messages-inner .msg.user .del-btn').first();
    const messageID = (await first.getAttribute('data-id'))!;
    await first.click();
    expect(await page.locator(`.del-btn.confirm`).textContent()).toBe('Delete?');
    await page.click('[data-action="go-chat"]');
    await page.waitForSelector('.del-btn.confirm', { state: 'detached' });
    const again = page.locator(`#messages-inner .del-btn[data-id="${messageID}"]`);
    await again.click();
    await page.locator(`#messages-inner .del-btn.confirm[data-id="${messageID}"]`).click();
    await page.waitForSelector(`#messages-inner .del-btn[data-id="${messageID}"]`, { state: 'detached' });
    const snapshot = await rpc<{ messages: { id: string }[] }>('thread.getSnapshot', { threadID });
    expect(snapshot.messages.map((m) => m.id)).not.toContain(messageID);
  });

  it('a chat is deleted by two clicks, leaving the empty chat view', async () => {
    const threadID = await selectedThread();
    await page.click('.conv-head [data-action="delete-thread"]');
    expect(await page.locator('.conv-head [data-action="delete-thread"]').textContent()).toBe('Click again to delete');
    await page.click('.conv-head [data-action="delete-thread"]');
    await page.waitForSelector('.empty-state');
    expect(await page.locator('#toast').textContent()).toBe('Chat deleted.');
    expect(await page.locator('#composer-slot').isVisible()).toBe(false);
    const threads = await rpc<{ threads: { id: string }[] }>('thread.list');
    expect(threads.threads.map((t) => t.id)).not.toContain(threadID);
  });
});

describe('the slash menu in Chromium', () => {
  it('"/" and a word list skills; arrows and Enter fill the composer with the first placeholder selected', async () => {
    await page.click('[data-action="go-home"]');
    await page.click('#composer-input');
    await page.keyboard.type('/');
    await page.waitForSelector('#slash-menu:not([hidden]) .slash-row');
    expect(await page.locator('.slash-row').count()).toBe(8);
    await page.keyboard.type('meet');
    const names = await page.locator('.slash-row strong').allTextContents();
    expect(names.length).toBeLessThanOrEqual(8);
    expect(names).toContain('Meeting follow-up email');
    const target = names.indexOf('Meeting follow-up email');
    for (let i = 0; i < target; i++) await page.keyboard.press('ArrowDown');
    expect(await page.locator('.slash-row.sel strong').textContent()).toBe('Meeting follow-up email');
    expect(await page.locator('.slash-row.sel').getAttribute('aria-selected')).toBe('true');
    await page.keyboard.press('Enter');

    await waitFor('the prompt in the composer', async () => ((await page.inputValue('#composer-input')).startsWith('Write a follow-up email')));
    // The render shows the prompt first; the placeholder is selected two frames later.
    const selected = () => page.evaluate(() => {
      const area = document.getElementById('composer-input') as HTMLTextAreaElement;
      return [document.activeElement === area, area.value.slice(area.selectionStart, area.selectionEnd)];
    });
    await waitFor('a selection in the composer', async () => (await selected())[1] !== '');
    expect(await selected()).toEqual([true, '[which meeting, e.g. last meeting]']);
    expect(await page.locator('.skill-chip').textContent()).toBe('Meeting follow-up email · uses calendar, mail');
    expect(await page.locator('#slash-menu').isHidden()).toBe(true);

    // A slash word followed by a space is text again; Escape closes an open menu and keeps the draft.
    await page.fill('#composer-input', '');
    await page.keyboard.type('/plan');
    await page.waitForSelector('#slash-menu:not([hidden])');
    await page.keyboard.type(' ');
    await page.waitForSelector('#slash-menu', { state: 'hidden' });
    await page.fill('#composer-input', '');
    await page.keyboard.type('/plan');
    await page.keyboard.press('Escape');
    expect(await page.locator('#slash-menu').isHidden()).toBe(true);
    expect(await page.inputValue('#composer-input')).toBe('/plan');
    await page.fill('#composer-input', '');
  });

  it('the page made no content-security-policy violation', async () => {
    expect(await cspViolations(page)).toEqual([]);
  });
});
