// Operations that other features own but the core calls at fixed points (the
// first refresh of a host with assistant features, a pairing link at boot,
// local setup, updates, quick ask, a view that loads when shown). The
// document's wiring installs every one of them at load (`installHooks` takes
// an object with no optional member); until then each is a no-op, which only
// unit tests of a single module ever meet.

import type { LocalHostOptions, UpdateInfo } from '../host/types';

export interface Hooks {
  /** Loads the whole assistant-features part of the state for the active host. */
  loadAssistantFeatures: () => Promise<unknown>;
  /** A pairing link from outside the app: asks the person first; reports through `state.pairing` and never throws. */
  pairWithLink: (link: string) => Promise<unknown>;
  /** A link the person pasted: pairs (asking only before it replaces a saved host); resolves true when it paired. Never throws. */
  pairPastedLink: (link: string) => Promise<boolean>;
  /** The person's answer to the pairing question on screen; pairs on true. Never throws. */
  answerPairingLink: (agree: boolean) => Promise<unknown>;
  /** Sets up a host on this computer; reports through `state.setup` and never throws. */
  setUpLocalHost: (options?: LocalHostOptions) => Promise<unknown>;
  /** Holds an update the shell announced and notifies once per version. */
  announceUpdate: (update: UpdateInfo) => unknown;
  /** Reads this application's version from the shell. */
  loadAppVersion: () => Promise<unknown>;
  /** The system-wide shortcut: brings the home composer up. */
  handleQuickAsk: () => unknown;
  /** After a successful refresh: says a request the poll brought to the open chat, and brings the open thread forward when the host's list is ahead of it. */
  threadsRefreshed: () => unknown;
  /** Showing the documents view reads the host's documents again. */
  loadDocuments: () => Promise<unknown>;
}

/** The no-op each hook is until the document's wiring installs the real one. */
export function blankHooks(): Hooks {
  return {
    loadAssistantFeatures: async () => {},
    pairWithLink: async () => {},
    pairPastedLink: async () => false,
    answerPairingLink: async () => {},
    setUpLocalHost: async () => {},
    announceUpdate: () => {},
    loadAppVersion: async () => {},
    handleQuickAsk: () => {},
    threadsRefreshed: () => {},
    loadDocuments: async () => {},
  };
}

export const hooks: Hooks = blankHooks();

/** Installs every hook at once; the type leaves none out. */
export function installHooks(all: Hooks): void {
  Object.assign(hooks, all);
}

/** Puts the no-ops back (tests). */
export function resetHooks(): void {
  Object.assign(hooks, blankHooks());
}
