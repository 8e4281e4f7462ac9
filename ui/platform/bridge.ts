// The document's side of the shell bridge. Inside the desktop shell every
// facility goes through `window.__LARK__`; in a plain browser (development)
// each has a fallback of its own. A shell command that fails rejects with plain
// text, never an error object: callers must be ready for both.

import type { DeviceKeyPair, HostSecrets, LocalHostInfo, LocalHostOptions, UpdateInfo } from '../host/types';

export interface ShellBridge {
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): () => void;
}

declare global {
  interface Window {
    __LARK__?: ShellBridge;
  }
}

const shell: ShellBridge | undefined =
  typeof window !== 'undefined' && window.__LARK__ && typeof window.__LARK__.invoke === 'function'
    ? window.__LARK__
    : undefined;

/** Decided once at load: true inside the desktop shell. */
export const isDesktopShell: boolean = shell !== undefined;

/** Runs a shell command; rejects with the shell's message text. */
export function invoke<T = unknown>(name: string, args?: Record<string, unknown>): Promise<T> {
  if (!shell) return Promise.reject('The Lark desktop app is not available.');
  return shell.invoke(name, args) as Promise<T>;
}

/** Subscribes to a shell event; without the shell nothing ever arrives. */
export function listen(event: string, handler: (payload: unknown) => void): () => void {
  if (!shell) return () => {};
  return shell.listen(event, handler);
}

function platformString(): string {
  if (typeof navigator === 'undefined') return '';
  const nav = navigator as Navigator & { userAgentData?: { platform?: string } };
  return (nav.userAgentData?.platform || nav.platform || '').toLowerCase();
}

/** "Windows", "Mac" or "Desktop", from the browser's platform string. */
export function platformLabelFor(platform: string): 'Windows' | 'Mac' | 'Desktop' {
  const p = platform.toLowerCase();
  if (p.startsWith('win')) return 'Windows';
  if (p.startsWith('mac') || p.startsWith('iphone') || p.startsWith('ipad')) return 'Mac';
  return 'Desktop';
}

export const platformLabel = platformLabelFor(platformString());
export const isWindows = platformLabel === 'Windows';
export const isMac = platformLabel === 'Mac';

/** How the texts name the person's computer and a folder on it, in each system's own words. */
export interface SystemWords {
  /** "PC", "Mac" or "computer", after "your" or "this". */
  computer: string;
  /** An example folder path in the system's own form. */
  folderExample: string;
}

export function systemWordsFor(platform: 'Windows' | 'Mac' | 'Desktop'): SystemWords {
  if (platform === 'Windows') return { computer: 'PC', folderExample: 'C:\\Users\\you\\Projects' };
  if (platform === 'Mac') return { computer: 'Mac', folderExample: '/Users/you/Projects' };
  return { computer: 'computer', folderExample: '/home/you/Projects' };
}

export const systemWords = systemWordsFor(platformLabel);

/** True for an http(s) address on 127.0.0.1, localhost or [::1], followed by ":" or "/". */
export function isLoopbackAddress(address: string): boolean {
  return /^https?:\/\/(127\.0\.0\.1|localhost|\[::1\])[:/]/i.test(address);
}

// ---------------------------------------------------------------------------
// Credential vault

const DEV_VAULT_PREFIX = 'lark.devvault.';

function parseSecrets(text: unknown): HostSecrets | null {
  if (typeof text !== 'string' || text === '') return null;
  const value = JSON.parse(text) as HostSecrets | null;
  if (!value || typeof value.credential !== 'string') return null;
  return value;
}

export const vault = {
  async save(environmentID: string, secrets: HostSecrets): Promise<void> {
    const secret = JSON.stringify(secrets);
    if (shell) {
      await invoke('credential_set', { environmentId: environmentID, secret });
      return;
    }
    localStorage.setItem(DEV_VAULT_PREFIX + environmentID, secret);
  },
  async load(environmentID: string): Promise<HostSecrets | null> {
    if (shell) return parseSecrets(await invoke('credential_get', { environmentId: environmentID }));
    return parseSecrets(localStorage.getItem(DEV_VAULT_PREFIX + environmentID));
  },
  async remove(environmentID: string): Promise<void> {
    if (shell) {
      await invoke('credential_delete', { environmentId: environmentID });
      return;
    }
    localStorage.removeItem(DEV_VAULT_PREFIX + environmentID);
  },
};

// ---------------------------------------------------------------------------
// Device identity and the local host

function randomBase64(bytes: number): string {
  const buf = new Uint8Array(bytes);
  crypto.getRandomValues(buf);
  let text = '';
  for (const b of buf) text += String.fromCharCode(b);
  return btoa(text);
}

/** A new device key pair. In a browser two random values stand in (development only). */
export async function deviceKeys(): Promise<DeviceKeyPair> {
  if (shell) return invoke<DeviceKeyPair>('generate_device_keypair');
  return { publicKey: randomBase64(32), privateKey: randomBase64(32) };
}

/**
 * Makes sure the host on this computer runs. With `moveToFreePort`, a port
 * another program holds is given up first: the host moves to a free one.
 */
export async function startLocalHost(options: LocalHostOptions = {}): Promise<LocalHostInfo | null> {
  if (!shell) return null;
  return options.moveToFreePort
    ? invoke<LocalHostInfo>('start_local_host', { moveToFreePort: true })
    : invoke<LocalHostInfo>('start_local_host');
}

export async function deviceName(): Promise<string> {
  if (shell) return invoke<string>('device_name');
  return `${platformLabel} (browser dev)`;
}

// ---------------------------------------------------------------------------
// Outside the app

/** Opens an http(s) address in the system browser; anything else is refused. */
export async function openExternalUrl(address: string): Promise<void> {
  const url = new URL(address);
  if ((url.protocol !== 'http:' && url.protocol !== 'https:') || url.hostname === '') {
    throw new Error('Only HTTP and HTTPS websites can be opened.');
  }
  if (shell) {
    await invoke('open_external_url', { url: url.href });
    return;
  }
  window.open(url.href, '_blank', 'noopener,noreferrer');
}

export async function openAiLogin(provider: string): Promise<void> {
  if (shell) {
    await invoke('open_ai_login', { provider });
    return;
  }
  throw new Error('AI account sign-in is available in the Lark desktop app.');
}

/**
 * A notification the document can take back by its tag, with buttons in the
 * shell (each an [id, label]); a browser shows it plain.
 */
export interface NotifyOptions {
  tag: string;
  actions: [id: string, label: string][];
}

/** Raises a desktop notification when permission is (or becomes) granted. */
export async function notify(title: string, body: string, options?: NotifyOptions): Promise<void> {
  if (shell) {
    let permission = await invoke<string>('notification:permission');
    if (permission !== 'granted') permission = await invoke<string>('notification:request_permission');
    if (permission === 'granted') await invoke('notification:notify', options ? { title, body, ...options } : { title, body });
    return;
  }
  if (typeof Notification === 'undefined') return;
  let permission = Notification.permission;
  if (permission === 'default') permission = await Notification.requestPermission();
  if (permission === 'granted') new Notification(title, { body });
}

function firstLink(links: unknown): string | null {
  if (!Array.isArray(links)) return null;
  const first: unknown = links[0];
  return typeof first === 'string' ? first : null;
}

/**
 * Hands every pairing link to `handler`: inside the shell the link the app was
 * started with and each later one; in a browser the "pair" value of the page
 * address's fragment, once.
 */
export async function watchPairingLinks(handler: (link: string) => void): Promise<void> {
  if (shell) {
    listen('deep-link', (payload) => {
      const link = firstLink(payload);
      if (link) handler(link);
    });
    const link = firstLink(await invoke('deep_link:get_current'));
    if (link) handler(link);
    return;
  }
  const fragment = typeof location === 'undefined' ? '' : location.hash.replace(/^#/, '');
  const params = new URLSearchParams(fragment);
  const link = params.get('pair');
  if (!link) return;
  // The link carries a one-time code: keep it out of the history, and out of a reload that would spend it again.
  params.delete('pair');
  const rest = params.toString();
  history.replaceState(history.state, '', `${location.pathname}${location.search}${rest ? `#${rest}` : ''}`);
  handler(link);
}

export async function showMainWindow(): Promise<void> {
  if (!shell) return;
  for (const step of ['window:show', 'window:unminimize', 'window:focus']) {
    await invoke(step);
  }
}

export const startAtSignIn = {
  async get(): Promise<boolean | null> {
    if (shell) return invoke<boolean>('autostart_get');
    return null;
  },
  async set(enabled: boolean): Promise<void> {
    if (shell) await invoke('autostart_set', { enabled });
  },
};

/** Takes back a tagged notification if it is still shown. */
export async function withdrawNotification(tag: string): Promise<void> {
  if (shell) await invoke('notification:withdraw', { tag });
}

/** A button or the body of a tagged notification was clicked ("default" for the body). */
export function onNotificationAction(handler: (tag: string, action: string) => void): () => void {
  return listen('notification-action', (payload) => {
    const { tag, action } = (payload ?? {}) as { tag?: unknown; action?: unknown };
    if (typeof tag === 'string' && typeof action === 'string') handler(tag, action);
  });
}

/** Tells the shell's tray how many approvals wait and which chat holds the oldest. */
export async function setTrayWaiting(approvals: number, threadID: string | null): Promise<void> {
  if (shell) await invoke('tray:set_waiting', { approvals, threadID });
}

/** Whether the system-wide shortcut works, now and on each change; nothing outside the shell. */
export async function watchShortcut(handler: (available: boolean) => void): Promise<void> {
  if (!shell) return;
  const read = (payload: unknown) => (payload as { available?: unknown } | null)?.available !== false;
  listen('shortcut-status', (payload) => handler(read(payload)));
  handler(read(await invoke('shortcut:status')));
}

/** The tray's entry for the oldest waiting approval was chosen. */
export function onOpenApproval(handler: (threadID: string) => void): () => void {
  return listen('open-approval', (payload) => {
    const threadID = (payload as { threadID?: unknown } | null)?.threadID;
    if (typeof threadID === 'string' && threadID) handler(threadID);
  });
}

export function onQuickAsk(handler: () => void): () => void {
  return listen('quick-ask', () => handler());
}

export function onUpdateAvailable(handler: (update: UpdateInfo) => void): () => void {
  return listen('update-available', (payload) => handler(payload as UpdateInfo));
}

export const updates = {
  async check(): Promise<UpdateInfo | null> {
    if (shell) return invoke<UpdateInfo | null>('update_check');
    return null;
  },
  async install(): Promise<void> {
    if (shell) await invoke('update_install');
  },
  async setInstallOnQuit(enabled: boolean): Promise<void> {
    if (shell) await invoke('set_install_on_quit', { enabled });
  },
  async currentVersion(): Promise<string | null> {
    if (shell) return invoke<string>('app:version');
    return null;
  },
};
