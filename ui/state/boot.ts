// Start-up of the document: preferences, the transport, pairing links and the
// first host to activate.

import { createTransport } from '../host/transport';
import type { HostRecord, LocalHostInfo, LocalHostOptions } from '../host/types';
import { isDesktopShell, isLoopbackAddress, startLocalHost, updates, watchPairingLinks } from '../platform/bridge';
import { activateHost } from './hosts';
import { hooks } from './hooks';
import { clampFontScale } from './preferences';
import { migrateLegacyKeys, readStored, StorageKeys } from './storage';
import { DEFAULT_THEME_ID, runtime, scheduleRender, state } from './state';
import { showToast } from './toast';

// Longest wait for the first frame before the local host is started anyway: a
// document that gets no frames (a window hidden at once) must not hold it.
const FIRST_PAINT_WAIT_MS = 500;

let firstPaint: Promise<void> | null = null;

/**
 * Resolves once the document has painted its first frame (at once while it is
 * hidden, which paints none). Starting the local host launches a second
 * program that competes for the processor with the web view's first paint, so
 * that start waits for the paint.
 */
export function afterFirstPaint(): Promise<void> {
  firstPaint ??= new Promise<void>((resolve) => {
    if (typeof requestAnimationFrame !== 'function' || document.visibilityState === 'hidden') {
      resolve();
      return;
    }
    const fallback = setTimeout(resolve, FIRST_PAINT_WAIT_MS);
    // The frame's own callbacks run before it is painted; a task queued from
    // one runs after.
    requestAnimationFrame(() => {
      setTimeout(() => {
        clearTimeout(fallback);
        resolve();
      }, 0);
    });
  });
  return firstPaint;
}

/** `startLocalHost` once the first frame is on screen. */
export async function startLocalHostAfterPaint(options: LocalHostOptions = {}): Promise<LocalHostInfo | null> {
  await afterFirstPaint();
  return startLocalHost(options);
}

/** The saved host whose id was active last, else the first saved host. */
export function chooseBootHost(hosts: readonly HostRecord[], activeID: unknown): HostRecord | null {
  return hosts.find((h) => h.environmentID === activeID) ?? hosts[0] ?? null;
}

function loadPreferences(): void {
  const hosts = readStored<unknown>(StorageKeys.hosts, []);
  state.hosts = Array.isArray(hosts) ? (hosts as HostRecord[]) : [];
  const theme = readStored<unknown>(StorageKeys.theme, DEFAULT_THEME_ID);
  state.themeID = typeof theme === 'string' ? theme : DEFAULT_THEME_ID;
  state.fontScale = clampFontScale(readStored<unknown>(StorageKeys.fontScale, 1));
  state.advanced = readStored<unknown>(StorageKeys.advanced, false) === true;
  state.gettingStartedDone = readStored<unknown>(StorageKeys.gettingStarted, false) === true;
  state.installOnQuit = readStored<unknown>(StorageKeys.installOnQuit, true) !== false;
}

/** What the person is told when the shell reloaded the page after its process ended, by the reason it gives. */
export const RECOVERY_NOTICES = new Map([
  ['crash', "Lark's page stopped unexpectedly and was reloaded."],
  ['memory', "Lark's page ran out of memory and was reloaded."],
]);

/**
 * After the shell reloaded the page (its address then carries "recovered=" and
 * the reason), says what happened, once: the mark leaves the address, so a
 * later reload says nothing.
 */
export function announceRecovery(): void {
  if (typeof location === 'undefined') return;
  const params = new URLSearchParams(location.search);
  const reason = params.get('recovered');
  if (reason === null) return;
  params.delete('recovered');
  const rest = params.toString();
  history.replaceState(history.state, '', `${location.pathname}${rest ? `?${rest}` : ''}${location.hash}`);
  const notice = RECOVERY_NOTICES.get(reason);
  if (notice) showToast(notice, 'error');
}

export async function boot(): Promise<void> {
  migrateLegacyKeys();
  loadPreferences();
  updates.setInstallOnQuit(state.installOnQuit).catch(() => {});

  runtime.transport = createTransport();
  state.ready = true;
  announceRecovery();
  scheduleRender();

  watchPairingLinks((link) => {
    void hooks.pairWithLink(link);
  }).catch(() => {});

  const host = chooseBootHost(state.hosts, readStored<unknown>(StorageKeys.active, null));
  if (host) {
    if (isLoopbackAddress(host.baseURL)) {
      try {
        await startLocalHostAfterPaint();
      } catch {
        // An unreachable local host shows as offline once activated.
      }
    }
    await activateHost(host);
  } else if (isDesktopShell) {
    void hooks.setUpLocalHost();
  }
}

/** Runs `boot`; a failure goes to the console and to an error toast. */
export function startBoot(): Promise<void> {
  return boot().catch((error: unknown) => {
    console.error(error);
    const reason = error instanceof Error ? error.message : String(error);
    showToast(`Lark couldn't start: ${reason}`, 'error');
  });
}
