// The settings sheet, the AI engines and the three place pages (Documents,
// Dashboards, Browser) in a real browser (Debian's Chromium), against the real
// development host, with the built document served under the shell's
// content-security policy and paired through the "pair" fragment of the page
// address. One browser and one host serve every test, in file order.

import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { axeSerious, cspViolations, openPairedPage, rpcAsPage, type Browsing, type PairedPage, type Site } from './browser-fixtures';
import { VERSION, startDevHost, type DevHost } from './pairing-fixtures';
import { waitFor } from '../../scripts/lib/wait.mjs';

const HOUR = 3_600_000;

const NOTES = '# not a heading\n<b>kept literal</b>\n';

/** A host home whose state names its environment, with a few chats and two documents already saved. */
function seededHome(environmentID: string, name: string): string {
  const home = mkdtempSync(join(tmpdir(), 'lark-settings-e2e-'));
  const now = Date.now();
  const thread = (id: string, title: string, ago: number) => ({
    thread: { id, title, state: 'idle', updatedAt: now - ago, lastEventSequence: 0, botProfileIDs: ['lark'] },
    messages: [],
    events: [],
    run: null,
    queue: [],
  });
  writeFileSync(
    join(home, 'state.json'),
    JSON.stringify({
      version: 1,
      environment: { id: environmentID, name, fingerprint: 'sha256:' + 'cd'.repeat(32), createdAt: now - 10 * HOUR },
      threads: { th_main: thread('th_main', 'Main chat', 0.2 * HOUR), th_trip: thread('th_trip', 'Trip notes', 2 * HOUR) },
    }),
  );
  mkdirSync(join(home, 'documents'), { recursive: true });
  // An upper-case ending is still Markdown; the text file holds markup that must stay text.
  writeFileSync(join(home, 'documents', 'Plan.MD'), '# Quarterly plan\n\nShip **the launch** first.\n');
  writeFileSync(join(home, 'documents', 'notes.txt'), NOTES);
  return home;
}

const FIRST = { id: 'env_settings_one', name: 'Desk one' };
const SECOND = { id: 'env_settings_two', name: 'Desk two' };

let paired: PairedPage;
let site: Site;
let host: DevHost;
let home: string;
let browsing: Browsing;
let page: Page;

const rpc = (method: string, parameters: Record<string, unknown> = {}) => rpcAsPage<unknown>(page, host.baseURL, method, parameters);

const GEAR = '#topbar .icon-btn[data-action="settings"]';
const text = async (selector: string) => ((await page.locator(selector).first().textContent()) ?? '').trim();

/** Waits for the toast to read exactly `expected`; answers its tone ("error" or ""). */
async function toast(expected: string): Promise<string> {
  await waitFor(`the toast "${expected}"`, async () => ((await text('#toast')) === expected));
  const cls = (await page.locator('#toast').getAttribute('class')) ?? '';
  return cls.includes('error') ? 'error' : '';
}

const sheetOpen = async () => (await page.locator('.sheet').count()) === 1;
/** The id of the tab the sheet shows. */
const currentTab = () => page.locator('.sheet .tabs [role="tab"][aria-selected="true"]').getAttribute('data-id');

async function waitSheet(open: boolean): Promise<void> {
  await waitFor(open ? 'the sheet to open' : 'the sheet to close', async () => ((await sheetOpen()) === open));
}

async function closeSheet(): Promise<void> {
  if (!(await sheetOpen())) return;
  await page.keyboard.press('Escape');
  await waitSheet(false);
}

async function openSettingsTab(tab: string): Promise<void> {
  if (!(await sheetOpen())) {
    await page.click(GEAR);
    await waitSheet(true);
  }
  if ((await currentTab()) !== tab) await page.click(`.sheet .tabs [data-id="${tab}"]`);
  await waitFor(`the ${tab} tab`, async () => ((await currentTab()) === tab));
}

/**
 * Waits until the sheet's markup has held still over three looks in a row:
 * the lists the sheet loads when it opens arrive one by one, and each one
 * that changes what the page shows rewrites the sheet.
 */
async function sheetSettled(): Promise<void> {
  let last = '';
  let same = 0;
  await waitFor('the sheet to settle', async () => {
    const now = await page.evaluate(() => document.querySelector('.sheet')?.outerHTML ?? '');
    same = now === last ? same + 1 : 0;
    last = now;
    return same >= 3;
  }, 10_000, 150);
}

/** Whether the focused element sits inside the sheet. */
const focusInSheet = () => page.evaluate(() => document.activeElement?.closest('.sheet') != null);

/** Marks the focused element, so a later check can tell whether focus came back to it. */
const markFocused = () => page.evaluate(() => document.activeElement?.setAttribute('data-e2e-opener', ''));
const focusIsMarked = () =>
  page.evaluate(() => {
    const marked = document.querySelector('[data-e2e-opener]');
    marked?.removeAttribute('data-e2e-opener');
    return marked !== null && document.activeElement === marked;
  });

async function goToPlace(action: 'open-documents' | 'open-dashboard' | 'open-browser'): Promise<void> {
  await closeSheet();
  if (!(await page.locator(`#sidebar [data-action="${action}"]`).isVisible())) {
    await page.click('[data-action="go-chat"]');
    await page.waitForSelector(`#sidebar [data-action="${action}"]`);
  }
  await page.click(`#sidebar [data-action="${action}"]`);
  await page.waitForSelector('.place-page');
}

async function chipReads(name: string): Promise<void> {
  await waitFor(`the host chip to read ${name}`, async () => ((await text('.host-chip')).includes(`${name} · ONLINE`)));
}

beforeAll(async () => {
  paired = await openPairedPage({ home: seededHome(FIRST.id, FIRST.name) });
  ({ site, host, browsing, page } = paired);
  home = host.home;
  await chipReads(FIRST.name);
});

afterAll(() => paired?.close());

describe('opening and closing the sheet', () => {
  it.each([
    { opener: 'the gear', focus: GEAR, open: () => page.click(GEAR), close: 'Escape' },
    { opener: 'the host chip', focus: '.host-chip', open: () => page.click('.host-chip'), close: 'the scrim' },
    { opener: 'Ctrl+,', focus: '#composer-input', open: () => page.keyboard.press('Control+Comma'), close: 'the Close button' },
  ])('$opener opens it on General with focus inside; $close closes it and focus returns', async ({ focus, open, close }) => {
    await page.focus(focus);
    await markFocused();
    await open();
    await waitSheet(true);
    expect(await currentTab()).toBe('general');
    expect(await page.locator('.sheet').getAttribute('role')).toBe('dialog');
    expect(await text('.sheet-head h2')).toBe('Settings');
    expect(await focusInSheet()).toBe(true);
    if (close === 'Escape') await page.keyboard.press('Escape');
    // The scrim covers the window; its top-left corner is well clear of the sheet.
    else if (close === 'the scrim') await page.locator('#overlay .scrim').click({ position: { x: 8, y: 8 } });
    else await page.click('.sheet-head [data-action="close-overlay"]');
    await waitSheet(false);
    expect(await focusIsMarked()).toBe(true);
  });

  it('the gear reopens the tab last chosen', async () => {
    await openSettingsTab('ai');
    await closeSheet();
    await page.click(GEAR);
    await waitSheet(true);
    expect(await currentTab()).toBe('ai');
    await closeSheet();
  });

  // In table order: "Open Settings" comes last and finds the tab the entry before it chose.
  it.each([
    { query: 'ai engine', label: 'AI engine: connect Claude or Codex', tab: 'ai' },
    { query: 'connectors:', label: 'Connectors: connect calendar, email, chat and tasks', tab: 'connectors' },
    { query: 'permissions:', label: 'Permissions: what Lark may do without asking', tab: 'permissions' },
    { query: 'workflows', label: 'Workflows', tab: 'workflows' },
    { query: 'open settings', label: 'Open Settings', tab: 'workflows' },
  ])('the palette entry "$label" opens the $tab tab', async ({ query, label, tab }) => {
    await page.keyboard.press('Control+K');
    await page.waitForSelector('#palette-input');
    await page.keyboard.type(query);
    await waitFor('the entry to be highlighted', async () => ((await text('.palette-row.sel')).startsWith(label)));
    await page.keyboard.press('Enter');
    await waitSheet(true);
    expect(await page.locator('.palette').count()).toBe(0);
    expect(await currentTab()).toBe(tab);
    expect(await focusInSheet()).toBe(true);
    await closeSheet();
  });

  it('Tab and Shift+Tab stay inside the sheet, wrapping at either end', async () => {
    await openSettingsTab('general');
    const count = await page.evaluate(
      () => document.querySelectorAll('.sheet button:not([disabled]), .sheet input:not([disabled]), .sheet select:not([disabled])').length,
    );
    expect(count).toBeGreaterThan(20);
    for (const key of ['Tab', 'Shift+Tab']) {
      const outside: string[] = [];
      for (let i = 0; i < count + 3; i++) {
        await page.keyboard.press(key);
        if (!(await focusInSheet())) outside.push(`${key} #${i + 1}: ${await page.evaluate(() => document.activeElement?.outerHTML.slice(0, 80))}`);
      }
      expect(outside).toEqual([]);
    }
    // From the Close button (the first control) Shift+Tab goes to the last one, and back.
    await page.focus('.sheet-head [data-action="close-overlay"]');
    await page.keyboard.press('Shift+Tab');
    const last = await page.evaluate(() => {
      const all = document.querySelectorAll('.sheet button:not([disabled]), .sheet input:not([disabled]), .sheet select:not([disabled])');
      return document.activeElement === all[all.length - 1];
    });
    expect(last).toBe(true);
    await page.keyboard.press('Tab');
    expect(await page.evaluate(() => document.activeElement?.matches('.sheet-head [data-action="close-overlay"]'))).toBe(true);
  });

  it('choosing a tab from the keyboard keeps the focus in the sheet', async () => {
    await openSettingsTab('general');
    await page.focus('.sheet .tabs [data-id="ai"]');
    await page.keyboard.press('Enter');
    await waitFor('the AI engine tab', async () => ((await currentTab()) === 'ai'));
    expect(await page.evaluate(() => document.activeElement?.closest('.sheet .tabs [role="tab"]')?.getAttribute('data-id'))).toBe('ai');
    await closeSheet();
  });
});

describe('General tab', () => {
  const rootSize = () => page.evaluate(() => getComputedStyle(document.documentElement).fontSize);

  it('shows the sections a plain browser offers: no start at sign-in, no updates', async () => {
    await openSettingsTab('general');
    expect(await page.locator('.sheet .set-section > .micro').allTextContents()).toEqual([
      'APPEARANCE',
      'STARTUP',
      'HOSTS',
      'DIAGNOSTICS',
      'LABS',
      'ABOUT',
    ]);
    expect(await page.locator('.sheet [data-action="toggle-autostart"], .sheet [data-action="check-updates"]').count()).toBe(0);
    expect(await page.locator('.sheet .theme').count()).toBe(19);
    expect(await text('.sheet .about')).toMatch(/^Lark for \S+ · protocol v1 · \S+ · host 0\.4\.6\.$/);
  });

  it('the text-size slider changes the size live without rebuilding the sheet, and the size survives a reload', async () => {
    await openSettingsTab('general');
    expect(await rootSize()).toBe('16px');
    expect(await text('output[for="font-scale"]')).toBe('100%');
    // Only a sheet that has settled can show whether the slider rewrote it.
    await sheetSettled();
    await page.evaluate(() => {
      const sheet = document.querySelector('.sheet') as HTMLElement & { e2eKept?: boolean };
      sheet.e2eKept = true;
      const range = document.getElementById('font-scale') as HTMLInputElement;
      range.value = '1.2';
      range.dispatchEvent(new Event('input', { bubbles: true }));
    });
    expect(await rootSize()).toBe('19.2px');
    expect(await text('output[for="font-scale"]')).toBe('120%');
    expect(await page.evaluate(() => (document.querySelector('.sheet') as HTMLElement & { e2eKept?: boolean }).e2eKept)).toBe(true);
    await page.evaluate(() => document.getElementById('font-scale')?.dispatchEvent(new Event('change', { bubbles: true })));

    // A reload starts a fresh record of violations: check the one so far first.
    expect(await cspViolations(page)).toEqual([]);
    await page.goto(`${site.origin}/`);
    await page.waitForSelector('.home-head h1');
    await chipReads(FIRST.name);
    expect(await rootSize()).toBe('19.2px');
    await openSettingsTab('general');
    expect(await page.locator('#font-scale').inputValue()).toBe('1.2');
    expect(await text('output[for="font-scale"]')).toBe('120%');
  });

  it('the slider moved from the keyboard keeps its focus while polls re-render', async () => {
    await openSettingsTab('general');
    await page.focus('#font-scale');
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('ArrowLeft');
    expect(await text('output[for="font-scale"]')).toBe('100%');
    // A new chat on the host: the next poll brings it and renders the page.
    await rpc('thread.new', { botProfileID: 'lark' });
    await waitFor('a poll to bring the new chat', async () => ((await page.locator('.home-section .card h3').allTextContents()).includes('New chat')), 12_000);
    // The render that drew the chat is the one that could have taken the focus.
    expect(await page.evaluate(() => document.activeElement?.id)).toBe('font-scale');
    expect(await page.locator('#font-scale').inputValue()).toBe('1');
    expect(await rootSize()).toBe('16px');
  });

  it('"Check host" shows the diagnostics list, in view, each count named', async () => {
    await openSettingsTab('general');
    expect(await page.locator('.sheet dl.facts').count()).toBe(0);
    // As a person meets it: the button at the foot of the visible sheet, the space below it out of sight.
    const button = page.locator('.sheet [data-action="diagnostics"]');
    await button.evaluate((b) => b.scrollIntoView({ block: 'end' }));
    await button.click();
    await page.waitForSelector('.sheet dl.facts');
    const inView = () =>
      page.evaluate(() => {
        const body = document.querySelector('.sheet-body')!.getBoundingClientRect();
        const result = document.querySelector('.diagnostics-result')!.getBoundingClientRect();
        return result.top >= body.top - 1 && result.bottom <= body.bottom + 1;
      });
    await waitFor('the result to be scrolled into view', async () => (await inView()));
    expect(await text('.sheet .diagnostics-result .fine')).toMatch(/^Checked at \d\d:\d\d:\d\d\. The counts run from when this host was set up\.$/);
    expect(await page.locator('.sheet dl.facts dt').allTextContents()).toEqual(['Host version', 'System', 'AI engine failures', 'Chat activity']);
    const values = await page.locator('.sheet dl.facts dd').allTextContents();
    expect(values[0]).toBe(VERSION);
    expect(values[1]).not.toBe('');
    expect(values[2]).toMatch(/^\d+$/);
    // Counts read as words ("1 chat started"), not as the host's event names.
    expect(values[3]).toMatch(/^(none yet|\d+ [a-z ]+( OK)?(, \d+ [a-z ]+( OK)?)*)$/);
    expect(values[3]).not.toMatch(/\.(created|started|completed)/);
  });

  it('"Report a problem" saves the report in the documents folder and says where', async () => {
    await openSettingsTab('general');
    await page.click('.sheet [data-action="report-problem"]');
    await waitFor('the report toast', async () => ((await text('#toast')).startsWith('Saved ')));
    const said = await text('#toast');
    const match = /^Saved (lark-report-[\w-]+\.txt) in your Lark folder\. Email it to the Lark team with a line on what went wrong\.$/.exec(said);
    expect(match, said).not.toBeNull();
    expect(existsSync(join(home, 'documents', match?.[1] ?? ''))).toBe(true);
  });

  it('"Pair another host" pairs a second host, "Use" switches back and "Remove" forgets it', async () => {
    const secondHome = seededHome(SECOND.id, SECOND.name);
    const second = await startDevHost({ corsOrigins: [site.origin], home: secondHome });
    try {
      await openSettingsTab('general');
      expect(await page.locator('.sheet .host-row').count()).toBe(1);
      await page.click('.sheet [data-action="add-host"]');
      await waitSheet(false);
      await page.waitForSelector('#pair-input');
      // The link is long: set it whole, then press the form's own button.
      await page.fill('#pair-input', await second.pairLink());
      await page.click('#pair-form button[type="submit"]');
      await chipReads(SECOND.name);
      await waitFor('the pairing screen to close', async () => !(await page.locator('#pair-input').isVisible()));

      await openSettingsTab('general');
      const rows = page.locator('.sheet .host-row');
      expect(await rows.count()).toBe(2);
      const active = page.locator('.sheet .host-row', { hasText: 'ACTIVE' });
      expect(await active.locator('strong').textContent()).toBe(SECOND.name);
      const other = page.locator('.sheet .host-row', { hasText: FIRST.name });
      expect(await other.locator('[data-action="activate-host"]').textContent()).toBe('Use');

      await other.locator('[data-action="activate-host"]').click();
      await waitSheet(false);
      await chipReads(FIRST.name);

      await openSettingsTab('general');
      await page.locator('.sheet .host-row', { hasText: SECOND.name }).locator('[data-action="unpair"]').click();
      expect(await toast('Removed from this computer. To fully revoke it, also revoke the device on the host.')).toBe('');
      await waitFor('one host row', async () => ((await page.locator('.sheet .host-row').count()) === 1));
      expect(await page.locator('.sheet .host-row strong').textContent()).toBe(FIRST.name);
      const saved = await page.evaluate(() => (JSON.parse(localStorage.getItem('lark.windows.hosts') ?? '[]') as { environmentID: string }[]).map((h) => h.environmentID));
      expect(saved).toEqual([FIRST.id]);
      await chipReads(FIRST.name);
    } finally {
      await closeSheet();
      await second.stop();
      rmSync(secondHome, { recursive: true, force: true });
    }
  });
});

describe('AI engine tab', () => {
  const claude = '.sheet .engine-row[data-engine="claude"]';
  const codex = '.sheet .engine-row[data-engine="codex"]';

  it('"Check again" with no engine ready says so as an error', async () => {
    await openSettingsTab('ai');
    expect(await text('.sheet .banner')).toBe('No AI engine is ready yet. Connect Claude or Codex below.');
    expect(await text(`${claude} .pill`)).toBe('NOT INSTALLED');
    await page.click('.sheet [data-action="check-engines"]');
    expect(await toast('No AI engine found yet. Finish the sign-in in the terminal, then check again.')).toBe('error');
  });

  it('"Connect Claude" walks the host\'s setup steps to ready', async () => {
    await openSettingsTab('ai');
    // Every pill the row shows, in order, whatever re-renders the sheet.
    await page.evaluate((row) => {
      const seen: string[] = [];
      (window as unknown as { __pills: string[] }).__pills = seen;
      const note = () => {
        const pill = document.querySelector(`${row} .pill`)?.textContent ?? '';
        if (pill && seen[seen.length - 1] !== pill) seen.push(pill);
      };
      note();
      new MutationObserver(note).observe(document.getElementById('overlay') as HTMLElement, { childList: true, subtree: true, characterData: true });
    }, claude);
    await page.click(`${claude} [data-action="connect-ai"]`);
    expect(await toast('Claude Code is connected. Lark is ready.')).toBe('');
    expect(await text(`${claude} .pill`)).toBe('IN USE');
    // The host holds each step for 1.5 s and the page looks every 2 s: the
    // browser sign-in step is seen unless the machine is slow, then skipped.
    const pills = await page.evaluate(() => (window as unknown as { __pills: string[] }).__pills);
    expect([
      ['NOT INSTALLED', 'INSTALLING', 'SIGN IN IN YOUR BROWSER', 'IN USE'],
      ['NOT INSTALLED', 'INSTALLING', 'IN USE'],
    ]).toContainEqual(pills);
    expect(await page.locator(`${claude} button`).count()).toBe(0);
    expect(await text('.sheet .banner')).toBe('ACTIVE Lark is using Claude Code for chats, skills and workflows.');
  });

  it('"Cancel" stops a setup and offers to try again', async () => {
    await openSettingsTab('ai');
    await page.click(`${codex} [data-action="connect-ai"]`);
    await page.waitForSelector(`${codex} [data-action="cancel-ai"]`);
    expect(['INSTALLING', 'SIGN IN IN YOUR BROWSER']).toContain(await text(`${codex} .pill`));
    await page.click(`${codex} [data-action="cancel-ai"]`);
    await page.waitForSelector(`${codex} [data-action="connect-ai"]`);
    expect(await text(`${codex} [data-action="connect-ai"]`)).toBe('Try again');
    expect(await text(`${codex} .engine-error`)).toBe('Setup was cancelled.');
    expect(await text(`${claude} .pill`)).toBe('IN USE');
  });

  it('"Check again" names the engine in use', async () => {
    await openSettingsTab('ai');
    await page.click('.sheet [data-action="check-engines"]');
    expect(await toast('Lark is using Claude Code.')).toBe('');
  });

  it('the engine choice offers only ready engines', async () => {
    await openSettingsTab('ai');
    const disabled = await page.locator('.sheet select[name="engine"] option').evaluateAll((options) =>
      options.map((o) => [(o as HTMLOptionElement).value, (o as HTMLOptionElement).disabled]),
    );
    expect(disabled).toEqual([
      ['auto', false],
      ['claude', false],
      ['codex', true],
    ]);
  });

  it.each([
    { name: 'engine', value: 'claude', said: 'Lark will use Claude Code.' },
    { name: 'engine', value: 'auto', said: 'Lark will pick the engine for you.' },
    { name: 'speed', value: 'smart', said: 'Smart: Lark takes a bit longer and thinks harder.', fine: "Smart uses Claude's most capable model (Opus)." },
    { name: 'speed', value: 'fast', said: 'Fast: quicker replies for everyday work.', fine: 'Fast uses a quicker model (Sonnet)' },
  ])('choosing $name "$value" says "$said"', async ({ name, value, said, fine }) => {
    await openSettingsTab('ai');
    await page.selectOption(`.sheet select[name="${name}"]`, value);
    expect(await toast(said)).toBe('');
    await waitFor('the choice to show', async () => ((await page.locator(`.sheet select[name="${name}"]`).inputValue()) === value));
    if (fine) await waitFor('the speed text', async () => (await page.locator('.sheet .fine', { hasText: fine }).count()) === 1);
  });
});

describe('typing in the sheet while polls re-render', () => {
  it('General and AI engine hold no text field', async () => {
    for (const tab of ['general', 'ai']) {
      await openSettingsTab(tab);
      const fields = await page.locator('.sheet input:not([type="range"]):not([type="checkbox"]):not([type="radio"]), .sheet textarea').count();
      expect(fields, tab).toBe(0);
    }
    await closeSheet();
  });

  it('the folder field of Connectors keeps its text and caret while a poll renders the page', async () => {
    await goToPlace('open-dashboard');
    const workflows = () => text('.tile:nth-child(4) .tile-value');
    const before = Number(await workflows());
    await openSettingsTab('connectors');
    const field = page.locator('#files-add-form input[name="path"]');
    await field.click();
    await page.keyboard.type('/home/me/Projects');
    await page.evaluate(() => (document.querySelector('#files-add-form input[name="path"]') as HTMLInputElement).setSelectionRange(6, 6));
    const element = await field.elementHandle();
    await rpc('workflow.save', { workflow: { name: 'Poll marker', enabled: true, steps: [{ skillID: null, prompt: 'Say hello.' }] } });
    // The Dashboards page under the sheet shows the poll's answer.
    await waitFor('a poll to bring the new workflow', async () => (Number(await workflows()) === before + 1), 12_000);
    expect(await page.evaluate((el) => el?.isConnected && el === document.activeElement, element)).toBe(true);
    expect(await field.inputValue()).toBe('/home/me/Projects');
    expect(await page.evaluate(() => {
      const el = document.activeElement as HTMLInputElement;
      return [el.selectionStart, el.selectionEnd];
    })).toEqual([6, 6]);
    await closeSheet();
  });
});

describe('Documents', () => {
  const names = () => page.locator('.place-file strong').allTextContents();

  it('lists the host\'s documents', async () => {
    await goToPlace('open-documents');
    expect(await text('.place-page h1')).toBe('Documents');
    await waitFor('the list', async () => ((await page.locator('.place-file').count()) >= 3));
    const listed = await names();
    expect(listed).toEqual(expect.arrayContaining(['Plan.MD', 'notes.txt']));
    expect(listed.some((n) => /^lark-report-.*\.txt$/.test(n))).toBe(true);
    const meta = await page.locator('.place-file', { hasText: 'notes.txt' }).locator('.place-file-meta').textContent();
    expect(meta?.startsWith(`notes.txt · ${Buffer.byteLength(NOTES)} B · `), meta ?? '').toBe(true);
  });

  it('previews a Markdown document rendered, with a heading', async () => {
    await page.click('.place-file[data-id="Plan.MD"]');
    await page.waitForSelector('.document-preview');
    expect(await text('.document-preview h2')).toBe('Plan.MD');
    expect(await page.locator('.document-preview .md h1, .document-preview .md h2, .document-preview .md h3').first().textContent()).toBe('Quarterly plan');
    expect(await page.locator('.document-preview .md strong').textContent()).toBe('the launch');
    expect(await page.locator('.document-preview .document-raw').count()).toBe(0);
  });

  it('"← All documents" goes back; a text document shows raw', async () => {
    await page.click('.document-preview [data-action="documents-list"]');
    await page.waitForSelector('.place-file');
    await page.click('.place-file[data-id="notes.txt"]');
    await page.waitForSelector('.document-preview .document-raw');
    expect(await page.locator('.document-raw').textContent()).toBe(NOTES);
    expect(await page.locator('.document-preview b, .document-preview .md').count()).toBe(0);
  });

  it('Refresh reloads the list and keeps the preview', async () => {
    writeFileSync(join(home, 'documents', 'later.txt'), 'Written after the list was read.\n');
    const listed = page.waitForResponse((r) => r.url() === `${host.baseURL}v1/rpc` && r.request().postData()?.includes('"document.list"') === true);
    await page.click('.place-page [data-action="refresh-documents"]');
    // The new list is in and drawn: the preview is still what shows.
    await (await listed).finished();
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    expect(await page.locator('.document-preview .document-raw').count()).toBe(1);
    await page.click('.document-preview [data-action="documents-list"]');
    await waitFor('the new document', async () => ((await names()).includes('later.txt')));
    expect(readdirSync(join(home, 'documents')).length).toBe(await page.locator('.place-file').count());
  });
});

describe('Dashboards', () => {
  it('shows its six tiles and the recent chats', async () => {
    await goToPlace('open-dashboard');
    expect(await text('.place-page h1')).toBe('Dashboards');
    expect(await page.locator('.tile .tile-label').allTextContents()).toEqual([
      'Host',
      'AI agents',
      'Connected apps',
      'Active workflows',
      'Needs your OK',
      'Chats',
    ]);
    const values = await page.locator('.tile .tile-value').allTextContents();
    expect(values[0]).toBe('Online');
    expect(values[1]).toBe('4');
    expect(values[4]).toBe('0');
    expect(await page.locator('.place-section .place-file strong').allTextContents()).toEqual(expect.arrayContaining(['Main chat', 'Trip notes']));
  });
});

describe('accessibility (axe-core)', () => {
  it.each(['lark-day', 'graphite', 'glasswing'])('the sheet in %s has no serious or critical violation', async (theme) => {
    await openSettingsTab('general');
    await page.click(`.sheet .theme[data-arg="${theme}"]`);
    await waitFor('the theme', async () => ((await page.locator('#backdrop svg').getAttribute('data-theme')) === theme));
    const found: string[] = [];
    for (const tab of ['general', 'ai']) {
      await openSettingsTab(tab);
      // The sheet is modal: the page behind it is audited with its own views.
      found.push(...(await axeSerious(page, '#overlay')).map((v) => `${tab}: ${v}`));
    }
    await closeSheet();
    expect(found).toEqual([]);
  });

  it.each([
    { place: 'Documents', action: 'open-documents' as const },
    { place: 'Dashboards', action: 'open-dashboard' as const },
    { place: 'Browser', action: 'open-browser' as const },
  ])('$place has no serious or critical violation', async ({ action }) => {
    await goToPlace(action);
    if (action === 'open-documents') await page.waitForSelector('.place-file');
    expect(await axeSerious(page)).toEqual([]);
  });

  it('a document preview has no serious or critical violation', async () => {
    await goToPlace('open-documents');
    await page.click('.place-file[data-id="Plan.MD"]');
    await page.waitForSelector('.document-preview');
    expect(await axeSerious(page)).toEqual([]);
  });
});

// Last but one: once a new window has opened and closed, headless Chromium paints the
// page at about one frame a second in some themes, which would slow every later test.
describe('Browser', () => {
  const opened: string[] = [];
  const WEB_ONLY = 'Use a website address that starts with http:// or https://.';

  beforeAll(async () => {
    // Addresses the tests open are answered here; nothing leaves the computer.
    await browsing.context.route(
      (url) => url.hostname !== '127.0.0.1',
      (route) => route.fulfill({ status: 200, contentType: 'text/html', body: '<title>elsewhere</title>' }),
    );
    browsing.context.on('page', (p) => opened.push(p.url()));
  });

  // Routing sends every request of the page through the test runner: only while needed.
  afterAll(() => browsing.context.unrouteAll());

  async function submit(address: string): Promise<void> {
    await page.fill('#browser-url', address);
    await page.click('#browser-form button[type="submit"]');
  }

  /**
   * After an address that must open nothing, one that opens a window: once that
   * window is here, one the refused address opened would be too. Answers how
   * many windows opened since `before`, the fence's own included.
   */
  async function openedAfterFence(before: number): Promise<number> {
    const popup = browsing.context.waitForEvent('page');
    await submit('example.org/fence');
    await (await popup).close();
    return opened.length - before;
  }

  it.each([
    { typed: 'example.org/news?day=1', url: 'https://example.org/news?day=1' },
    { typed: '  HTTP://Example.ORG/a  ', url: 'http://example.org/a' },
    { typed: 'localhost:8080/x', url: 'https://localhost:8080/x' },
  ])('"$typed" opens $url in a new window', async ({ typed, url }) => {
    await goToPlace('open-browser');
    const popup = browsing.context.waitForEvent('page');
    await submit(typed);
    const win = await popup;
    await win.waitForURL(url);
    expect(win.url()).toBe(url);
    await win.close();
    await waitFor('the field to show the address', async () => ((await page.locator('#browser-url').getAttribute('placeholder')) === url));
    expect(await page.locator('#browser-url').inputValue()).toBe('');
  });

  it('what is typed into the field replaces the address it shows; Enter on the blank field opens that address', async () => {
    await goToPlace('open-browser');
    const field = page.locator('#browser-url');
    const shown = (await field.getAttribute('placeholder')) ?? '';
    expect(shown).toMatch(/^https:\/\//);
    const open = async (act: () => Promise<void>): Promise<string> => {
      const popup = browsing.context.waitForEvent('page');
      await act();
      const win = await popup;
      await win.waitForURL((u) => u.href !== 'about:blank');
      const url = win.url();
      await win.close();
      return url;
    };
    // As a person does it: click in, type, Enter.
    expect(await open(async () => {
      await field.click();
      await page.keyboard.type('example.com');
      await page.keyboard.press('Enter');
    })).toBe('https://example.com/');
    await waitFor('the field to show the opened address', async () => ((await field.getAttribute('placeholder')) === 'https://example.com/'));
    expect(await open(async () => {
      await field.click();
      await page.keyboard.press('Enter');
    })).toBe('https://example.com/');
  });

  it.each(['ftp://example.org/file', 'file:///etc/passwd', 'file:/etc/passwd', 'smb:server/share', 'https://'])(
    '"%s" is refused with the written text, keeps the typed text and opens nothing',
    async (typed) => {
      await goToPlace('open-browser');
      const before = opened.length;
      await submit(typed);
      expect(await toast(WEB_ONLY)).toBe('error');
      expect(await page.locator('#browser-url').inputValue()).toBe(typed);
      expect(await openedAfterFence(before)).toBe(1);
    },
  );

  // Chromium's URL parser takes "exa mple.org" (as https://exa%20mple.org/);
  // an unclosed IPv6 host fails every parser.
  it('an address that does not parse gives an error toast and opens nothing', async () => {
    await goToPlace('open-browser');
    const before = opened.length;
    await submit('https://[::1');
    // The refusal before this one may still show: its words are not this toast's.
    await waitFor('an error toast of its own', async () =>
      (await page.locator('#toast.error').count()) === 1 && !['', WEB_ONLY].includes(await text('#toast')));
    expect(await openedAfterFence(before)).toBe(1);
  });
});

describe('content security', () => {
  it('the page made no content-security-policy violation', async () => {
    expect(await cspViolations(page)).toEqual([]);
  });
});
