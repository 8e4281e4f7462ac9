// Settings, updates, the quick ask, the Browser view and a connector sign-in in
// the real shell window (WebKitWebDriver under Xvfb), with the host on this
// computer started and paired by Lark itself. Outside programs are stand-ins:
// an `xdg-open` first on the shell's PATH records what it was asked to open,
// and a small notification service on the private session bus records every
// notification it is sent.

import type { ChildProcess } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { pythonWithGio, startNotificationService } from './notification-fixtures';
import { freePort, launchShell, pageReader, sh, startWindowManager, type Browser, type Session } from './shell-harness';
import { VERSION } from './pairing-fixtures';
import { waitFor } from '../../scripts/lib/wait.mjs';

const UPDATES_OFF =
  "Automatic updates aren't enabled for this install yet. The release signing key must be configured before Lark can check or install updates.";
const WEB_ONLY = 'Use a website address that starts with http:// or https://.';

let wm: ChildProcess;
let notifier: ChildProcess | undefined;
let session: Session;
let browser: Browser;
let work: string;
let hostPort = 0;
const python = pythonWithGio();

const paths = () => ({
  opened: join(work, 'opened.txt'),
  notified: join(work, 'notified.jsonl'),
  autostart: join(work, 'app', 'config', 'autostart', 'lark.desktop'),
});

const lines = (file: string) => (existsSync(file) ? readFileSync(file, 'utf8').split('\n').filter(Boolean) : []);
const opened = () => lines(paths().opened);
const notifications = () => lines(paths().notified).map((l) => JSON.parse(l) as { app: string; summary: string; body: string });

const page = pageReader(() => browser);
const { text, exists } = page;

async function click(selector: string): Promise<void> {
  expect(await page.click(selector), `an element ${selector} to click`).toBe(true);
}

const toastIs = (wanted: string, tone: 'info' | 'error' = 'info') =>
  waitFor(`the toast "${wanted}"`, async () => {
    const toast = await browser.execute(() => {
      const el = document.getElementById('toast');
      return { text: el?.textContent ?? '', cls: el?.className ?? '' };
    });
    return toast.text === wanted && toast.cls.split(' ').includes(tone);
  });

/** Waits until no toast shows, so the next one is known to be new even when its words repeat. */
const noToast = () => waitFor('the toast to go', async () => (await text('#toast')) === '', 10_000);

async function openSettings(tab = 'general'): Promise<void> {
  if (!(await exists('.sheet'))) await click('button.icon-btn[data-action="settings"]');
  await waitFor('the settings sheet', () => exists('.sheet'));
  await click(`.sheet [data-action="settings-tab"][data-id="${tab}"]`);
  await waitFor(`the ${tab} tab`, () => exists(`.sheet .tab.on[data-id="${tab}"]`));
}

async function closeSettings(): Promise<void> {
  if (await exists('.sheet')) await click('.sheet-head [data-action="close-overlay"]');
  await waitFor('the sheet to close', async () => !(await exists('.sheet')));
}

/** The Browser view, through the sidebar (hidden on Home, so by way of Chat). */
async function showBrowser(): Promise<void> {
  if (await exists('#browser-form')) return;
  if (!(await exists('[data-action="open-browser"]'))) await click('[data-action="go-chat"]');
  await waitFor('the sidebar', () => exists('[data-action="open-browser"]'));
  await click('[data-action="open-browser"]');
  await waitFor('the Browser view', () => exists('#browser-form'));
}

const autostartBox = () =>
  browser.execute(() => document.querySelector<HTMLInputElement>('input[data-action="toggle-autostart"]')?.checked ?? null);

/** Dispatches a shell event into the document the way the shell delivers its batches. */
const deliver = (event: string, payload: unknown) =>
  browser.execute((e: string, p: unknown) => {
    (window as unknown as { __LARK__: { dispatch(batch: [string, unknown][]): void } }).__LARK__.dispatch([[e, p]]);
  }, event, payload);

beforeAll(async () => {
  wm = await startWindowManager();
  work = mkdtempSync(join(tmpdir(), 'lark-settings-shell-'));
  const { opened: openedLog, notified, autostart } = paths();
  if (python) notifier = await startNotificationService(python, notified);

  // The opener the shell finds first on its PATH: one line per call, all its arguments.
  const bin = join(work, 'bin');
  mkdirSync(bin);
  writeFileSync(join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$*" >> '${openedLog}'\n`, { mode: 0o755 });

  // Start at sign-in was turned on in an earlier run, so the checkbox must show what the shell reads.
  mkdirSync(join(work, 'app', 'config', 'autostart'), { recursive: true });
  writeFileSync(autostart, '[Desktop Entry]\nType=Application\nName=Lark\nExec=lark --minimized\n');

  const hostHome = join(work, 'host');
  mkdirSync(hostHome);
  hostPort = await freePort();
  writeFileSync(join(hostHome, 'config.json'), JSON.stringify({ port: hostPort }));

  session = await launchShell([], {
    home: join(work, 'app'),
    env: { PATH: `${bin}:${process.env.PATH ?? ''}`, LARK_HOST_DIR: hostHome },
  });
  browser = session.browser;
  await waitFor('the local host to be paired and online', async () => ((await text('.host-chip')) ?? '').includes('ONLINE'), 60_000);
}, 120_000);

afterAll(async () => {
  await session?.close();
  notifier?.kill();
  wm?.kill();
  if (work) rmSync(work, { recursive: true, force: true });
});

describe('General settings in the shell', () => {
  it('"Start Lark when I sign in" shows the entry it finds, then removes and writes it', async () => {
    await openSettings('general');
    // The shell's answer arrives with the assistant features of the local host.
    await waitFor('the autostart state read from the shell', async () => (await autostartBox()) === true);

    await click('input[data-action="toggle-autostart"]');
    await toastIs("Lark won't start at sign-in.");
    await waitFor('the entry to be removed', async () => !existsSync(paths().autostart));
    expect(await autostartBox()).toBe(false);

    await click('input[data-action="toggle-autostart"]');
    await toastIs('Lark will start when you sign in.');
    await waitFor('the entry to be written', async () => existsSync(paths().autostart));
    expect(readFileSync(paths().autostart, 'utf8')).toMatch(/^Exec=.*lark"? --minimized$/m);
    await waitFor('the checkbox to show it on', async () => (await autostartBox()) === true);
  });

  it('"Check for updates" in a build without a release key shows the shell\'s own sentence', async () => {
    await openSettings('general');
    await click('[data-action="check-updates"]');
    await waitFor('the update line', async () => (await text('.update-line')) === UPDATES_OFF);
    // The check is over: the button is back and usable.
    expect(await browser.execute(() =>
      (document.querySelector('[data-action="check-updates"]') as HTMLButtonElement | null)?.disabled)).toBe(false);
  });

  it('Ctrl+Alt+Space over the open sheet closes it, shows Home and puts the focus in the composer', async () => {
    await closeSettings();
    await showBrowser();
    await openSettings('general');
    await sh('xdotool', ['key', 'ctrl+alt+space']);
    await waitFor('the sheet to close', async () => !(await exists('.sheet')));
    await waitFor('Home', () => exists('.home'));
    expect(await exists('#browser-form')).toBe(false);
    await waitFor('the focus in the composer', async () =>
      (await browser.execute(() => document.activeElement?.id ?? '')) === 'composer-input');
  });
});

describe('an update announced by the shell', () => {
  it('shows the banner with the notes\' first line, the gear\'s dot and one notification for two events', async () => {
    expect(notifier, 'python3 with GObject introspection (python3-gi) runs the stand-in notification service').toBeDefined();
    const update = { version: '9.9.9', current: VERSION, notes: 'Line one\nline two' };
    await deliver('update-available', update);
    await deliver('update-available', update);
    await waitFor('the update banner', async () => (await text('.banner.update .banner-text')) === 'Lark 9.9.9 is ready: Line one');
    expect(await exists('button.icon-btn.has-dot[data-action="settings"]')).toBe(true);
    await waitFor('the notification', async () => notifications().length >= 1);

    // A newer version is notified again, and so is one after it: once the last
    // is in, a repeat of one before it would be too.
    const body = 'Restart Lark to update now, or it updates the next time you quit.';
    const notified = (...versions: string[]) => versions.map((v) => ({ app: 'Lark', summary: `Lark ${v} is ready`, body }));
    await deliver('update-available', { ...update, version: '9.9.10' });
    await waitFor('the second version\'s notification', async () => notifications().length >= 2);
    expect(notifications()).toEqual(notified('9.9.9', '9.9.10'));
    await deliver('update-available', { ...update, version: '9.9.10' });
    await deliver('update-available', { ...update, version: '9.9.11' });
    await waitFor('the third version\'s notification', async () => notifications().length >= 3);
    expect(notifications()).toEqual(notified('9.9.9', '9.9.10', '9.9.11'));
  });
});

describe('the Browser view', () => {
  const submit = (address: string) =>
    browser.execute((a: string) => {
      const field = document.getElementById('browser-url') as HTMLInputElement;
      field.value = a;
      (document.querySelector('#browser-form button[type="submit"]') as HTMLButtonElement).click();
    }, address);
  const field = () => browser.execute(() => (document.getElementById('browser-url') as HTMLInputElement | null)?.value ?? null);
  const shown = () => browser.execute(() => document.getElementById('browser-url')?.getAttribute('placeholder') ?? null);

  it.each(['file:///etc/passwd', 'smb://server/share'])('refuses %s with the written toast and keeps the text', async (address) => {
    await showBrowser();
    await noToast();
    await submit(address);
    await toastIs(WEB_ONLY, 'error');
    expect(await field()).toBe(address);
  });

  it('opens https addresses through the outside opener, normalised, and nothing it refused', async () => {
    const cases: [string, string][] = [
      ['  HTTPS://Example.ORG/Path?q=1  ', 'https://example.org/Path?q=1'],
      ['example.org/docs', 'https://example.org/docs'],
    ];
    for (const [typed, normalised] of cases) {
      const before = opened().length;
      await submit(typed);
      await waitFor(`the opener to be given ${normalised}`, async () => opened().length > before);
      // The opened address becomes what the blank field shows.
      await waitFor(`the field to show ${normalised}`, async () => (await shown()) === normalised);
      expect(await field()).toBe('');
    }
    expect(opened()).toEqual(cases.map(([, normalised]) => normalised));
  });
});

describe('a connector sign-in in the shell', () => {
  it('Team Wiki asks for its app id, opens its sign-in through the opener and reports the connection', async () => {
    const before = opened().length;
    await openSettings('connectors');
    await click('.sheet [data-action="connector-sign-in"][data-id="wiki"]');
    await toastIs('Team Wiki needs your organisation’s app client id before you can sign in.', 'error');
    await waitFor('the app id editor', () => exists('#app-client-form'));
    await browser.execute(() => {
      (document.querySelector('#app-client-form [name="clientId"]') as HTMLInputElement).value = 'lark-e2e-client';
      (document.querySelector('#app-client-form button[type="submit"]') as HTMLButtonElement).click();
    });
    await toastIs('Sign in to Team Wiki in your browser and allow Lark.');
    const address = await waitFor('the sign-in address at the opener', async () => opened()[before]);
    expect(address).toMatch(new RegExp(`^http://127\\.0\\.0\\.1:${hostPort}/signin/[A-Za-z0-9_-]+$`));
    expect(opened()).toHaveLength(before + 1);
    await waitFor('the editor to close once the sign-in started', async () => !(await exists('#app-client-form')));

    // The person's browser loads the page, which completes the sign-in on the host.
    const page = await fetch(address);
    expect(page.status).toBe(200);
    expect(await page.text()).toContain('Connected to Team Wiki');

    await toastIs('Connected to Team Wiki.');
    await waitFor('the row to show it signed in', () => exists('.sheet [data-action="connector-sign-out"][data-id="wiki"]'));
    const row = await browser.execute(() => {
      const el = document.querySelector('.sheet [data-action="connector-sign-out"][data-id="wiki"]')?.closest('.conn-row');
      return { text: el?.textContent ?? '', pill: el?.querySelector('.pill')?.textContent ?? '' };
    });
    expect(row.text).toContain('Connected. Ask Lark about your Team Wiki in chat');
    expect(row.pill).toBe('ON');
  });
});
