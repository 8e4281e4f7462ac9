// Templates the frame places but other features draw: the chat view and its
// composer, approval card and delete button; the welcome and setup screens;
// the settings sheet; the place pages. Each is wired here once its module
// exists; an unwired part draws nothing.

import type { ApprovalRequest, Thread } from '../host/types';
import type { AppState } from '../state/state';
import type { KeyedMarkup } from './keyed';

export interface ViewParts {
  renderChat?: (state: AppState) => KeyedMarkup;
  renderComposer?: (state: AppState, form: 'home' | 'chat') => string;
  renderApprovalCard?: (state: AppState, thread: Thread, approval: ApprovalRequest, form: 'home' | 'chat') => string;
  renderDeleteButton?: (state: AppState, key: string, action: string, id: string, label: string) => string;
  autoGrow?: (area: HTMLTextAreaElement) => void;
  /** Marks the slash menu closed (the composer was rebuilt). */
  closeSlashMenu?: () => void;
  swapMoodImages?: (root?: ParentNode, draft?: string) => void;
  /** Shows, fills or hides the slash menu for the current draft. */
  refreshSlashMenu?: (reset: boolean) => void;
  /** Called just before and just after the content region is written (the chat view keeps its message list and edit box). */
  beforeContent?: () => void;
  afterContent?: () => void;
  renderWelcome?: (hostsExist: boolean, setup: AppState['setup']) => string;
  renderPairStatus?: (state: AppState) => string;
  renderGettingStarted?: (state: AppState) => string;
  renderEngineSetupCard?: (state: AppState) => string;
  renderSettings?: (state: AppState) => string;
  /** Fills the settings sheet's editor slot when its key changed. */
  fillEditorSlot?: (state: AppState) => void;
  renderDocuments?: (state: AppState) => string;
  renderDashboard?: (state: AppState) => string;
  renderBrowser?: (state: AppState) => string;
}

export const parts: ViewParts = {};

/** Wires the parts a feature module provides. */
export function provideParts(provided: ViewParts): void {
  Object.assign(parts, provided);
}
