// What a screen reader gets from the real shell window (WebKitWebDriver under
// Xvfb, with the local host Lark starts itself): the chat's live regions after
// a reply and an approval, and the approval card's buttons with their names
// in the accessibility tree, read over AT-SPI as an assistive technology reads
// it. The session's accessibility bus starts on demand from the private
// session bus; the shell runs with its accessibility bridge, which the other
// shell tests leave off.

import type { ChildProcess } from 'node:child_process';
import { execFile } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { appPid, launchWithLocalHost, shellChat, startWindowManager, type Browser, type Session } from './shell-harness';
import { waitFor } from '../../scripts/lib/wait.mjs';

const run = promisify(execFile);
const TREE = fileURLToPath(new URL('./atspi-tree.py', import.meta.url));

interface Node {
  role: string;
  name: string;
  depth: number;
  groups: string[];
}

/** The program's accessibility tree as AT-SPI gives it. */
async function tree(pid: number): Promise<Node[]> {
  const { stdout } = await run('/usr/bin/python3', [TREE, String(pid)], { timeout: 60_000, maxBuffer: 64 * 1024 * 1024 });
  return stdout.split('\n').filter((l) => l.trim() !== '').map((l) => JSON.parse(l) as Node);
}

let wm: ChildProcess;
let session: Session;
let browser: Browser;

const { texts, exists, send, untilReply, untilRun } = shellChat(() => browser);
/** What a live region says, without the space that tells a repeat apart. */
const said = async (id: string) => ((await texts(`#${id}`))[0] ?? '').replace(/\u00a0$/, '');

beforeAll(async () => {
  wm = await startWindowManager();
  // The accessibility bridge is on for this window alone.
  session = await launchWithLocalHost({ env: { NO_AT_BRIDGE: undefined } });
  browser = session.browser;
}, 120_000);

afterAll(async () => {
  await session?.close();
  wm?.kill();
});

describe('the chat for a screen reader in the shell', () => {
  it('says a finished reply in the polite region', async () => {
    await send('Hello Lark');
    await untilReply('scripted assistant');
    await waitFor('the reply to be said', async () => (await said('chat-said')) === 'Hello!');
    expect(await said('chat-alert')).toBe('');
    await untilRun('DONE');
  });

  it('says an approval assertively, focuses its card, and shows its named buttons over AT-SPI', async () => {
    await send('delete the old drafts');
    await waitFor('the request to be said', async () => (await said('chat-alert')) === 'Lark needs your OK: Delete items', 20_000);
    await waitFor('the card to take the focus', () =>
      browser.execute(() => document.activeElement?.matches('.approval .approval-card') === true));

    const pid = await appPid();
    expect(pid).toBeDefined();
    const card = 'Lark needs your OK: Delete items';
    const buttons = await waitFor('the card\'s buttons in the accessibility tree', async () => {
      const found = (await tree(pid!)).filter((n) => n.role === 'push button' && n.groups.includes(card)).map((n) => n.name);
      return found.length >= 2 ? found : undefined;
    }, 60_000);
    expect(buttons).toEqual(['Delete', 'Cancel']);

    await browser.keys('Escape');
    expect(await browser.execute(() => document.activeElement?.id)).toBe('composer-input');
    await browser.execute(() => (document.querySelector('.approval [data-action="deny"]') as HTMLElement | null)?.click());
    await untilReply("Okay, I won't do that.");
    await waitFor('the request to be taken back', async () => (await said('chat-alert')) === '');
    expect(await exists('.approval')).toBe(false);
  });
});
