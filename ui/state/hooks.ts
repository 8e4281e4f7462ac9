// Operations that other features own but the core calls at fixed points
// (the first refresh of a host with assistant features, a pairing link at
// boot, local setup, updates, quick ask). Each feature registers its
// operation from main.ts; an unregistered one is simply not started.

import type { UpdateInfo } from '../host/types';

export const hooks: {
  /** Loads the whole assistant-features part of the state for the active host. */
  loadAssistantFeatures?: () => Promise<unknown>;
  /** Pairs with a link; reports through `state.pairing` and never throws. */
  pairWithLink?: (link: string) => Promise<unknown>;
  /** Sets up a host on this computer; reports through `state.setup` and never throws. */
  setUpLocalHost?: () => Promise<unknown>;
  announceUpdate?: (update: UpdateInfo) => unknown;
  loadAppVersion?: () => Promise<unknown>;
  handleQuickAsk?: () => unknown;
  /** After a successful refresh: brings the open thread forward when the host's list is ahead of it. */
  threadsRefreshed?: () => unknown;
} = {};
