// Updates, start at sign-in and the quick ask: the document's side of what
// the shell offers. Shell commands fail with plain text, so every failure
// path here handles both plain text and error objects.

import type { UpdateInfo } from '../host/types';
import { notify, startAtSignIn, updates } from '../platform/bridge';
import type { FeatureTables } from './actions';
import { showView } from './preferences';
import { sessionUi } from './session';
import { errorMessage, scheduleRender, state } from './state';
import { readStored, StorageKeys, writeStored } from './storage';
import { showToast } from './toast';

/** The text of a failure: plain text as it came, an error's message, else `fallback`. */
function failureText(error: unknown, fallback: string): string {
  if (typeof error === 'string' && error !== '') return error;
  return errorMessage(error, fallback);
}

/** Starts a shell call nobody waits for; whatever goes wrong with it is dropped. */
function quietly(call: () => Promise<unknown>): void {
  try {
    call().catch(() => {});
  } catch {
    // A bridge that throws before it returns a promise is as good as one that rejects.
  }
}

/** Holds a ready update; the desktop notification is shown once per version, across restarts. */
export function announceUpdate(update: UpdateInfo): void {
  state.update = update;
  state.updateStatus = 'idle';
  if (readStored<string>(StorageKeys.notifiedUpdate, '') !== update.version) {
    writeStored(StorageKeys.notifiedUpdate, update.version);
    const body = state.installOnQuit
      ? 'Restart Lark to update now, or it updates the next time you quit.'
      : 'Open Lark and choose Restart to update.';
    quietly(() => notify(`Lark ${update.version} is ready`, body));
  }
  scheduleRender();
}

/** Hides the update banner until the document is loaded again. */
export function postponeUpdate(): void {
  state.updateLater = true;
  showToast(state.installOnQuit ? 'Lark will update the next time you quit it.' : 'You can update any time from Settings.');
  scheduleRender();
}

export function setInstallOnQuitPreference(enabled: boolean): void {
  state.installOnQuit = enabled;
  writeStored(StorageKeys.installOnQuit, enabled);
  quietly(() => updates.setInstallOnQuit(enabled));
  scheduleRender();
}

export async function checkForUpdates(): Promise<void> {
  state.updateStatus = 'checking';
  state.updateMessage = '';
  scheduleRender();
  try {
    const update = await updates.check();
    if (update) {
      announceUpdate(update);
    } else {
      state.update = null;
      state.updateStatus = 'current';
      state.updateMessage = 'Lark is up to date.';
    }
  } catch (error) {
    state.updateStatus = 'unavailable';
    // The shell's own sentence says why (for example, no release key in this build).
    state.updateMessage = failureText(error, "Couldn't check for updates.");
  }
  scheduleRender();
}

/** Installs the ready update; on success the shell restarts the app, so only failure lands here. */
export async function installUpdate(): Promise<void> {
  if (!state.update) return;
  state.updateStatus = 'installing';
  scheduleRender();
  try {
    await updates.install();
  } catch (error) {
    state.updateStatus = 'idle';
    showToast(`Couldn't update: ${failureText(error, 'unknown error')}`, 'error');
  }
}

export async function loadAppVersion(): Promise<void> {
  try {
    state.appVersion = await updates.currentVersion();
  } catch {
    state.appVersion = null;
  }
  scheduleRender();
}

/** Turns start at sign-in on or off; a failure leaves `autostart` as it was. */
export async function setAutostart(enabled: boolean): Promise<void> {
  try {
    await startAtSignIn.set(enabled);
    state.autostart = enabled;
    showToast(enabled ? 'Lark will start when you sign in.' : "Lark won't start at sign-in.");
  } catch (error) {
    // A plain-text shell sentence is not shown here: the setting's own words read better.
    showToast(errorMessage(error, "Couldn't change that setting."), 'error');
  }
  scheduleRender();
}

/** Brings the Home composer up for the system-wide shortcut. */
export function handleQuickAsk(): void {
  state.paletteOpen = false;
  state.settingsOpen = false;
  state.editor = null;
  if (state.view !== 'home') showView('home');
  scheduleRender();
  // The first frame draws Home, the second has the composer in the page.
  requestAnimationFrame(() => requestAnimationFrame(() => sessionUi.focusComposer()));
}

export const updateFeature: FeatureTables = {
  actions: {
    'check-updates': () => checkForUpdates(),
    'install-update': () => installUpdate(),
    'update-later': () => postponeUpdate(),
    'toggle-install-on-quit': () => setInstallOnQuitPreference(!state.installOnQuit),
    // While the value is still unknown (null) the option shows as off, so a toggle turns it on.
    'toggle-autostart': () => setAutostart(!state.autostart),
  },
  forms: {},
  changes: {},
};
