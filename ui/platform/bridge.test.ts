import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeShell, type Args, type FakeShell } from './fake-shell';
import bridgeScript from '../../src/shell/bridge_init.js?raw';
import type { ShellBridge } from './bridge';

type Bridge = typeof import('./bridge');

/** Loads the bridge afresh, inside a fake shell or in a plain browser. */
async function loadBridge(shell?: FakeShell): Promise<Bridge> {
  vi.resetModules();
  if (shell) window.__LARK__ = shell;
  else delete window.__LARK__;
  return import('./bridge');
}

beforeEach(() => localStorage.clear());
afterEach(() => {
  delete window.__LARK__;
  vi.restoreAllMocks();
});

describe('platform detection', () => {
  it.each([
    ['Win32', 'Windows'],
    ['windows', 'Windows'],
    ['MacIntel', 'Mac'],
    ['iPhone', 'Mac'],
    ['iPad', 'Mac'],
    ['Linux x86_64', 'Desktop'],
    ['', 'Desktop'],
  ])('%j is labelled %s', async (platform, label) => {
    const { platformLabelFor } = await loadBridge();
    expect(platformLabelFor(platform)).toBe(label);
  });

  it.each([
    ['Win32', { computer: 'PC', folderExample: 'C:\\Users\\you\\Projects' }],
    ['MacIntel', { computer: 'Mac', folderExample: '/Users/you/Projects' }],
    ['Linux x86_64', { computer: 'computer', folderExample: '/home/you/Projects' }],
  ])('on %j the texts name the computer and a folder as the system does', async (platform, words) => {
    const { platformLabelFor, systemWordsFor } = await loadBridge();
    expect(systemWordsFor(platformLabelFor(platform))).toEqual(words);
  });

  it('words the texts for the system the document runs on', async () => {
    vi.spyOn(navigator, 'platform', 'get').mockReturnValue('Linux x86_64');
    const { systemWords } = await loadBridge();
    expect(systemWords.computer).toBe('computer');
    const { REMOVED_TOAST } = await import('../state/hosts');
    expect(REMOVED_TOAST).toBe('Removed from this computer. To fully revoke it, also revoke the device on the host.');
  });

  it.each([
    ['http://127.0.0.1:7777/', true],
    ['HTTP://LOCALHOST:80', true],
    ['https://[::1]/x', true],
    ['http://localhost/', true],
    ['http://127.0.0.1', false],
    ['http://127.0.0.10:80/', false],
    ['http://127.0.0.1.example.com/', false],
    ['http://localhost.evil:80/', false],
    ['ws://127.0.0.1:80/', false],
    ['https://example.com:443/', false],
  ])('%s is loopback: %s', async (address, expected) => {
    const { isLoopbackAddress } = await loadBridge();
    expect(isLoopbackAddress(address)).toBe(expected);
  });

  it('is a desktop shell only when the injected bridge is present', async () => {
    expect((await loadBridge()).isDesktopShell).toBe(false);
    expect((await loadBridge(fakeShell())).isDesktopShell).toBe(true);
  });
});

describe('inside the shell', () => {
  it('keeps secrets through the credential commands as JSON text', async () => {
    const stored = new Map<string, string>();
    const shell = fakeShell({
      credential_set: (a: Args) => void stored.set(String(a?.environmentId), String(a?.secret)),
      credential_get: (a: Args) => stored.get(String(a?.environmentId)) ?? null,
      credential_delete: (a: Args) => void stored.delete(String(a?.environmentId)),
    });
    const { vault } = await loadBridge(shell);
    await vault.save('env-1', { credential: 'c'.repeat(40), devicePrivateKey: 'k' });
    expect(shell.calls[0]).toEqual({
      name: 'credential_set',
      args: { environmentId: 'env-1', secret: JSON.stringify({ credential: 'c'.repeat(40), devicePrivateKey: 'k' }) },
    });
    expect(await vault.load('env-1')).toEqual({ credential: 'c'.repeat(40), devicePrivateKey: 'k' });
    await vault.remove('env-1');
    expect(await vault.load('env-1')).toBeNull();
    shell.replies.credential_get = '';
    expect(await vault.load('env-1')).toBeNull();
    expect(localStorage.length).toBe(0);
  });

  it('asks for notification permission before notifying and stays quiet when denied', async () => {
    const shell = fakeShell({
      'notification:permission': 'default',
      'notification:request_permission': 'denied',
      'notification:notify': null,
    });
    const { notify } = await loadBridge(shell);
    await notify('T', 'B');
    expect(shell.calls.map((c) => c.name)).toEqual(['notification:permission', 'notification:request_permission']);
    shell.replies['notification:permission'] = 'granted';
    shell.calls.length = 0;
    await notify('T', 'B');
    expect(shell.calls).toEqual([
      { name: 'notification:permission', args: undefined },
      { name: 'notification:notify', args: { title: 'T', body: 'B' } },
    ]);
  });

  it('hands over the start-up link, then the first link of each later open', async () => {
    const shell = fakeShell({ 'deep_link:get_current': ['lark://pair?payload=a', 'lark://pair?payload=b'] });
    const { watchPairingLinks } = await loadBridge(shell);
    const links: string[] = [];
    await watchPairingLinks((l) => links.push(l));
    shell.emit('deep-link', ['lark://pair?payload=c', 'ignored']);
    shell.emit('deep-link', []);
    expect(links).toEqual(['lark://pair?payload=a', 'lark://pair?payload=c']);
  });

  it('shows the window in the order show, unminimize, focus', async () => {
    const shell = fakeShell({ 'window:show': null, 'window:unminimize': null, 'window:focus': null });
    const { showMainWindow } = await loadBridge(shell);
    await showMainWindow();
    expect(shell.calls.map((c) => c.name)).toEqual(['window:show', 'window:unminimize', 'window:focus']);
  });

  it.each([
    ['startLocalHost', (b: Bridge) => b.startLocalHost(), 'start_local_host', undefined],
    ['deviceName', (b: Bridge) => b.deviceName(), 'device_name', undefined],
    ['deviceKeys', (b: Bridge) => b.deviceKeys(), 'generate_device_keypair', undefined],
    ['autostart get', (b: Bridge) => b.startAtSignIn.get(), 'autostart_get', undefined],
    ['autostart set', (b: Bridge) => b.startAtSignIn.set(true), 'autostart_set', { enabled: true }],
    ['update check', (b: Bridge) => b.updates.check(), 'update_check', undefined],
    ['update install', (b: Bridge) => b.updates.install(), 'update_install', undefined],
    ['install on quit', (b: Bridge) => b.updates.setInstallOnQuit(false), 'set_install_on_quit', { enabled: false }],
    ['version', (b: Bridge) => b.updates.currentVersion(), 'app:version', undefined],
    ['ai login', (b: Bridge) => b.openAiLogin('claude'), 'open_ai_login', { provider: 'claude' }],
  ])('%s runs %s', async (_name, op, command, args) => {
    const shell = fakeShell({ [command]: 'reply' });
    const bridge = await loadBridge(shell);
    await op(bridge);
    expect(shell.calls).toEqual([{ name: command, args }]);
  });

  it('passes a failing command through as plain text', async () => {
    const shell = fakeShell();
    shell.failures.start_local_host = 'Node.js was not found.';
    const { startLocalHost } = await loadBridge(shell);
    await expect(startLocalHost()).rejects.toBe('Node.js was not found.');
  });

  it('subscribes to quick-ask and update-available', async () => {
    const shell = fakeShell();
    const { onQuickAsk, onUpdateAvailable } = await loadBridge(shell);
    let asks = 0;
    const updates: unknown[] = [];
    onQuickAsk(() => asks++);
    const stop = onUpdateAvailable((u) => updates.push(u));
    shell.emit('quick-ask', null);
    shell.emit('update-available', { version: '0.5.0', current: '0.4.6', notes: 'n' });
    stop();
    shell.emit('update-available', { version: '0.5.1', current: '0.4.6', notes: '' });
    expect(asks).toBe(1);
    expect(updates).toEqual([{ version: '0.5.0', current: '0.4.6', notes: 'n' }]);
  });
});

describe('opening outside addresses', () => {
  it.each([
    ['javascript:alert(1)'],
    ['file:///etc/passwd'],
    ['lark://pair?payload=x'],
    ['http://'],
  ])('refuses %s', async (address) => {
    const shell = fakeShell({ open_external_url: null });
    const { openExternalUrl } = await loadBridge(shell);
    await expect(openExternalUrl(address)).rejects.toThrow();
    expect(shell.calls).toEqual([]);
  });

  it('refuses a non-web scheme with its message', async () => {
    const { openExternalUrl } = await loadBridge(fakeShell());
    await expect(openExternalUrl('ftp://files.example/x')).rejects.toThrow('Only HTTP and HTTPS websites can be opened.');
  });

  it('passes the normalised form to the shell', async () => {
    const shell = fakeShell({ open_external_url: null });
    const { openExternalUrl } = await loadBridge(shell);
    await openExternalUrl('HTTPS://Example.COM/a b');
    expect(shell.calls).toEqual([{ name: 'open_external_url', args: { url: 'https://example.com/a%20b' } }]);
  });

  it('in a browser opens a new tab without opener', async () => {
    const open = vi.spyOn(window, 'open').mockReturnValue(null);
    const { openExternalUrl } = await loadBridge();
    await openExternalUrl('https://example.com/');
    expect(open).toHaveBeenCalledWith('https://example.com/', '_blank', 'noopener,noreferrer');
  });
});

describe('in a plain browser', () => {
  it('keeps the development vault in local storage', async () => {
    const { vault } = await loadBridge();
    await vault.save('env-2', { credential: 'x'.repeat(32), devicePrivateKey: 'p' });
    expect(JSON.parse(localStorage.getItem('lark.devvault.env-2') ?? 'null')).toEqual({ credential: 'x'.repeat(32), devicePrivateKey: 'p' });
    expect(await vault.load('env-2')).toEqual({ credential: 'x'.repeat(32), devicePrivateKey: 'p' });
    await vault.remove('env-2');
    expect(localStorage.getItem('lark.devvault.env-2')).toBeNull();
    expect(await vault.load('env-2')).toBeNull();
  });

  it('makes two independent random 32-byte values as development keys', async () => {
    const { deviceKeys } = await loadBridge();
    const a = await deviceKeys();
    const b = await deviceKeys();
    for (const key of [a.publicKey, a.privateKey]) expect(atob(key)).toHaveLength(32);
    expect(a.publicKey).not.toBe(a.privateKey);
    expect(a.publicKey).not.toBe(b.publicKey);
  });

  it('gives the browser fallbacks', async () => {
    const b = await loadBridge();
    expect(await b.startLocalHost()).toBeNull();
    expect(await b.startAtSignIn.get()).toBeNull();
    expect(await b.updates.check()).toBeNull();
    expect(await b.updates.currentVersion()).toBeNull();
    expect(await b.deviceName()).toMatch(/ \(browser dev\)$/);
    await expect(b.openAiLogin('claude')).rejects.toThrow('AI account sign-in is available in the Lark desktop app.');
  });

  it('reads the pair link from the page fragment once', async () => {
    const link = 'lark://pair?payload=eyJhIjoxfQ';
    history.replaceState(null, '', `#pair=${encodeURIComponent(link)}&x=1`);
    const { watchPairingLinks } = await loadBridge();
    const links: string[] = [];
    await watchPairingLinks((l) => links.push(l));
    expect(links).toEqual([link]);
    expect(location.hash).toBe('#x=1');
    await watchPairingLinks((l) => links.push(l));
    expect(links).toEqual([link]);
    history.replaceState(null, '', location.pathname);
  });
});

// The script the shell injects, run twice against stand-ins for the two
// script worlds of one window and WebKit's message channel in the shell's
// world: what the document's bridge gets underneath.
describe('the injected bridge script', () => {
  type Injected = ShellBridge & { emit(e: string, p: unknown): void; dispatch(batch: [string, unknown][]): void };
  type Listener = (event: { data: unknown; source: unknown; stopImmediatePropagation(): void }) => void;
  type World = {
    webkit?: unknown;
    __LARK__?: Injected;
    addEventListener(type: string, listener: Listener): void;
    postMessage(data: unknown, target: string): void;
  };
  type Post = (message: { name: string; args: unknown }) => Promise<unknown>;

  /**
   * One window seen from two script worlds. Listeners are shared as the DOM
   * shares them; when the window posted to itself, each listener sees the
   * source as its own world's window. `frame` posts as a frame inside the
   * page would.
   */
  function windowWithWorlds() {
    const listeners: { world: World; listener: Listener }[] = [];
    const deliver = (data: unknown, from: 'window' | 'frame') => {
      const copy = structuredClone(data);
      setTimeout(() => {
        let stopped = false;
        for (const { world, listener } of [...listeners]) {
          if (stopped) break;
          listener({ data: copy, source: from === 'frame' ? {} : world, stopImmediatePropagation: () => { stopped = true; } });
        }
      }, 0);
    };
    const world = (extra: object = {}): World => {
      const w: World = {
        ...extra,
        addEventListener: (type, listener) => { if (type === 'message') listeners.push({ world: w, listener }); },
        postMessage: (data) => deliver(data, 'window'),
      };
      return w;
    };
    return { world, frame: (data: unknown) => deliver(data, 'frame') };
  }

  /** The document's world of a window whose shell world holds `post` as the channel. */
  function inject(post: Post): World & { frame(data: unknown): void } {
    const { world, frame } = windowWithWorlds();
    const shellWorld = world({ webkit: { messageHandlers: { lark: { postMessage: post } } } });
    const page = world();
    new Function('window', bridgeScript)(shellWorld);
    new Function('window', bridgeScript)(page);
    return Object.assign(page, { frame });
  }

  it('gives the document its bridge once, and a second run keeps the first', () => {
    const page = inject(() => Promise.resolve(null));
    const first = page.__LARK__;
    expect(first).toBeDefined();
    new Function('window', bridgeScript)(page);
    expect(page.__LARK__).toBe(first);
    expect(Object.isFrozen(first)).toBe(true);
  });

  it.each([
    ['a value', () => Promise.resolve({ a: [1] }), { resolves: { a: [1] } }],
    ['null', () => Promise.resolve(null), { resolves: null }],
    ['a failure message', () => Promise.reject(new Error('Command x not found')), { rejects: 'Command x not found' }],
    ['a failure as bare text', () => Promise.reject('Command x not found'), { rejects: 'Command x not found' }],
    ['arguments the channel cannot copy', () => { throw new Error('The object can not be cloned.'); }, { rejects: 'The object can not be cloned.' }],
  ])('answers %s as the document expects', async (_what, post, outcome) => {
    const page = inject(post as Post);
    const settled = await page.__LARK__!.invoke('x', { a: 1 }).then((v) => ({ resolves: v }), (e: unknown) => ({ rejects: e }));
    expect(settled).toEqual(outcome);
  });

  it('refuses arguments the window cannot copy without reaching the channel', async () => {
    const post = vi.fn(() => Promise.resolve(null));
    const page = inject(post);
    await expect(page.__LARK__!.invoke('x', { f: () => 1 })).rejects.toEqual(expect.stringMatching(/clone/i));
    expect(post).not.toHaveBeenCalled();
  });

  it('posts the name as text and an empty object for no arguments', async () => {
    const posted: unknown[] = [];
    const page = inject((m) => { posted.push(m); return Promise.resolve(null); });
    await page.__LARK__!.invoke('device_name');
    await page.__LARK__!.invoke('credential_get', { environmentId: 'e' });
    expect(posted).toEqual([{ name: 'device_name', args: {} }, { name: 'credential_get', args: { environmentId: 'e' } }]);
  });

  it('ignores requests and replies a frame posts to the window', async () => {
    const posted: unknown[] = [];
    const page = inject((m) => { posted.push(m); return Promise.resolve('from the shell'); });
    const answer = page.__LARK__!.invoke('credential_get', { environmentId: 'e' });
    // Before the shell's world answers, a frame tries to answer first, and to ask for itself.
    page.frame({ 'lark-bridge': 'reply', id: 1, ok: true, value: 'forged' });
    page.frame({ 'lark-bridge': 'request', id: 99, name: 'credential_get', args: { environmentId: 'e' } });
    expect(await answer).toBe('from the shell');
    await new Promise((r) => setTimeout(r, 5));
    expect(posted).toEqual([{ name: 'credential_get', args: { environmentId: 'e' } }]);
  });

  it('keeps its messages from the page\'s own listeners', async () => {
    const page = inject(() => Promise.resolve(1));
    const seen: unknown[] = [];
    page.addEventListener('message', (e) => seen.push(e.data));
    expect(await page.__LARK__!.invoke('x')).toBe(1);
    expect(seen).toEqual([]);
  });

  it('hands a batch of events to the listeners in order, past a listener that throws', () => {
    const page = inject(() => Promise.resolve(null));
    const lark = page.__LARK__!;
    const seen: string[] = [];
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    lark.listen('ws:message', (p) => seen.push(`first ${String(p)}`));
    lark.listen('ws:message', () => { throw new Error('listener fault'); });
    const stopLate = lark.listen('quick-ask', () => seen.push('quick-ask'));
    lark.listen('ws:message', (p) => seen.push(`third ${String(p)}`));
    lark.dispatch([['ws:message', 1], ['quick-ask', null], ['nobody', 0], ['ws:message', 2]]);
    expect(seen).toEqual(['first 1', 'third 1', 'quick-ask', 'first 2', 'third 2']);
    expect(error).toHaveBeenCalledTimes(2);
    stopLate();
    seen.length = 0;
    lark.emit('quick-ask', null);
    expect(seen).toEqual([]);
  });

  it('counts listeners added or removed by a listener from the next event on', () => {
    const page = inject(() => Promise.resolve(null));
    const lark = page.__LARK__!;
    const seen: string[] = [];
    const stop = lark.listen('e', (p) => {
      seen.push(`once ${String(p)}`);
      stop();
      lark.listen('e', (q) => seen.push(`later ${String(q)}`));
    });
    lark.dispatch([['e', 1], ['e', 2]]);
    expect(seen).toEqual(['once 1', 'later 2']);
  });
});

// The same script in a WebView2 view: one script world, the shell reached
// through chrome.webview with JSON text, its replies arriving as parsed JSON.
describe('the injected bridge script on WebView2', () => {
  type Injected = ShellBridge & { dispatch(batch: [string, unknown][]): void };
  type WebView2Page = {
    top?: unknown;
    chrome: { webview: { postMessage(text: unknown): void; addEventListener(type: string, l: (e: { data: unknown }) => void): void } };
    __LARK__?: Injected;
    addEventListener(): void;
    postMessage(): void;
  };

  /** A page (or a frame inside one) whose shell answers each posted text with `answer`. */
  function webview2Page(answer: (request: { id: number; name: string; args: unknown }) => object | null, frame = false) {
    const posted: unknown[] = [];
    const listeners: ((e: { data: unknown }) => void)[] = [];
    const reply = (data: object) => setTimeout(() => { for (const l of listeners) l({ data: structuredClone(data) }); }, 0);
    const page: WebView2Page = {
      chrome: {
        webview: {
          postMessage: (text) => {
            posted.push(text);
            const request = JSON.parse(String(text)) as { id: number; name: string; args: unknown };
            const answered = answer(request);
            if (answered) reply(answered);
          },
          addEventListener: (type, l) => { if (type === 'message') listeners.push(l); },
        },
      },
      addEventListener: () => {},
      postMessage: () => { throw new Error('the WebView2 form never posts to the window'); },
    };
    page.top = frame ? {} : page;
    new Function('window', bridgeScript)(page);
    return { page, posted, reply };
  }

  it('gives the top document its bridge and a frame none', () => {
    expect(webview2Page(() => null).page.__LARK__).toBeDefined();
    expect(webview2Page(() => null, true).page.__LARK__).toBeUndefined();
  });

  it('posts each request as JSON text with its id, its name and an empty object for no arguments', async () => {
    const { page, posted } = webview2Page((r) => ({ 'lark-bridge': 'reply', id: r.id, ok: true, value: null }));
    await page.__LARK__!.invoke('device_name');
    await page.__LARK__!.invoke('credential_get', { environmentId: 'e' });
    expect(posted.map((t) => JSON.parse(String(t)))).toEqual([
      { 'lark-bridge': 'request', id: 1, name: 'device_name', args: {} },
      { 'lark-bridge': 'request', id: 2, name: 'credential_get', args: { environmentId: 'e' } },
    ]);
  });

  it.each([
    ['a value', { ok: true, value: { a: [1] } }, { resolves: { a: [1] } }],
    ['no value', { ok: true }, { resolves: undefined }],
    ['a failure message', { ok: false, error: 'Command x not found' }, { rejects: 'Command x not found' }],
  ])('settles a reply carrying %s', async (_what, reply, outcome) => {
    const { page } = webview2Page((r) => ({ 'lark-bridge': 'reply', id: r.id, ...reply }));
    const settled = await page.__LARK__!.invoke('x', { a: 1 }).then((v) => ({ resolves: v }), (e: unknown) => ({ rejects: e }));
    expect(settled).toEqual(outcome);
  });

  it('matches replies by id, whatever their order, and ignores what is no reply of its own', async () => {
    const { page, reply } = webview2Page(() => null);
    const first = page.__LARK__!.invoke('a');
    const second = page.__LARK__!.invoke('b');
    reply({ 'lark-bridge': 'request', id: 1, name: 'a' });
    reply({ 'lark-bridge': 'reply', id: 7, ok: true, value: 'nobody asked' });
    reply({ id: 1, ok: true, value: 'untagged' });
    reply({ 'lark-bridge': 'reply', id: 2, ok: true, value: 'second' });
    reply({ 'lark-bridge': 'reply', id: 1, ok: true, value: 'first' });
    expect(await Promise.all([first, second])).toEqual(['first', 'second']);
  });

  it.each([
    ['a function', { f: () => 1 }],
    ['a symbol', { s: Symbol('x') }],
    ['a big integer', { n: 1n }],
  ])('refuses %s in the arguments without reaching the shell', async (_what, args) => {
    const { page, posted } = webview2Page(() => null);
    await expect(page.__LARK__!.invoke('x', args)).rejects.toEqual(expect.any(String));
    expect(posted).toEqual([]);
  });

  it('hands events to the listeners as on Linux', () => {
    const { page } = webview2Page(() => null);
    const seen: unknown[] = [];
    page.__LARK__!.listen('quick-ask', (p) => seen.push(p));
    page.__LARK__!.dispatch([['quick-ask', 1], ['other', 2], ['quick-ask', 3]]);
    expect(seen).toEqual([1, 3]);
  });
});
