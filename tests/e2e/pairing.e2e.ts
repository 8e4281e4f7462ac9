// Pairing by link in a real browser (Chromium) against real development hosts:
// pasting a link, the link in the page address, wrong and spent links, and a
// second host added from the add-host screen.

import { chromium, type Browser, type Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { CHROMIUM_ARGS, confirmPairing, serveDocument } from './browser-fixtures';
import { offerOf, startDevHost, type DevHost } from './pairing-fixtures';

let browser: Browser;
let site: Awaited<ReturnType<typeof serveDocument>>;
let hostA: DevHost;
let hostB: DevHost;

beforeAll(async () => {
  site = await serveDocument();
  [hostA, hostB] = await Promise.all([
    startDevHost({ corsOrigins: [site.origin] }),
    startDevHost({ corsOrigins: [site.origin] }),
  ]);
  browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: CHROMIUM_ARGS });
});

afterAll(async () => {
  await browser?.close();
  await Promise.all([hostA?.stop(), hostB?.stop()]);
  await site?.close();
});

/** A page in a fresh profile: no hosts saved, nothing in local storage. */
async function freshPage(fragment = ''): Promise<Page> {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(`${site.origin}/${fragment}`);
  await page.waitForSelector('#pair-form', { state: 'attached' });
  return page;
}

const storedHosts = (page: Page) =>
  page.evaluate(() => JSON.parse(localStorage.getItem('lark.windows.hosts') ?? '[]') as { environmentID: string; baseURL: string }[]);

const hostChip = async (page: Page) => (await page.locator('.host-chip').textContent()) ?? '';

async function submitLink(page: Page, link: string): Promise<void> {
  await page.fill('#pair-input', link);
  await page.click('#pair-form button[type="submit"]');
}

/** Waits for Home of the given host, online, with the welcome screen gone. */
async function expectHomeOf(page: Page, host: DevHost, link: string): Promise<void> {
  const offer = offerOf(link);
  await page.waitForFunction(() => document.getElementById('welcome')?.style.display === 'none');
  await page.waitForFunction(() => document.querySelector('.host-chip')?.textContent?.includes('ONLINE') === true);
  expect(await hostChip(page)).toContain(String(offer.environmentName));
  const active = await page.evaluate(() => JSON.parse(localStorage.getItem('lark.windows.active') ?? 'null') as string | null);
  expect(active).toBe(offer.environmentID);
  expect((await storedHosts(page))[0]).toMatchObject({ environmentID: offer.environmentID, baseURL: host.baseURL });
}

/** Clicks an element carrying `action`, as a button of another screen would. */
async function clickAction(page: Page, action: string): Promise<void> {
  await page.evaluate((name) => {
    const button = document.createElement('button');
    button.dataset.action = name;
    document.body.append(button);
    button.click();
    button.remove();
  }, action);
}

/** Serious and critical axe-core findings on the page as it stands. */
async function axeSerious(page: Page): Promise<string[]> {
  await page.addScriptTag({ url: '/__axe.js' });
  return page.evaluate(async () => {
    type Found = { violations: { id: string; impact: string; nodes: { target: string[] }[] }[] };
    const axe = (window as unknown as { axe: { run(context: Document, options: object): Promise<Found> } }).axe;
    const result = await axe.run(document, { resultTypes: ['violations'] });
    return result.violations
      .filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(' ')).slice(0, 5).join(', ')}`);
  });
}

function withOffer(link: string, change: Record<string, unknown>): string {
  const url = new URL(link);
  const payload = Buffer.from(JSON.stringify({ ...offerOf(link), ...change })).toString('base64url');
  return `${url.protocol}//pair?payload=${payload}`;
}

describe('pairing in a browser', () => {
  it('pastes a link from lark-host-ctl and lands on Home of that host', async () => {
    const page = await freshPage();
    // A plain browser cannot start a host: no setup button, the pairing form open.
    expect(await page.locator('[data-action="setup-local"]').count()).toBe(0);
    expect(await page.locator('details.advanced').getAttribute('open')).not.toBeNull();

    const link = await hostA.pairLink();
    await submitLink(page, link);
    await page.waitForFunction(() => document.getElementById('toast')?.textContent?.startsWith('Paired with ') === true);
    await expectHomeOf(page, hostA, link);

    const offer = offerOf(link);
    const secrets = await page.evaluate((id) => JSON.parse(localStorage.getItem(`lark.devvault.${id}`) ?? 'null'), String(offer.environmentID));
    expect(secrets.credential.length).toBeGreaterThanOrEqual(32);
    await page.context().close();
  });

  it('draws the welcome card and a pairing error without serious accessibility faults', async () => {
    const page = await freshPage();
    expect(await axeSerious(page)).toEqual([]);
    await submitLink(page, 'lark://pair?payload=');
    await page.waitForSelector('#pair-status .error-text');
    expect(await axeSerious(page)).toEqual([]);
    await page.context().close();
  });

  it('pairs from the link in the page address', async () => {
    const link = await hostB.pairLink();
    const page = await freshPage(`#pair=${encodeURIComponent(link)}`);
    // A link from outside the app asks first, naming the host; nothing is saved before "Pair".
    await page.waitForSelector('#overlay [role="alertdialog"]');
    expect(await page.textContent('#overlay [role="alertdialog"]')).toContain(`Pair with “${offerOf(link).environmentName}”?`);
    expect(await storedHosts(page)).toEqual([]);
    await confirmPairing(page);
    await expectHomeOf(page, hostB, link);
    await page.context().close();
  });

  it.each([
    ['a link to another place', async () => 'lark://pairing?payload=abc', "That isn't a valid Lark pairing link."],
    ['a damaged payload', async () => (await hostA.pairLink()).replace(/payload=(.{6})./, 'payload=$1*'), 'The pairing link is damaged.'],
    ['a link that expired before it was used', () => hostA.expiredLink(), 'That pairing code expired. Create a new one on the host.'],
    ['a link already used by another device', async () => {
      const link = await hostA.pairLink();
      const offer = offerOf(link);
      const spent = await fetch(new URL('v1/pairing/exchange', hostA.baseURL), {
        method: 'POST',
        headers: { 'content-type': 'application/json' },
        body: JSON.stringify({ offerID: offer.offerID, code: offer.code, deviceName: 'Other device', devicePublicKey: Buffer.alloc(32, 7).toString('base64') }),
      });
      expect(spent.status).toBe(200);
      return link;
    }, 'That pairing code expired. Create a new one on the host.'],
    ['a wrong code', async () => withOffer(await hostA.pairLink(), { code: 'not-the-code' }), 'The host rejected pairing (HTTP 403).'],
    ['an address that is not secure', async () => withOffer(await hostA.pairLink(), { baseURL: 'http://192.168.1.20:7421/' }),
      'That host address is not secure. Pair through HTTPS (or local loopback for development).'],
  ])('shows the message for %s under the form and keeps the typed text', async (_name, makeLink, message) => {
    const page = await freshPage();
    const link = await makeLink();
    await submitLink(page, link);
    await page.waitForSelector('#pair-status .error-text');
    expect(await page.locator('#pair-status').innerText()).toBe(message);
    expect(await page.inputValue('#pair-input')).toBe(link);
    expect(await storedHosts(page)).toEqual([]);
    await page.context().close();
  });

  it('adds a second host from the add-host screen, first in the list and active', async () => {
    const page = await freshPage();
    const first = await hostA.pairLink();
    await submitLink(page, first);
    await expectHomeOf(page, hostA, first);

    // "Pair another host" lives in the settings; the same action is clicked here.
    await clickAction(page, 'add-host');
    await page.waitForFunction(() => document.getElementById('welcome')?.style.display === 'grid');
    expect(await page.locator('[data-action="cancel-pair"]').count()).toBe(1);
    // The active host keeps polling (every 5 s); the screen must outlast a poll:
    // the poll's answer in, then the frames that draw it.
    const poll = await page.waitForResponse(
      (r) => r.url() === `${hostA.baseURL}v1/rpc` && r.request().postData()?.includes('"thread.list"') === true, { timeout: 15_000 });
    await poll.finished();
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    expect(await page.evaluate(() => document.getElementById('welcome')?.style.display)).toBe('grid');

    const second = await hostB.pairLink();
    await submitLink(page, second);
    await expectHomeOf(page, hostB, second);
    expect((await storedHosts(page)).map((h) => h.environmentID)).toEqual([offerOf(second).environmentID, offerOf(first).environmentID]);
    await page.context().close();
  });

  it('cancels the add-host screen, forgetting a shown error', async () => {
    const page = await freshPage();
    const link = await hostA.pairLink();
    await submitLink(page, link);
    await expectHomeOf(page, hostA, link);
    await clickAction(page, 'add-host');
    await submitLink(page, 'lark://pair?payload=');
    await page.waitForSelector('#pair-status .error-text');
    await page.click('[data-action="cancel-pair"]');
    await page.waitForFunction(() => document.getElementById('welcome')?.style.display === 'none');
    await clickAction(page, 'add-host');
    await page.waitForFunction(() => document.getElementById('welcome')?.style.display === 'grid');
    expect(await page.inputValue('#pair-input')).toBe('');
    expect(await page.locator('#pair-status').textContent()).toBe('');
    await page.context().close();
  });
});
