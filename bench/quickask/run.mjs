// Quick-ask benchmark: Ctrl+Alt+Space sent through the X server (XTest, with
// xdotool) to a hidden Lark, until its composer is focused and that frame is
// painted, side by side with the same press on two floors: a bare GTK window
// that shows and focuses an entry (floor.py), and a bare WebKitGTK page whose
// window shows and whose page focuses a field (floor_webkit.py), the same
// engine doing the least a quick ask can do. Lark starts hidden, as at
// sign-in, with its own local host holding a chat of 1000 messages; that chat
// is opened once and left open behind Home, and the window is closed (hidden)
// again before every press. The two run one after the other: both grab the
// same keys.
//   bash scripts/with-desktop.sh node bench/quickask/run.mjs --shell build/src/shell/lark
// --presses n (30), --messages n (1000).
//
// The time runs from just before xdotool is started to the painted frame:
// in Lark, the page's first frame with the composer focused and the document
// focused (read after that frame, by a task queued from its animation frame);
// in the floor, GTK's after-paint of the first frame with the window active
// and the entry focused. Both clocks are the wall clock of this computer.

import { execFile, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { remote } from 'webdriverio';
import { freePort } from '../../scripts/lib/shell-driver.mjs';
import { sleep, waitFor } from '../../scripts/lib/wait.mjs';

const run = promisify(execFile);
const here = dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const option = (name, fallback) => (args.includes(name) ? args[args.indexOf(name) + 1] : fallback);
const shellBin = option('--shell', process.env.LARK_BIN);
const PRESSES = Number(option('--presses', '30'));
const MESSAGES = Number(option('--messages', '1000'));
const BUDGET = { median: 50, p90: 100 };

if (!process.env.DISPLAY) throw new Error('run inside scripts/with-desktop.sh: the presses go through the X server');
if (!shellBin) throw new Error('--shell names the built shell (or set LARK_BIN)');

const press = () => run('xdotool', ['key', 'ctrl+alt+space']);

async function visibleWindow(name) {
  const out = await run('xdotool', ['search', '--onlyvisible', '--name', name]).then((r) => r.stdout.trim(), () => '');
  return out.split('\n').filter(Boolean).at(-1) ?? null;
}

/** Closes the window by its title, as its close button would (both programs then hide it). */
async function hide(name) {
  const id = await visibleWindow(name);
  if (id) await run('wmctrl', ['-i', '-c', id]);
  await waitFor(`"${name}" to hide`, async () => (await visibleWindow(name)) === null, 10_000, 20);
  // Lets the hide settle in the window manager before the next press.
  await sleep(250);
}

function summary(times) {
  const sorted = [...times].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.ceil(q * sorted.length) - 1)];
  const round = (v) => Math.round(v * 10) / 10;
  return { presses: sorted.length, median: round(at(0.5)), p90: round(at(0.9)), min: round(sorted[0]), max: round(sorted.at(-1)) };
}

async function startWindowManager() {
  const wm = spawn('openbox', ['--sm-disable'], { stdio: 'ignore' });
  await waitFor('the window manager', async () => (await run('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'])).stdout.includes('window id'));
  return wm;
}

// ---------------------------------------------------------------------------
// The floor

async function measureFloor(script, title) {
  const floor = spawn('/usr/bin/python3', [join(here, script)], { stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = [];
  let wake = () => {};
  let buffered = '';
  floor.stdout.on('data', (chunk) => {
    buffered += String(chunk);
    const parts = buffered.split('\n');
    buffered = parts.pop();
    lines.push(...parts);
    wake();
  });
  const nextLine = () => new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${script} did not answer`)), 20_000);
    const look = () => {
      if (lines.length > 0) {
        clearTimeout(timer);
        wake = () => {};
        resolve(lines.shift());
      } else {
        wake = look;
      }
    };
    look();
  });
  try {
    if ((await nextLine()) !== 'ready') throw new Error(`${script} did not start`);
    const times = [];
    for (let i = 0; i < PRESSES + 1; i++) {
      const start = Date.now();
      await press();
      const painted = Number((await nextLine()).split(' ')[1]);
      if (i > 0) times.push(painted - start);  // the first press maps the window for the first time
      await hide(`^${title}$`);
    }
    return times;
  } finally {
    floor.kill();
  }
}

// ---------------------------------------------------------------------------
// Lark

async function longChatHostHome() {
  const home = mkdtempSync(join(tmpdir(), 'lark-quickask-host-'));
  const now = Date.now();
  const textOf = (i) => `m${i} ` + 'word '.repeat(3 + ((i * 7) % 60)).trim();
  const messages = Array.from({ length: MESSAGES }, (_, i) => (i % 2 === 0
    ? { id: `msg${i}`, role: 'user', text: textOf(i) }
    : { id: `msg${i}`, role: 'assistant', text: textOf(i), author: { displayName: 'Lark' } }));
  const thread = { id: 'th_long', title: 'Long day', state: 'idle', updatedAt: now, lastEventSequence: 0, botProfileIDs: ['lark'] };
  writeFileSync(join(home, 'config.json'), JSON.stringify({ port: await freePort() }));
  writeFileSync(join(home, 'state.json'), JSON.stringify({
    version: 1,
    environment: { id: 'env_quickask', name: 'Desk', fingerprint: 'sha256:' + 'ab'.repeat(32), createdAt: now - 3_600_000 },
    threads: { th_long: { thread, messages, events: [], run: null, queue: [] } },
  }));
  return home;
}

async function measureLark() {
  const home = mkdtempSync(join(tmpdir(), 'lark-quickask-'));
  const hostHome = await longChatHostHome();
  const env = {
    ...process.env,
    XDG_CONFIG_HOME: join(home, 'config'),
    XDG_DATA_HOME: join(home, 'data'),
    XDG_CACHE_HOME: join(home, 'cache'),
    BROWSER: 'true',
    LARK_HOST_DIR: hostHome,
    LARK_HOST_ENGINES: process.env.LARK_HOST_ENGINES ?? 'scripted',
  };
  const port = await freePort();
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: 'ignore' });
  let browser;
  try {
    browser = await waitFor('WebKitWebDriver', () => remote({
      hostname: '127.0.0.1',
      port,
      logLevel: 'error',
      connectionRetryTimeout: 30_000,
      connectionRetryCount: 0,
      capabilities: {
        browserName: 'Lark',
        'wdio:enforceWebDriverClassic': true,
        'webkitgtk:browserOptions': { binary: shellBin, args: ['--automation', '--minimized'] },
      },
    }), 30_000, 200);
    const page = (fn, ...rest) => browser.execute(fn, ...rest);
    await waitFor('the document', async () => (await page(() => document.readyState)) === 'complete');

    // Once shown: the host online, the long chat opened and drawn, then Home over it.
    await press();
    await waitFor('the window', () => visibleWindow('^Lark$'), 10_000);
    await waitFor('the local host to be paired and online', async () =>
      (await page(() => document.querySelector('.host-chip')?.textContent ?? '')).includes('ONLINE'), 60_000);
    await page(() => {
      // The chat opens as a click on a chat would open it.
      const open = document.createElement('button');
      open.dataset.action = 'open-thread';
      open.dataset.id = 'th_long';
      document.body.appendChild(open);
      open.click();
      open.remove();
    });
    await waitFor('the long chat drawn', async () =>
      Number(await page(() => document.querySelector('#messages-inner > [aria-setsize]')?.getAttribute('aria-setsize') ?? 0)) >= MESSAGES, 30_000);
    await page(() => (document.querySelector('[data-action="go-home"]'))?.click());
    await waitFor('Home', () => page(() => document.querySelector('#content.home-content') !== null));
    await hide('^Lark$');

    const times = [];
    for (let i = 0; i < PRESSES; i++) {
      await page(() => {
        const w = window;
        w.__quickAsk = null;
        document.activeElement?.blur?.();
        const look = () => {
          if (document.activeElement?.id === 'composer-input' && document.hasFocus()) {
            // The task after this frame's callbacks runs once the frame is drawn.
            setTimeout(() => { w.__quickAsk = Date.now(); }, 0);
            return;
          }
          requestAnimationFrame(look);
        };
        requestAnimationFrame(look);
      });
      const start = Date.now();
      await press();
      const painted = await waitFor('the composer focused and painted', () => page(() => window.__quickAsk), 10_000, 10);
      times.push(painted - start);
      const chatBehind = await page(() => document.querySelector('#content.home-content') !== null);
      if (!chatBehind) throw new Error('the press did not bring Home up');
      await hide('^Lark$');
    }
    return times;
  } finally {
    await browser?.deleteSession().catch(() => undefined);
    driver.kill();
    rmSync(home, { recursive: true, force: true });
    rmSync(hostHome, { recursive: true, force: true });
  }
}

// ---------------------------------------------------------------------------

/** What starting xdotool itself costs, part of every figure: a round trip that presses nothing. */
async function measureXdotool() {
  const times = [];
  for (let i = 0; i < 20; i++) {
    const start = Date.now();
    await run('xdotool', ['getmouselocation']);
    times.push(Date.now() - start);
  }
  return times;
}

const wm = await startWindowManager();
try {
  const xdotool = summary(await measureXdotool());
  const floor = summary(await measureFloor('floor.py', 'Quick ask floor'));
  const webkit = summary(await measureFloor('floor_webkit.py', 'Quick ask WebKit floor'));
  const lark = summary(await measureLark());
  const within = lark.median <= BUDGET.median && lark.p90 <= BUDGET.p90;
  const ratio = { median: Math.round((lark.median / webkit.median) * 100) / 100, p90: Math.round((lark.p90 / webkit.p90) * 100) / 100 };
  const report = { presses: PRESSES, messages: MESSAGES, lark, floor, webkit, ratio, xdotool, budget: BUDGET, within };
  console.log(`Quick ask, Ctrl+Alt+Space to the composer focused and painted, ${PRESSES} presses (ms):`);
  console.log(`  Lark (hidden, ${MESSAGES}-message chat behind Home): median ${lark.median}, p90 ${lark.p90}, min ${lark.min}, max ${lark.max}`);
  console.log(`  bare GTK window with an entry (floor):            median ${floor.median}, p90 ${floor.p90}, min ${floor.min}, max ${floor.max}`);
  console.log(`  bare WebKitGTK page with a field (engine floor):  median ${webkit.median}, p90 ${webkit.p90}, min ${webkit.min}, max ${webkit.max}`);
  console.log(`  Lark / engine floor:                              median ${ratio.median}, p90 ${ratio.p90}`);
  console.log(`  xdotool started and ended alone, for scale:          median ${xdotool.median}, p90 ${xdotool.p90}`);
  console.log(`  budget: median <= ${BUDGET.median}, p90 <= ${BUDGET.p90}: ${within ? 'met' : 'NOT met'}`);
  const out = join(here, '..', 'out');
  mkdirSync(out, { recursive: true });
  writeFileSync(join(out, 'quickask.json'), JSON.stringify(report, null, 2) + '\n');
} finally {
  wm.kill();
}
