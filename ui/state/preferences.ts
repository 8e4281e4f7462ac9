// The person's preferences and the main view. Each setter changes the state,
// stores the value and asks for a render.

import { hooks } from './hooks';
import { StorageKeys, writeStored } from './storage';
import { scheduleRender, state, type ViewName } from './state';

export const FONT_SCALE_MIN = 0.8;
export const FONT_SCALE_MAX = 1.3;

/** Clamps a text scale into 0.8..1.3; anything that is not a finite number gives 1. */
export function clampFontScale(value: unknown): number {
  if (typeof value !== 'number' || !Number.isFinite(value)) return 1;
  return Math.min(FONT_SCALE_MAX, Math.max(FONT_SCALE_MIN, value));
}

export function chooseTheme(id: string): void {
  state.themeID = id;
  writeStored(StorageKeys.theme, id);
  scheduleRender();
}

/** While the slider moves (`live`), the size is applied by the caller and nothing is rendered. */
export function chooseFontScale(value: number, live = false): void {
  state.fontScale = clampFontScale(value);
  writeStored(StorageKeys.fontScale, state.fontScale);
  if (!live) scheduleRender();
}

export function setAdvanced(on: boolean): void {
  state.advanced = on;
  writeStored(StorageKeys.advanced, on);
  scheduleRender();
}

export function dismissGettingStarted(): void {
  state.gettingStartedDone = true;
  writeStored(StorageKeys.gettingStarted, true);
  scheduleRender();
}

export function showView(view: ViewName): void {
  state.view = view;
  state.paletteOpen = false;
  // The documents view reads the host's folder again each time it is shown.
  if (view === 'documents') void hooks.loadDocuments();
  scheduleRender();
}
