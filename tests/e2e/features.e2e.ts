// The assistant's features in a real browser (Debian's Chromium) against the
// real development host: the four house tabs, connectors and their browser
// sign-ins, work accounts, saved skills, workflows, trust, labs and every
// editor, plus a host that fails a third of its calls. Sign-in pages open
// through window.open here, so each one arrives as a new page of the context.

import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page, Route } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { axeSerious, confirmPairing, cspViolations, openChromium, pairThroughAddress, rpcAsPage, serveDocument, type Browsing, type Site } from './browser-fixtures';
import { startDevHost, type DevHost } from './pairing-fixtures';
import { waitFor } from '../../scripts/lib/wait.mjs';

interface Toast {
  text: string;
  tone: string;
}

interface HostConnector {
  id: string;
  name: string;
  enabled: boolean;
  signedIn: boolean;
  folders?: string[];
}

interface HostWorkflow {
  id: string;
  name: string;
  steps: { skillID: string | null; prompt: string }[];
  schedule: { days: number[]; time: string } | null;
}

const HOUSE_TABS = ['Connectors', 'Skills', 'Workflows', 'Permissions'];
const ALL_TABS = ['General', 'AI engine', ...HOUSE_TABS];

let site: Site;
let host: DevHost;
let browsing: Browsing;
let page: Page;
/** The home the host takes its folder suggestions from, with a Documents and a Projects folder. */
let fakeHome: string;
const pageErrors: string[] = [];

/** Records every text the toast shows, with its tone, so toasts replaced quickly are not missed. */
async function recordToasts(target: Page): Promise<void> {
  await target.addInitScript(() => {
    const seen: { text: string; tone: string }[] = [];
    (window as unknown as { __toasts: typeof seen }).__toasts = seen;
    let last = '';
    new MutationObserver(() => {
      const el = document.getElementById('toast');
      const text = el?.textContent ?? '';
      if (text !== last && text !== '') seen.push({ text, tone: el?.className ?? '' });
      last = text;
    }).observe(document, { childList: true, subtree: true, characterData: true, attributes: true, attributeFilter: ['class'] });
  });
}

const toastCount = (target: Page = page) => target.evaluate(() => (window as unknown as { __toasts: Toast[] }).__toasts.length);

/** The first toast shown since `mark` whose text matches. */
async function toastSince(mark: number, match: string | RegExp, target: Page = page, ms = 15_000): Promise<Toast> {
  const fits = (text: string) => (typeof match === 'string' ? text === match : match.test(text));
  return waitFor(`the toast ${String(match)}`, async () => {
    const all = await target.evaluate(() => (window as unknown as { __toasts: Toast[] }).__toasts);
    return all.slice(mark).find((t) => fits(t.text));
  }, ms);
}

/** Runs `act` and waits for the toast it should bring. */
async function expectToast(act: () => Promise<unknown>, match: string | RegExp, target: Page = page): Promise<Toast> {
  const mark = await toastCount(target);
  await act();
  return toastSince(mark, match, target);
}

const rpc = <T>(method: string, parameters: Record<string, unknown> = {}) => rpcAsPage<T>(page, host.baseURL, method, parameters);

async function hostConnector(id: string): Promise<HostConnector | undefined> {
  return (await rpc<{ connectors: HostConnector[] }>('connector.list')).connectors.find((c) => c.id === id);
}

async function waitOnline(target: Page = page, ms = 20_000): Promise<void> {
  await waitFor('the host online', async () => ((await target.locator('.host-chip').textContent()) ?? '').includes('ONLINE'), ms);
}

async function closeSheet(target: Page = page): Promise<void> {
  for (let i = 0; i < 3 && (await target.locator('.sheet').count()) > 0; i++) await target.keyboard.press('Escape');
  await waitFor('the sheet to close', async () => ((await target.locator('.sheet').count()) === 0));
}

/** Opens the settings sheet on one tab (closing any editor first). */
async function openTab(label: string, target: Page = page): Promise<void> {
  if ((await target.locator('#editor-slot').count()) > 0) {
    await target.keyboard.press('Escape');
    await target.waitForSelector('.sheet .tabs');
  }
  if ((await target.locator('.sheet').count()) === 0) {
    await target.keyboard.press('Control+Comma');
    await target.waitForSelector('.sheet');
  }
  const tab = target.locator('.sheet [role="tab"]', { hasText: label });
  await tab.click();
  await waitFor(`the ${label} tab`, async () => ((await tab.getAttribute('aria-selected')) === 'true'));
}

const tabLabels = (target: Page = page) => target.locator('.sheet [role="tab"]').allTextContents();

/** The row of a connector, skill or workflow, found by its bold name. */
function row(name: string, target: Page = page) {
  return target.locator('.house-row', { has: target.locator('.house-name strong', { hasText: new RegExp(`^${name.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`) }) });
}

let markers = 0;

/**
 * Changes the host under the page (a new chat titled by its first message) and
 * waits until a poll has drawn it, which proves the interface rendered again.
 */
async function pollRerender(): Promise<void> {
  const title = `Poll marker ${++markers}`;
  const { thread } = await rpc<{ thread: { id: string } }>('thread.new', { botProfileID: 'lark' });
  await rpc('message.send', { threadID: thread.id, body: title });
  await waitFor('a poll to draw the new chat', async () => ((await page.locator('#body').textContent()) ?? '').includes(title), 15_000);
}

/** Waits for the sign-in page the document opens, and lets it load (which completes the sign-in). */
async function signInPage(act: () => Promise<unknown>): Promise<string> {
  const opened = browsing.context.waitForEvent('page');
  await act();
  const popup = await opened;
  await popup.waitForLoadState('load');
  const title = await popup.title();
  expect(popup.url()).toMatch(new RegExp(`^${host.baseURL}signin/`));
  await popup.close();
  return title;
}

beforeAll(async () => {
  site = await serveDocument();
  fakeHome = mkdtempSync(join(tmpdir(), 'lark-features-home-'));
  mkdirSync(join(fakeHome, 'Documents'));
  mkdirSync(join(fakeHome, 'Projects'));
  // The host suggests the Documents, Desktop and Downloads folders of its own home.
  const realHome = process.env.HOME;
  process.env.HOME = fakeHome;
  try {
    host = await startDevHost({ corsOrigins: [site.origin] });
  } finally {
    process.env.HOME = realHome;
  }
  browsing = await openChromium();
  page = browsing.page;
  page.on('pageerror', (error) => pageErrors.push(error.message));
  await recordToasts(page);
  await pairThroughAddress(page, site, host);
  await waitOnline();
});

afterAll(async () => {
  await browsing?.close();
  await host?.stop();
  await site?.close();
  if (fakeHome) rmSync(fakeHome, { recursive: true, force: true });
});

describe('the house tabs', () => {
  it('show for a host that offers connectors', async () => {
    await openTab('Connectors');
    expect(await tabLabels()).toEqual(ALL_TABS);
    expect(await page.locator('#settings-panel .conn-group > .micro').allTextContents()).toEqual(['ON THIS COMPUTER', 'WORK APPS', 'EMAIL AND CALENDAR', 'CHAT']);
    await closeSheet();
  });

  it('hide for a host without connectors, which loads none of them', async () => {
    const called: string[] = [];
    const withoutConnectors = async (route: Route) => {
      const body = route.request().postDataJSON() as { method?: string } | null;
      if (body?.method) called.push(body.method);
      if (body?.method !== 'environment.getCapabilities') return route.continue();
      const response = await route.fetch();
      const answer = (await response.json()) as { result: { environment: { capabilities: string[] } } };
      answer.result.environment.capabilities = answer.result.environment.capabilities.filter((c) => c !== 'connectors');
      return route.fulfill({ response, json: answer });
    };
    await page.route(`${host.baseURL}v1/rpc`, withoutConnectors);
    try {
      await page.reload();
      await waitOnline();
      await waitFor('a capabilities call', () => called.includes('environment.getCapabilities'));
      await page.keyboard.press('Control+Comma');
      await page.waitForSelector('.sheet');
      expect(await tabLabels()).toEqual(['General', 'AI engine']);
      // The palette offers none of the house entries either.
      await closeSheet();
      await page.keyboard.press('Control+K');
      await page.waitForSelector('.palette-row');
      const unfiltered = await page.locator('.palette-row').count();
      await page.keyboard.type('connectors');
      // The list drawn for the query, whatever it holds, is the one to read.
      await waitFor('the palette to filter', async () => (await page.locator('.palette-row').count()) < unfiltered);
      expect(await page.locator('.palette-row', { hasText: 'Connectors:' }).count()).toBe(0);
      await page.keyboard.press('Escape');
      const house = ['connector.list', 'skill.list', 'workflow.list', 'trust.list', 'account.list', 'labs.status'];
      expect(called.filter((m) => house.includes(m))).toEqual([]);
    } finally {
      await page.unroute(`${host.baseURL}v1/rpc`, withoutConnectors);
    }
    await page.reload();
    await waitOnline();
    await openTab('Permissions');
    expect(await tabLabels()).toEqual(ALL_TABS);
    await closeSheet();
  });
});

describe('editors', () => {
  let waiting = '';
  // A chat waiting for approval keeps the page polling at its quicker pace.
  beforeAll(async () => {
    const { thread } = await rpc<{ thread: { id: string } }>('thread.new', { botProfileID: 'lark' });
    waiting = thread.id;
    await rpc('message.send', { threadID: waiting, body: 'Please send the notes to Ana' });
  });

  afterAll(async () => {
    if (waiting) await rpc('thread.delete', { threadID: waiting });
  });

  const EDITORS = [
    { kind: 'skill', tab: 'Skills', open: '[data-action="new-skill"]', form: '#skill-form', field: 'textarea[name="prompt"]' },
    { kind: 'workflow', tab: 'Workflows', open: '[data-action="new-workflow"]', form: '#workflow-form', field: 'textarea[name="step-prompt"]' },
    { kind: 'account', tab: 'Connectors', open: '[data-action="account-setup"][data-id="slack"]', form: '#account-form', field: 'input[name="clientId"]' },
    { kind: 'app-client', tab: 'Connectors', open: '[data-action="edit-connector"][data-id="wiki"]', form: '#app-client-form', field: 'input[name="clientId"]' },
    { kind: 'connector', tab: 'Connectors', open: 'button[data-action="edit-connector"]:not([data-id])', form: '#connector-form', field: 'input[name="name"]' },
  ];

  it.each(EDITORS)('the $kind editor keeps typed text and caret while polls re-render, and passes axe', async ({ tab, open, form, field }) => {
    await openTab(tab);
    await page.click(`#settings-panel ${open}`);
    await page.waitForSelector(`#editor-slot ${form}`);
    expect(await page.locator('.sheet .tabs').count()).toBe(0);
    const input = page.locator(`${form} ${field}`).first();
    await input.click();
    await page.keyboard.type('typed while the host changes');
    await input.evaluate((el) => (el as HTMLInputElement).setSelectionRange(6, 11));
    const before = await input.elementHandle();
    await pollRerender();
    expect(await page.evaluate((el) => el?.isConnected && document.activeElement === el, before)).toBe(true);
    expect(await input.inputValue()).toBe('typed while the host changes');
    expect(await input.evaluate((el) => [(el as HTMLInputElement).selectionStart, (el as HTMLInputElement).selectionEnd])).toEqual([6, 11]);
    expect(await axeSerious(page, '.sheet')).toEqual([]);
    await page.keyboard.press('Escape');
    await page.waitForSelector('.sheet .tabs');
  });

  it('Escape closes the editor back to its tab, then closes the sheet', async () => {
    await openTab('Skills');
    await page.click('#settings-panel [data-action="new-skill"]');
    await page.waitForSelector('#skill-form');
    await page.keyboard.press('Escape');
    await page.waitForSelector('.sheet .tabs');
    expect(await page.locator('#skill-form').count()).toBe(0);
    expect(await page.locator('.sheet [role="tab"][aria-selected="true"]').textContent()).toBe('Skills');
    await page.keyboard.press('Escape');
    await waitFor('the sheet to close', async () => ((await page.locator('.sheet').count()) === 0));
  });

  it.each(ALL_TABS)('the %s tab has no serious or critical axe finding', async (label) => {
    await openTab(label);
    expect(await axeSerious(page, '.sheet')).toEqual([]);
  });
});

describe('connectors', () => {
  it('shares a suggested folder, stops sharing it, refuses a missing one keeping the typed path, shares a typed one', async () => {
    await openTab('Connectors');
    const files = page.locator('.files-row');
    // Off until a folder is shared, and with nothing shared there is nothing to turn on.
    expect(await files.locator('.pill').first().textContent()).toBe('NO FOLDERS');
    expect(await files.locator('[data-action="toggle-connector"]').count()).toBe(0);

    const documents = join(fakeHome, 'Documents');
    await expectToast(() => files.locator('[data-action="files-add"]', { hasText: '+ Documents' }).click(), 'Folder shared with Lark.');
    await files.locator('.folder-row', { hasText: documents }).waitFor();
    expect(await files.locator('.pill').first().textContent()).toBe('ON');
    expect(await files.locator('.folder-row strong').allTextContents()).toEqual(['Documents']);

    await expectToast(() => files.locator('.folder-row [data-action="files-remove"]').click(), 'Lark no longer uses that folder.');
    await waitFor('the folder to go', async () => ((await files.locator('.folder-row').count()) === 0));

    const path = page.locator('#files-add-form input[name="path"]');
    const missing = join(fakeHome, 'No such folder');
    await path.fill(missing);
    const refused = await expectToast(() => page.click('#files-add-form button[type="submit"]'), "That folder doesn't exist on the host's computer.");
    expect(refused.tone).toContain('error');
    expect(await path.inputValue()).toBe(missing);

    const projects = join(fakeHome, 'Projects');
    await path.fill(`  ${projects}  `);
    await expectToast(() => path.press('Enter'), 'Folder shared with Lark.');
    await files.locator('.folder-row', { hasText: projects }).waitFor();
    expect(await path.inputValue()).toBe('');
    expect((await hostConnector('files'))?.folders).toEqual([projects]);
  });

  it('a browser sign-in without an app id opens the app-client editor; with one, its sign-in page completes it', async () => {
    await openTab('Connectors');
    const refused = await expectToast(() => row('Team Wiki').locator('[data-action="connector-sign-in"]').click(), /needs your organisation’s app client id/);
    expect(refused.tone).toContain('error');
    await page.waitForSelector('#app-client-form[data-id="wiki"]');
    await page.fill('#app-client-form input[name="clientId"]', '  wiki-client-1  ');
    await page.fill('#app-client-form input[name="clientSecret"]', 'wiki-secret-value');
    const mark = await toastCount();
    const title = await signInPage(() => page.click('#app-client-form button[type="submit"]'));
    expect(title).toBe('Connected to Team Wiki');
    await toastSince(mark, 'Sign in to Team Wiki in your browser and allow Lark.');
    await toastSince(mark, 'Connected to Team Wiki.');
    await waitFor('the wiki signed in', async () => ((await row('Team Wiki').locator('.pill').textContent()) === 'ON'));
    expect(await page.evaluate(() => document.documentElement.outerHTML.includes('wiki-secret-value'))).toBe(false);
  });

  it('a custom connector added by address goes straight into its browser sign-in', async () => {
    await openTab('Connectors');
    await page.click('#settings-panel button[data-action="edit-connector"]:not([data-id])');
    await page.fill('#connector-form input[name="name"]', 'Team <b>tracker</b>');
    await page.fill('#connector-form input[name="url"]', 'https://mcp.tracker.example/mcp');
    const mark = await toastCount();
    const title = await signInPage(() => page.click('#connector-form button[type="submit"]'));
    expect(title).toBe('Connected to Team <b>tracker</b>');
    // The new connector is not listed yet when its sign-in starts.
    await toastSince(mark, /^Sign in to (Team <b>tracker<\/b>|the app) in your browser and allow Lark\.$/);
    await toastSince(mark, /^Connected to (Team <b>tracker<\/b>|the app)\.$/);
    await page.waitForSelector('.sheet .tabs');
    const added = row('Team <b>tracker</b>');
    await waitFor('the tracker on', async () => ((await added.locator('.pill').textContent()) === 'ON'));
    expect(await added.locator('.conn-address').textContent()).toBe('https://mcp.tracker.example/mcp');
    expect(await added.locator('strong b').count()).toBe(0);
  });

  it('a work account set up with its ids, then signed in through the host page', async () => {
    await openTab('Connectors');
    await row('Gmail').locator('[data-action="account-setup"]').click();
    await page.waitForSelector('#account-form');
    expect(await page.locator('#account-form input[name="clientSecret"]').getAttribute('type')).toBe('password');
    await page.fill('#account-form input[name="clientId"]', ' 1234-gmail.apps.example ');
    await page.fill('#account-form input[name="clientSecret"]', 'GOCSPX-never-shown');
    await expectToast(() => page.click('#account-form button[type="submit"]'), 'Saved. Now sign in.');
    await page.waitForSelector('.sheet .tabs');
    expect(await page.locator('.sheet [role="tab"][aria-selected="true"]').textContent()).toBe('Connectors');
    const gmail = row('Gmail');
    await gmail.locator('[data-action="account-sign-in"]', { hasText: 'Sign in with Google' }).waitFor();

    const mark = await toastCount();
    const title = await signInPage(() => gmail.locator('[data-action="account-sign-in"]').click());
    expect(title).toBe('Signed in to Google Workspace');
    await toastSince(mark, 'Finish signing in to Google Workspace in your browser.');
    await toastSince(mark, 'Connected to Google Workspace as you@example.com.');
    await gmail.locator('.micro', { hasText: 'SIGNED IN AS you@example.com' }).waitFor();
    expect(await gmail.locator('[data-action="account-sign-out"]').count()).toBe(1);

    const leaks = await page.evaluate(() => {
      const stored = Object.keys(localStorage).map((k) => localStorage.getItem(k) ?? '');
      const toasts = (window as unknown as { __toasts: Toast[] }).__toasts.map((t) => t.text);
      return [...stored, ...toasts, document.documentElement.outerHTML].filter((s) => s.includes('GOCSPX-never-shown')).length;
    });
    expect(leaks).toBe(0);
  });

  it.each(['Workplace Directory', 'Files', 'Gmail', 'Team Wiki', 'Team <b>tracker</b>'])('turning %s off and on says so and reaches the host', async (name) => {
    await openTab('Connectors');
    const toggle = row(name).locator('[data-action="toggle-connector"]');
    for (let i = 0; i < 2; i++) {
      const wasOn = (await toggle.textContent()) === 'Turn off';
      await expectToast(() => toggle.click(), `${name} is ${wasOn ? 'off' : 'on'}.`);
      await waitFor('the toggle to flip', async () => ((await toggle.textContent()) === (wasOn ? 'Turn on' : 'Turn off')));
      const listed = (await rpc<{ connectors: HostConnector[] }>('connector.list')).connectors.find((c) => c.name === name);
      expect(listed?.enabled).toBe(!wasOn);
    }
  });

  it('signs the account out, and removes the custom connector from its editor', async () => {
    await openTab('Connectors');
    await expectToast(() => row('Gmail').locator('[data-action="account-sign-out"]').click(), 'Signed out.');
    await row('Gmail').locator('[data-action="account-sign-in"]').waitFor();

    await row('Team <b>tracker</b>').locator('[data-action="edit-connector"]', { hasText: 'Change' }).click();
    await page.waitForSelector('#connector-form');
    expect(await page.locator('#connector-form input[name="token"]').getAttribute('placeholder')).toBe('Saved — leave blank to keep it');
    await expectToast(() => page.click('#connector-form [data-action="remove-connector"]'), 'Connector removed.');
    await page.waitForSelector('.sheet .tabs');
    await waitFor('the tracker gone', async () => ((await row('Team <b>tracker</b>').count()) === 0));
    const left = (await rpc<{ connectors: HostConnector[] }>('connector.list')).connectors.map((c) => c.id);
    expect(left).toEqual(['files', 'workplace', 'wiki', 'outlook', 'gmail', 'slack']);
  });
});

describe('skills', () => {
  const PROMPT = 'Summarise [which quarter] in three bullets for me.';

  it('a skill saved from its editor is listed with its group, apps and trust', async () => {
    await openTab('Skills');
    await page.click('#settings-panel [data-action="new-skill"]');
    await page.fill('#skill-form input[name="name"]', '  Quarterly digest ');
    await page.fill('#skill-form input[name="blurb"]', 'Numbers in brief');
    await page.selectOption('#skill-form select[name="category"]', 'documents');
    await page.fill('#skill-form textarea[name="prompt"]', PROMPT);
    await page.check('#skill-form input[name="tools"][value="calendar"]');
    await page.check('#skill-form input[name="tools"][value="files"]');
    await page.selectOption('#skill-form select[name="trust"]', 'daily');
    await expectToast(() => page.click('#skill-form button[type="submit"]'), 'Saved “Quarterly digest”.');
    await page.waitForSelector('.sheet .tabs');
    const saved = row('Quarterly digest');
    await saved.waitFor();
    expect(await saved.locator('.pill').textContent()).toBe('DOCUMENTS');
    expect(await saved.locator('.fine').textContent()).toBe('Numbers in brief · uses calendar, files · asks once a day');
    const { skills } = await rpc<{ skills: Record<string, unknown>[] }>('skill.list');
    expect(skills).toEqual([expect.objectContaining({ name: 'Quarterly digest', category: 'documents', prompt: PROMPT, tools: ['calendar', 'files'], trust: 'daily' })]);
  });

  it('is found in the slash menu, fills the composer with its placeholder selected, and travels with the message', async () => {
    await closeSheet();
    await page.click('[data-action="go-home"]');
    await page.waitForSelector('.home-head');
    const composer = page.locator('#composer-input');
    await composer.click();
    await page.keyboard.type('/quarter');
    const menu = page.locator('#slash-menu');
    await menu.locator('.slash-row', { hasText: 'Quarterly digest' }).waitFor();
    expect(await menu.locator('.slash-row strong').allTextContents()).toEqual(['Quarterly digest']);
    await page.keyboard.press('Enter');
    await waitFor('the prompt in the composer', async () => ((await composer.inputValue()) === PROMPT));
    await waitFor('the placeholder selected', async () => {
      const [start, end] = await composer.evaluate((el) => [(el as HTMLTextAreaElement).selectionStart, (el as HTMLTextAreaElement).selectionEnd]);
      return PROMPT.slice(start, end) === '[which quarter]';
    });
    expect(await page.locator('.skill-chip').textContent()).toBe('Quarterly digest · uses calendar, files');
    await page.keyboard.type('Q3');
    await page.keyboard.press('Enter');
    await waitFor('the reply naming the skill', async () => ((await page.locator('#body').textContent()) ?? '').includes('Working on Quarterly digest'));
  });

  it('is found in the palette and using it there loads it into the composer', async () => {
    await page.keyboard.press('Control+K');
    await page.waitForSelector('#palette-input');
    await page.keyboard.type('quarterly');
    const entry = page.locator('.palette-row', { hasText: 'Skill: Quarterly digest' });
    expect(await entry.locator('.micro').textContent()).toBe('MY SKILL');
    await entry.click();
    await waitFor('the prompt in the composer', async () => ((await page.locator('#composer-input').inputValue()) === PROMPT));
    expect(await page.locator('.skill-chip').textContent()).toContain('Quarterly digest');
    await page.fill('#composer-input', '');
    await waitFor('the chip to go', async () => ((await page.locator('.skill-chip').count()) === 0));
  });

  it('is deleted from the Skills tab and leaves the palette', async () => {
    await openTab('Skills');
    await expectToast(() => row('Quarterly digest').locator('[data-action="delete-skill"]').click(), 'Skill deleted.');
    await waitFor('the row to go', async () => ((await row('Quarterly digest').count()) === 0));
    expect(await page.locator('#settings-panel').textContent()).toContain("You haven't saved any skills yet.");
    expect((await rpc<{ skills: unknown[] }>('skill.list')).skills).toEqual([]);
    await closeSheet();
    await page.keyboard.press('Control+K');
    await page.keyboard.type('quarterly');
    expect(await page.locator('.palette-row', { hasText: 'Quarterly digest' }).count()).toBe(0);
    await page.keyboard.press('Escape');
  });
});

describe('workflows', () => {
  const OWN_WORDS = 'List three things to tidy up this afternoon.';

  it('a workflow of three steps is saved with its schedule, keeping typed text across added steps', async () => {
    await openTab('Workflows');
    await page.click('#settings-panel [data-action="new-workflow"]');
    await page.waitForSelector('#workflow-form');
    expect(await page.locator('#workflow-form [data-action="remove-step"]').count()).toBe(0);
    await page.fill('#workflow-form input[name="name"]', 'Weekly wrap');
    await page.locator('#workflow-form .step select[name="step-skill"]').nth(0).selectOption('summarise-tasks');
    await page.click('#workflow-form [data-action="add-step"]');
    await page.locator('#workflow-form .step').nth(1).waitFor();
    await page.locator('#workflow-form textarea[name="step-prompt"]').nth(1).fill(OWN_WORDS);
    await page.click('#workflow-form [data-action="add-step"]');
    await page.locator('#workflow-form .step').nth(2).waitFor();
    await page.locator('#workflow-form .step select[name="step-skill"]').nth(2).selectOption('prioritise');
    // The rebuilt forms kept the name, the first step's skill and the second step's words.
    expect(await page.inputValue('#workflow-form input[name="name"]')).toBe('Weekly wrap');
    expect(await page.locator('#workflow-form select[name="step-skill"]').nth(0).inputValue()).toBe('summarise-tasks');
    expect(await page.locator('#workflow-form textarea[name="step-prompt"]').nth(1).inputValue()).toBe(OWN_WORDS);
    expect(await page.locator('#workflow-form [data-action="remove-step"]').count()).toBe(3);
    await page.check('#workflow-form input[name="day"][value="1"]');
    await page.fill('#workflow-form input[name="time"]', '05:17');
    await expectToast(() => page.click('#workflow-form button[type="submit"]'), 'Saved “Weekly wrap”.');
    await page.waitForSelector('.sheet .tabs');
    const saved = row('Weekly wrap');
    await saved.waitFor();
    expect(await saved.locator('.fine').textContent()).toBe('3 steps · Mon, Fri at 05:17');
    const { workflows } = await rpc<{ workflows: HostWorkflow[] }>('workflow.list');
    expect(workflows).toHaveLength(1);
    expect(workflows[0].steps.map((s) => s.skillID)).toEqual(['summarise-tasks', null, 'prioritise']);
    expect(workflows[0].steps[1].prompt).toBe(OWN_WORDS);
    expect(workflows[0].steps[0].prompt).toMatch(/^Summarise my tasks/);
    expect(workflows[0].schedule).toEqual({ days: [1, 5], time: '05:17' });
  });

  it('Run now closes the sheet and opens the workflow’s thread', async () => {
    await openTab('Workflows');
    await row('Weekly wrap').locator('[data-action="run-workflow"]').click();
    await waitFor('the sheet to close', async () => ((await page.locator('.sheet').count()) === 0));
    await waitFor('the workflow thread', async () => ((await page.locator('.conv-title h2').textContent().catch(() => null)) === 'Weekly wrap'));
    await waitFor('the first step shown', async () => ((await page.locator('#body').textContent()) ?? '').includes('Step 1 of 3'));
  });

  it('is deleted from the Workflows tab', async () => {
    await openTab('Workflows');
    expect(await row('Weekly wrap').locator('.fine').textContent()).toMatch(/^3 steps · Mon, Fri at 05:17 · last run just now \((Running|Finished)\)$/);
    await expectToast(() => row('Weekly wrap').locator('[data-action="delete-workflow"]').click(), 'Workflow deleted.');
    await waitFor('the row to go', async () => ((await row('Weekly wrap').count()) === 0));
    expect((await rpc<{ workflows: unknown[] }>('workflow.list')).workflows).toEqual([]);
  });
});

describe('trust and labs', () => {
  it('a trust level changed is read back after a reload', async () => {
    await openTab('Permissions');
    const select = page.locator('select[data-trust="browse_web"]');
    expect(await select.getAttribute('aria-label')).toBe('When Lark wants to open web pages');
    expect(await select.inputValue()).toBe('daily');
    await select.selectOption('allow');
    await waitFor('the host to keep it', async () => {
      const { actions } = await rpc<{ actions: { key: string; level: string }[] }>('trust.list');
      return actions.find((a) => a.key === 'browse_web')?.level === 'allow';
    });
    await page.reload();
    await waitOnline();
    await openTab('Permissions');
    await waitFor('the level read back', async () => ((await page.locator('select[data-trust="browse_web"]').inputValue()) === 'allow'));
    expect(await page.locator('select[data-trust="browse_web"] option:checked').textContent()).toBe("Don't ask");
  });

  it('the morning brief turns on, moves to a chosen time and turns off', async () => {
    await openTab('General');
    const brief = page.locator('input[data-action="toggle-morning-brief"]');
    expect(await page.locator('#brief-time').count()).toBe(0);
    await expectToast(() => brief.click(), 'Morning brief is on. The first one comes on the next weekday morning.');
    await page.waitForSelector('#brief-time');
    expect(await page.locator('#brief-time').inputValue()).toBe('07:30');
    expect(await page.locator('#brief-time option').allTextContents()).toEqual(['06:00', '06:30', '07:00', '07:30', '08:00', '08:30', '09:00', '09:30', '10:00']);
    await expectToast(() => page.selectOption('#brief-time', '08:30'), 'Morning brief moved to 08:30.');
    const stored = async () => (await rpc<{ workflows: HostWorkflow[] }>('workflow.list')).workflows.find((w) => w.id === 'labs-morning-brief');
    expect((await stored())?.schedule).toEqual({ days: [1, 2, 3, 4, 5], time: '08:30' });
    await waitFor('the checkbox ticked', async () => (await brief.isChecked()));
    await expectToast(() => brief.click(), 'Morning brief turned off.');
    await waitFor('the time to go', async () => ((await page.locator('#brief-time').count()) === 0));
    expect(await brief.isChecked()).toBe(false);
    expect(await stored()).toBeUndefined();
  });

  it('new email alerts turn on and off', async () => {
    await openTab('General');
    const alerts = page.locator('input[data-action="toggle-email-alerts"]');
    await expectToast(() => alerts.click(), 'New email alerts are on. Lark checks Gmail and Outlook every 10 minutes.');
    expect(await rpc('labs.status')).toEqual({ emailAlerts: { enabled: true } });
    await waitFor('the checkbox ticked', async () => (await alerts.isChecked()));
    await expectToast(() => alerts.click(), 'New email alerts turned off.');
    expect(await rpc('labs.status')).toEqual({ emailAlerts: { enabled: false } });
    await closeSheet();
  });

  it('the page made no content-security-policy violation and threw nothing', async () => {
    expect(await cspViolations(page)).toEqual([]);
    expect(pageErrors).toEqual([]);
  });
});

describe('a host failing three calls in ten', () => {
  // The texts a failing call may show: the host's answer, or the operations' own fallbacks.
  const FAILURE_TEXTS = ['Host returned HTTP 500.', "That didn't work.", "Couldn't load Lark settings."];
  let faulty: DevHost;
  let second: Browsing;
  let other: Page;
  const errors: string[] = [];
  let failedCalls = 0;

  beforeAll(async () => {
    faulty = await startDevHost({ corsOrigins: [site.origin], faults: 'http500=0.3,seed=5' });
    second = await openChromium();
    other = second.page;
    other.on('pageerror', (error) => errors.push(error.message));
    other.on('response', (response) => {
      if (response.url().endsWith('/v1/rpc') && response.status() === 500) failedCalls++;
    });
    await recordToasts(other);
    await other.goto(`${site.origin}/#pair=${encodeURIComponent(await faulty.pairLink())}`);
    await confirmPairing(other);
    await other.waitForSelector('.home-head h1', { timeout: 30_000 });
  });

  /**
   * Opens the tab (each opening reloads the features) and waits for `ready`;
   * when a failed call left it short, opens it again.
   */
  async function reopenUntil(label: string, what: string, ready: () => Promise<boolean>): Promise<void> {
    await waitFor(what, async () => {
      await openTab(label, other);
      return waitFor(`${what} after opening the tab`, ready, 3_000);
    }, 60_000, 0);
  }

  afterAll(async () => {
    await second?.close();
    await faulty?.stop();
  });

  it('every house tab still draws, however often it is opened', { timeout: 120_000 }, async () => {
    await other.keyboard.press('Control+Comma');
    await other.waitForSelector('.sheet');
    // The tabs appear once a refresh has got through and read the capabilities.
    await waitFor('the house tabs', async () => ((await tabLabels(other)).length === ALL_TABS.length), 60_000);
    for (let round = 0; round < 3; round++) {
      for (const label of HOUSE_TABS) {
        await openTab(label, other);
        expect(await tabLabels(other)).toEqual(ALL_TABS);
        expect(((await other.locator('#settings-panel').textContent()) ?? '').length).toBeGreaterThan(0);
      }
    }
    await reopenUntil('Connectors', 'the connectors listed', async () => (await other.locator('#settings-panel .conn-group').count()) > 0);
  });

  it('a failing save says why and keeps everything typed until a save gets through', { timeout: 120_000 }, async () => {
    let refused = false;
    // The first save always fails, so a failure is seen whatever the random faults do.
    await other.route(`${faulty.baseURL}v1/rpc`, (route) => {
      const body = route.request().postDataJSON() as { method?: string } | null;
      if (body?.method === 'skill.save' && !refused) {
        refused = true;
        return route.fulfill({ status: 500, headers: { 'access-control-allow-origin': site.origin }, body: 'no' });
      }
      return route.continue();
    });
    await openTab('Skills', other);
    await other.click('#settings-panel [data-action="new-skill"]');
    await other.waitForSelector('#skill-form');
    await other.fill('#skill-form input[name="name"]', 'Sturdy skill');
    await other.fill('#skill-form textarea[name="prompt"]', 'Summarise [what] briefly.');
    // Each answer to a save, by its HTTP status; a toast repeating the one on screen changes nothing to see.
    const answers: number[] = [];
    other.on('response', (response) => {
      const body = response.request().postDataJSON() as { method?: string } | null;
      if (response.url().endsWith('/v1/rpc') && body?.method === 'skill.save') answers.push(response.status());
    });
    // A fault that drops the connection leaves no response: that save is answered too, as status 0.
    other.on('requestfailed', (request) => {
      const body = request.postDataJSON() as { method?: string } | null;
      if (request.url().endsWith('/v1/rpc') && body?.method === 'skill.save') answers.push(0);
    });
    let failures = 0;
    let saved = false;
    for (let attempt = 0; attempt < 15 && !saved; attempt++) {
      const mark = await toastCount(other);
      const asked = answers.length;
      await other.click('#skill-form button[type="submit"]');
      const status = await waitFor('the save answered', () => answers[asked]);
      if (status === 200) {
        await toastSince(mark, 'Saved “Sturdy skill”.', other);
        saved = true;
        break;
      }
      failures++;
      const shown = await waitFor('the failure said', async () => {
        const toast = other.locator('#toast');
        return ((await toast.getAttribute('class')) ?? '').includes('error') ? await toast.textContent() : undefined;
      });
      expect(FAILURE_TEXTS).toContain(shown);
      expect(await other.locator('#skill-form').count()).toBe(1);
      expect(await other.inputValue('#skill-form input[name="name"]')).toBe('Sturdy skill');
      expect(await other.inputValue('#skill-form textarea[name="prompt"]')).toBe('Summarise [what] briefly.');
    }
    expect(failures).toBeGreaterThan(0);
    expect(saved).toBe(true);
    await other.waitForSelector('.sheet .tabs');
    await reopenUntil('Skills', 'the saved skill listed', async () => (await row('Sturdy skill', other).count()) > 0);
  });

  it('typed text in an open editor outlives failing polls', async () => {
    await openTab('Workflows', other);
    await other.click('#settings-panel [data-action="new-workflow"]');
    const name = other.locator('#workflow-form input[name="name"]');
    await name.fill('Kept through failures');
    const failed = failedCalls;
    await waitFor('two failing calls', () => failedCalls >= failed + 2, 30_000);
    expect(await name.inputValue()).toBe('Kept through failures');
    expect(await other.evaluate(() => document.activeElement?.getAttribute('name'))).toBe('name');
  });

  it('shows only the expected failure texts and throws nothing', async () => {
    const toasts = await other.evaluate(() => (window as unknown as { __toasts: Toast[] }).__toasts);
    const odd = toasts.filter((t) => t.tone.includes('error') && !FAILURE_TEXTS.includes(t.text));
    expect(odd).toEqual([]);
    expect(errors).toEqual([]);
    expect(await cspViolations(other)).toEqual([]);
  });
});
