// The assistant features against a fake host, for the features and connectors
// tests: connectors and an account to list, a host with them, the shell's
// calls and the toasts recorded instead of made.
//
// Each test file mocks the bridge and the toasts with these, before its imports:
//   vi.mock('../platform/bridge', async (original) => (await import('./fake-features')).bridgeWith(await original()));
//   vi.mock('./toast', async () => (await import('./fake-features')).recordedToasts);

import { vi } from 'vitest';
import { HostClient } from '../host/client';
import type { Account, Connector } from '../host/types';
import type * as Bridge from '../platform/bridge';
import { env, fakeHost, type FakeHost } from './fake-host';
import { initialLark, resetState, runtime, state } from './state';

/** What the shell answers: whether Lark is in it, its autostart setting, and opening a page. */
export const shell = {
  desktop: false,
  autostart: vi.fn(async (): Promise<boolean | null> => true),
  open: vi.fn(async (address: string) => {
    if (!/^https?:\/\/./.test(address)) throw new Error('Only HTTP and HTTPS websites can be opened.');
  }),
};

export function bridgeWith(actual: typeof Bridge): typeof Bridge {
  return {
    ...actual,
    get isDesktopShell() {
      return shell.desktop;
    },
    startAtSignIn: { ...actual.startAtSignIn, get: shell.autostart },
    openExternalUrl: shell.open,
  };
}

// Toasts are recorded rather than timed, so a test can tell what was said even after a newer one replaced it.
export const toasts: { text: string; tone: string }[] = [];

export const recordedToasts = {
  showToast: (text: string, tone: 'info' | 'error' = 'info') => {
    toasts.push({ text, tone });
    state.toast = { id: toasts.length, text, tone };
  },
};

export const calendar: Connector = {
  id: 'cal', name: 'Calendar', blurb: 'Your meetings', category: 'work', enabled: true, configured: true,
  builtIn: true, custom: false, signedIn: false, hasClient: false, hasToken: false,
};
export const wiki: Connector = { ...calendar, id: 'wiki', name: 'Wiki', enabled: false, custom: true, builtIn: false, kind: 'remote' };
export const microsoft: Account = { provider: 'microsoft', name: 'Microsoft 365', configured: true, signedIn: false, signingIn: false, personal: false };

export function baseMethods(extra: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    'connector.list': { connectors: [calendar, wiki] },
    'skill.list': { skills: [] },
    'workflow.list': { workflows: [] },
    'trust.list': { actions: [{ key: 'send-mail', label: 'send email', level: 'ask' }] },
    'engine.status': { active: 'claude', preferred: 'auto', engines: [{ id: 'claude', name: 'Claude', installed: true }] },
    'account.list': { accounts: [microsoft] },
    'labs.status': { emailAlerts: { enabled: true } },
    ...extra,
  };
}

export function clientFor(host: FakeHost, base = 'http://127.0.0.1:7000/'): HostClient {
  return new HostClient({ baseURL: base, token: 'token', deviceID: 'device' }, host.transport);
}

/** Makes a host with the assistant features active, its lists already shown. */
export function connect(methods: Record<string, unknown> = baseMethods(), capabilities: string[] = ['connectors']): FakeHost {
  const host = fakeHost(methods);
  runtime.transport = host.transport;
  runtime.client = clientFor(host);
  state.environment = env('e1', capabilities);
  state.status = 'online';
  state.lark = { ...initialLark(), supported: true, connectors: [calendar, wiki], accounts: [microsoft] };
  return host;
}

export function methodsCalled(host: FakeHost): string[] {
  return host.calls.map((c) => c.method);
}

export function lastCall(host: FakeHost, method: string): Record<string, unknown> | undefined {
  return host.calls.filter((c) => c.method === method).at(-1)?.parameters;
}

export async function settle(ms = 0): Promise<void> {
  await vi.advanceTimersByTimeAsync(ms);
}

export function stopWatchers(): void {
  for (const kind of ['connector', 'account'] as const) {
    const timer = runtime.watchers[kind];
    if (timer !== null) clearInterval(timer);
    runtime.watchers[kind] = null;
  }
}

/** A fresh state, no watchers, the shell's answers as at start and no toasts; timers are faked. */
export function resetFeatures(): void {
  vi.useFakeTimers();
  localStorage.clear();
  resetState();
  stopWatchers();
  shell.desktop = false;
  shell.autostart.mockReset().mockResolvedValue(true);
  shell.open.mockClear();
  toasts.length = 0;
}

export function endFeatures(): void {
  stopWatchers();
  vi.useRealTimers();
}
