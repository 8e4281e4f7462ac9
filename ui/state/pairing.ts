// The two ways a host is added: pairing with a link, and setting up the host on
// this computer. Both report through `pairing` and `setup` of the state and
// never throw; what they touch outside the state comes in as `PairingDeps`, so
// the flows run under unit tests against fakes.

import { PairingError, exchangePairing, parsePairingLink } from '../host/pairing';
import type { Transport } from '../host/client';
import type { DeviceKeyPair, HostRecord, HostSecrets, LocalHostInfo } from '../host/types';

/** The slice of `AppState` the flows read and write. */
export interface PairingStateSlice {
  hosts: HostRecord[];
  settingsOpen: boolean;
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
  startLocalHost(): Promise<LocalHostInfo | null>;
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

/** The text shown on the welcome card for a failed local setup. */
export function setupFailureText(error: unknown): string {
  if (error instanceof Error && error.message !== '') return error.message;
  if (typeof error === 'string' && error.trim() !== '') return error;
  return SetupMessages.fallback;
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

  async function pairWithLink(link: string): Promise<void> {
    await pair(link);
  }

  /** Starts the host on this computer, asks it for a fresh offer and pairs with it. */
  async function setUpLocalHost(): Promise<void> {
    // The button is hidden while a setup runs; a second run would only ask the
    // same host for a second offer.
    if (state.setup.busy) return;
    state.setup = { busy: true, message: SetupMessages.starting, error: null };
    deps.render();
    try {
      const info = await deps.startLocalHost();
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

  return { pairWithLink, setUpLocalHost };
}
