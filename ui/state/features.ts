// The host's assistant features: loading the whole `lark` part of the state,
// the call-toast-reload pattern every settings change follows, the editors'
// opening and trust levels. Connectors and work accounts are connectors.ts;
// skills and workflows are workflows.ts.
//
// Hosts are not trusted to answer in shape: every list is normalised before it
// reaches `state.lark`, so the views can iterate it without checks of their own.

import type { HostClient } from '../host/client';
import type {
  Account,
  Connector,
  EngineStatus,
  Skill,
  TrustAction,
  TrustLevel,
  Workflow,
} from '../host/types';
import { isDesktopShell, startAtSignIn } from '../platform/bridge';
import type { FeatureTables } from './actions';
import { errorMessage, isActiveClient, runtime, scheduleRender, state, type Editor } from './state';
import { showToast } from './toast';

/** Every text these operations show; names come from the host and are escaped by the toast view. */
export const FeatureTexts = {
  loadFailed: "Couldn't load Lark settings.",
  changeFailed: "That didn't work.",
  connectorSaved: 'Connector saved and turned on.',
  folderShared: 'Folder shared with Lark.',
  folderRemoved: 'Lark no longer uses that folder.',
  connectorRemoved: 'Connector removed.',
  signedOut: 'Signed out.',
  accountSaved: 'Saved. Now sign in.',
  connectorIncomplete: 'Add a name and an address or command first.',
  someApp: 'the app',
  someAccount: 'your account',
  switched: (name: string, on: boolean) => `${name} is ${on ? 'on' : 'off'}.`,
  alreadyConnected: (name: string) => `${name} is connected.`,
  signInInBrowser: (name: string) => `Sign in to ${name} in your browser and allow Lark.`,
  signInFailed: (name: string) => `Couldn't start ${name} sign-in.`,
  connectorConnected: (name: string) => `Connected to ${name}.`,
  finishInBrowser: (name: string) => `Finish signing in to ${name} in your browser.`,
  accountConnected: (name: string, email?: string) => `Connected to ${name}${email ? ` as ${email}` : ''}.`,
} as const;

const TRUST_LEVELS: readonly TrustLevel[] = ['ask', 'daily', 'allow'];

// ---------------------------------------------------------------------------
// Normalising host answers

export function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** The object entries of a list; anything that is not a list gives []. */
export function recordsOf<T>(value: unknown): T[] {
  return Array.isArray(value) ? (value.filter(isRecord) as T[]) : [];
}

function textsOf(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : [];
}

function connectorOf(entry: Connector): Connector {
  const fixed = { ...entry };
  if (fixed.folders !== undefined) fixed.folders = textsOf(fixed.folders);
  if (fixed.suggestedFolders !== undefined) fixed.suggestedFolders = textsOf(fixed.suggestedFolders);
  return fixed;
}

export function skillOf(entry: Skill): Skill {
  return { ...entry, tools: textsOf(entry.tools) as Skill['tools'] };
}

/** A workflow whose steps are a list and whose schedule is null or carries a list of days. */
export function workflowOf(entry: Workflow): Workflow {
  const schedule = isRecord(entry.schedule)
    ? { ...entry.schedule, days: Array.isArray(entry.schedule.days) ? entry.schedule.days.filter((d) => typeof d === 'number') : [] }
    : null;
  return { ...entry, steps: recordsOf(entry.steps), schedule };
}

function engineStatusOf(answer: unknown): EngineStatus | null {
  if (!isRecord(answer)) return null;
  return { ...(answer as unknown as EngineStatus), engines: recordsOf(answer.engines) };
}

// ---------------------------------------------------------------------------
// Loading

function capabilities(): string[] {
  const list = state.environment?.capabilities;
  return Array.isArray(list) ? list : [];
}

/**
 * Loads the whole `lark` part for the active host. Each list is taken as soon
 * as its own answer came: a list whose call failed keeps what was there (and
 * the failure is shown), so a host that fails now and then still brings the
 * others up to date.
 */
export async function loadAssistantFeatures(): Promise<void> {
  const client = runtime.client;
  if (!client || !state.lark.supported) return;
  const offered = capabilities();
  const [connectors, skills, workflows, trust, engines] = await Promise.allSettled([
    client.connectors(),
    client.skills(),
    client.workflows(),
    client.trust(),
    offered.includes('engines') ? client.engineStatus().then(engineStatusOf, () => null) : Promise.resolve(null),
  ]);
  const accounts = offered.includes('accounts') ? await client.accounts().then(recordsOf<Account>, () => []) : [];
  const emailAlerts = offered.includes('email-alerts')
    ? await client.labsStatus().then(
        (labs) => isRecord(labs) && isRecord(labs.emailAlerts) && labs.emailAlerts.enabled === true,
        () => false,
      )
    : false;
  if (!isActiveClient(client)) return;
  const failed = [connectors, skills, workflows, trust].find((answer) => answer.status === 'rejected');
  const before = state.lark;
  state.lark = {
    supported: true,
    connectors: connectors.status === 'fulfilled' ? recordsOf<Connector>(connectors.value).map(connectorOf) : before.connectors,
    skills: skills.status === 'fulfilled' ? recordsOf<Skill>(skills.value).map(skillOf) : before.skills,
    workflows: workflows.status === 'fulfilled' ? recordsOf<Workflow>(workflows.value).map(workflowOf) : before.workflows,
    trust:
      trust.status === 'fulfilled' ? recordsOf<TrustAction>(isRecord(trust.value) ? trust.value.actions : undefined) : before.trust,
    engines: engines.status === 'fulfilled' ? engines.value : before.engines,
    accounts,
    labs: { emailAlerts },
  };
  if (failed) showToast(errorMessage(failed.reason, FeatureTexts.loadFailed), 'error');
  if (isDesktopShell && state.autostart === null) {
    try {
      const enabled = await startAtSignIn.get();
      if (state.autostart === null && typeof enabled === 'boolean') state.autostart = enabled;
    } catch {
      // The switch shows as unknown until the shell answers at a later load.
    }
  }
  scheduleRender();
}

// ---------------------------------------------------------------------------
// The common pattern of a settings change

/**
 * Runs one change on the active host, toasts `successText`, reloads and
 * resolves true; a failure shows its message (or a fallback) and reloads
 * nothing. A host switch while it runs resolves false without a message.
 */
export async function runSettingsCall(
  operation: (client: HostClient) => Promise<unknown>,
  successText?: string,
): Promise<boolean> {
  const client = runtime.client;
  if (!client) return false;
  try {
    await operation(client);
  } catch (error) {
    if (isActiveClient(client)) showToast(errorMessage(error, FeatureTexts.changeFailed), 'error');
    return false;
  }
  if (!isActiveClient(client)) return false;
  if (successText) showToast(successText);
  await loadAssistantFeatures();
  return true;
}

/** Shows an editor inside the settings sheet. */
export function openEditor(editor: Editor): void {
  state.editor = editor;
  state.settingsOpen = true;
  state.paletteOpen = false;
  scheduleRender();
}

/** Closes `editor` when it is still the open one (another may have been opened meanwhile). */
export function closeEditorIfOpen(editor: Editor | null): void {
  if (state.editor === editor) state.editor = null;
}

// ---------------------------------------------------------------------------
// Trust

export function setTrustLevel(key: string, level: TrustLevel): Promise<boolean> {
  return runSettingsCall((client) => client.setTrust(key, level));
}

// ---------------------------------------------------------------------------
// Dispatcher rows

export const featureFeature: FeatureTables = {
  actions: {},
  forms: {},
  changes: {
    'data-trust': (value, key) => {
      const level = value as TrustLevel;
      if (!key || !TRUST_LEVELS.includes(level)) return;
      return setTrustLevel(key, level);
    },
  },
};
