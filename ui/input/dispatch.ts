// One dispatcher from action name to operation, and the form and select
// tables beside it. Each feature keeps its rows in tables of its own; they are
// merged here, and an unknown action does nothing.

import { idOrArg, type ActionTable, type ChangeHandler, type FeatureTables, type FormFields, type FormHandler } from '../state/actions';
import { connectorFeature } from '../state/connectors';
import { engineFeature } from '../state/engines';
import { featureFeature } from '../state/features';
import { placeFeature } from '../state/places';
import { updateFeature } from '../state/updates';
import { workflowFeature } from '../state/workflows';
import { hooks } from '../state/hooks';
import { clearPairing, clearSkill, closeEditor, closeOverlays, closePalette, closeSettings, hideSettings, openPalette, openSettings } from '../state/navigation';
import { activateHostByID, refreshHost, unpairHost } from '../state/hosts';
import { pairingFeature, pairingProgress } from '../state/pairing';
import { chooseTheme, dismissGettingStarted, setAdvanced, showView } from '../state/preferences';
import { sessionActions } from '../state/session';
import { useSkill } from '../state/slash';
import { state } from '../state/state';
import { frameMemory } from '../views/frame';
import { categoryPrefill, paletteMemory } from '../views/palette';

function openPaletteWith(prefill = ''): void {
  paletteMemory.prefill = prefill;
  openPalette();
}

/** Rows whose operations live in the navigation, the preferences and the host session. */
export const coreActions: ActionTable = {
  'go-home': () => showView('home'),
  'go-chat': () => showView('chat'),
  'open-documents': () => showView('documents'),
  'open-dashboard': () => showView('dashboard'),
  'open-browser': () => showView('browser'),

  'set-theme': (id, arg) => {
    chooseTheme(idOrArg(id, arg));
    closePalette();
  },
  'toggle-advanced': () => setAdvanced(!state.advanced),
  'dismiss-getting-started': () => dismissGettingStarted(),

  palette: () => openPaletteWith(),
  settings: () => openSettings(),
  'settings-tab': (id, arg) => openSettings(id || arg || 'general'),
  'close-overlay': () => closeOverlays(),
  'close-editor': () => closeEditor(),
  'skills-category': (id) => openPaletteWith(categoryPrefill(id)),

  refresh: () => {
    closePalette();
    return refreshHost();
  },
  'activate-host': (id) => {
    closeSettings();
    return activateHostByID(id);
  },
  unpair: (id) => unpairHost(id),

  'setup-local': () => hooks.setUpLocalHost(),
  'move-local-host': () => hooks.setUpLocalHost({ moveToFreePort: true }),
  'add-host': () => {
    frameMemory.addHostMode = true;
    frameMemory.addHostSince = pairingProgress.completed;
    frameMemory.addHostSawPairing = false;
    hideSettings();
  },
  'cancel-pair': () => {
    frameMemory.addHostMode = false;
    clearPairing();
  },

  'use-skill': (id, arg) => useSkill(idOrArg(id, arg)),
  'clear-skill': () => clearSkill(),
};

/** Every feature's tables. A feature adds its tables here with one line. */
const features: readonly FeatureTables[] = [
  { actions: coreActions, forms: {}, changes: {} },
  { actions: sessionActions, forms: {}, changes: {} },
  updateFeature,
  engineFeature,
  placeFeature,
  featureFeature,
  connectorFeature,
  workflowFeature,
  pairingFeature,
];

function merged<T>(pick: (feature: FeatureTables) => Record<string, T>, what: string): Record<string, T> {
  const table: Record<string, T> = {};
  for (const feature of features) {
    for (const [name, handler] of Object.entries(pick(feature))) {
      // Two features answering one name would make one of them unreachable.
      if (Object.prototype.hasOwnProperty.call(table, name)) throw new Error(`Two handlers for the ${what} "${name}".`);
      table[name] = handler;
    }
  }
  return table;
}

const actions: ActionTable = merged((f) => f.actions, 'action');

/** Form submissions by form id (the pairing form and the composers are the listeners' own). */
export const formHandlers: Readonly<Record<string, FormHandler>> = merged((f) => f.forms, 'form');

/** Select changes by the select's name, or "data-trust" for a trust rule's select. */
export const changeHandlers: Readonly<Record<string, ChangeHandler>> = merged((f) => f.changes, 'select');

export function hasAction(action: string): boolean {
  return Object.prototype.hasOwnProperty.call(actions, action);
}

/** Runs one action; operations report their own failures, nothing waits for this. */
export function dispatchAction(action: string, id = '', arg = '', form: FormFields | null = null): void {
  if (!hasAction(action)) return;
  try {
    const result = actions[action](id, arg, form);
    if (result instanceof Promise) result.catch((error: unknown) => console.error(error));
  } catch (error) {
    console.error(error);
  }
}
