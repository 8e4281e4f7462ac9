// Connectors and work accounts on the active host: connectors on and off,
// shared folders, adding and editing one, browser sign-in with a watcher that
// waits for it to finish; work accounts' app ids, sign-in and sign-out; and
// the editors' forms for both.

import type { HostClient } from '../host/client';
import type { Account, Connector, ConnectorChange } from '../host/types';
import { openExternalUrl } from '../platform/bridge';
import { accountProvider } from './accounts';
import { fieldText, type FeatureTables, type FormFields, type FormUsed } from './actions';
import { closeEditorIfOpen, FeatureTexts, isRecord, loadAssistantFeatures, openEditor, recordsOf, runSettingsCall } from './features';
import { errorMessage, isActiveClient, runtime, scheduleRender, state, type Editor } from './state';
import { showToast } from './toast';

/** Sign-in watchers poll this often. */
export const WATCH_INTERVAL_MS = 3000;
/** A watcher that has seen no result after this many polls ends silently on the next one. */
export const WATCH_MAX_POLLS = 200;

export const DEFAULT_ACCOUNT_PROVIDER = 'microsoft';

/** The editor's limit on a new connector's name. */
export const CONNECTOR_NAME_MAX = 40;

// ---------------------------------------------------------------------------
// Connectors

export function changeConnector(change: ConnectorChange, text: string): Promise<boolean> {
  return runSettingsCall((client) => client.updateConnector(change), text);
}

function listedConnector(id: string): Connector | undefined {
  return state.lark.connectors.find((c) => c.id === id);
}

/** Saves a connector from its editor, going straight into its browser sign-in when it needs one. */
export async function saveConnector(change: ConnectorChange): Promise<boolean> {
  const client = runtime.client;
  if (!client) return false;
  let saved: unknown;
  try {
    const answer = await client.updateConnector(change);
    saved = isRecord(answer) ? answer.connector : undefined;
  } catch (error) {
    if (isActiveClient(client)) showToast(errorMessage(error, FeatureTexts.changeFailed), 'error');
    return false;
  }
  if (!isActiveClient(client)) return false;
  const url = 'url' in change ? change.url : '';
  if (isRecord(saved) && saved.kind === 'remote' && saved.hasToken !== true && url !== '' && typeof saved.id === 'string') {
    // A new connector is not listed yet: its sign-in toasts use the name the host gave it.
    return signInConnector(saved.id, {}, typeof saved.name === 'string' ? saved.name : undefined);
  }
  showToast(FeatureTexts.connectorSaved);
  await loadAssistantFeatures();
  return true;
}

function stopWatcher(kind: 'connector' | 'account'): void {
  const timer = runtime.watchers[kind];
  if (timer !== null) clearInterval(timer);
  runtime.watchers[kind] = null;
}

/**
 * Starts the interval that polls a list until `outcome` gives a result or the
 * polls run out. It replaces any watcher of the same kind, and ends silently
 * once another host is active.
 */
function startWatcher<T>(
  kind: 'connector' | 'account',
  client: HostClient,
  poll: () => Promise<T | undefined>,
  outcome: (entry: T | undefined, outOfPolls: boolean) => boolean,
): void {
  stopWatcher(kind);
  let polls = 0;
  const timer = setInterval(() => {
    void poll().then((entry) => {
      // A newer sign-in or an earlier answer has ended this watcher already.
      if (runtime.watchers[kind] !== timer) return;
      if (!isActiveClient(client)) {
        stopWatcher(kind);
        return;
      }
      polls += 1;
      if (outcome(entry, polls > WATCH_MAX_POLLS)) {
        stopWatcher(kind);
        void loadAssistantFeatures();
      }
    });
  }, WATCH_INTERVAL_MS);
  runtime.watchers[kind] = timer;
}

/**
 * What a watcher's poll saw: connected (says `connected`) or failed (says the
 * host's error). True when the sign-in ended either way.
 */
function signInEnded(connected: string | null, error: unknown): boolean {
  if (connected !== null) {
    showToast(connected);
    return true;
  }
  if (typeof error === 'string' && error !== '') {
    showToast(error, 'error');
    return true;
  }
  return false;
}

function hasCode(error: unknown, code: string): boolean {
  return isRecord(error) && error.code === code;
}

/**
 * Starts a connector's browser sign-in and watches for its end. Resolves true
 * when the sign-in went ahead (or was not needed), false when it could not start.
 */
export async function signInConnector(
  id: string,
  extra: { clientId?: string; clientSecret?: string } = {},
  knownName?: string,
): Promise<boolean> {
  const client = runtime.client;
  if (!client) return false;
  const name = listedConnector(id)?.name || knownName || FeatureTexts.someApp;
  try {
    const answer: unknown = await client.connectorSignIn(id, extra);
    if (!isActiveClient(client)) return false;
    const url = isRecord(answer) && typeof answer.url === 'string' ? answer.url : '';
    if ((isRecord(answer) && answer.connected === true) || url === '') {
      showToast(FeatureTexts.alreadyConnected(name));
      await loadAssistantFeatures();
      return true;
    }
    await openExternalUrl(url);
    showToast(FeatureTexts.signInInBrowser(name));
  } catch (error) {
    if (!isActiveClient(client)) return false;
    if (hasCode(error, 'needs_client')) {
      state.settingsTab = 'connectors';
      openEditor({ kind: 'connector', id });
    }
    showToast(errorMessage(error, FeatureTexts.signInFailed(name)), 'error');
    await loadAssistantFeatures();
    return false;
  }
  await loadAssistantFeatures();
  startWatcher<Connector>(
    'connector',
    client,
    () => client.connectors().then(recordsOf<Connector>, () => []).then((list) => list.find((c) => c.id === id)),
    (connector, outOfPolls) =>
      signInEnded(connector?.signedIn === true ? FeatureTexts.connectorConnected(name) : null, connector?.error) || outOfPolls,
  );
  return true;
}

// ---------------------------------------------------------------------------
// Work accounts

/** Starts a work account's browser sign-in and watches for its end; resolves whether it started. */
export async function signInAccount(provider: string, personal = false): Promise<boolean> {
  const client = runtime.client;
  if (!client) return false;
  const name = state.lark.accounts.find((a) => a.provider === provider)?.name || FeatureTexts.someAccount;
  try {
    const answer: unknown = await client.accountSignIn(provider, personal);
    if (!isActiveClient(client)) return false;
    const url = isRecord(answer) && typeof answer.url === 'string' ? answer.url : '';
    // Without a page to open there is nothing the person could finish.
    if (url === '') {
      showToast(FeatureTexts.signInFailed(name), 'error');
      return false;
    }
    await openExternalUrl(url);
    showToast(FeatureTexts.finishInBrowser(name));
  } catch (error) {
    if (isActiveClient(client)) showToast(errorMessage(error, FeatureTexts.signInFailed(name)), 'error');
    return false;
  }
  startWatcher<Account>(
    'account',
    client,
    () => client.accounts().then(recordsOf<Account>, () => []).then((list) => list.find((a) => a.provider === provider)),
    (account, outOfPolls) => {
      const email = isRecord(account?.account) && typeof account.account.email === 'string' ? account.account.email : '';
      const connected = account?.signedIn === true ? FeatureTexts.accountConnected(name, email) : null;
      // An error reported mid-sign-in may still clear up: only a finished attempt's error ends the watch.
      return signInEnded(connected, account?.signingIn === true ? undefined : account?.error) || outOfPolls;
    },
  );
  return true;
}

// ---------------------------------------------------------------------------
// Form readers

/**
 * The connector editor's change, or null when a new connector lacks a name, or
 * the chosen way to reach it (address or command) is blank.
 * The address and the command are sent as typed; the token only when one was typed.
 */
export function readConnectorForm(fields: FormFields): ConnectorChange | null {
  const id = fields.id;
  const local = fieldText(fields, 'mode') === 'local';
  const command = local ? fieldText(fields, 'command') : '';
  const url = local ? '' : fieldText(fields, 'url');
  const token = fieldText(fields, 'token').trim();
  const name = fieldText(fields, 'name').trim().slice(0, CONNECTOR_NAME_MAX);
  if (!id && (name === '' || (local ? command : url).trim() === '')) return null;
  return {
    ...(id ? { id } : { name }),
    command,
    url,
    ...(token ? { token } : {}),
    enabled: true,
  };
}

/** The account editor's fields for `provider`, each trimmed; a field the form lacks is sent empty. */
export function readAccountForm(fields: FormFields, provider: string): Record<string, string> {
  const names = accountProvider(provider)?.fields.map((field) => field.name) ?? Object.keys(fields.values);
  const read: Record<string, string> = {};
  for (const name of names) read[name] = fieldText(fields, name).trim();
  return read;
}

/** The app-client editor's ids, trimmed. */
export function readAppClientForm(fields: FormFields): { clientId: string; clientSecret: string } {
  return { clientId: fieldText(fields, 'clientId').trim(), clientSecret: fieldText(fields, 'clientSecret').trim() };
}

/** Once a form's content was sent, no secret outlives its use on screen. */
const secretsUsed = (fields: FormFields): FormUsed => ({ empty: fields.secrets });

/** A saved editor closes (when still open) onto the Connectors tab. */
function editorSaved(editor: Editor | null, fields: FormFields): FormUsed {
  closeEditorIfOpen(editor);
  state.settingsTab = 'connectors';
  scheduleRender();
  return secretsUsed(fields);
}

// ---------------------------------------------------------------------------
// Dispatcher rows

async function submitConnectorForm(fields: FormFields): Promise<FormUsed | undefined> {
  const change = readConnectorForm(fields);
  if (!change) {
    showToast(FeatureTexts.connectorIncomplete, 'error');
    return undefined;
  }
  const editor = state.editor;
  if (!(await saveConnector(change))) return undefined;
  return editorSaved(editor, fields);
}

async function submitAccountForm(fields: FormFields): Promise<FormUsed | undefined> {
  const editor = state.editor;
  if (editor?.kind !== 'account') return undefined;
  const read = readAccountForm(fields, editor.provider);
  const saved = await runSettingsCall((client) => client.configureAccount(editor.provider, read), FeatureTexts.accountSaved);
  if (!saved) return undefined;
  return editorSaved(editor, fields);
}

async function submitAppClientForm(fields: FormFields): Promise<FormUsed | undefined> {
  const id = fields.id;
  if (!id) return undefined;
  const editor = state.editor;
  // The editor stays until the sign-in has started, so a refused app id can be corrected in place.
  if (!(await signInConnector(id, readAppClientForm(fields)))) return undefined;
  closeEditorIfOpen(editor);
  scheduleRender();
  return secretsUsed(fields);
}

async function submitFolderForm(fields: FormFields): Promise<FormUsed | undefined> {
  const path = fieldText(fields, 'path').trim();
  if (!path) return undefined;
  if (!(await changeConnector({ id: 'files', addFolder: path }, FeatureTexts.folderShared))) return undefined;
  return { empty: ['path'] };
}

export const connectorFeature: FeatureTables = {
  actions: {
    'toggle-connector': (id) => {
      const connector = listedConnector(id);
      if (!connector) return;
      const on = connector.enabled === true;
      return changeConnector({ id, enabled: !on }, FeatureTexts.switched(connector.name, !on));
    },
    'files-add': (id) => (id ? changeConnector({ id: 'files', addFolder: id }, FeatureTexts.folderShared) : undefined),
    'files-remove': (id) =>
      id ? changeConnector({ id: 'files', removeFolder: id }, FeatureTexts.folderRemoved) : undefined,
    'remove-connector': async (id) => {
      if (!id) return;
      if (!(await changeConnector({ id, remove: true }, FeatureTexts.connectorRemoved))) return;
      state.editor = null;
      scheduleRender();
    },
    'edit-connector': (id) => openEditor({ kind: 'connector', id: id || null }),
    'account-setup': (id) => openEditor({ kind: 'account', provider: id || DEFAULT_ACCOUNT_PROVIDER }),
    'connector-sign-in': (id) => (id ? signInConnector(id) : undefined),
    'connector-sign-out': (id) =>
      id ? runSettingsCall((client) => client.connectorSignOut(id), FeatureTexts.signedOut) : undefined,
    'account-sign-in': (id) => signInAccount(id || DEFAULT_ACCOUNT_PROVIDER),
    'account-sign-in-personal': () => signInAccount(DEFAULT_ACCOUNT_PROVIDER, true),
    'account-sign-out': (id) =>
      runSettingsCall((client) => client.accountSignOut(id || DEFAULT_ACCOUNT_PROVIDER), FeatureTexts.signedOut),
  },
  forms: {
    'account-form': submitAccountForm,
    'app-client-form': submitAppClientForm,
    'connector-form': submitConnectorForm,
    'files-add-form': submitFolderForm,
  },
  changes: {},
};
