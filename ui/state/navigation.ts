// Where the person is in the document besides the main view: the settings
// sheet and its page, the palette, the open editor, the chosen skill and the
// draft. Each operation changes the state and asks for a render.

import { hooks } from './hooks';
import { scheduleRender, state, type AppState, type SettingsTab } from './state';

const SETTINGS_TABS: readonly SettingsTab[] = ['general', 'ai', 'connectors', 'skills', 'workflows', 'permissions'];

/** Opens the settings sheet, on `tab` when given (an unknown tab is General), and loads what it shows. */
export function openSettings(tab?: string): void {
  state.paletteOpen = false;
  state.settingsOpen = true;
  state.editor = null;
  if (tab !== undefined) state.settingsTab = (SETTINGS_TABS as readonly string[]).includes(tab) ? (tab as SettingsTab) : 'general';
  void hooks.loadAssistantFeatures();
  scheduleRender();
}

export function openPalette(): void {
  state.settingsOpen = false;
  state.paletteOpen = true;
  scheduleRender();
}

export function closePalette(): void {
  state.paletteOpen = false;
  scheduleRender();
}

/** Closes the settings sheet and leaves its editor as it was. */
export function hideSettings(): void {
  state.settingsOpen = false;
  scheduleRender();
}

/** Closes the settings sheet and its editor. */
export function closeSettings(): void {
  state.settingsOpen = false;
  state.editor = null;
  scheduleRender();
}

/** Closes the palette, the settings sheet and its editor. */
export function closeOverlays(): void {
  state.paletteOpen = false;
  closeSettings();
}

export function closeEditor(): void {
  state.editor = null;
  scheduleRender();
}

/** Forgets a pairing attempt's progress and error (the person left the pairing screen). */
export function clearPairing(): void {
  state.pairing = { busy: false, error: null };
  scheduleRender();
}

export function clearSkill(): void {
  state.activeSkillID = null;
  scheduleRender();
}

/** The composer's text as typed; emptying it lets go of the chosen skill. */
export function editDraft(text: string, into: AppState = state): void {
  into.draft = text;
  if (text.trim() === '' && into.activeSkillID !== null) {
    into.activeSkillID = null;
    scheduleRender();
  }
}

/** The approval's editable field as typed (no render: the box shows it already). */
export function editApproval(value: string): void {
  if (state.approvalEdit) state.approvalEdit.value = value;
}
