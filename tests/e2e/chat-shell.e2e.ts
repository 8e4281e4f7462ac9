// The chat and approval flow in the real shell window (WebKitWebDriver under
// Xvfb), with the host on this computer started and paired by Lark itself.

import type { ChildProcess } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { freePort } from './pairing-fixtures';
import { launchShell, startWindowManager, type Browser, type Session } from './shell-harness';
import { waitFor } from '../../scripts/lib/wait.mjs';

let wm: ChildProcess;
let session: Session;
let browser: Browser;
let hostHome: string;
const savedHostDir = process.env.LARK_HOST_DIR;

const text = (selector: string) =>
  browser.execute((s: string) => Array.from(document.querySelectorAll(s)).map((e) => e.textContent ?? ''), selector);
const lastReply = async () => (await text('#messages-inner .msg.assistant .md')).at(-1) ?? '';
const untilReply = (fragment: string) =>
  waitFor(`a reply containing "${fragment}"`, async () => (await lastReply()).includes(fragment), 20_000);
const click = (selector: string) =>
  browser.execute((s: string) => (document.querySelector(s) as HTMLElement | null)?.click(), selector);
const exists = (selector: string) => browser.execute((s: string) => document.querySelector(s) !== null, selector);

async function send(message: string): Promise<void> {
  const area = await browser.$('#composer-input');
  await area.click();
  await area.setValue(message);
  await browser.keys('Enter');
}

beforeAll(async () => {
  wm = await startWindowManager();
  hostHome = mkdtempSync(join(tmpdir(), 'lark-chat-local-host-'));
  writeFileSync(join(hostHome, 'config.json'), JSON.stringify({ port: await freePort() }));
  process.env.LARK_HOST_DIR = hostHome;
  session = await launchShell();
  browser = session.browser;
  await waitFor('the local host to be paired and online', async () => ((await text('.host-chip'))[0] ?? '').includes('ONLINE'), 60_000);
}, 120_000);

afterAll(async () => {
  await session?.close();
  wm?.kill();
  if (savedHostDir === undefined) delete process.env.LARK_HOST_DIR;
  else process.env.LARK_HOST_DIR = savedHostDir;
  if (hostHome) rmSync(hostHome, { recursive: true, force: true });
});

describe('a chat in the shell with the local host', () => {
  it('a message on Home streams its reply into the chat', async () => {
    await send('Hello Lark');
    await waitFor('the chat view', () => exists('#messages-inner .msg.user'));
    await untilReply('scripted assistant');
    expect((await text('#messages-inner .msg.user .bubble')).at(-1)).toContain('Hello Lark');
    await waitFor('the run to end', async () => ((await text('.conv-title .micro'))[0] ?? '').includes('DONE'), 20_000);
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
    await waitFor('the run to end', async () => ((await text('.conv-title .micro'))[0] ?? '').includes('DONE'), 20_000);
    await send('delete the old drafts');
    await waitFor('the approval card', () => exists('.approval [data-action="deny"]'), 20_000);
    await click('.approval [data-action="deny"]');
    await untilReply("Okay, I won't do that.");
    await waitFor('the run to stop', async () => ((await text('.conv-title .micro'))[0] ?? '').includes('STOPPED'), 20_000);
    // The first click is kept in the state, so a poll that redraws the head keeps asking.
    await click('.conv-head [data-action="delete-thread"]');
    await waitFor('the delete button to ask for a second click', async () =>
      (await text('.conv-head [data-action="delete-thread"]'))[0] === 'Click again to delete');
    await click('.conv-head [data-action="delete-thread"]');
    await waitFor('the empty chat view', () => exists('.empty-state'), 10_000);
  });
});
