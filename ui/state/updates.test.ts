import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { UpdateInfo } from '../host/types';

const shell = vi.hoisted(() => ({
  notify: vi.fn(async (_title: string, _body: string): Promise<void> => {}),
  updates: {
    check: vi.fn(async (): Promise<UpdateInfo | null> => null),
    install: vi.fn(async (): Promise<void> => {}),
    setInstallOnQuit: vi.fn(async (_enabled: boolean): Promise<void> => {}),
    currentVersion: vi.fn(async (): Promise<string | null> => null),
  },
  startAtSignIn: {
    get: vi.fn(async (): Promise<boolean | null> => null),
    set: vi.fn(async (_enabled: boolean): Promise<void> => {}),
  },
}));
vi.mock('../platform/bridge', async (original) => ({
  ...(await original<typeof import('../platform/bridge')>()),
  notify: shell.notify,
  updates: shell.updates,
  startAtSignIn: shell.startAtSignIn,
}));

import { sessionUi } from './session';
import { resetState, state } from './state';
import { StorageKeys } from './storage';
import {
  announceUpdate,
  checkForUpdates,
  handleQuickAsk,
  installUpdate,
  loadAppVersion,
  postponeUpdate,
  setAutostart,
  setInstallOnQuitPreference,
  updateFeature,
} from './updates';

const release = (version: string): UpdateInfo => ({ version, current: '0.4.6', notes: 'Faster start.\nFixes.' });
const toast = () => (state.toast ? { text: state.toast.text, tone: state.toast.tone } : null);

/** A shell call that waits until the test lets it answer. */
function held<T>() {
  let answer!: (value: T) => void;
  let refuse!: (reason: unknown) => void;
  const promise = new Promise<T>((resolve, reject) => {
    answer = resolve;
    refuse = reject;
  });
  return { promise, answer, refuse };
}

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  resetState();
  vi.clearAllMocks();
  shell.notify.mockImplementation(async () => {});
  shell.updates.check.mockImplementation(async () => null);
  shell.updates.install.mockImplementation(async () => {});
  shell.updates.setInstallOnQuit.mockImplementation(async () => {});
  shell.updates.currentVersion.mockImplementation(async () => null);
  shell.startAtSignIn.set.mockImplementation(async () => {});
});

afterEach(() => {
  sessionUi.focusComposer = () => {};
  vi.useRealTimers();
});

describe('announceUpdate', () => {
  it.each<[string, boolean, string]>([
    ['on', true, 'Restart Lark to update now, or it updates the next time you quit.'],
    ['off', false, 'Open Lark and choose Restart to update.'],
  ])('with install-on-quit %s notifies with its own body', (_name, installOnQuit, body) => {
    state.installOnQuit = installOnQuit;
    announceUpdate(release('0.5.0'));
    expect(shell.notify).toHaveBeenCalledWith('Lark 0.5.0 is ready', body);
  });

  it('holds the update and leaves a check in progress', () => {
    state.updateStatus = 'checking';
    announceUpdate(release('0.5.0'));
    expect(state.update).toEqual(release('0.5.0'));
    expect(state.updateStatus).toBe('idle');
  });

  it('notifies once per version, across restarts, and again for a new version', () => {
    announceUpdate(release('0.5.0'));
    announceUpdate(release('0.5.0'));
    resetState(); // a restart keeps local storage
    announceUpdate(release('0.5.0'));
    expect(shell.notify).toHaveBeenCalledTimes(1);
    expect(localStorage.getItem(StorageKeys.notifiedUpdate)).toBe('"0.5.0"');
    announceUpdate(release('0.5.1'));
    expect(shell.notify).toHaveBeenCalledTimes(2);
    expect(state.update?.version).toBe('0.5.1');
  });

  it.each<[string, () => Promise<void>]>([
    ['rejects with text', () => Promise.reject('Notifications are turned off.')],
    ['throws before it answers', () => { throw new Error('no notification facility'); }],
  ])('ignores a notification that %s', async (_name, failing) => {
    shell.notify.mockImplementation(failing);
    expect(() => announceUpdate(release('0.5.0'))).not.toThrow();
    await vi.advanceTimersByTimeAsync(0);
    expect(state.update?.version).toBe('0.5.0');
    expect(state.toast).toBeNull();
  });
});

describe('postponeUpdate', () => {
  it('hides the banner for this run; a later announcement does not bring it back', () => {
    postponeUpdate();
    announceUpdate(release('0.5.1'));
    expect(state.updateLater).toBe(true);
  });
});

describe('checkForUpdates', () => {
  it('shows the check as running, with the last message cleared', async () => {
    state.updateMessage = 'Lark is up to date.';
    const call = held<UpdateInfo | null>();
    shell.updates.check.mockReturnValue(call.promise);
    const pending = checkForUpdates();
    expect(state.updateStatus).toBe('checking');
    expect(state.updateMessage).toBe('');
    call.answer(null);
    await pending;
    expect(state.updateStatus).toBe('current');
  });

  it('announces an update it finds', async () => {
    shell.updates.check.mockResolvedValue(release('0.6.0'));
    await checkForUpdates();
    expect(state.update?.version).toBe('0.6.0');
    expect(state.updateStatus).toBe('idle');
    expect(shell.notify).toHaveBeenCalledWith('Lark 0.6.0 is ready', expect.any(String));
  });

  it.each<[string, () => Promise<UpdateInfo | null>, string, string]>([
    ['no update', async () => null, 'current', 'Lark is up to date.'],
    ['the shell\'s own sentence', () => Promise.reject('Updates are not set up in this build: no release signing key.'), 'unavailable', 'Updates are not set up in this build: no release signing key.'],
    ['an error object', () => Promise.reject(new Error('The release server answered 503.')), 'unavailable', 'The release server answered 503.'],
    ['empty text', () => Promise.reject(''), 'unavailable', "Couldn't check for updates."],
    ['something else', () => Promise.reject({ code: 7 }), 'unavailable', "Couldn't check for updates."],
  ])('with %s', async (_name, answer, status, message) => {
    state.update = release('0.5.0');
    shell.updates.check.mockImplementation(answer);
    await checkForUpdates();
    expect(state.updateStatus).toBe(status);
    expect(state.updateMessage).toBe(message);
    expect(state.toast).toBeNull();
  });

  it('clears a held update only when nothing is found, not on a failure', async () => {
    state.update = release('0.5.0');
    shell.updates.check.mockRejectedValue('offline');
    await checkForUpdates();
    expect(state.update?.version).toBe('0.5.0');
    shell.updates.check.mockResolvedValue(null);
    await checkForUpdates();
    expect(state.update).toBeNull();
  });
});

describe('installUpdate', () => {
  it('does nothing without a ready update', async () => {
    await installUpdate();
    expect(shell.updates.install).not.toHaveBeenCalled();
    expect(state.updateStatus).toBe('idle');
  });

  it('stays installing while the shell installs and restarts', async () => {
    state.update = release('0.5.0');
    await installUpdate();
    expect(shell.updates.install).toHaveBeenCalledTimes(1);
    expect(state.updateStatus).toBe('installing');
    expect(state.toast).toBeNull();
  });

  it('a failure leaves the update ready to try again', async () => {
    state.update = release('0.5.0');
    shell.updates.install.mockRejectedValue('The signature does not match.');
    await installUpdate();
    expect(state.updateStatus).toBe('idle');
    expect(state.update?.version).toBe('0.5.0');
  });
});

describe('start at sign-in', () => {
  it.each<[string, boolean | null, boolean]>([
    ['unknown (shown as off)', null, true],
    ['off', false, true],
    ['on', true, false],
  ])('toggle-autostart while %s asks for %s', async (_name, current, wanted) => {
    state.autostart = current;
    await updateFeature.actions['toggle-autostart']('', '');
    expect(shell.startAtSignIn.set).toHaveBeenCalledWith(wanted);
    expect(state.autostart).toBe(wanted);
  });

  it.each<[string, unknown]>([
    ['shell text', 'Could not write the Run key.'],
    ['an error', new Error('Access is denied.')],
  ])('a failure with %s leaves the value as it was', async (_name, failure) => {
    state.autostart = false;
    shell.startAtSignIn.set.mockRejectedValue(failure);
    await setAutostart(true);
    expect(state.autostart).toBe(false);
  });
});

describe('install on quit', () => {
  it.each([true, false])('toggle-install-on-quit from %s stores and tells the shell the opposite', (current) => {
    state.installOnQuit = current;
    updateFeature.actions['toggle-install-on-quit']('', '');
    expect(state.installOnQuit).toBe(!current);
    expect(localStorage.getItem(StorageKeys.installOnQuit)).toBe(String(!current));
    expect(shell.updates.setInstallOnQuit).toHaveBeenCalledWith(!current);
  });

  it('ignores a shell that cannot take the preference', async () => {
    shell.updates.setInstallOnQuit.mockRejectedValue('not available');
    setInstallOnQuitPreference(false);
    await vi.advanceTimersByTimeAsync(0);
    expect(state.installOnQuit).toBe(false);
    expect(state.toast).toBeNull();
  });
});

describe('loadAppVersion', () => {
  it.each<[string, () => Promise<string | null>, string | null]>([
    ['the shell answers', async () => '0.4.6', '0.4.6'],
    ['a plain browser', async () => null, null],
    ['the shell fails', () => Promise.reject('no app facility'), null],
  ])('when %s', async (_name, answer, expected) => {
    state.appVersion = 'stale';
    shell.updates.currentVersion.mockImplementation(answer);
    await loadAppVersion();
    expect(state.appVersion).toBe(expected);
  });
});

describe('every update and sign-in toast', () => {
  it.each<[string, () => unknown, string, 'info' | 'error']>([
    ['later, install on quit', () => { state.installOnQuit = true; return postponeUpdate(); }, 'Lark will update the next time you quit it.', 'info'],
    ['later, install on quit off', () => { state.installOnQuit = false; return postponeUpdate(); }, 'You can update any time from Settings.', 'info'],
    ['install fails with shell text', () => { shell.updates.install.mockRejectedValue('The download was interrupted.'); return installUpdate(); }, "Couldn't update: The download was interrupted.", 'error'],
    ['install fails with an error', () => { shell.updates.install.mockRejectedValue(new Error('Bad signature.')); return installUpdate(); }, "Couldn't update: Bad signature.", 'error'],
    ['install fails with nothing', () => { shell.updates.install.mockRejectedValue(undefined); return installUpdate(); }, "Couldn't update: unknown error", 'error'],
    ['autostart on', () => setAutostart(true), 'Lark will start when you sign in.', 'info'],
    ['autostart off', () => setAutostart(false), "Lark won't start at sign-in.", 'info'],
    ['autostart fails with shell text', () => { shell.startAtSignIn.set.mockRejectedValue('Could not write the Run key.'); return setAutostart(true); }, "Couldn't change that setting.", 'error'],
    ['autostart fails with an error', () => { shell.startAtSignIn.set.mockRejectedValue(new Error('Access is denied.')); return setAutostart(false); }, 'Access is denied.', 'error'],
  ])('%s', async (_name, run, text, tone) => {
    state.update = release('0.5.0');
    await run();
    expect(toast()).toEqual({ text, tone });
  });
});

describe('update dispatch table', () => {
  it.each<[string, () => unknown]>([
    ['check-updates', () => expect(shell.updates.check).toHaveBeenCalledTimes(1)],
    ['install-update', () => expect(shell.updates.install).toHaveBeenCalledTimes(1)],
    ['update-later', () => expect(state.updateLater).toBe(true)],
  ])('%s runs its operation', async (action, check) => {
    state.update = release('0.5.0');
    await updateFeature.actions[action]('', '');
    check();
  });
});

describe('handleQuickAsk', () => {
  it.each<[string, Partial<typeof state>]>([
    ['the settings dialog open over the chat view', { view: 'chat', settingsOpen: true, editor: { kind: 'connector', id: null } }],
    ['the palette open over the documents view', { view: 'documents', paletteOpen: true }],
    ['Home already showing', { view: 'home' }],
  ])('with %s closes the overlays, shows Home and focuses the composer once it is drawn', async (_name, before) => {
    const focus = vi.fn();
    sessionUi.focusComposer = focus;
    Object.assign(state, before);
    handleQuickAsk();
    expect(state).toMatchObject({ view: 'home', paletteOpen: false, settingsOpen: false, editor: null });
    // The composer is not in the page before Home is drawn.
    expect(focus).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(100);
    expect(focus).toHaveBeenCalledTimes(1);
  });
});
