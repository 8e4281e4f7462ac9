// The chat and approval flow in the real shell window (WebKitWebDriver under
// Xvfb), with the host on this computer started and paired by Lark itself.

import type { ChildProcess } from 'node:child_process';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchWithLocalHost, shellChat, startWindowManager, type Browser, type Session } from './shell-harness';
import { waitFor } from '../../scripts/lib/wait.mjs';

let wm: ChildProcess;
let session: Session;
let browser: Browser;

const { texts: text, exists, click, send, untilReply, untilRun } = shellChat(() => browser);

beforeAll(async () => {
  wm = await startWindowManager();
  session = await launchWithLocalHost();
  browser = session.browser;
}, 120_000);

afterAll(async () => {
  await session?.close();
  wm?.kill();
});

describe('a chat in the shell with the local host', () => {
  it('a message on Home streams its reply into the chat', async () => {
    await send('Hello Lark');
    await waitFor('the chat view', () => exists('#messages-inner .msg.user'));
    await untilReply('scripted assistant');
    expect((await text('#messages-inner .msg.user .bubble')).at(-1)).toContain('Hello Lark');
    await untilRun('DONE');
    expect(await exists('#messages-inner .typing')).toBe(false);
  });

  it('an approval card asks, an edited value is approved, and the reply carries it', async () => {
    await send('send the minutes to bob@example.com');
    await waitFor('the approval card', () => exists('.approval .approval-card'), 20_000);
    expect((await text('.approval .risk'))[0]).toBe('LEAVES YOUR COMPUTER');
    await click('.approval [data-action="edit-approval"]');
    await waitFor('the edit box', () => exists('#approval-edit'));
    const box = await browser.$('#approval-edit');
    await box.clearValue();
    await box.setValue('carol@example.com');
    await click('.approval [data-action="approve-edited"]');
    await untilReply('Sent to carol@example.com');
    expect(await exists('.approval')).toBe(false);
  });

  it('"Not now" on a plain request, and a chat deleted with two clicks', async () => {
    await untilRun('DONE');
    await send('delete the old drafts');
    await waitFor('the approval card', () => exists('.approval [data-action="deny"]'), 20_000);
    await click('.approval [data-action="deny"]');
    await untilReply("Okay, I won't do that.");
    await untilRun('STOPPED');
    // The first click is kept in the state, so a poll that redraws the head keeps asking.
    await click('.conv-head [data-action="delete-thread"]');
    await waitFor('the delete button to ask for a second click', async () =>
      (await text('.conv-head [data-action="delete-thread"]'))[0] === 'Click again to delete');
    await click('.conv-head [data-action="delete-thread"]');
    await waitFor('the empty chat view', () => exists('.empty-state'), 10_000);
  });
});
