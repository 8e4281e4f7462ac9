// Templates the frame places but other features draw: the chat view and its
// composer, approval card and delete button; the welcome and setup screens;
// the settings sheet and its editors; the place pages. The document's wiring
// (`wireViews`) installs all of them at once from an object with no optional
// member, so a part cannot be left out; until then each draws nothing, which
// only unit tests of a single module ever meet.

import type { ApprovalRequest, Thread } from '../host/types';
import type { AppState } from '../state/state';
import type { KeyedMarkup } from './keyed';

export interface ViewParts {
  renderChat: (state: AppState) => KeyedMarkup;
  renderComposer: (state: AppState, form: 'home' | 'chat') => string;
  renderApprovalCard: (state: AppState, thread: Thread, approval: ApprovalRequest, form: 'home' | 'chat') => string;
  renderDeleteButton: (state: AppState, key: string, action: string, id: string, label: string) => string;
  autoGrow: (area: HTMLTextAreaElement) => void;
  /** Whether a rebuilt, usable composer takes the focus a quick ask could not give it earlier. */
  takeComposerFocus: () => boolean;
  /** Marks the slash menu closed (the composer was rebuilt). */
  closeSlashMenu: () => void;
  swapMoodImages: (root?: ParentNode, draft?: string) => void;
  /** Shows, fills or hides the slash menu for the current draft. */
  refreshSlashMenu: (reset: boolean) => void;
  /** A key pressed in the composer, for its slash menu; true when the menu was open and used it. */
  handleSlashKey: (event: KeyboardEvent) => boolean;
  /** Called just before and just after the content region is written (the chat view keeps its message list and edit box). */
  beforeContent: () => void;
  afterContent: () => void;
  renderWelcome: (hostsExist: boolean, setup: AppState['setup']) => string;
  renderPairStatus: (state: AppState) => string;
  renderGettingStarted: (state: AppState) => string;
  renderEngineSetupCard: (state: AppState) => string;
  renderSettings: (state: AppState) => string;
  /** Fills the settings sheet's editor slot when its key changed. */
  fillEditorSlot: (state: AppState) => void;
  renderDocuments: (state: AppState) => string;
  renderDashboard: (state: AppState) => string;
  renderBrowser: (state: AppState) => string;
}

/** What each part is before the wiring: nothing drawn, nothing done. */
export function blankParts(): ViewParts {
  const none = () => '';
  const nothing = () => {};
  return {
    renderChat: () => ({ html: '', lists: [] }),
    renderComposer: none,
    renderApprovalCard: none,
    renderDeleteButton: none,
    autoGrow: nothing,
    takeComposerFocus: () => false,
    closeSlashMenu: nothing,
    swapMoodImages: nothing,
    refreshSlashMenu: nothing,
    handleSlashKey: () => false,
    beforeContent: nothing,
    afterContent: nothing,
    renderWelcome: none,
    renderPairStatus: none,
    renderGettingStarted: none,
    renderEngineSetupCard: none,
    renderSettings: none,
    fillEditorSlot: nothing,
    renderDocuments: none,
    renderDashboard: none,
    renderBrowser: none,
  };
}

export const parts: ViewParts = blankParts();

/** Installs every part at once (the document's wiring); the type leaves none out. */
export function installParts(all: ViewParts): void {
  Object.assign(parts, all);
}

/** Replaces some parts (tests of one template against stand-ins of the others). */
export function provideParts(some: Partial<ViewParts>): void {
  Object.assign(parts, some);
}

/** Puts the blanks back (tests). */
export function resetParts(): void {
  Object.assign(parts, blankParts());
}
