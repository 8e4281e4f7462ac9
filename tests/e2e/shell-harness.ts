// Driving the real shell window: WebKitWebDriver on a free port, the app
// started with --automation and a private home, and X-level helpers
// (xdotool, xwininfo, wmctrl) and D-Bus helpers (gdbus) for what WebDriver
// cannot reach: the window manager, the global shortcut and the tray.
// Runs inside scripts/with-desktop.sh (Xvfb + private session bus).

import { spawn, execFile, type ChildProcess } from 'node:child_process';
import { closeSync, mkdtempSync, openSync, rmSync, writeFileSync } from 'node:fs';
import { connect, createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { remote } from 'webdriverio';
import { waitFor } from '../../scripts/lib/wait.mjs';

const run = promisify(execFile);

export const larkBin = (): string => {
  const bin = process.env.LARK_BIN;
  if (!bin) throw new Error('LARK_BIN must name the built shell');
  return bin;
};

export async function sh(cmd: string, args: string[]): Promise<string> {
  const { stdout } = await run(cmd, args, { timeout: 15_000 });
  return stdout;
}

export async function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const addr = s.address();
      const port = typeof addr === 'object' && addr ? addr.port : 0;
      s.close(() => resolve(port));
    });
  });
}

/// An environment with a private home for the app's files (link
/// registration, local storage), no inspector server and a browser that does
/// nothing, so opened links never start a real one.
export function appEnv(home: string): NodeJS.ProcessEnv {
  const env: NodeJS.ProcessEnv = {
    ...process.env,
    XDG_CONFIG_HOME: join(home, 'config'),
    XDG_DATA_HOME: join(home, 'data'),
    XDG_CACHE_HOME: join(home, 'cache'),
    BROWSER: 'true',
  };
  delete env.WEBKIT_INSPECTOR_SERVER;
  return env;
}

export async function busNames(): Promise<string[]> {
  const out = await sh('gdbus', ['call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path',
    '/org/freedesktop/DBus', '--method', 'org.freedesktop.DBus.ListNames']);
  return [...out.matchAll(/'([^']+)'/g)].map((m) => m[1]);
}

export const APP_ID = 'io.fernwick.windows';

export async function appPid(): Promise<number | undefined> {
  const out = await sh('gdbus', ['call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path',
    '/org/freedesktop/DBus', '--method', 'org.freedesktop.DBus.GetConnectionUnixProcessID', APP_ID]).catch(() => '');
  const m = /uint32 (\d+)/.exec(out);
  return m ? Number(m[1]) : undefined;
}

/// Waits until no instance owns the identifier, so the next launch becomes
/// the primary instead of handing over to one that is still ending.
export async function waitForNoInstance(): Promise<void> {
  await waitFor('the previous instance to end', async () => !(await busNames()).includes(APP_ID), 15_000);
}

export async function trayName(): Promise<string> {
  return waitFor('the tray item', async () => (await busNames()).find((n) => n.startsWith('org.kde.StatusNotifierItem-')));
}

/// Chooses a tray menu item by its text, as the panel would.
export async function clickTrayItem(text: string): Promise<void> {
  const name = await trayName();
  const layout = await sh('gdbus', ['call', '--session', '--dest', name, '--object-path', '/MenuBar',
    '--method', 'com.canonical.dbusmenu.GetLayout', '--', '0', '-1', '[]']);
  const m = new RegExp(`\\((\\d+), \\{[^}]*'label': <'${text}'>`).exec(layout);
  if (!m) throw new Error(`no tray item "${text}" in ${layout}`);
  await sh('gdbus', ['call', '--session', '--dest', name, '--object-path', '/MenuBar',
    '--method', 'com.canonical.dbusmenu.Event', m[1], 'clicked', '<0>', '0']);
}

export async function trayLayout(): Promise<string> {
  return sh('gdbus', ['call', '--session', '--dest', await trayName(), '--object-path', '/MenuBar',
    '--method', 'com.canonical.dbusmenu.GetLayout', '--', '0', '-1', '[]']);
}

/// A left click on the tray icon, as the panel reports it.
export async function activateTray(): Promise<void> {
  await sh('gdbus', ['call', '--session', '--dest', await trayName(), '--object-path', '/StatusNotifierItem',
    '--method', 'org.kde.StatusNotifierItem.Activate', '0', '0']);
}

export async function mainWindowId(): Promise<string> {
  return waitFor('the main window', async () => {
    const ids = (await sh('xdotool', ['search', '--name', '^Lark$']).catch(() => '')).trim().split('\n').filter(Boolean);
    // The client window is the one with the title and the size hints.
    for (const id of ids) {
      const hints = await sh('xprop', ['-id', id, 'WM_NORMAL_HINTS']).catch(() => '');
      if (hints.includes('minimum size')) return id;
    }
    return undefined;
  });
}

/// Whether any main window is on screen (a window never shown has no X
/// window to look for).
export async function mainWindowShown(): Promise<boolean> {
  const ids = (await sh('xdotool', ['search', '--onlyvisible', '--name', '^Lark$']).catch(() => '')).trim();
  return ids.length > 0;
}

export async function isViewable(id: string): Promise<boolean> {
  return (await sh('xwininfo', ['-id', id])).includes('Map State: IsViewable');
}

export async function clientSize(id: string): Promise<{ width: number; height: number }> {
  const out = await sh('xwininfo', ['-id', id]);
  const w = /Width: (\d+)/.exec(out);
  const h = /Height: (\d+)/.exec(out);
  return { width: Number(w?.[1]), height: Number(h?.[1]) };
}

/// A window manager, so closing from the title bar, minimizing and size
/// limits behave as on a desktop.
export async function startWindowManager(): Promise<ChildProcess> {
  const wm = spawn('openbox', ['--sm-disable'], { stdio: ['ignore', 'ignore', 'pipe'] });
  let log = '';
  wm.stderr?.on('data', (d) => { log += String(d); });
  await waitFor('the window manager', async () => (await sh('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'])).includes('window id'))
    .catch((e: Error) => { throw new Error(`${e.message} (DISPLAY=${process.env.DISPLAY}, exit ${wm.exitCode}): ${log}`); });
  return wm;
}

export type Browser = Awaited<ReturnType<typeof remote>>;

export interface Session {
  browser: Browser;
  home: string;
  env: NodeJS.ProcessEnv;
  close(): Promise<void>;
}

/// Starts the shell under WebKitWebDriver with `args` after --automation and
/// waits for its document to finish loading. `binary` picks another program
/// than LARK_BIN (an installed copy).
export async function launchShell(
  args: string[] = [],
  options: { home?: string; env?: NodeJS.ProcessEnv; output?: string; binary?: string } = {},
): Promise<Session> {
  await waitForNoInstance();
  // A given home (a profile kept across launches) belongs to the caller and is not removed.
  const owned = options.home === undefined;
  const home = options.home ?? mkdtempSync(join(tmpdir(), 'lark-e2e-'));
  const env = { ...appEnv(home), ...options.env };
  const port = await freePort();
  // The driver starts the app with its own standard output and error: `output` keeps both.
  const out = options.output === undefined ? 'ignore' : openSync(options.output, 'a');
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: ['ignore', out, out] });
  if (typeof out === 'number') closeSync(out);
  try {
    await waitFor('WebKitWebDriver', () => new Promise<boolean>((resolve) => {
      const s = createServer();
      s.once('error', () => resolve(true));  // the port is taken: the driver listens
      s.listen(port, '127.0.0.1', () => s.close(() => resolve(false)));
    }));
    const browser = await remote({
      hostname: '127.0.0.1',
      port,
      logLevel: 'error',
      connectionRetryTimeout: 30_000,
      connectionRetryCount: 0,
      capabilities: {
        browserName: 'Lark',
        'wdio:enforceWebDriverClassic': true,
        'webkitgtk:browserOptions': { binary: options.binary ?? larkBin(), args: ['--automation', ...args] },
      } as WebdriverIO.Capabilities,
    });
    await waitFor('the document', async () => (await browser.execute(() => document.readyState)) === 'complete');
    return {
      browser,
      home,
      env,
      async close() {
        await browser.deleteSession().catch(() => undefined);
        driver.kill();
        await waitForNoInstance().catch(() => undefined);
        if (owned) rmSync(home, { recursive: true, force: true });
      },
    };
  } catch (e) {
    driver.kill();
    if (owned) rmSync(home, { recursive: true, force: true });
    throw e;
  }
}

/// Starts the shell as launchShell does, with a local host of its own: a
/// fresh host home on a free port, which Lark starts and pairs by itself.
/// Resolves once the host chip reads ONLINE; closing also removes the host's home.
export async function launchWithLocalHost(
  options: { env?: NodeJS.ProcessEnv } = {},
): Promise<Session & { hostHome: string }> {
  const hostHome = mkdtempSync(join(tmpdir(), 'lark-local-host-'));
  let session: Session | undefined;
  try {
    writeFileSync(join(hostHome, 'config.json'), JSON.stringify({ port: await freePort() }));
    session = await launchShell([], { env: { ...options.env, LARK_HOST_DIR: hostHome } });
    const { texts } = shellChat(() => session!.browser);
    await waitFor('the local host to be paired and online', async () => ((await texts('.host-chip'))[0] ?? '').includes('ONLINE'), 60_000);
  } catch (e) {
    await session?.close();
    rmSync(hostHome, { recursive: true, force: true });
    throw e;
  }
  const shell = session;
  return {
    ...shell,
    hostHome,
    async close() {
      await shell.close();
      rmSync(hostHome, { recursive: true, force: true });
    },
  };
}

/** The chat view in the shell window. */
export interface ShellChat {
  /** The text of every match, in document order. */
  texts(selector: string): Promise<string[]>;
  exists(selector: string): Promise<boolean>;
  /** Clicks the first match, if there is one. */
  click(selector: string): Promise<void>;
  /** Types `message` into the composer and sends it with Enter, as a person does. */
  send(message: string): Promise<void>;
  /** Waits for the last reply to contain `fragment`. */
  untilReply(fragment: string): Promise<unknown>;
  /** Waits for the chat's sub-title to name the run's state (DONE, STOPPED). */
  untilRun(state: string): Promise<unknown>;
}

/** Reads and drives the chat view; a reply may take `replyMs` to arrive. */
export function shellChat(browser: () => Browser, replyMs = 20_000): ShellChat {
  const texts = (selector: string) =>
    browser().execute((s: string) => Array.from(document.querySelectorAll(s)).map((e) => e.textContent ?? ''), selector);
  const lastReply = async () => (await texts('#messages-inner .msg.assistant .md')).at(-1) ?? '';
  return {
    texts,
    exists: (selector) => browser().execute((s: string) => document.querySelector(s) !== null, selector),
    async click(selector) {
      await browser().execute((s: string) => (document.querySelector(s) as HTMLElement | null)?.click(), selector);
    },
    async send(message) {
      const area = await browser().$('#composer-input');
      await area.click();
      await area.setValue(message);
      await browser().keys('Enter');
    },
    untilReply: (fragment) =>
      waitFor(`a reply containing "${fragment}"`, async () => (await lastReply()).includes(fragment), replyMs),
    untilRun: (state) =>
      waitFor(`the chat sub-title to read ${state}`, async () => ((await texts('.conv-title .micro'))[0] ?? '').includes(state), 20_000),
  };
}

/// Starts the program once more as a person would, and reports how it ended.
export async function launchAgain(args: string[], env: NodeJS.ProcessEnv): Promise<{ code: number | null; signal: string | null }> {
  const p = spawn(larkBin(), args, { env, stdio: 'ignore' });
  return new Promise((resolve, reject) => {
    const t = setTimeout(() => { p.kill('SIGKILL'); reject(new Error('the second launch did not end')); }, 15_000);
    p.once('exit', (code, signal) => { clearTimeout(t); resolve({ code, signal }); });
  });
}

/// Records the shell events the document receives.
export async function recordEvents(browser: Browser): Promise<void> {
  await browser.execute(() => {
    const w = window as unknown as { __seen: unknown[]; __LARK__: { listen(e: string, h: (p: unknown) => void): void } };
    w.__seen = [];
    for (const name of ['quick-ask', 'deep-link', 'update-available']) w.__LARK__.listen(name, (p) => w.__seen.push([name, p]));
  });
}

export async function seenEvents(browser: Browser): Promise<[string, unknown][]> {
  const seen: unknown = await browser.execute(() => (window as unknown as { __seen: unknown }).__seen);
  return seen as [string, unknown][];
}

export async function invoke(browser: Browser, name: string, args?: unknown): Promise<{ ok: boolean; value: unknown }> {
  return browser.executeAsync((n: string, a: unknown, done: (r: { ok: boolean; value: unknown }) => void) => {
    const w = window as unknown as { __LARK__: { invoke(n: string, a?: unknown): Promise<unknown> } };
    w.__LARK__.invoke(n, a).then((value) => done({ ok: true, value }), (value) => done({ ok: false, value }));
  }, name, args);
}

/** Whether something accepts connections on this loopback port. */
export function portOpen(port: number): Promise<boolean> {
  return new Promise((resolve) => {
    const socket = connect({ host: '127.0.0.1', port });
    socket.once('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.once('error', () => resolve(false));
  });
}

/** Reading and clicking the page by selector. */
export interface PageReader {
  /** The trimmed text of the first match, or null when nothing matches. */
  text(selector: string): Promise<string | null>;
  exists(selector: string): Promise<boolean>;
  /** Clicks the first match; reports whether there was one. */
  click(selector: string): Promise<boolean>;
}

export function pageReader(browser: () => Browser): PageReader {
  return {
    text: (selector) => browser().execute((s: string) => document.querySelector(s)?.textContent?.trim() ?? null, selector),
    exists: (selector) => browser().execute((s: string) => document.querySelector(s) !== null, selector),
    click: (selector) =>
      browser().execute((s: string) => {
        const target = document.querySelector<HTMLElement>(s);
        target?.click();
        return target !== null;
      }, selector),
  };
}
