// The real shell window under Xvfb with a window manager, driven through
// WebKitWebDriver, xdotool, wmctrl and the session bus.

import { spawn, type ChildProcess } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import {
  activateTray, appEnv, appPid, clickTrayItem, clientSize, invoke, isViewable, larkBin, launchAgain, launchShell,
  mainWindowId, mainWindowShown, recordEvents, seenEvents, sh, startWindowManager, trayLayout, trayName,
  waitForNoInstance, type Session,
} from './shell-harness';
import { VERSION } from './pairing-fixtures';
import { waitFor } from '../../scripts/lib/wait.mjs';

let session: Session | undefined;

// These tests are about the window, not the host. With no host saved the document
// would set one up on this computer, and a finished pairing brings the window
// forward; a host home that cannot be created keeps that from racing a hidden start.
const noLocalHost = { env: { LARK_HOST_DIR: '/proc/lark-e2e-no-host' } };
const launch = (args: string[] = []) => launchShell(args, noLocalHost);

afterEach(async () => {
  await session?.close();
  session = undefined;
});

/// Runs the rest of a describe block under a window manager.
function withWindowManager() {
  let wm: ChildProcess | undefined;
  beforeAll(async () => { wm = await startWindowManager(); });
  afterAll(() => { wm?.kill(); });
}

async function hideByTitleBarClose(id: string) {
  await sh('wmctrl', ['-i', '-c', id]);
  await waitFor('the window to hide', async () => !(await isViewable(id)));
}

/** Waits until the window's client size is no longer `from`, and answers the new size. */
async function resized(id: string, from: { width: number; height: number }) {
  return waitFor(`the window to leave ${from.width} × ${from.height}`, async () => {
    const size = await clientSize(id);
    return size.width !== from.width || size.height !== from.height ? size : undefined;
  });
}

// Without a window manager the window's own geometry shows unchanged (a
// manager would fit it inside the 1280 × 900 virtual screen's borders).
describe('main window as built', () => {
  it('starts visible at 1280 × 820, centred, titled "Lark", with a 720 × 520 minimum', async () => {
    session = await launch();
    const id = await mainWindowId();
    expect(await isViewable(id)).toBe(true);
    expect((await sh('xdotool', ['getwindowname', id])).trim()).toBe('Lark');
    expect(await session.browser.getTitle()).toBe('Lark');
    expect(await clientSize(id)).toEqual({ width: 1280, height: 820 });
    expect(await sh('xdotool', ['getwindowgeometry', id])).toContain('Position: 0,40');
    expect(await sh('xprop', ['-id', id, 'WM_NORMAL_HINTS'])).toContain('program specified minimum size: 720 by 520');
    // The toolkit itself keeps to the minimum when asked for less.
    await session.browser.setWindowSize(300, 200);
    const size = await resized(id, { width: 1280, height: 820 });
    expect(size.width).toBeGreaterThanOrEqual(720);
    expect(size.height).toBeGreaterThanOrEqual(520);
  });
});

describe('main window', () => {
  withWindowManager();

  it('cannot be resized below 720 × 520', async () => {
    session = await launch();
    const id = await mainWindowId();
    // Each request starts from 900 × 600, so its answer shows as a change of size.
    const start = { width: 900, height: 600 };
    for (const [w, h] of [[300, 200], [700, 900], [1000, 400]]) {
      await sh('xdotool', ['windowsize', id, String(start.width), String(start.height)]);
      await waitFor('the window at 900 × 600', async () => {
        const size = await clientSize(id);
        return size.width === start.width && size.height === start.height;
      });
      await sh('xdotool', ['windowsize', id, String(w), String(h)]);
      const size = await resized(id, start);
      expect(size.width, `${w}×${h}`).toBeGreaterThanOrEqual(720);
      expect(size.height, `${w}×${h}`).toBeGreaterThanOrEqual(520);
    }
  });

  it('hides on the title-bar close while the process, tray and shortcut stay', async () => {
    session = await launch();
    const id = await mainWindowId();
    const pid = await appPid();
    await recordEvents(session.browser);
    await hideByTitleBarClose(id);
    // A command answered after the close shows the process went on past it.
    expect((await invoke(session.browser, 'app:version')).value).toBe(VERSION);
    expect(await appPid()).toBe(pid);
    await trayName();
    expect(await session.browser.execute(() => document.readyState)).toBe('complete');
    await sh('xdotool', ['key', 'ctrl+alt+space']);
    await waitFor('the window to come back', () => isViewable(id));
    expect(await seenEvents(session.browser)).toEqual([['quick-ask', null]]);
  });
});

describe('start arguments', () => {
  withWindowManager();
  const cases: [string[], boolean][] = [
    [['--minimized'], false],
    [['--Minimized'], true],
    [['--minimized=1'], true],
  ];
  for (const [args, visible] of cases) {
    it(`${args.join(' ')} starts ${visible ? 'visible' : 'hidden'} with the document booted`, async () => {
      session = await launch(args);
      if (visible) await mainWindowId();
      // The tray is built at the end of set-up, after the window was shown or
      // kept hidden, and a command's answer comes after both.
      await trayName();
      expect((await invoke(session.browser, 'app:version')).value).toBe(VERSION);
      expect(await mainWindowShown()).toBe(visible);
      expect(await session.browser.execute(() => typeof (window as unknown as { __LARK__?: unknown }).__LARK__)).toBe('object');
    });
  }
});

describe('bridge', () => {
  withWindowManager();
  it('answers named requests with one reply each and declines unknown names', async () => {
    session = await launch();
    const b = session.browser;
    expect(await invoke(b, 'app:version')).toEqual({ ok: true, value: VERSION });
    expect(await invoke(b, 'window:show')).toEqual({ ok: true, value: null });
    expect(await invoke(b, 'deep_link:get_current')).toEqual({ ok: true, value: null });
    expect(await invoke(b, 'no_such_command', {})).toEqual({ ok: false, value: 'Command no_such_command not found' });
    expect(await invoke(b, 'App:version')).toEqual({ ok: false, value: 'Command App:version not found' });
    // Replies find their own callers when many are in flight.
    const many = await b.executeAsync((done: (r: unknown[]) => void) => {
      const w = window as unknown as { __LARK__: { invoke(n: string): Promise<unknown> } };
      Promise.all(Array.from({ length: 50 }, (_, i) => w.__LARK__.invoke(i % 2 ? 'app:version' : 'nope').catch((e) => e)))
        .then(done);
    });
    expect(many).toEqual(Array.from({ length: 50 }, (_, i) => (i % 2 ? VERSION : 'Command nope not found')));
  });

  it('reads arguments as JSON would carry them, and refuses what is not plain data', async () => {
    session = await launch();
    const replies = await session.browser.executeAsync((done: (r: unknown[]) => void) => {
      const w = window as unknown as { __LARK__: { invoke(n: string, a?: unknown): Promise<unknown> } };
      const cyclic: Record<string, unknown> = {};
      cyclic.self = cyclic;
      const cases: [string, unknown][] = [
        ['autostart_set', { enabled: undefined }],
        ['autostart_set', { enabled: 'true' }],
        ['ws:send', { id: 1.5, data: 'x' }],
        ['ws:send', { id: 7, data: 'x' }],
        ['open_external_url', 'https://example.org/'],
        ['open_external_url', { url: cyclic }],
        ['http:fetch', { method: 'GET', url: 'http://127.0.0.1:9/', headers: [['a', 1]], body: null }],
      ];
      void Promise.all(cases.map(([n, a]) => w.__LARK__.invoke(n, a).then((v) => ['ok', v], (e) => ['failed', e]))).then(done);
    });
    expect(replies).toEqual([
      ['failed', 'invalid args `enabled` for command `autostart_set`: missing required key enabled'],
      ['failed', 'invalid args `enabled` for command `autostart_set`: expected a boolean, got text'],
      ['failed', 'invalid args `id` for command `ws:send`: expected an integer, got a number'],
      ['failed', 'This connection to the host is closed.'],
      ['failed', 'invalid args `url` for command `open_external_url`: expected an argument object, got text'],
      ['failed', "The request's arguments are not plain data."],
      ['failed', 'invalid args `headers` for command `http:fetch`: expected a list of [name, value] pairs'],
    ]);
    expect((await invoke(session.browser, 'app:version')).value).toBe(VERSION);
  });
});

describe('second launch', () => {
  withWindowManager();
  it('delivers a single lark link, brings the window forward, and ends at once with code 0', async () => {
    session = await launch();
    const id = await mainWindowId();
    await recordEvents(session.browser);
    await hideByTitleBarClose(id);

    const link = 'lark://pair?payload=eyJ2IjoxLCJjb2RlIjoiYWJjIn0';
    expect(await launchAgain([link], session.env)).toEqual({ code: 0, signal: null });
    await waitFor('the window to come forward', () => isViewable(id));
    await waitFor('the link', async () => (await seenEvents(session!.browser)).length > 0);
    expect(await seenEvents(session.browser)).toEqual([['deep-link', [link]]]);
    expect((await invoke(session.browser, 'deep_link:get_current')).value).toEqual([link]);
  });

  it('with two extra arguments delivers no link but still brings the window forward', async () => {
    session = await launch();
    const id = await mainWindowId();
    await recordEvents(session.browser);
    await hideByTitleBarClose(id);
    expect(await launchAgain(['lark://pair?payload=x', 'extra'], session.env)).toEqual({ code: 0, signal: null });
    await waitFor('the window to come forward', () => isViewable(id));
    expect(await launchAgain(['--minimized'], session.env)).toEqual({ code: 0, signal: null });
    expect(await launchAgain(['harp://pair?payload=x'], session.env)).toEqual({ code: 0, signal: null });
    expect((await invoke(session.browser, 'deep_link:get_current')).value).toBeNull();
    // A launch with a link after them: once its event is in, any event of theirs would be too.
    const link = 'lark://pair?payload=eyJ2IjoxfQ';
    expect(await launchAgain([link], session.env)).toEqual({ code: 0, signal: null });
    await waitFor('the link of the last launch', async () => (await seenEvents(session!.browser)).length > 0);
    expect(await seenEvents(session.browser)).toEqual([['deep-link', [link]]]);
    expect(await isViewable(id)).toBe(true);
  });

  it('registers the lark scheme for the current user with this program and the link as its only argument', async () => {
    session = await launch();
    const desktop = readFileSync(join(session.home, 'data', 'applications', 'io.fernwick.windows.url-handler.desktop'), 'utf8');
    expect(desktop).toContain(`\nExec=${larkBin()} %u\n`);
    expect(desktop).toContain('\nMimeType=x-scheme-handler/lark;\n');
    const mimeapps = readFileSync(join(session.home, 'config', 'mimeapps.list'), 'utf8');
    expect(mimeapps).toMatch(/\[Default Applications\]\nx-scheme-handler\/lark=io\.fernwick\.windows\.url-handler\.desktop\n/);
    expect(mimeapps).not.toContain('harp');
  });
});

describe('global shortcut', () => {
  withWindowManager();

  it('Ctrl+Alt+Space shows the hidden window with one quick-ask per press; Ctrl+Alt+Shift+Space does nothing', async () => {
    session = await launch(['--minimized']);
    await recordEvents(session.browser);
    expect(await mainWindowShown()).toBe(false);

    // Each press is followed by one that counts: once its event is in, any
    // event of the press before it is in too.
    const seenAfter = async (what: string, count: number) => {
      await waitFor(what, async () => (await seenEvents(session!.browser)).length >= count);
      return seenEvents(session!.browser);
    };
    const asks = (n: number) => Array.from({ length: n }, () => ['quick-ask', null]);

    await sh('xdotool', ['key', 'ctrl+alt+shift+space']);
    await sh('xdotool', ['key', 'ctrl+alt+space']);
    expect(await seenAfter('the first press', 1)).toEqual(asks(1));
    const id = await mainWindowId();
    await waitFor('the window to show', () => isViewable(id));

    await sh('xdotool', ['key', 'ctrl+alt+space']);
    expect(await seenAfter('the second press', 2)).toEqual(asks(2));

    // Caps Lock on does not matter.
    await sh('xdotool', ['key', 'Caps_Lock']);
    await sh('xdotool', ['key', 'ctrl+alt+space']);
    await sh('xdotool', ['key', 'Caps_Lock']);
    await sh('xdotool', ['key', 'ctrl+alt+space']);
    expect(await seenAfter('a press under Caps Lock and one after it', 4)).toEqual(asks(4));
  });
});

describe('tray', () => {
  withWindowManager();
  it('offers "Open Lark" and "Quit Lark"; a left click and "Open Lark" show the window', async () => {
    session = await launch();
    const id = await mainWindowId();
    const layout = await trayLayout();
    const labels = [...layout.matchAll(/'label': <'([^']+)'>/g)].map((m) => m[1]);
    expect(labels).toEqual(['Open Lark', 'Quit Lark']);

    await hideByTitleBarClose(id);
    await activateTray();
    await waitFor('a left click to show the window', () => isViewable(id));
    await hideByTitleBarClose(id);
    await clickTrayItem('Open Lark');
    await waitFor('"Open Lark" to show the window', () => isViewable(id));
  });

  it('"Quit Lark" ends the process with code 0', async () => {
    await waitForNoInstance();
    const home = mkdtempSync(join(tmpdir(), 'lark-e2e-'));
    try {
      const app = spawn(larkBin(), [], { env: { ...appEnv(home), ...noLocalHost.env }, stdio: 'ignore' });
      let ended: { code: number | null; signal: string | null } | undefined;
      app.once('exit', (code, signal) => { ended = { code, signal }; });
      try {
        await mainWindowId();
        await clickTrayItem('Quit Lark');
        expect(await waitFor('Lark to end', () => ended)).toEqual({ code: 0, signal: null });
      } finally {
        if (app.exitCode === null && app.signalCode === null) app.kill('SIGKILL');
      }
    } finally {
      rmSync(home, { recursive: true, force: true });
    }
  });
});
