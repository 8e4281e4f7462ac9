// Home, the sidebar, the palette and themes in a real browser (Debian's
// Chromium), against the real development host, with the built document
// served under the shell's content-security policy and paired through the
// "pair" fragment of the page address.

import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { axeSerious, cspViolations, openPairedPage, rpcAsPage, type PairedPage } from './browser-fixtures';
import type { DevHost } from './pairing-fixtures';
import { waitFor } from '../../scripts/lib/wait.mjs';

const HOUR = 3_600_000;

interface SeedThread {
  id: string;
  title: string;
  state: string;
  ago: number;
  bot?: string;
  origin?: string;
}

/** A host home whose state already holds an environment named with markup and a few threads. */
function seededHome(threads: SeedThread[]): string {
  const home = mkdtempSync(join(tmpdir(), 'lark-home-e2e-'));
  const now = Date.now();
  const records: Record<string, unknown> = {};
  for (const t of threads) {
    const thread: Record<string, unknown> = {
      id: t.id,
      title: t.title,
      state: t.state,
      updatedAt: now - t.ago,
      lastEventSequence: 0,
      botProfileIDs: [t.bot ?? 'lark'],
    };
    if (t.origin) thread.origin = t.origin;
    records[t.id] = { thread, messages: [], events: [], run: null, queue: [] };
  }
  mkdirSync(home, { recursive: true });
  writeFileSync(
    join(home, 'state.json'),
    JSON.stringify({
      version: 1,
      environment: { id: 'env_home_e2e', name: '<b>Bold</b> desk', fingerprint: 'sha256:' + 'ab'.repeat(32), createdAt: now - 10 * HOUR },
      threads: records,
    }),
  );
  return home;
}

const THREADS: SeedThread[] = [
  { id: 'th_main', title: 'Main chat', state: 'idle', ago: 0.2 * HOUR },
  { id: 'th_demo', title: 'Demo', state: 'idle', ago: 0.1 * HOUR, origin: 'workflow' },
  { id: 'th_plan', title: 'Quarterly plan', state: 'done', ago: 1 * HOUR, origin: 'workflow' },
  { id: 'th_trip', title: 'Trip notes', state: 'idle', ago: 3 * HOUR, origin: 'workflow' },
  { id: 'th_budget', title: 'Budget review', state: 'waiting_for_user', ago: 2 * HOUR, origin: 'workflow' },
  { id: 'th_scout', title: 'Scout research', state: 'idle', ago: 0.5 * HOUR, bot: 'scout' },
];

let paired: PairedPage;
let host: DevHost;
let page: Page;

const rpc = (method: string, parameters: Record<string, unknown> = {}) => rpcAsPage<unknown>(page, host.baseURL, method, parameters);
const violations = () => cspViolations(page);

beforeAll(async () => {
  paired = await openPairedPage({ home: seededHome(THREADS) });
  ({ host, page } = paired);
});

afterAll(() => paired?.close());

describe('Home in Chromium', () => {
  it('shows the greeting, the sections and the recent cards without Demo', async () => {
    expect(await page.locator('.home-head h1').textContent()).toMatch(/^(Working late|Good morning|Good afternoon|Good evening)\.$/);
    expect(await page.locator('.home-head .micro').first().textContent()).toMatch(/^TODAY — /);
    expect(await page.locator('.home-sub').textContent()).toContain('What should Lark help with?');
    const sections = await page.locator('.home-section > .micro').allTextContents();
    expect(sections).toEqual(['MORE SKILLS', 'RECENT']);
    const recent = await page.locator('.home-section:last-child .card h3').allTextContents();
    expect(recent).toEqual(['Main chat', 'Quarterly plan', 'Budget review', 'Trip notes']);
    expect(await page.locator('.home-chip').count()).toBeGreaterThanOrEqual(4);
    expect(await page.locator('.skill-card').count()).toBe(4);
  });

  it('shows a host name holding <b> literally', async () => {
    const chip = page.locator('.host-chip');
    expect(await chip.textContent()).toContain('<b>Bold</b> desk · ONLINE');
    expect(await chip.locator('b').count()).toBe(0);
  });

  it('the sidebar lists the chats newest first and hides Demo', async () => {
    await page.click('[data-action="go-chat"]');
    await page.waitForSelector('#sidebar .group');
    expect(await page.locator('#sidebar').isVisible()).toBe(true);
    const rows = await page.locator('#sidebar .row-wrap .row-title').allTextContents();
    expect(rows).toEqual(['Quarterly plan', 'Budget review', 'Trip notes']);
    expect(await page.locator('#sidebar .ask-lark').textContent()).toContain('Lark');
    const groups = await page.locator('#sidebar .group > .micro').allTextContents();
    expect(groups).toEqual(['EARLIER CHATS', 'TEAMS', 'SKILLS', expect.stringMatching(/^PLACES · /)]);
    await page.click('[data-action="go-home"]');
    await page.waitForSelector('.home-head');
  });

  it('Ctrl+K opens the palette; "them" lists the 19 themes; Enter on one switches theme and backdrop', async () => {
    const before = await page.locator('#backdrop svg').getAttribute('data-theme');
    await page.keyboard.press('Control+K');
    await page.waitForSelector('#palette-input');
    expect(await page.evaluate(() => document.activeElement?.id)).toBe('palette-input');
    await page.keyboard.type('them');
    const rows = page.locator('.palette-row');
    const labels = await rows.allTextContents();
    expect(labels.filter((l) => l.startsWith('Theme: '))).toHaveLength(19);
    const graphite = labels.findIndex((l) => l.startsWith('Theme: Graphite'));
    for (let i = 0; i < graphite; i++) await page.keyboard.press('ArrowDown');
    expect(await page.locator('.palette-row.sel').textContent()).toContain('Theme: Graphite');
    await page.keyboard.press('Enter');
    await waitFor('the graphite backdrop', async () => ((await page.locator('#backdrop svg').getAttribute('data-theme')) === 'graphite'));
    expect(before).toBe('lark-day');
    expect(await page.locator('.palette').count()).toBe(0);
    expect(await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--ink').trim())).toBe('13 13 14');
    expect(await page.evaluate(() => localStorage.getItem('lark.appearance.theme'))).toBe('"graphite"');
    // A second Ctrl+K opens and a third closes.
    await page.keyboard.press('Control+K');
    await page.waitForSelector('#palette-input');
    await page.keyboard.press('Control+K');
    await waitFor('the palette to close', async () => ((await page.locator('.palette').count()) === 0));
  });

  it('the mist drifts in a window wide enough to show its ends, and holds where a step would change no pixel', async () => {
    const mist = () => page.evaluate(() => getComputedStyle(document.querySelector('#backdrop .mist') as Element).animationPlayState);
    // The backdrop alone, with the drift set to either end (−40 and +40).
    const ends = async () => {
      const hide = await page.addStyleTag({ content: '#scrim-layer, #topbar, #body, #toast { visibility: hidden !important; }' });
      const shots: Buffer[] = [];
      for (const at of [0, 24_000]) {
        await page.evaluate((t) => {
          for (const a of (document.querySelector('#backdrop .mist') as Element).getAnimations()) a.currentTime = t;
        }, at);
        shots.push(await page.screenshot({ animations: 'allow' }));
      }
      await hide.evaluate((tag) => (tag as Element).remove());
      return shots;
    };
    const held = () => page.evaluate(() => document.getElementById('backdrop')?.classList.contains('held') ?? false);
    // Keys pressed by the tests before this one hold the drift for two seconds.
    await waitFor('the drift to go on after the last key', async () => !(await held()), 10_000);
    const before = page.viewportSize();
    try {
      for (const [width, height, drifts] of [[1280, 860, false], [1500, 900, false], [1560, 900, true], [1920, 900, true]] as const) {
        await page.setViewportSize({ width, height });
        expect(await mist(), `${width}×${height}`).toBe(drifts ? 'running' : 'paused');
        const [left, right] = await ends();
        // Gradients are dithered by where they are painted: one level either way is no change.
        const most = await page.evaluate(async ([a, b]) => {
          const pixels = async (base64: string) => {
            const bitmap = await createImageBitmap(new Blob([Uint8Array.from(atob(base64), (c) => c.charCodeAt(0))], { type: 'image/png' }));
            const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
            const context = canvas.getContext('2d') as OffscreenCanvasRenderingContext2D;
            context.drawImage(bitmap, 0, 0);
            return context.getImageData(0, 0, bitmap.width, bitmap.height).data;
          };
          const [x, y] = [await pixels(a), await pixels(b)];
          let most = 0;
          for (let i = 0; i < x.length; i++) most = Math.max(most, Math.abs(x[i] - y[i]));
          return most;
        }, [left.toString('base64'), right.toString('base64')]);
        expect(most > 1, `${width}×${height}: largest change ${most}`).toBe(drifts);
      }
      // In the wide window, typing holds the drift where it stands, and it goes
      // on once the keys have been quiet for two seconds.
      await page.locator('#composer-input').click();
      await page.keyboard.type('hold');
      expect(await mist()).toBe('paused');
      await waitFor('the drift to go on two quiet seconds after the last key', async () => (await mist()) === 'running', 10_000);
      await page.fill('#composer-input', '');
      await waitFor('the drift to go on after the field was cleared', async () => !(await held()), 10_000);
    } finally {
      if (before) await page.setViewportSize(before);
    }
  });

  it('typing in the composer during background polls keeps its text and caret', async () => {
    const area = page.locator('#composer-input');
    await area.click();
    await page.keyboard.type('draft that must survive');
    await page.evaluate(() => (document.getElementById('composer-input') as HTMLTextAreaElement).setSelectionRange(5, 5));
    const element = await area.elementHandle();
    // The host changes while the person types: a new chat appears and is picked up by the next poll.
    await rpc('thread.new', { botProfileID: 'lark' });
    await waitFor('a poll to bring the new chat', async () => ((await page.locator('.home-section:last-child .card h3').allTextContents()).includes('New chat')), 12_000);
    expect(await page.evaluate((el) => el === document.getElementById('composer-input'), element)).toBe(true);
    expect(await area.inputValue()).toBe('draft that must survive');
    const caret = await page.evaluate(() => {
      const el = document.getElementById('composer-input') as HTMLTextAreaElement;
      return [document.activeElement === el, el.selectionStart, el.selectionEnd];
    });
    expect(caret).toEqual([true, 5, 5]);
    await page.fill('#composer-input', '');
  });

  it('the page makes no content-security-policy violation', async () => {
    expect(await violations()).toEqual([]);
  });
});

describe('accessibility (axe-core)', () => {
  async function chooseTheme(name: string): Promise<void> {
    await page.keyboard.press('Control+K');
    await page.waitForSelector('#palette-input');
    await page.keyboard.type(`theme: ${name}`);
    await page.keyboard.press('Enter');
    await waitFor('the palette to close', async () => ((await page.locator('.palette').count()) === 0));
  }

  it.each(['Lark Day', 'Highfell', 'Graphite'])('Home in %s has no serious or critical violation', async (theme) => {
    await page.click('[data-action="go-home"]');
    await page.waitForSelector('.home-head');
    await chooseTheme(theme);
    expect(await axeSerious(page)).toEqual([]);
  });

  it('the palette has no serious or critical violation', async () => {
    await page.keyboard.press('Control+K');
    await page.waitForSelector('.palette-row');
    const found = await axeSerious(page);
    await page.keyboard.press('Escape');
    await waitFor('the palette to close', async () => ((await page.locator('.palette').count()) === 0));
    expect(found).toEqual([]);
  });

  it('the sidebar has no serious or critical violation', async () => {
    await page.click('[data-action="go-chat"]');
    await page.waitForSelector('#sidebar .group');
    expect(await axeSerious(page)).toEqual([]);
  });
});
