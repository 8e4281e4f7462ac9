// The system-wide shortcut where Lark's own X11 grab fails (another client
// holds Ctrl+Alt+Space): through a stand-in desktop portal's GlobalShortcuts
// on the private session bus, and with no portal at all, where the General
// tab says so and the tray offers "Ask Lark…". The real shell window under
// Xvfb, with the host on this computer so the composer takes text.

import type { ChildProcess } from 'node:child_process';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { holdQuickAskKeys, launchWithLocalHost, startShortcutPortal, type Helper, type HostedShell } from './desktop-fixtures';
import { pythonWithGio } from './notification-fixtures';
import { clickTrayItem, isViewable, mainWindowId, sh, startWindowManager, trayLayout, type Browser } from './shell-harness';
import { waitFor } from '../../scripts/lib/wait.mjs';

const python = pythonWithGio();
let wm: ChildProcess;
let keys: Helper;
let shell: HostedShell | undefined;

const browser = (): Browser => shell!.session.browser;
const texts = async (selector: string) => (await shell!.texts(selector)).map((t) => t.trim());
const click = (selector: string) =>
  browser().execute((s: string) => (document.querySelector(s) as HTMLElement | null)?.click(), selector);
const exists = (selector: string) => browser().execute((s: string) => document.querySelector(s) !== null, selector);
const focused = () => browser().execute(() => document.activeElement?.id ?? '');

async function launchWithHost(): Promise<void> {
  shell = await launchWithLocalHost();
}

async function generalStartupLines(): Promise<string[]> {
  if (!(await exists('.sheet'))) await click('button.icon-btn[data-action="settings"]');
  await waitFor('the settings sheet', () => exists('.sheet'));
  await click('.sheet [data-action="settings-tab"][data-id="general"]');
  await waitFor('the General tab', () => exists('.sheet [data-action="toggle-autostart"]'));
  const lines = await texts('.sheet .fine');
  await browser().keys('Escape');
  await waitFor('the settings sheet to close', async () => !(await exists('.sheet')));
  return lines;
}

/** Hides the window from its title bar, then runs `ask` and expects it shown with the composer focused. */
async function hiddenThenAsked(ask: () => Promise<unknown>): Promise<void> {
  const id = await mainWindowId();
  await sh('wmctrl', ['-i', '-c', id]);
  await waitFor('the window to hide', async () => !(await isViewable(id)));
  await ask();
  await waitFor('the window to show', () => isViewable(id));
  await waitFor('the composer to have the focus', async () => (await focused()) === 'composer-input');
}

beforeAll(async () => {
  if (!python) throw new Error('these tests need a python3 with GObject introspection (python3-gi)');
  wm = await startWindowManager();
  keys = await holdQuickAskKeys(python);
});

afterEach(async () => {
  await shell?.close();
  shell = undefined;
});

afterAll(() => {
  keys?.stop();
  wm?.kill();
});

describe('the keys held elsewhere and no portal', () => {
  it('the General tab says so in one line and the tray\'s "Ask Lark…" does what the shortcut does', async () => {
    await launchWithHost();
    expect(await trayLayout()).toContain("'label': <'Ask Lark…'>");
    const lines = await generalStartupLines();
    expect(lines).toContain('Ctrl+Alt+Space is not available on this desktop; choose “Ask Lark…” in the tray menu instead.');
    expect(lines.some((l) => l.startsWith('Press'))).toBe(false);
    await hiddenThenAsked(() => clickTrayItem('Ask Lark…'));
  }, 120_000);
});

describe('the keys held elsewhere and a GlobalShortcuts portal', () => {
  let portal: Awaited<ReturnType<typeof startShortcutPortal>>;
  beforeAll(async () => { portal = await startShortcutPortal(python!); });
  afterAll(() => portal?.stop());

  it('asks the portal for Ctrl+Alt+Space, and its Activated shows the window and focuses the composer', async () => {
    await launchWithHost();
    await waitFor('the portal to be asked', async () => portal.output().includes('"shortcuts"'));
    const bind = JSON.parse(portal.output().split('\n').find((l) => l.includes('"shortcuts"'))!) as { shortcuts: [string, Record<string, string>][] };
    expect(bind.shortcuts).toEqual([['quick-ask', { description: 'Ask Lark', preferred_trigger: 'CTRL+ALT+space' }]]);
    await waitFor('the tray to drop "Ask Lark…"', async () => !(await trayLayout()).includes('Ask Lark'));
    const lines = await generalStartupLines();
    expect(lines).toContain('Press Ctrl+Alt+Space anywhere to ask Lark something.');
    await hiddenThenAsked(async () => portal.activate());
  }, 120_000);
});
