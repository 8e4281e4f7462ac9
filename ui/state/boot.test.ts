import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeShell, type FakeShell } from '../platform/fake-shell';
import { record } from './fake-host';

/** Loads the state modules afresh, inside a fake shell or in a plain browser. */
async function load(shell?: FakeShell) {
  vi.resetModules();
  if (shell) window.__LARK__ = shell;
  else delete window.__LARK__;
  const [boot, hooks, state] = await Promise.all([import('./boot'), import('./hooks'), import('./state')]);
  return { ...boot, hooks: hooks.hooks, state: state.state, runtime: state.runtime };
}

/** A shell whose credential store is empty and whose HTTP facility is never reached. */
function shellWith(extra: Record<string, unknown> = {}) {
  return fakeShell({
    set_install_on_quit: null,
    'deep_link:get_current': null,
    credential_get: null,
    start_local_host: { baseUrl: 'http://127.0.0.1:8787/', adminToken: 'a' },
    ...extra,
  });
}

beforeEach(() => localStorage.clear());
afterEach(() => {
  delete window.__LARK__;
  vi.restoreAllMocks();
});

describe('boot host choice', () => {
  it.each([
    ['the stored active host', 'e2', 'e2'],
    ['the first host when the active id matches none', 'gone', 'e1'],
    ['the first host without an active id', null, 'e1'],
  ])('picks %s', async (_name, active, expected) => {
    const { chooseBootHost } = await load();
    expect(chooseBootHost([record('e1'), record('e2')], active)?.environmentID).toBe(expected);
  });

  it('picks nothing without saved hosts', async () => {
    const { chooseBootHost } = await load();
    expect(chooseBootHost([], 'e1')).toBeNull();
  });
});

describe('boot', () => {
  it('loads preferences with defaults and clamps the text scale', async () => {
    localStorage.setItem('lark.appearance.fontScale', '2');
    localStorage.setItem('lark.appearance.theme', '"halcyon"');
    localStorage.setItem('lark.windows.advanced', 'true');
    localStorage.setItem('lark.updates.installOnQuit', 'not json');
    const { boot, state } = await load();
    await boot();
    expect(state).toMatchObject({ ready: true, fontScale: 1.3, themeID: 'halcyon', advanced: true, installOnQuit: true, gettingStartedDone: false, hosts: [] });
    localStorage.setItem('lark.appearance.fontScale', '0.5');
    const again = await load();
    await again.boot();
    expect(again.state.fontScale).toBe(0.8);
  });

  it('tells the shell the install-on-quit preference and ignores its failure', async () => {
    localStorage.setItem('lark.updates.installOnQuit', 'false');
    const shell = shellWith();
    shell.failures.set_install_on_quit = 'not ready';
    const { boot, state } = await load(shell);
    await boot();
    expect(shell.calls[0]).toEqual({ name: 'set_install_on_quit', args: { enabled: false } });
    expect(state.ready).toBe(true);
  });

  it('migrates legacy keys before reading the hosts', async () => {
    localStorage.setItem('vale.windows.hosts', JSON.stringify([record('old')]));
    localStorage.setItem('vale.windows.active', '"old"');
    const { boot, state } = await load();
    await boot();
    expect(state.hosts.map((h) => h.environmentID)).toEqual(['old']);
    expect(state.activeEnvironmentID).toBe('old');
  });

  it('starts the local host first for a loopback host, even when that fails', async () => {
    localStorage.setItem('lark.windows.hosts', JSON.stringify([record('e1', 'http://localhost:8787/')]));
    const shell = shellWith();
    shell.failures.start_local_host = 'Node.js was not found.';
    const { boot, state } = await load(shell);
    await boot();
    const names = shell.calls.map((c) => c.name);
    expect(names.indexOf('start_local_host')).toBeGreaterThan(-1);
    expect(names.indexOf('start_local_host')).toBeLessThan(names.indexOf('credential_get'));
    expect(state.activeEnvironmentID).toBe('e1');
    expect(state.status).toBe('revoked'); // the fake vault holds no secrets
  });

  it('does not start the local host for a remote address', async () => {
    localStorage.setItem('lark.windows.hosts', JSON.stringify([record('e1', 'https://host.example/')]));
    const shell = shellWith();
    const { boot } = await load(shell);
    await boot();
    expect(shell.calls.map((c) => c.name)).not.toContain('start_local_host');
  });

  it('with no saved host sets up the local host inside the shell only', async () => {
    const inShell = await load(shellWith());
    const setUp = vi.fn(async () => {});
    inShell.hooks.setUpLocalHost = setUp;
    await inShell.boot();
    expect(setUp).toHaveBeenCalledTimes(1);

    const inBrowser = await load();
    const browserSetUp = vi.fn(async () => {});
    inBrowser.hooks.setUpLocalHost = browserSetUp;
    await inBrowser.boot();
    expect(browserSetUp).not.toHaveBeenCalled();
    expect(inBrowser.state.status).toBe('none');
  });

  it('hands a start-up pairing link to the pairing flow', async () => {
    const { boot, hooks } = await load(shellWith({ 'deep_link:get_current': ['lark://pair?payload=abc'] }));
    const pair = vi.fn(async () => {});
    hooks.pairWithLink = pair;
    hooks.setUpLocalHost = async () => {};
    await boot();
    await Promise.resolve();
    expect(pair).toHaveBeenCalledWith('lark://pair?payload=abc');
  });

  it('a failing boot shows why as an error toast', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const { startBoot, state } = await load();
    const transport = await import('../host/transport');
    vi.spyOn(transport, 'createTransport').mockImplementation(() => {
      throw new Error('no transport');
    });
    await startBoot();
    expect(state.toast).toMatchObject({ text: "Lark couldn't start: no transport", tone: 'error' });
  });
});

describe('after the shell reloaded the page', () => {
  afterEach(() => history.replaceState(null, '', '/'));

  it.each([
    ['/?recovered=crash', "Lark's page stopped unexpectedly and was reloaded.", '/'],
    ['/?recovered=memory#view=chat', "Lark's page ran out of memory and was reloaded.", '/#view=chat'],
    ['/?a=1&recovered=crash', "Lark's page stopped unexpectedly and was reloaded.", '/?a=1'],
    ['/?recovered=__proto__', null, '/'],
    ['/?recovery=crash', null, '/?recovery=crash'],
  ])('%s says %s and leaves %s', async (address, notice, after) => {
    history.replaceState(null, '', address);
    const { boot, state } = await load();
    await boot();
    expect(state.toast?.text ?? null).toBe(notice);
    if (notice) expect(state.toast?.tone).toBe('error');
    expect(`${location.pathname}${location.search}${location.hash}`).toBe(after);
  });
});

describe('local host start and the first frame', () => {
  /** Holds the frame callbacks so a test decides when the first frame comes. */
  function holdFrames() {
    const frames: FrameRequestCallback[] = [];
    vi.spyOn(window, 'requestAnimationFrame').mockImplementation((cb) => {
      frames.push(cb);
      return frames.length;
    });
    return () => frames.splice(0).forEach((cb) => cb(performance.now()));
  }
  const savedLoopbackHost = () =>
    localStorage.setItem('lark.windows.hosts', JSON.stringify([record('e1', 'http://127.0.0.1:8787/')]));

  it('asks the shell only after the first frame is painted, then activates', async () => {
    savedLoopbackHost();
    const paint = holdFrames();
    const shell = shellWith();
    const { boot, state } = await load(shell);
    const booted = boot();
    await new Promise((r) => setTimeout(r, 20));
    expect(shell.calls.map((c) => c.name)).not.toContain('start_local_host');
    expect(state.ready).toBe(true);
    paint();
    await booted;
    const names = shell.calls.map((c) => c.name);
    expect(names).toContain('start_local_host');
    expect(state.activeEnvironmentID).toBe('e1');
  });

  it.each([
    ['a hidden document, which paints no frames, at once', 'hidden', 0],
    ['a document whose frame never comes, after a bounded wait', 'visible', 600],
  ])('starts it in %s', async (_name, visibility, advance) => {
    savedLoopbackHost();
    holdFrames();
    vi.spyOn(document, 'visibilityState', 'get').mockReturnValue(visibility as DocumentVisibilityState);
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    try {
      const shell = shellWith();
      const { afterFirstPaint } = await load(shell);
      let done = false;
      void afterFirstPaint().then(() => (done = true));
      await vi.advanceTimersByTimeAsync(advance === 0 ? 0 : advance - 200);
      expect(done).toBe(advance === 0);
      await vi.advanceTimersByTimeAsync(200);
      expect(done).toBe(true);
    } finally {
      vi.useRealTimers();
    }
  });
});
