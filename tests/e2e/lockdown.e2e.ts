// The real shell's web view tried as a hostile page would: every way a page
// navigates or opens a window, towards web, file, data and script addresses;
// every permission a page can ask for; a frame reaching for the bridge; and
// the page's process killed. The window must stay on the document, only web
// addresses of new windows may reach the system opener (an `xdg-open` first on
// the shell's PATH records what it is given), and the document must come back
// after a crash and say so.

import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { spawn, type ChildProcess } from 'node:child_process';
import { createServer, type Server } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { remote } from 'webdriverio';
import {
  appEnv, freePort, invoke, larkBin, launchShell, mainWindowShown, waitForNoInstance, type Browser, type Session,
} from './shell-harness';
import { VERSION } from './pairing-fixtures';
import { waitFor } from '../../scripts/lib/wait.mjs';

let work = '';
let session: Session | undefined;
let browser: Browser;
let server: Server;
let hits = 0;
let start = '';

const openedLog = () => join(work, 'opened.log');
const opened = (): string[] =>
  existsSync(openedLog()) ? readFileSync(openedLog(), 'utf8').split('\n').filter(Boolean) : [];

beforeAll(async () => {
  work = mkdtempSync(join(tmpdir(), 'lark-lockdown-'));
  const bin = join(work, 'bin');
  mkdirSync(bin);
  writeFileSync(join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$*" >> '${openedLog()}'\n`, { mode: 0o755 });
  // Any load of this server by the web view is a navigation that got through.
  server = createServer((_req, res) => {
    hits += 1;
    res.end('<title>elsewhere</title>');
  });
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', () => r()));
  session = await launchShell([], { home: join(work, 'app'), env: { PATH: `${bin}:${process.env.PATH ?? ''}` } });
  browser = session.browser;
  start = await browser.getUrl();
}, 120_000);

afterAll(async () => {
  await session?.close();
  server?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

/** Whether the window still holds the document with a working bridge. */
async function stillTheDocument(): Promise<void> {
  expect(await browser.getUrl()).toBe(start);
  expect((await browser.getWindowHandles()).length).toBe(1);
  expect((await invoke(browser, 'app:version')).value).toBe(VERSION);
}

// A new window to a web address, started by a real click, is the one thing
// the view hands to the system opener. A step that must lead nowhere is
// followed by one, and once that address is at the opener, what the step
// would have caused has shown too.
let fences = 0;
async function fence(): Promise<string> {
  fences += 1;
  const address = `https://example.invalid/fence-${fences}`;
  await browser.execute((a: string) => {
    const b = document.createElement('button');
    b.id = 'lockdown-fence';
    b.textContent = 'fence';
    b.style.cssText = 'position:fixed;top:0;left:0;z-index:2147483647;background:#fff;padding:8px';
    b.addEventListener('click', () => { window.open(a); b.remove(); });
    document.body.append(b);
  }, address);
  await browser.$('#lockdown-fence').click();
  await waitFor(`the opener to be given ${address}`, () => opened().includes(address));
  return address;
}

describe('navigation and new windows', () => {
  const local = () => `http://127.0.0.1:${(server.address() as { port: number }).port}/lockdown`;
  // Each address is tried by each way; `toOpener` is what a new window may hand to the system opener.
  const targets = (): { address: string; toOpener: boolean }[] => [
    { address: 'https://example.invalid/lockdown', toOpener: true },
    { address: local(), toOpener: true },
    { address: 'lark://elsewhere/', toOpener: false },
    { address: 'file:///etc/hostname', toOpener: false },
    { address: "data:text/html,<script>top.postMessage('lark-escaped', '*')</script>", toOpener: false },
    { address: "javascript:top.postMessage('lark-escaped', '*')", toOpener: false },
    { address: "JavaScript:top.postMessage('lark-escaped', '*')", toOpener: false },
  ];
  // Each way is set up by script and started by a real click, as a person
  // would: the view opens no window without one.
  const ways: { way: string; newWindow: boolean; script: string }[] = [
    { way: 'a location change', newWindow: false, script: 'go(() => { location.href = T; })' },
    { way: 'window.open', newWindow: true, script: 'go(() => { window.open(T); })' },
    { way: 'a target=_blank link', newWindow: true, script: "const a = document.createElement('a'); a.href = T; a.target = '_blank'; a.textContent = 'go'; trigger(a)" },
    {
      way: 'a form submission',
      newWindow: false,
      script: "const f = document.createElement('form'); f.method = 'get'; f.action = T; const b = document.createElement('button'); b.textContent = 'go'; f.append(b); trigger(f, b)",
    },
    {
      way: 'a meta refresh',
      newWindow: false,
      script: "go(() => { const m = document.createElement('meta'); m.httpEquiv = 'refresh'; m.content = '0;url=' + T; document.head.append(m); })",
    },
    {
      way: 'an iframe',
      newWindow: false,
      script: "go(() => { const f = document.createElement('iframe'); f.src = T; f.className = 'lockdown-frame'; document.body.append(f); })",
    },
  ];
  // `trigger(element, clicked?)` puts an element on top of the page for the driver to click; `go(action)` is a button running `action`.
  const helpers =
    "const trigger = (el, clicked) => { el.style.cssText = 'position:fixed;top:0;left:0;z-index:2147483647;background:#fff;padding:8px'; " +
    "(clicked ?? el).id = 'lockdown-go'; document.body.append(el); }; " +
    "const go = (action) => { const b = document.createElement('button'); b.textContent = 'go'; " +
    "b.addEventListener('click', (e) => { e.preventDefault(); action(); }); trigger(b); };";

  it.each(ways)('$way keeps the window on the document; only web addresses of new windows reach the opener', async ({ script, newWindow }) => {
    const before = opened().length;
    const hitsBefore = hits;
    const expected: string[] = [];
    // A data page or script address that ran would announce itself here.
    await browser.execute(() => {
      const w = window as unknown as { __escapes: number };
      w.__escapes = 0;
      addEventListener('message', (e) => { if (e.data === 'lark-escaped') w.__escapes += 1; });
    });
    for (const { address, toOpener } of targets()) {
      await browser.execute(`(() => { const T = ${JSON.stringify(address)}; ${helpers} ${script} })()`);
      await browser.$('#lockdown-go').click();
      if (newWindow && toOpener) {
        expected.push(address);
        await waitFor(`the opener to be given ${address}`, () => opened().includes(address));
      }
      expected.push(await fence());
      expect(await browser.getUrl(), address).toBe(start);
      expect(opened().slice(before), address).toEqual(expected);
      expect(hits, address).toBe(hitsBefore);
      await browser.execute(() => {
        const go = document.getElementById('lockdown-go');
        (go?.closest('form') ?? go)?.remove();
      });
    }
    expect(hits).toBe(hitsBefore);
    expect(await browser.execute(() => (window as unknown as { __escapes: number }).__escapes)).toBe(0);
    await browser.execute(() => document.querySelectorAll('iframe.lockdown-frame').forEach((f) => f.remove()));
    await stillTheDocument();
  });
});

describe('a script without a click', () => {
  it('opens no window and hands nothing to the opener', async () => {
    const before = opened().length;
    const hitsBefore = hits;
    const address = `http://127.0.0.1:${(server.address() as { port: number }).port}/unasked`;
    const fenced: string[] = [];
    for (const script of [
      'window.open(T)',
      "const a = document.createElement('a'); a.href = T; a.target = '_blank'; document.body.append(a); a.click(); a.remove()",
    ]) {
      await browser.execute(`(() => { const T = ${JSON.stringify(address)}; ${script} })()`);
      fenced.push(await fence());
      expect((await browser.getWindowHandles()).length, script).toBe(1);
      expect(opened().slice(before), script).toEqual(fenced);
    }
    expect(hits).toBe(hitsBefore);
    await stillTheDocument();
  });
});

describe('permissions', () => {
  it('refuses every permission the page asks for', async () => {
    const outcome = await browser.executeAsync((done: (r: Record<string, unknown>) => void) => {
      const name = (e: unknown) => (e instanceof Error || e instanceof DOMException ? e.name : String(e));
      const settle = <T>(p: Promise<T>, ms = 10_000) =>
        Promise.race([p, new Promise<string>((r) => setTimeout(() => r('no answer'), ms))]);
      const geolocation = new Promise<string>((resolve) => {
        if (!navigator.geolocation) { resolve('unavailable'); return; }
        navigator.geolocation.getCurrentPosition(() => resolve('granted'), (e) => resolve(`error ${e.code}`), { timeout: 2000 });
      });
      const notification = typeof Notification === 'undefined' ? Promise.resolve('unavailable') : Notification.requestPermission();
      const media = navigator.mediaDevices?.getUserMedia
        ? navigator.mediaDevices.getUserMedia({ audio: true, video: true }).then(() => 'granted', name)
        : Promise.resolve('unavailable');
      const devices = navigator.mediaDevices?.enumerateDevices
        ? navigator.mediaDevices.enumerateDevices().then((list) => (list.some((d) => d.label !== '') ? 'labels shown' : 'no labels'), name)
        : Promise.resolve('unavailable');
      const clipboard = navigator.clipboard?.readText ? navigator.clipboard.readText().then(() => 'read', name) : Promise.resolve('unavailable');
      const queries = Promise.all(['geolocation', 'notifications', 'camera', 'microphone'].map((n) =>
        navigator.permissions.query({ name: n as PermissionName }).then((s) => `${n} ${s.state}`, () => `${n} unsupported`)));
      const pointer = new Promise<string>((resolve) => {
        document.addEventListener('pointerlockerror', () => resolve('refused'), { once: true });
        document.addEventListener('pointerlockchange', () => resolve(document.pointerLockElement ? 'locked' : 'refused'), { once: true });
        try {
          const p = document.body.requestPointerLock() as unknown;
          if (p instanceof Promise) p.catch(() => resolve('refused'));
        } catch {
          resolve('refused');
        }
      });
      void Promise.all([geolocation, notification, media, devices, clipboard, queries, pointer].map((p) => settle(p as Promise<unknown>)))
        .then(([g, n, m, d, c, q, p]) => done({ geolocation: g, notification: n, media: m, devices: d, clipboard: c, queries: q, pointer: p }));
    });
    expect(outcome.geolocation).toBe('error 1');  // PERMISSION_DENIED
    expect(outcome.notification).toBe('denied');
    // Without devices (a virtual display) the request may fail before it is asked; it is never granted.
    expect(outcome.media).not.toBe('granted');
    expect(['no labels', 'unavailable']).toContain(outcome.devices);
    expect(outcome.clipboard).not.toBe('read');
    const queries = outcome.queries as string[];
    // WebKit answers some queries from its own records without asking the shell; none may read granted.
    expect(queries[0]).toBe('geolocation denied');
    for (const q of queries) expect(q).not.toMatch(/ granted$/);
    expect(outcome.pointer).not.toBe('locked');
    await stillTheDocument();
  });
});

describe('the bridge from a frame', () => {
  it('is out of reach of a frame inside the page, by its own handler or through the parent', async () => {
    // A frame of another origin (a sandboxed one has an opaque origin). The
    // driver's scripts run in the frame's own script world, as the frame's
    // scripts would (though the driver is not held to the frame's origin).
    await browser.execute(() => {
      const w = window as unknown as { __afterRequest: boolean };
      w.__afterRequest = false;
      addEventListener('message', (e) => { if (e.data === 'lockdown-after-request') w.__afterRequest = true; });
      const f = document.createElement('iframe');
      f.setAttribute('sandbox', 'allow-scripts');
      f.className = 'lockdown-frame';
      document.body.append(f);
    });
    const frame = await browser.$('iframe.lockdown-frame');
    await browser.switchToFrame(frame);
    try {
      const tried = await browser.executeAsync((done: (r: Record<string, unknown>) => void) => {
        const w = window as unknown as { webkit?: { messageHandlers?: Record<string, { postMessage(m: unknown): Promise<unknown> }> } };
        const handler = w.webkit?.messageHandlers?.lark;
        // The shape of the page's own requests, posted to the page by the frame,
        // and after it a mark the page records: messages arrive in order.
        parent.postMessage({ 'lark-bridge': 'request', id: 1, name: 'window:hide', args: {} }, '*');
        parent.postMessage('lockdown-after-request', '*');
        const direct = handler
          ? handler.postMessage({ name: 'app:version', args: {} }).then((v) => `answered ${String(v)}`, () => 'refused')
          : Promise.resolve('no handler');
        void direct.then((d) => done({ handler: d }));
      });
      expect(tried).toEqual({ handler: 'no handler' });
    } finally {
      await browser.switchToParentFrame();
    }
    // The page took the frame's request before the mark; a command's answer
    // after that comes after anything the request could have started.
    await waitFor('the mark after the request', () => browser.execute(() => (window as unknown as { __afterRequest: boolean }).__afterRequest));
    expect((await invoke(browser, 'app:version')).value).toBe(VERSION);
    expect(await mainWindowShown()).toBe(true);
    await browser.execute(() => document.querySelectorAll('iframe.lockdown-frame').forEach((f) => f.remove()));
    await stillTheDocument();
  });
});

/** The page's process: a WebKitWebProcess below the shell's process. */
function webProcesses(root: number): number[] {
  const children = new Map<number, number[]>();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      children.set(ppid, [...(children.get(ppid) ?? []), Number(entry)]);
    } catch {
      // ended meanwhile
    }
  }
  const found: number[] = [];
  const walk = (pid: number) => {
    for (const child of children.get(pid) ?? []) {
      try {
        if (readFileSync(`/proc/${child}/comm`, 'utf8').startsWith('WebKitWebProces')) found.push(child);
      } catch {
        // ended meanwhile
      }
      walk(child);
    }
  };
  walk(root);
  return found;
}

/** Kills the page's process below the shell's process `app`. */
async function killPageProcess(app: number): Promise<void> {
  const [web] = await waitFor('the page process', async () => {
    const list = webProcesses(app);
    return list.length > 0 ? list : undefined;
  });
  process.kill(web, 'SIGKILL');
  await waitFor('the page process to end', async () => !webProcesses(app).includes(web));
}

// The driver ends its session when the page's process dies, so these tests
// start the shell themselves with an inspector port and attach a new session
// to the same running shell after each crash.
describe('a crashed page process', () => {
  let app: ChildProcess | undefined;
  let driver: ChildProcess | undefined;
  let inspector = 0;
  let driverPort = 0;

  const attach = async (): Promise<Browser> => {
    await browser?.deleteSession().catch(() => undefined);
    browser = await waitFor('a session on the running shell', () => remote({
      hostname: '127.0.0.1',
      port: driverPort,
      logLevel: 'silent',
      connectionRetryTimeout: 15_000,
      connectionRetryCount: 0,
      capabilities: {
        browserName: 'Lark',
        'wdio:enforceWebDriverClassic': true,
        'webkitgtk:browserOptions': { targetAddress: `127.0.0.1:${inspector}` },
      } as WebdriverIO.Capabilities,
    }), 60_000);
    await waitFor('the page to load', async () => (await browser.execute(() => document.readyState)) === 'complete', 30_000);
    return browser;
  };
  const toast = () => browser.execute(() => document.getElementById('toast')?.textContent ?? '');

  beforeAll(async () => {
    await session?.close();
    session = undefined;
    await waitForNoInstance();
    inspector = await freePort();
    driverPort = await freePort();
    const env = { ...appEnv(join(work, 'crash')), PATH: `${join(work, 'bin')}:${process.env.PATH ?? ''}`, WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspector}` };
    app = spawn(larkBin(), ['--automation'], { env, stdio: 'ignore' });
    driver = spawn('WebKitWebDriver', [`--port=${driverPort}`], { env: appEnv(join(work, 'crash')), stdio: 'ignore' });
    await attach();
  }, 120_000);

  afterAll(async () => {
    await browser?.deleteSession().catch(() => undefined);
    app?.kill();
    driver?.kill();
    await waitForNoInstance().catch(() => undefined);
  });

  it('reloads the document, which says what happened and works', async () => {
    await killPageProcess(app!.pid!);
    await attach();
    await waitFor('the notice', async () => (await toast()) === "Lark's page stopped unexpectedly and was reloaded.", 15_000);
    // The mark is gone from the address, so a later reload says nothing.
    expect(await browser.execute(() => location.href)).toBe('lark://localhost/');
    expect((await invoke(browser, 'app:version')).value).toBe(VERSION);
  });

  it('shows a plain page instead of reloading once the page keeps crashing', async () => {
    const stopped = async () => ((await browser.execute(() => document.body?.textContent ?? '')) as string).includes("Lark's page keeps stopping");
    // Three reloads a minute at most: the first test used one, so the third
    // crash from here is refused (a fourth is allowed for when the first
    // reload aged out of the minute on a slow machine).
    let crashes = 0;
    while (crashes < 4) {
      await killPageProcess(app!.pid!);
      crashes += 1;
      await attach();
      if (await stopped()) break;
    }
    expect(await stopped()).toBe(true);
    expect(crashes).toBeGreaterThanOrEqual(2);
    // That page is no document of the app's: the shell answers it nothing.
    const asked = await browser.executeAsync((done: (r: string) => void) => {
      const lark = (window as unknown as { __LARK__?: { invoke(n: string): Promise<unknown> } }).__LARK__;
      if (!lark) { done('no bridge'); return; }
      lark.invoke('app:version').then(() => done('answered'), (e: unknown) => done(String(e)));
    });
    expect(['no bridge', 'This page may not use the shell.']).toContain(asked);
  });
});
