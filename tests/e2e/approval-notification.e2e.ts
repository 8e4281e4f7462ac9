// Answering an approval from its desktop notification, in the real shell
// window (WebKitWebDriver under Xvfb) with the host on this computer and a
// notification service with buttons on the private session bus. The window
// is hidden while the agent asks, as when the person is elsewhere: a window
// in front gets the card, not a notification.

import type { ChildProcess } from 'node:child_process';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchWithLocalHost, sendMessage, startActionNotifications, trayItemProperty, type HostedShell, type ShownNotification } from './desktop-fixtures';
import { pythonWithGio } from './notification-fixtures';
import { clickTrayItem, isViewable, mainWindowId, sh, startWindowManager, type Browser } from './shell-harness';
import { waitFor } from '../../scripts/lib/wait.mjs';

const python = pythonWithGio();
let wm: ChildProcess;
let service: Awaited<ReturnType<typeof startActionNotifications>>;
let shell: HostedShell;
let browser: Browser;
let windowId: string;

const texts = (selector: string) => shell.texts(selector);
const exists = (selector: string) => browser.execute((s: string) => document.querySelector(s) !== null, selector);
const click = (selector: string) =>
  browser.execute((s: string) => (document.querySelector(s) as HTMLElement | null)?.click(), selector);
const replies = async (fragment: string) => (await texts('#messages-inner .msg.assistant .md')).filter((t) => t.includes(fragment)).length;
const runState = async () => (await texts('.conv-title .micro'))[0] ?? '';

/** Whether the tray shows an approval waiting: the sign, read from outside, that one was answered while hidden. */
const trayWaits = async () => (await trayItemProperty('Status')).includes('NeedsAttention');

/** Types into the composer and sends, through the page, so it works while the window is hidden. */
async function sendHidden(message: string): Promise<void> {
  await browser.execute((m: string) => {
    const area = document.getElementById('composer-input') as HTMLTextAreaElement;
    area.value = m;
    area.dispatchEvent(new Event('input', { bubbles: true }));
    area.closest('form')!.requestSubmit();
  }, message);
}

async function hide(): Promise<void> {
  await sh('wmctrl', ['-i', '-c', windowId]);
  await waitFor('the window to hide', async () => !(await isViewable(windowId)));
}

/** Hides the window, asks for something that needs approval, and answers the notification it raised. */
async function askHidden(message: string): Promise<ShownNotification> {
  await waitFor('the run before to end', async () => /DONE|STOPPED/.test(await runState()), 20_000);
  await hide();
  const before = service.shown().length;
  await sendHidden(message);
  return waitFor('the approval notification', async () =>
    service.shown().slice(before).find((n) => n.summary.endsWith('needs approval')), 20_000);
}

beforeAll(async () => {
  if (!python) throw new Error('these tests need a python3 with GObject introspection (python3-gi)');
  wm = await startWindowManager();
  service = await startActionNotifications(python);
  shell = await launchWithLocalHost();
  browser = shell.session.browser;
  windowId = await mainWindowId();
  // A chat to come back to: its next turns are the ones that ask.
  await sendMessage(browser, 'Hello Lark');
  await waitFor('the chat view', () => exists('#messages-inner .msg.user'), 20_000);
}, 120_000);

afterAll(async () => {
  await shell?.close();
  service?.stop();
  wm?.kill();
});

describe('an approval answered from its notification', () => {
  it('"Approve" approves it on the host once, without the window; a second click does nothing', async () => {
    const note = await askHidden('delete the old drafts');
    expect(note.actions).toEqual(['approve', 'Approve', 'deny', 'Not now', 'default', 'Open']);
    await waitFor('the tray to show it waiting', trayWaits);
    service.invoke(note.id, 'approve');
    await waitFor('the approval to be answered', async () => !(await trayWaits()), 20_000);
    expect(await isViewable(windowId)).toBe(false);

    // The same button again: the notification is gone, so nothing happens.
    // The next test's turns come after it, and still find one "Deleted.".
    service.invoke(note.id, 'approve');
    await clickTrayItem('Open Lark');
    await waitFor('the approved reply', async () => (await replies('Deleted.')) === 1, 20_000);
    await waitFor('the run to end', async () => /DONE/.test(await runState()), 20_000);
    expect(await replies('Deleted.')).toBe(1);
  });

  it('"Not now" declines', async () => {
    const note = await askHidden('delete the old drafts');
    await waitFor('the tray to show it waiting', trayWaits);
    service.invoke(note.id, 'deny');
    await waitFor('the approval to be answered', async () => !(await trayWaits()), 20_000);
    await clickTrayItem('Open Lark');
    await waitFor('the declined reply', async () => (await replies("Okay, I won't do that.")) === 1, 20_000);
    expect(await replies('Deleted.')).toBe(1);
    expect((await texts('.toast')).join(' ')).not.toContain('no longer pending');
  });

  it('a request to review gets no "Approve"; answered in the card, its notification is withdrawn', async () => {
    const note = await askHidden('send the minutes to bob@example.com');
    expect(note.actions).toEqual(['deny', 'Not now', 'default', 'Open']);
    await clickTrayItem('Open Lark');
    await waitFor('the card', () => exists('.approval [data-action="deny"]'), 20_000);
    expect(service.closed()).not.toContain(note.id);
    await click('.approval [data-action="deny"]');
    await waitFor('the notification to be withdrawn', async () => service.closed().includes(note.id), 20_000);
  });

  it('a click on the body shows the window with the chat and its card', async () => {
    const note = await askHidden('delete the old drafts');
    await click('[data-action="open-documents"]');
    service.invoke(note.id, 'default');
    await waitFor('the window to show', () => isViewable(windowId));
    await waitFor('the chat with the card', () => exists('.approval [data-action="deny"]'), 20_000);
    await click('.approval [data-action="deny"]');
  });
});
