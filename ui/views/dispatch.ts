// One dispatcher from action name to operation. Each feature keeps its rows
// in a table of its own; they are merged here, and an unknown action does
// nothing.

import { idOrArg, type ActionTable } from '../state/actions';
import { hooks } from '../state/hooks';
import { activateHostByID, refreshHost, unpairHost } from '../state/hosts';
import { pairingProgress } from '../state/pairing';
import { chooseTheme, dismissGettingStarted, setAdvanced, showView } from '../state/preferences';
import { sessionActions } from '../state/session';
import { useSkill } from '../state/slash';
import { scheduleRender, state, type SettingsTab } from '../state/state';
import { frameMemory } from './frame';
import { categoryPrefill, paletteMemory } from './palette';

const SETTINGS_TABS: readonly SettingsTab[] = ['general', 'ai', 'connectors', 'skills', 'workflows', 'permissions'];

function openSettings(tab?: string): void {
  state.paletteOpen = false;
  state.settingsOpen = true;
  state.editor = null;
  if (tab !== undefined) state.settingsTab = (SETTINGS_TABS as readonly string[]).includes(tab) ? (tab as SettingsTab) : 'general';
  void hooks.loadAssistantFeatures?.();
  scheduleRender();
}

function openPalette(prefill = ''): void {
  state.settingsOpen = false;
  state.paletteOpen = true;
  paletteMemory.prefill = prefill;
  scheduleRender();
}

/** Rows whose operations live in the views, the preferences and the host session. */
export const coreActions: ActionTable = {
  'go-home': () => showView('home'),
  'go-chat': () => showView('chat'),
  'open-documents': () => showView('documents'),
  'open-dashboard': () => showView('dashboard'),
  'open-browser': () => showView('browser'),

  'set-theme': (id, arg) => {
    chooseTheme(idOrArg(id, arg));
    state.paletteOpen = false;
  },
  'toggle-advanced': () => setAdvanced(!state.advanced),
  'dismiss-getting-started': () => dismissGettingStarted(),

  palette: () => openPalette(),
  settings: () => openSettings(),
  'settings-tab': (id, arg) => openSettings(id || arg || 'general'),
  'close-overlay': () => {
    state.paletteOpen = false;
    state.settingsOpen = false;
    state.editor = null;
    scheduleRender();
  },
  'close-editor': () => {
    state.editor = null;
    scheduleRender();
  },
  'skills-category': (id) => openPalette(categoryPrefill(id)),

  refresh: () => {
    state.paletteOpen = false;
    scheduleRender();
    return refreshHost();
  },
  'activate-host': (id) => activateHostByID(id),
  unpair: (id) => unpairHost(id),

  'setup-local': () => hooks.setUpLocalHost?.(),
  'add-host': () => {
    state.settingsOpen = false;
    frameMemory.addHostMode = true;
    frameMemory.addHostSince = pairingProgress.completed;
    frameMemory.addHostSawPairing = false;
    scheduleRender();
  },
  'cancel-pair': () => {
    frameMemory.addHostMode = false;
    state.pairing = { busy: false, error: null };
    scheduleRender();
  },

  'use-skill': (id, arg) => useSkill(idOrArg(id, arg)),
  'clear-skill': () => {
    state.activeSkillID = null;
    scheduleRender();
  },
};

/** Every feature's rows. A feature adds its table here with one line. */
const actions: ActionTable = {
  ...coreActions,
  ...sessionActions,
};

export function hasAction(action: string): boolean {
  return Object.prototype.hasOwnProperty.call(actions, action);
}

/** Runs one action; operations report their own failures, nothing waits for this. */
export function dispatchAction(action: string, id = '', arg = ''): void {
  if (!hasAction(action)) return;
  try {
    const result = actions[action](id, arg);
    if (result instanceof Promise) result.catch((error: unknown) => console.error(error));
  } catch (error) {
    console.error(error);
  }
}
