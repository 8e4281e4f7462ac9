// The two ways a host is added: pairing with a link, and setting up the host on
// this computer. Both report through `pairing` and `setup` of the state and
// never throw; what they touch outside the state comes in as `PairingDeps`, so
// the flows run under unit tests against fakes.
//
// A link from outside the app (opened by the system, handed over by a second
// launch, or in the page address) could have been made by anyone, so it only
// asks: nothing is saved and nothing is sent until the person answers "Pair".

import { PairingError, exchangePairing, parsePairingLink, type PairingOffer } from '../host/pairing';
import type { Transport } from '../host/transport';
import type { DeviceKeyPair, HostRecord, HostSecrets, LocalHostInfo, LocalHostOptions } from '../host/types';
import type { FeatureTables } from './actions';
import { hooks } from './hooks';

/** The slice of `AppState` the flows read and write. */
export interface PairingStateSlice {
  hosts: HostRecord[];
  settingsOpen: boolean;
  paletteOpen: boolean;
  pairing: { busy: boolean; error: string | null };
  setup: { busy: boolean; message: string; error: string | null };
}

export interface PairingDeps {
  state: PairingStateSlice;
  render(): void;
  toast(text: string): void;
  transport(): Transport;
  saveSecrets(environmentID: string, secrets: HostSecrets): Promise<void>;
  storeHosts(hosts: HostRecord[]): void;
  deviceKeys(): Promise<DeviceKeyPair>;
  deviceName(): Promise<string>;
  showMainWindow(): Promise<void>;
  startLocalHost(options?: LocalHostOptions): Promise<LocalHostInfo | null>;
  activateHost(record: HostRecord): Promise<void>;
  now(): number;
}

export const SetupMessages = {
  starting: 'Starting Lark on this computer…',
  connecting: 'Connecting…',
  browserOnly: 'Setting up on this computer is only available in the Lark desktop app. Use a pairing link instead.',
  refused: (status: number) => `The local host refused the setup request (HTTP ${status}).`,
  fallback: "Couldn't start Lark on this computer.",
} as const;

/**
 * How many pairings have ended with their host activated. The add-host screen
 * remembers the count it opened at, so it closes on a pairing that finished
 * after it opened, never on the host that was already online.
 */
export const pairingProgress = { completed: 0 };

/** A pairing link that waits for the person's answer; nothing of it is saved yet. */
export interface PairingQuestion {
  /** The link as it came; it is checked again when the person agrees, so an offer that expired meanwhile fails as usual. */
  link: string;
  /** The host the link names: its environment name, else its address's host. */
  name: string;
  /** The origin of the address the link pairs with. */
  origin: string;
  /** The saved host's name when the link's environment is already saved: agreeing replaces that host and its credential. */
  replaces: string | null;
}

/**
 * The question on screen, if any. There is one at a time: a link that arrives
 * while one is open takes its place, so the latest link wins and an older one
 * can never be agreed to in its stead.
 */
export const pairingQuestion: { pending: PairingQuestion | null } = { pending: null };

/** How long the offer the local host makes for its own setup stays valid. */
const LOCAL_OFFER_TTL_SECONDS = 120;

function isPairingError(error: unknown): error is Error {
  return error instanceof PairingError || (error instanceof Error && error.name === 'PairingError');
}

/** The text shown under the pairing form for a failure of any step. */
export function pairingFailureText(error: unknown): string {
  if (isPairingError(error)) return error.message;
  if (error instanceof Error) return `Couldn't pair: ${error.message}`;
  // Shell commands fail with plain text, which says nothing the person can act on here.
  return "Couldn't pair.";
}

/** True for the shell's failure when another program holds the local host's port: the host can move. */
export function isPortTakenMessage(text: string | null): boolean {
  return text !== null && /^Another program is using port \d+ on this computer/.test(text);
}

/** The text shown on the welcome card for a failed local setup. */
export function setupFailureText(error: unknown): string {
  if (error instanceof Error && error.message !== '') return error.message;
  if (typeof error === 'string' && error.trim() !== '') return error;
  return SetupMessages.fallback;
}

/** A host's name for the question: the name it gave, else its address's host. */
function hostName(name: unknown, baseURL: string): string {
  if (typeof name === 'string' && name.trim() !== '') return name.trim();
  try {
    return new URL(baseURL).host;
  } catch {
    return baseURL;
  }
}

/** What to ask about an offer, given the hosts saved now. */
function questionFor(link: string, offer: PairingOffer, saved: readonly HostRecord[]): PairingQuestion {
  const match = saved.find((host) => host.environmentID === offer.environmentID);
  return {
    link,
    name: hostName(offer.environmentName, offer.baseURL),
    // The link passed the address check, so its address parses.
    origin: new URL(offer.baseURL).origin,
    replaces: match ? hostName(match.environmentName, match.baseURL) : null,
  };
}

export function createPairingFlows(deps: PairingDeps) {
  const { state } = deps;

  /**
   * Pairs with a link typed, pasted, opened from the system or made by the
   * local host. Saves nothing unless the exchange and verification succeed.
   * Resolves with this attempt's failure text, or null when it paired.
   */
  async function pair(link: string): Promise<string | null> {
    state.pairing = { busy: true, error: null };
    state.settingsOpen = false;
    deps.render();
    void deps.showMainWindow().catch(() => undefined);
    try {
      const startedAt = deps.now();
      const offer = parsePairingLink(link, startedAt);
      // Both answers come from the shell; asking for them together saves a round trip.
      const keys = deps.deviceKeys();
      keys.catch(() => undefined);
      const name = await deps.deviceName();
      const { record, secrets } = await exchangePairing(offer, name, deps.transport(), () => keys, startedAt);
      // Secrets first: a host listed without its credential could only show as revoked.
      await deps.saveSecrets(record.environmentID, secrets);
      state.hosts = [record, ...state.hosts.filter((host) => host.environmentID !== record.environmentID)];
      deps.storeHosts(state.hosts);
      state.pairing = { busy: false, error: null };
      deps.toast(`Paired with ${record.environmentName}.`);
      await deps.activateHost(record);
      pairingProgress.completed += 1;
      return null;
    } catch (error) {
      const text = pairingFailureText(error);
      state.pairing = { busy: false, error: text };
      deps.render();
      return text;
    }
  }

  function ask(question: PairingQuestion): void {
    // The question is the only thing in front of the person.
    state.settingsOpen = false;
    state.paletteOpen = false;
    pairingQuestion.pending = question;
    deps.render();
  }

  /**
   * A link from outside the app: checks it and asks before anything is saved.
   * A link that does not pass the checks fails as a pasted one does, and
   * takes the place of any question still open.
   */
  async function pairWithLink(link: string): Promise<void> {
    void deps.showMainWindow().catch(() => undefined);
    let offer: PairingOffer;
    try {
      offer = parsePairingLink(link, deps.now());
    } catch (error) {
      pairingQuestion.pending = null;
      state.settingsOpen = false;
      state.pairing = { busy: false, error: pairingFailureText(error) };
      deps.render();
      return;
    }
    ask(questionFor(link, offer, state.hosts));
  }

  /**
   * A link the person typed or pasted pairs at once, unless it is for a host
   * already saved: then it asks before replacing that host. Resolves true
   * when it paired now.
   */
  async function pairPastedLink(link: string): Promise<boolean> {
    let offer: PairingOffer | null = null;
    try {
      offer = parsePairingLink(link, deps.now());
    } catch {
      // The pairing itself reports the failure, as it always has.
    }
    const question = offer ? questionFor(link, offer, state.hosts) : null;
    if (question?.replaces != null) {
      ask(question);
      return false;
    }
    return (await pair(link)) === null;
  }

  /** The person's answer to the open question: pairs on yes; on no, nothing is saved or sent. */
  async function answerPairingLink(agree: boolean): Promise<void> {
    const question = pairingQuestion.pending;
    if (!question) return;
    pairingQuestion.pending = null;
    deps.render();
    if (agree) await pair(question.link);
  }

  /**
   * Starts the host on this computer (after moving it to a free port when
   * asked), asks it for a fresh offer and pairs with it.
   */
  async function setUpLocalHost(options: LocalHostOptions = {}): Promise<void> {
    // The button is hidden while a setup runs; a second run would only ask the
    // same host for a second offer.
    if (state.setup.busy) return;
    state.setup = { busy: true, message: SetupMessages.starting, error: null };
    deps.render();
    try {
      const info = await deps.startLocalHost(options);
      if (!info) throw new Error(SetupMessages.browserOnly);
      state.setup.message = SetupMessages.connecting;
      deps.render();

      // The admin address is the shell's, so it is resolved as given, no slash added.
      const response = await deps.transport().fetch(new URL('admin/offers', info.baseUrl).toString(), {
        method: 'POST',
        headers: { 'x-lark-admin': info.adminToken, 'content-type': 'application/json' },
        body: JSON.stringify({ ttlSeconds: LOCAL_OFFER_TTL_SECONDS }),
      });
      if (!response.ok) throw new Error(SetupMessages.refused(response.status));
      const answer = (await response.json()) as { url?: unknown } | null;
      const link = answer && typeof answer.url === 'string' ? answer.url : '';

      // Its own result, not `pairing.error`: a link opened meanwhile may be pairing beside it.
      const failure = await pair(link);
      if (failure) throw new Error(failure);
      state.setup = { busy: false, message: '', error: null };
    } catch (error) {
      state.setup = { busy: false, message: '', error: setupFailureText(error) };
    }
    deps.render();
  }

  return { pairWithLink, pairPastedLink, answerPairingLink, setUpLocalHost };
}

/** The question's two buttons (Escape and the scrim answer no too). */
export const pairingFeature: FeatureTables = {
  actions: {
    'confirm-pair-link': () => hooks.answerPairingLink(true),
    'cancel-pair-link': () => hooks.answerPairingLink(false),
  },
  forms: {},
  changes: {},
};
