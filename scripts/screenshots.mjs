#!/usr/bin/env node
// Redraws the README screenshots from the real shell window: Home, a chat
// waiting on an approval, and Settings on its General tab.
//
//   bash scripts/with-desktop.sh node scripts/screenshots.mjs [--out docs/screenshots]
//
// It starts the development host in a throw-away home filled with a person's
// everyday chats, launches the built shell (LARK_BIN, else build/src/shell/lark)
// under WebKitWebDriver, lets it find and pair that host as on a first run,
// and saves each view as a PNG of the window. The shell must be built with the
// automation switch (-DLARK_AUTOMATION=ON, as scripts/test.sh configures
// build/); without it the session never starts.

import { execFile, spawn } from 'node:child_process';
import { randomBytes, randomUUID } from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { freePort, openShell } from './lib/shell-driver.mjs';
import { waitFor } from './lib/wait.mjs';
import { initialState } from '../host/src/seed.js';

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const HOST_ENTRY = join(ROOT, 'host', 'src', 'index.js');
const HOST_CTL = join(ROOT, 'host', 'bin', 'lark-host-ctl.js');
const WIDTH = 1280;
const HEIGHT = 820;
const MINUTE = 60_000;
const HOUR = 60 * MINUTE;

const run = promisify(execFile);

function parseArgs(argv) {
  let out = join(ROOT, 'docs', 'screenshots');
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--out' && argv[i + 1]) out = resolve(argv[++i]);
    else if (argv[i].startsWith('--out=')) out = resolve(argv[i].slice('--out='.length));
    else throw new Error(`usage: node scripts/screenshots.mjs [--out DIR] (unknown argument ${argv[i]})`);
  }
  return { out };
}

/** Our environment without what test automation adds, so nothing we spawn opens an inspector. */
function cleanEnv(extra) {
  const env = { ...process.env, ...extra };
  delete env.WEBKIT_INSPECTOR_SERVER;
  delete env.VALE_HOST_DIR;
  return env;
}

// ---------------------------------------------------------------------------
// The host and what it knows about its person

/** The bots a person might keep: the house assistant and a few helpers of their own. */
const BOTS = [
  { id: 'lark', name: 'Lark', engine: 'lark', provider: 'lark' },
  { id: 'inbox', name: 'Inbox triage', engine: 'claude', provider: 'anthropic' },
  { id: 'travel', name: 'Travel planner', engine: 'codex', provider: 'openai' },
  { id: 'scout', name: 'Scout', engine: 'claude', provider: 'anthropic' },
];
const TEAMS = [{ name: 'Household', memberProfileIDs: ['inbox', 'travel'] }];

/**
 * The chats, oldest first, each with how long ago it last changed; a message
 * with a `skill` gets the host's answer for that skill.
 */
const CHATS = [
  { bot: 'travel', ago: 74 * HOUR, messages: [{ text: 'Which trains go from Lisbon to Porto on Saturday morning?' }] },
  { bot: 'lark', ago: 51 * HOUR, messages: [{ text: 'Summarise my tasks', skill: 'summarise-tasks' }] },
  { bot: 'scout', ago: 26 * HOUR, messages: [{ text: 'Compare the two quotes for the kitchen renovation' }] },
  { bot: 'travel', ago: 3 * HOUR, messages: [{ text: 'Find a quiet hotel in Lisbon for 14–17 May, close to the river' }] },
  { bot: 'lark', ago: 70 * MINUTE, messages: [{ text: 'Prepare for my next meeting', skill: 'next-meeting' }] },
  { bot: 'lark', ago: 25 * MINUTE, messages: [{ text: 'Plan my day', skill: 'plan-day' }] },
  { bot: 'inbox', ago: 4 * MINUTE, messages: [{ text: 'What needs my attention today?', skill: 'attention' }] },
];

/** What the person then asks in the last chat, through Lark; sending mail waits for their OK. */
const REQUEST = 'Reply to ana@example.com: the 12th works for us, and I’ll bring the budget sheet to the 15:00 call.';

/** A new host home with this person's bots, a connected AI engine and the sample workplace on. */
function prepareHome(home, port) {
  const state = initialState();
  state.environment.name = 'Lark on home-desktop';
  state.bots = BOTS;
  state.teams = TEAMS;
  state.engines.entries.claude = { installed: true, signedIn: true, setup: null };
  for (const connector of state.connectors) if (connector.id === 'workplace') connector.enabled = true;
  writeFileSync(join(home, 'config.json'), JSON.stringify({ port }));
  writeFileSync(join(home, 'state.json'), JSON.stringify(state, null, 2), { mode: 0o600 });
}

/** Starts the development host in `home`; resolves once it has written its admin token. */
async function startHost(home) {
  const env = cleanEnv({ LARK_HOST_DIR: home, LARK_HOST_CORS_ORIGINS: '' });
  const child = spawn(process.execPath, [HOST_ENTRY], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (chunk) => (stderr += String(chunk)));
  const ended = new Promise((done) => child.once('exit', done));
  let exited = false;
  void ended.then(() => (exited = true));
  await waitFor('the development host to listen', () => exited || existsSync(join(home, 'admin.token')), MINUTE);
  if (exited) throw new Error(`the development host ended: ${stderr}`);
  return {
    env,
    async stop() {
      if (exited) return;
      child.kill('SIGTERM');
      await ended;
    },
  };
}

/** Pairs a second device of the same person with the host, to fill it before Lark opens. */
async function pairSeeder(host, baseURL) {
  const { stdout } = await run(process.execPath, [HOST_CTL, 'pair', '--ttl', '120'], { env: host.env });
  const payload = new URL(stdout.trim()).searchParams.get('payload') ?? '';
  const offer = JSON.parse(Buffer.from(payload, 'base64url').toString('utf8'));
  const answer = await fetch(new URL('v1/pairing/exchange', baseURL), {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ offerID: offer.offerID, code: offer.code, deviceName: 'Phone', devicePublicKey: randomBytes(32).toString('base64') }),
  });
  if (!answer.ok) throw new Error(`pairing the seeding device failed with HTTP ${answer.status}`);
  const { credential, deviceID } = await answer.json();
  return async (method, parameters = {}) => {
    const response = await fetch(new URL('v1/rpc', baseURL), {
      method: 'POST',
      headers: { 'content-type': 'application/json', authorization: `Bearer ${credential}`, 'x-harp-device-id': deviceID },
      body: JSON.stringify({ id: randomUUID(), protocolVersion: 1, method, parameters }),
    });
    const body = await response.json();
    if (body.error) throw new Error(`${method}: ${body.error.message}`);
    return body.result;
  };
}

/** Holds the chats, one at a time so that each run ends before the next begins. */
async function seedChats(rpc) {
  const ids = [];
  for (const chat of CHATS) {
    const { thread: { id: threadID } } = await rpc('thread.new', { botProfileID: chat.bot });
    // Each message waits for the answer to the one before, so the chat reads in turn.
    for (const message of chat.messages) {
      await rpc('message.send', { threadID, body: message.text, skillID: message.skill, clientMessageID: randomUUID() });
      await waitFor(`the answer to "${message.text}"`, async () => {
        const { thread } = await rpc('thread.getSnapshot', { threadID });
        if (thread.state === 'working' || thread.state === 'idle') throw new Error(`the chat is ${thread.state}`);
        return true;
      }, 60_000);
    }
    ids.push(threadID);
  }
  return ids;
}

/** Moves each chat back in time, as if the person had written it `ago` before now. */
function backdate(home, ids) {
  const file = join(home, 'state.json');
  const state = JSON.parse(readFileSync(file, 'utf8'));
  const now = Date.now();
  ids.forEach((id, i) => {
    const record = state.threads[id];
    const shift = now - CHATS[i].ago - record.thread.updatedAt;
    record.thread.updatedAt += shift;
    for (const event of record.events) event.timestamp += shift;
  });
  writeFileSync(file, JSON.stringify(state, null, 2), { mode: 0o600 });
}

// ---------------------------------------------------------------------------
// The shell

/** Starts the shell under WebKitWebDriver with a private profile and waits for its document. */
async function launchShell(bin, profile, hostHome) {
  const env = cleanEnv({
    XDG_CONFIG_HOME: join(profile, 'config'),
    XDG_DATA_HOME: join(profile, 'data'),
    XDG_CACHE_HOME: join(profile, 'cache'),
    LARK_HOST_DIR: hostHome,
    BROWSER: 'true',
  });
  const shell = await openShell({ bin, env });
  try {
    await waitFor('the document', async () => (await shell.browser.execute(() => document.readyState)) === 'complete', MINUTE);
  } catch (err) {
    await shell.close();
    throw err;
  }
  return shell;
}

/** Starts a window manager when one is installed, so the window sits and sizes as on a desktop. */
async function startWindowManager() {
  const wm = spawn('openbox', ['--sm-disable'], { stdio: 'ignore' });
  const failed = await new Promise((done) => {
    wm.once('error', () => done(true));
    wm.once('spawn', () => done(false));
  });
  if (failed) return null;
  await waitFor('the window manager', async () => {
    const { stdout } = await run('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK']);
    return stdout.includes('window id');
  }, 10_000).catch(() => undefined);
  return wm;
}

function pngSize(bytes) {
  return { width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20) };
}

/** Brings the web view to exactly WIDTH×HEIGHT, whatever the window manager made of the window. */
async function fitWindow(browser) {
  await browser.setWindowRect(null, null, WIDTH, HEIGHT).catch(() => undefined);
  await waitFor(`a ${WIDTH}×${HEIGHT} view`, async () => {
    const size = await browser.execute(() => [window.innerWidth, window.innerHeight]);
    return size[0] === WIDTH && size[1] === HEIGHT;
  }, 5_000).catch(async () => {
    const size = await browser.execute(() => [window.innerWidth, window.innerHeight]);
    console.warn(`note: the view is ${size[0]}×${size[1]}, not ${WIDTH}×${HEIGHT}`);
  });
}

/** Saves the window's view as `name`, stripped of metadata when ImageMagick is at hand. */
async function capture(browser, out, name) {
  // Wait out the toast and every motion that ends (the mascot's idle loops never
  // do), then two frames, so the picture shows the drawing they leave.
  await waitFor('no toast in the way', () => browser.execute(() => !document.getElementById('toast')?.classList.contains('show')), 10_000);
  await waitFor('the motion to end', () => browser.execute(() => document.getAnimations().every((a) =>
    a.playState !== 'running' || a.effect?.getComputedTiming().iterations === Infinity)), 10_000);
  await browser.executeAsync((done) => requestAnimationFrame(() => requestAnimationFrame(() => done())));
  const bytes = Buffer.from(await browser.takeScreenshot(), 'base64');
  const file = join(out, name);
  writeFileSync(file, bytes);
  await run('convert', [file, '-strip', '-define', 'png:compression-level=9', file]).catch(() => undefined);
  const { width, height } = pngSize(readFileSync(file));
  const shown = relative(process.cwd(), file).startsWith('..') ? file : relative(process.cwd(), file);
  console.log(`${shown}: ${width}×${height}, ${Math.round(statSync(file).size / 1024)} KB`);
}

/**
 * Scrolls Home just far enough that the recent chats clear the composer, and
 * then on to the top of a section, so no row is cut in half at the top.
 */
async function showRecentChats(browser) {
  await browser.execute(() => {
    const recent = document.getElementById('home-recent')?.closest('.home-section');
    const box = recent?.closest('.home')?.parentElement;
    const composer = document.querySelector('.composer');
    if (!recent || !box) return;
    const limit = (composer ?? box).getBoundingClientRect().top - 16;
    const need = recent.getBoundingClientRect().bottom - limit;
    if (need <= 0) return;
    const top = box.getBoundingClientRect().top;
    const first = [...box.querySelectorAll('.home-section')].find((s) => s.getBoundingClientRect().top - top >= need);
    box.scrollTop = first ? first.getBoundingClientRect().top - top - 16 : need;
  });
}

const click = (browser, selector) =>
  browser.execute((s) => {
    const target = document.querySelector(s);
    target?.click();
    return target !== null;
  }, selector);

const exists = (browser, selector) => browser.execute((s) => document.querySelector(s) !== null, selector);

async function main() {
  const { out } = parseArgs(process.argv.slice(2));
  if (!process.env.DISPLAY) throw new Error('no display: run this through bash scripts/with-desktop.sh');
  const bin = process.env.LARK_BIN ?? join(ROOT, 'build', 'src', 'shell', 'lark');
  if (!existsSync(bin)) throw new Error(`no built shell at ${bin} (build it, or name it in LARK_BIN)`);
  mkdirSync(out, { recursive: true });

  const work = mkdtempSync(join(tmpdir(), 'lark-screenshots-'));
  const hostHome = join(work, 'host');
  const profile = join(work, 'profile');
  mkdirSync(hostHome);
  mkdirSync(profile);
  const cleanups = [];
  try {
    const port = await freePort();
    const baseURL = `http://127.0.0.1:${port}/`;
    prepareHome(hostHome, port);

    // Fill the host, then move its chats back in time while it is stopped.
    let host = await startHost(hostHome);
    const rpc = await pairSeeder(host, baseURL);
    const ids = await seedChats(rpc);
    await host.stop();
    backdate(hostHome, ids);
    host = await startHost(hostHome);
    cleanups.push(() => host.stop());

    const wm = await startWindowManager();
    if (wm) cleanups.push(() => wm.kill());
    const shell = await launchShell(bin, profile, hostHome);
    cleanups.push(() => shell.close());
    const { browser } = shell;
    await fitWindow(browser);

    // Lark finds the host already running here and pairs with it, as on a first run.
    await waitFor('Home of the paired host', async () =>
      browser.execute(() =>
        (document.querySelector('.host-chip')?.textContent ?? '').includes('ONLINE') &&
        document.querySelector('#home-recent .card') !== null), 60_000);

    // A person who has used Lark for a while: advanced agents on (so the other bots and their
    // chats show), the getting-started list put away, and the recent chats read once (Home
    // shows the last answer of a chat it has loaded).
    await click(browser, 'button.icon-btn[data-action="settings"]');
    await waitFor('the settings sheet', () => exists(browser, '.sheet [data-action="toggle-advanced"]'), MINUTE);
    if (!(await browser.execute(() => document.querySelector('[data-action="toggle-advanced"]').checked))) {
      await click(browser, '.sheet [data-action="toggle-advanced"]');
    }
    await browser.keys('Escape');
    await waitFor('the settings sheet to close', async () => !(await exists(browser, '.sheet')), MINUTE);
    await click(browser, '[data-action="dismiss-getting-started"]');
    for (let i = ids.length - 1; i >= 0; i--) {
      // The house bot's latest chat is its main chat: the sidebar opens it from the bot's own button.
      const opened = await click(browser, `[data-action="open-thread"][data-id="${ids[i]}"]`);
      if (!opened) await click(browser, `.ask-lark[data-action="start-bot"][data-id="${CHATS[i].bot}"]`);
      const title = CHATS[i].messages[0].text.slice(0, 24);
      await waitFor(`the chat "${title}…" to load`, () =>
        browser.execute((t) => (document.querySelector('.conv-title')?.textContent ?? '').includes(t) &&
          document.querySelector('#messages-inner .msg.assistant') !== null, title), MINUTE);
    }
    await click(browser, '[data-action="go-home"]');
    await waitFor('Home with the chats', () => exists(browser, '#home-recent .card .card-sub'), MINUTE);
    await showRecentChats(browser);
    await capture(browser, out, 'home.png');

    // The request that waits on the person's OK, asked as they would ask it.
    await click(browser, `[data-action="open-thread"][data-id="${ids.at(-1)}"]`);
    await waitFor('the composer', () => exists(browser, '#composer-input'), MINUTE);
    await (await browser.$('#composer-input')).click();
    // Typed in one piece: WebDriver's typing of long text is unreliable in WebKit.
    await browser.execute((text) => {
      const field = document.getElementById('composer-input');
      field.value = text;
      field.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertFromPaste', data: text }));
    }, REQUEST);
    await browser.keys('Enter');
    await waitFor('the approval card in the chat', () => exists(browser, '.approval .approval-card'), MINUTE);
    await waitFor('the chat to follow the run live', () =>
      browser.execute(() => (document.querySelector('.conv-title .micro')?.textContent ?? '').includes('LIVE')), 20_000);
    await browser.execute(() => {
      document.activeElement?.blur();
      const list = document.getElementById('messages-inner');
      if (list) list.scrollTop = list.scrollHeight;
    });
    await capture(browser, out, 'chat-approval.png');

    await click(browser, 'button.icon-btn[data-action="settings"]');
    await waitFor('the settings sheet', () => exists(browser, '.sheet'), MINUTE);
    await click(browser, '.sheet [data-action="settings-tab"][data-id="general"]');
    await capture(browser, out, 'settings.png');
  } finally {
    for (const cleanup of cleanups.reverse()) await Promise.resolve().then(cleanup).catch(() => undefined);
    rmSync(work, { recursive: true, force: true });
  }
}

main().then(
  () => process.exit(0),
  (err) => {
    console.error(`screenshots: ${err.message}`);
    process.exit(1);
  },
);
