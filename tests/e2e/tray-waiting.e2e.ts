// The tray shows what waits, read over D-Bus as a panel reads it, while the
// real shell window (WebKitWebDriver under Xvfb) has one and then no approval
// waiting from the host on this computer.

import type { ChildProcess } from 'node:child_process';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchWithLocalHost, sendMessage, trayItemProperty, type HostedShell } from './desktop-fixtures';
import { clickTrayItem, sh, startWindowManager, trayLayout, type Browser } from './shell-harness';
import { waitFor } from '../../scripts/lib/wait.mjs';

let wm: ChildProcess;
let shell: HostedShell;
let browser: Browser;

const click = (selector: string) =>
  browser.execute((s: string) => (document.querySelector(s) as HTMLElement | null)?.click(), selector);
const exists = (selector: string) => browser.execute((s: string) => document.querySelector(s) !== null, selector);

beforeAll(async () => {
  wm = await startWindowManager();
  shell = await launchWithLocalHost();
  browser = shell.session.browser;
}, 120_000);

afterAll(async () => {
  await shell?.close();
  wm?.kill();
});

describe('the tray while approvals wait', () => {
  it('is calm with nothing waiting', async () => {
    expect(await trayItemProperty('Status')).toContain("'Active'");
    expect(await trayItemProperty('ToolTip')).toContain("'Lark'");
    expect(await trayLayout()).not.toContain('Open the oldest approval');
  });

  it('one approval: NeedsAttention, the count in the tooltip, and an entry that opens its chat', async () => {
    await sendMessage(browser, 'delete the old drafts');
    await waitFor('the approval card', () => exists('.approval [data-action="deny"]'), 20_000);
    await waitFor('the tray to need attention', async () => (await trayItemProperty('Status')).includes("'NeedsAttention'"));
    expect(await trayItemProperty('ToolTip')).toContain('Lark: 1 approval waits');
    expect(await trayLayout()).toContain("'label': <'Open the oldest approval'>");

    // Away from the chat (the shortcut brings Home up), the entry brings it back with its card.
    await sh('xdotool', ['key', 'ctrl+alt+space']);
    await waitFor('the chat to close', async () => !(await exists('.approval [data-action="deny"]')));
    await clickTrayItem('Open the oldest approval');
    await waitFor('the chat with the card', () => exists('.approval [data-action="deny"]'), 20_000);
  });

  it('zero approvals: all clear again', async () => {
    await click('.approval [data-action="deny"]');
    await waitFor('the tray to calm down', async () => (await trayItemProperty('Status')).includes("'Active'"), 20_000);
    expect(await trayItemProperty('ToolTip')).not.toContain('approval');
    expect(await trayLayout()).not.toContain('Open the oldest approval');
  });
});
