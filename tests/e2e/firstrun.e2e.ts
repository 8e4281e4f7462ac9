// First run in the real shell window (WebKitWebDriver under Xvfb, fresh HOME
// and key store): the host on this computer is started, paired and shown with
// no action by the person; further hosts come from pasted links and from
// links the system opens; quitting ends only the host this shell started.

import { execFile, spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { promisify } from 'node:util';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { ROOT, freePort, offerOf, startDevHost, type DevHost } from './pairing-fixtures';
import { waitFor } from '../../scripts/lib/wait.mjs';
import {
  appPid, clickTrayItem, isViewable, launchAgain, launchShell, mainWindowId, portOpen, sh, startWindowManager,
  waitForNoInstance, type Browser, type Session,
} from './shell-harness';

const run = promisify(execFile);
const HOST_CTL = join(ROOT, 'host', 'bin', 'lark-host-ctl.js');

let wm: ChildProcess;
let session: Session | undefined;
const hosts: DevHost[] = [];
const homes: string[] = [];
const savedHostDir = process.env.LARK_HOST_DIR;

beforeAll(async () => {
  wm = await startWindowManager();
});

afterEach(async () => {
  await session?.close();
  session = undefined;
  await Promise.all(hosts.splice(0).map((host) => host.stop()));
  if (savedHostDir === undefined) delete process.env.LARK_HOST_DIR;
  else process.env.LARK_HOST_DIR = savedHostDir;
});

afterAll(() => {
  wm?.kill();
  for (const home of homes) rmSync(home, { recursive: true, force: true });
});

/** A fresh home for the local host, on its own port; the shell finds it through LARK_HOST_DIR. */
async function localHostHome(): Promise<{ home: string; port: number }> {
  const home = mkdtempSync(join(tmpdir(), 'lark-local-host-'));
  homes.push(home);
  const port = await freePort();
  writeFileSync(join(home, 'config.json'), JSON.stringify({ port }));
  process.env.LARK_HOST_DIR = home;
  return { home, port };
}

interface Screen {
  welcome: string;
  setup: string;
  chip: string;
  pairStatus: string;
}

const screen = (browser: Browser): Promise<Screen> =>
  browser.execute(() => ({
    welcome: document.getElementById('welcome')?.style.display ?? '',
    setup: document.querySelector('.setup-progress')?.textContent ?? '',
    chip: document.querySelector('.host-chip')?.textContent ?? '',
    pairStatus: document.getElementById('pair-status')?.textContent ?? '',
  }));

const stored = (browser: Browser) =>
  browser.execute(() => ({
    hosts: JSON.parse(localStorage.getItem('lark.windows.hosts') ?? '[]') as { environmentID: string; baseURL: string }[],
    active: JSON.parse(localStorage.getItem('lark.windows.active') ?? 'null') as string | null,
  }));

/** Waits for Home of an online host with the welcome screen gone; returns the setup texts seen on the way. */
async function waitForHome(browser: Browser, ms = 60_000): Promise<string[]> {
  const seen: string[] = [];
  await waitFor('Home of an online host', async () => {
    const now = await screen(browser);
    if (now.setup && seen.at(-1) !== now.setup) seen.push(now.setup);
    return now.welcome === 'none' && now.chip.includes('ONLINE');
  }, ms);
  return seen;
}

async function clickAction(browser: Browser, action: string): Promise<void> {
  await browser.execute((name: string) => {
    const target = document.querySelector<HTMLElement>(`[data-action="${name}"]`);
    if (target) {
      target.click();
      return;
    }
    // The settings sheet offers "Pair another host"; the same action is clicked when it is not drawn.
    const button = document.createElement('button');
    button.dataset.action = name;
    document.body.append(button);
    button.click();
    button.remove();
  }, action);
}

/** Pastes a link into the pairing field and presses "Pair". */
async function pasteLink(browser: Browser, link: string): Promise<void> {
  const input = await browser.$('#pair-input');
  await input.waitForExist();
  await input.click();
  // A paste puts the whole text in at once (WebDriver typing of a long link fails in WebKit).
  await browser.execute((text: string) => {
    const field = document.getElementById('pair-input') as HTMLInputElement;
    field.value = text;
    field.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertFromPaste', data: text }));
  }, link);
  await (await browser.$('#pair-form button[type="submit"]')).click();
}

describe('first run in the shell', () => {
  it('sets up the host on this computer, shows its Home, and ends that host at quit', async () => {
    const { port } = await localHostHome();
    session = await launchShell();
    const seen = await waitForHome(session.browser);
    expect(seen[0]).toBe('Starting Lark on this computer…');

    const { hosts: saved, active } = await stored(session.browser);
    expect(saved).toHaveLength(1);
    expect(saved[0].baseURL).toBe(`http://127.0.0.1:${port}/`);
    expect(active).toBe(saved[0].environmentID);
    expect(await portOpen(port)).toBe(true);

    await clickTrayItem('Quit Lark');
    await waitForNoInstance();
    await waitFor('the local host to end', async () => !(await portOpen(port)), 10_000);
  });

  it.each(['SIGTERM', 'SIGINT'] as const)('%s ends Lark through its quit and ends the local host it started', async (signal) => {
    const { port } = await localHostHome();
    session = await launchShell();
    await waitForHome(session.browser);
    expect(await portOpen(port)).toBe(true);
    const pid = await waitFor('the app on the bus', appPid);
    // The shell runs its workers beside the main thread; all of them go with it.
    expect(readdirSync(`/proc/${pid}/task`).length).toBeGreaterThan(1);
    process.kill(pid, signal);
    await waitForNoInstance();
    await waitFor('the process to end', async () => !existsSync(`/proc/${pid}/task`) || readFileSync(`/proc/${pid}/stat`, 'utf8').split(' ')[2] === 'Z', 10_000);
    await waitFor('the local host to end', async () => !(await portOpen(port)), 10_000);
  });

  // A session's end takes the X server, and usually sends SIGTERM to Lark at the same moment, in either order.
  it.each([
    { ending: 'its display gone', signals: [['display', 'SIGKILL']] },
    { ending: 'SIGTERM, then its display gone', signals: [['lark', 'SIGTERM'], ['display', 'SIGTERM']] },
    { ending: 'its display gone, then SIGTERM', signals: [['display', 'SIGTERM'], ['lark', 'SIGTERM']] },
  ] as const)('the session ending ($ending) ends Lark once, and the local host it started', async ({ signals }) => {
    const { port } = await localHostHome();
    // A display of its own, so that ending it ends nothing else of this run.
    let display = 150 + Math.floor(Math.random() * 100);
    while (existsSync(`/tmp/.X11-unix/X${display}`)) display += 1;
    const xvfb = spawn('Xvfb', [`:${display}`, '-nolisten', 'tcp', '-screen', '0', '1280x900x24'], { stdio: 'ignore' });
    const output = join(mkdtempSync(join(tmpdir(), 'lark-output-')), 'output.txt');
    homes.push(dirname(output));
    try {
      await waitFor('the private display', async () => existsSync(`/tmp/.X11-unix/X${display}`));
      session = await launchShell([], { env: { DISPLAY: `:${display}` }, output });
      await waitForHome(session.browser);
      expect(await portOpen(port)).toBe(true);
      const pid = await waitFor('the app on the bus', appPid);
      // Both in the same turn, as the session's end sends them.
      for (const [to, signal] of signals) {
        if (to === 'display') xvfb.kill(signal);
        else process.kill(pid, signal);
      }
      await waitFor('the process to end', async () => !existsSync(`/proc/${pid}/task`) || readFileSync(`/proc/${pid}/stat`, 'utf8').split(' ')[2] === 'Z', 5_000);
      await waitFor('the local host to end', async () => !(await portOpen(port)), 5_000);
      expect(readFileSync(output, 'utf8').match(/^lark: exit step$/gm)).toHaveLength(1);
    } finally {
      xvfb.kill('SIGKILL');
    }
  });

  it('starts the saved local host again at the next start and shows it without pairing again', async () => {
    const { home: hostHome, port } = await localHostHome();
    const profile = mkdtempSync(join(tmpdir(), 'lark-profile-'));
    homes.push(profile);

    session = await launchShell([], { home: profile });
    await waitForHome(session.browser);
    const first = await stored(session.browser);
    await clickTrayItem('Quit Lark');
    await waitForNoInstance();
    await waitFor('the local host to end', async () => !(await portOpen(port)), 10_000);
    await session.close();

    session = await launchShell([], { home: profile });
    const seen = await waitForHome(session.browser);
    // Boot starts the host before activating the saved record: no setup screen, no new pairing.
    expect(seen).toEqual([]);
    expect(await stored(session.browser)).toEqual(first);
    const devices = await run(process.execPath, [HOST_CTL, 'devices', '--json'], { env: { ...process.env, LARK_HOST_DIR: hostHome } });
    expect(JSON.parse(devices.stdout)).toHaveLength(1);
  }, 120_000);

  it('reuses a host already running here and leaves it running at quit', async () => {
    const { home, port } = await localHostHome();
    const running = await startDevHost({ home, port });
    hosts.push(running);
    const environmentID = offerOf(await running.pairLink()).environmentID;

    session = await launchShell();
    await waitForHome(session.browser);
    expect((await stored(session.browser)).hosts.map((h) => h.environmentID)).toEqual([environmentID]);

    const pid = await waitFor('the app on the bus', appPid);
    await clickTrayItem('Quit Lark');
    await waitForNoInstance();
    // Whatever Lark sent the host at quit was sent before it ended; the host
    // then answers one more request and is still running.
    await waitFor('Lark to end', () => !existsSync(`/proc/${pid}/task`) || readFileSync(`/proc/${pid}/stat`, 'utf8').split(' ')[2] === 'Z');
    expect((await fetch(running.baseURL)).status).toBe(200);
    expect(running.running()).toBe(true);
    expect(await portOpen(port)).toBe(true);
    expect(offerOf(await running.pairLink()).environmentID).toBe(environmentID);
  });

  it('adds hosts from a pasted link and from a link the system opens while hidden', async () => {
    await localHostHome();
    const [second, third] = await Promise.all([startDevHost(), startDevHost()]);
    hosts.push(second, third);
    session = await launchShell();
    const { browser } = session;
    await waitForHome(browser);
    const local = (await stored(browser)).active;

    // "Pair another host": wrong and expired links first, each shown under the form with the text kept.
    await clickAction(browser, 'settings');
    await clickAction(browser, 'add-host');
    await waitFor('the add-host screen', async () => (await screen(browser)).welcome === 'grid');
    const expired = await second.expiredLink();
    for (const [link, message] of [
      ['lark://pairing?payload=abc', "That isn't a valid Lark pairing link."],
      [expired, 'That pairing code expired. Create a new one on the host.'],
    ]) {
      await pasteLink(browser, link);
      await waitFor(`the message for ${link}`, async () => (await screen(browser)).pairStatus === message);
      expect(await (await browser.$('#pair-input')).getValue()).toBe(link);
    }

    const pasted = await second.pairLink();
    await pasteLink(browser, pasted);
    await waitFor('the second host to be active', async () => (await stored(browser)).active === offerOf(pasted).environmentID);
    await waitForHome(browser);
    expect((await stored(browser)).hosts.map((h) => h.environmentID)).toEqual([offerOf(pasted).environmentID, local]);

    // A link opened from the system while the window is hidden: a second launch hands it over.
    const id = await mainWindowId();
    await sh('wmctrl', ['-i', '-c', id]);
    await waitFor('the window to hide', async () => !(await isViewable(id)));
    const opened = await third.pairLink();
    expect(await launchAgain([opened], session.env)).toEqual({ code: 0, signal: null });
    await waitFor('the window to come forward', () => isViewable(id));
    // A link from outside the app asks before anything is saved.
    const pair = await browser.$('#overlay button[data-action="confirm-pair-link"]');
    await pair.waitForExist({ timeout: 10_000 });
    await pair.click();
    await waitFor('the third host to be active', async () => (await stored(browser)).active === offerOf(opened).environmentID);
    await waitForHome(browser);
    expect((await stored(browser)).hosts.map((h) => h.environmentID)).toEqual([
      offerOf(opened).environmentID,
      offerOf(pasted).environmentID,
      local,
    ]);
  }, 150_000);

  // A program of another user that took the host's port first is never sent the host's credentials
  // (here a stale admin.token lies in the home, as a host ended by force leaves it); the page names
  // the port, and one button moves Lark's own host to a free port.
  it.skipIf(process.getuid?.() !== 0)("moves its host off a port that another user's program holds", async () => {
    const { home, port } = await localHostHome();
    writeFileSync(join(home, 'admin.token'), 'stale-admin-token\n');
    const script =
      "const s=require('net').createServer(c=>c.on('data',d=>process.stdout.write(d.toString('latin1'))));" +
      `s.listen(${port},'127.0.0.1',()=>process.stdout.write('LISTENING\\n'))`;
    const squatter = spawn('/usr/sbin/runuser', ['-u', 'nobody', '--', process.execPath, '-e', script], { stdio: ['ignore', 'pipe', 'inherit'] });
    let heard = '';
    squatter.stdout!.on('data', (chunk: Buffer) => (heard += chunk.toString('latin1')));
    try {
      await waitFor('the squatter to listen', async () => heard.includes('LISTENING'), 10_000);
      session = await launchShell();
      const { browser } = session;
      const message = `Another program is using port ${port} on this computer, so Lark can't start its own host there.`;
      await waitFor('the port message', async () =>
        browser.execute(() => document.querySelector('.setup-error')?.textContent ?? '').then((text) => text === message), 30_000);

      await clickAction(browser, 'move-local-host');
      await waitForHome(browser);
      const moved = JSON.parse(readFileSync(join(home, 'config.json'), 'utf8')) as { port: number };
      expect(moved.port).not.toBe(port);
      expect((await stored(browser)).hosts.map((h) => h.baseURL)).toEqual([`http://127.0.0.1:${moved.port}/`]);
      expect(heard.toLowerCase()).not.toMatch(/x-lark-admin|authorization|stale-admin-token/);
    } finally {
      squatter.kill();
      await run('pkill', ['-u', 'nobody', '-f', `listen\\(${port},`]).catch(() => {});
    }
  }, 120_000);
});
