// The tray shows what waits, read over D-Bus as a panel reads it, while the
// real shell window (WebKitWebDriver under Xvfb) has one and then no approval
// waiting from the host on this computer.

import type { ChildProcess } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { freePort } from './pairing-fixtures';
import { clickTrayItem, launchShell, sh, startWindowManager, trayLayout, trayName, type Browser, type Session } from './shell-harness';
import { waitFor } from '../../scripts/lib/wait.mjs';

let wm: ChildProcess;
let session: Session;
let browser: Browser;
let hostHome: string;
const savedHostDir = process.env.LARK_HOST_DIR;

const text = (selector: string) =>
  browser.execute((s: string) => Array.from(document.querySelectorAll(s)).map((e) => e.textContent ?? ''), selector);
const click = (selector: string) =>
  browser.execute((s: string) => (document.querySelector(s) as HTMLElement | null)?.click(), selector);
const exists = (selector: string) => browser.execute((s: string) => document.querySelector(s) !== null, selector);

async function itemProperty(name: string): Promise<string> {
  return sh('gdbus', ['call', '--session', '--dest', await trayName(), '--object-path', '/StatusNotifierItem',
    '--method', 'org.freedesktop.DBus.Properties.Get', 'org.kde.StatusNotifierItem', name]);
}

async function send(message: string): Promise<void> {
  const area = await browser.$('#composer-input');
  await area.click();
  await area.setValue(message);
  await browser.keys('Enter');
}

beforeAll(async () => {
  wm = await startWindowManager();
  hostHome = mkdtempSync(join(tmpdir(), 'lark-tray-host-'));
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

describe('the tray while approvals wait', () => {
  it('is calm with nothing waiting', async () => {
    expect(await itemProperty('Status')).toContain("'Active'");
    expect(await itemProperty('ToolTip')).toContain("'Lark'");
    expect(await trayLayout()).not.toContain('Open the oldest approval');
  });

  it('one approval: NeedsAttention, the count in the tooltip, and an entry that opens its chat', async () => {
    await send('delete the old drafts');
    await waitFor('the approval card', () => exists('.approval [data-action="deny"]'), 20_000);
    await waitFor('the tray to need attention', async () => (await itemProperty('Status')).includes("'NeedsAttention'"));
    expect(await itemProperty('ToolTip')).toContain('Lark: 1 approval waits');
    expect(await trayLayout()).toContain("'label': <'Open the oldest approval'>");

    // Away from the chat (the shortcut brings Home up), the entry brings it back with its card.
    await sh('xdotool', ['key', 'ctrl+alt+space']);
    await waitFor('the chat to close', async () => !(await exists('.approval [data-action="deny"]')));
    await clickTrayItem('Open the oldest approval');
    await waitFor('the chat with the card', () => exists('.approval [data-action="deny"]'), 20_000);
  });

  it('zero approvals: all clear again', async () => {
    await click('.approval [data-action="deny"]');
    await waitFor('the tray to calm down', async () => (await itemProperty('Status')).includes("'Active'"), 20_000);
    expect(await itemProperty('ToolTip')).not.toContain('approval');
    expect(await trayLayout()).not.toContain('Open the oldest approval');
  });
});
