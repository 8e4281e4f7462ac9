// The places beside the chat: the documents the agent saved in its workspace,
// the host's diagnostics and problem report, and the Browser view's address
// form (which only ever hands http(s) addresses to the system browser).

import { openExternalUrl } from '../platform/bridge';
import { fieldText, idOrArg, type FeatureTables } from './actions';
import { errorMessage, isActiveClient, runtime, scheduleRender, state } from './state';
import { showToast } from './toast';

/** Lists the documents of the active host; a failure is shown inside the view, not as a toast. */
export async function loadDocuments(): Promise<void> {
  const client = runtime.client;
  if (!client) return;
  state.documentsLoading = true;
  state.documentsError = '';
  scheduleRender();
  try {
    const documents = await client.documents();
    if (!isActiveClient(client)) return;
    state.documents = documents;
  } catch (error) {
    // A host switch already reset the documents (and may have started its own load).
    if (!isActiveClient(client)) return;
    state.documentsError = errorMessage(error, "Couldn't read the Lark folder.");
  }
  state.documentsLoading = false;
  scheduleRender();
}

export async function openDocument(path: string): Promise<void> {
  const client = runtime.client;
  if (!client || !path) return;
  try {
    const document = await client.readDocument(path);
    if (!isActiveClient(client)) return;
    state.activeDocument = document;
    scheduleRender();
  } catch (error) {
    if (!isActiveClient(client)) return;
    showToast(errorMessage(error, "Couldn't open that document."), 'error');
  }
}

export async function loadDiagnostics(): Promise<void> {
  const client = runtime.client;
  if (!client) {
    state.diagnostics = null;
    scheduleRender();
    return;
  }
  try {
    const diagnostics = await client.diagnostics();
    if (!isActiveClient(client)) return;
    state.diagnostics = diagnostics;
    state.diagnosticsCheckedAt = Date.now();
  } catch (error) {
    if (!isActiveClient(client)) return;
    showToast(errorMessage(error, 'Diagnostics unavailable.'), 'error');
  }
  scheduleRender();
}

export async function saveSupportReport(): Promise<void> {
  const client = runtime.client;
  if (!client) return;
  try {
    const { file } = await client.supportReport();
    if (!isActiveClient(client)) return;
    showToast(`Saved ${file} in your Lark folder. Email it to the Lark team with a line on what went wrong.`);
  } catch (error) {
    if (!isActiveClient(client)) return;
    showToast(errorMessage(error, "Couldn't save the report."), 'error');
  }
}

// ---------------------------------------------------------------------------
// The Browser view's address

export const WEB_ONLY_MESSAGE = 'Use a website address that starts with http:// or https://.';

export type AddressCheck = { ok: true; url: string } | { ok: false; message: string };

const SCHEME_WITH_SLASHES = /^[a-z][a-z0-9+.-]*:\/\//i;
const LEADING_NAME_AND_COLON = /^[a-z][a-z0-9+.-]*:([\s\S]*)$/i;
const PORT_THEN_PATH = /^\d+(?:[/?#]|$)/;
const SHARE_PATH = /^[\\/]{2}/;
// eslint-disable-next-line no-control-regex
const CONTROL = /[\u0000-\u001f\u007f-\u009f]/;

/** True when the part between "scheme://" and the path names no host ("https://", "file:///etc"). */
function hasEmptyHost(address: string): boolean {
  const rest = address.replace(SCHEME_WITH_SLASHES, '');
  const authority = rest.split(/[/?#]/, 1)[0] ?? '';
  const host = authority.slice(authority.lastIndexOf('@') + 1).replace(/:\d*$/, '');
  return host === '';
}

/**
 * Turns what the person typed into an http(s) address to open, or says why it
 * cannot be opened. Text without "scheme://" gets "https://" in front.
 */
export function normaliseBrowserAddress(text: string): AddressCheck {
  let address = (text ?? '').trim();
  // A share path ("\\server\share", "//server/share") is no website, and
  // control characters have no place in a typed address.
  if (SHARE_PATH.test(address) || CONTROL.test(address)) return { ok: false, message: WEB_ONLY_MESSAGE };
  if (!SCHEME_WITH_SLASHES.test(address)) {
    // "file:/etc/passwd", "smb:server" or "mailto:a@b.org" name another scheme
    // without slashes. With "https://" in front they would read as a host called
    // "file" or "mailto", so they are refused; "localhost:8080/x" is a host and port.
    const named = LEADING_NAME_AND_COLON.exec(address);
    if (named && !PORT_THEN_PATH.test(named[1] ?? '')) return { ok: false, message: WEB_ONLY_MESSAGE };
    address = `https://${address}`;
  }
  // Checked before parsing: parsers disagree on whether "https://" is an error or an empty host.
  if (hasEmptyHost(address)) return { ok: false, message: WEB_ONLY_MESSAGE };
  let url: URL;
  try {
    url = new URL(address);
  } catch (error) {
    return { ok: false, message: errorMessage(error, 'Enter a valid website address.') };
  }
  if ((url.protocol !== 'http:' && url.protocol !== 'https:') || url.hostname === '') {
    return { ok: false, message: WEB_ONLY_MESSAGE };
  }
  return { ok: true, url: url.href };
}

/**
 * Opens a typed address in the system browser; a blank field opens the address
 * it shows, the last one opened. An unusable address is an error toast; the
 * form's field is left alone, so the typed text stays for fixing.
 */
export async function openBrowserAddress(text: string): Promise<void> {
  const checked = normaliseBrowserAddress((text ?? '').trim() || state.browserURL);
  if (!checked.ok) {
    showToast(checked.message, 'error');
    return;
  }
  state.browserURL = checked.url;
  scheduleRender();
  try {
    await openExternalUrl(checked.url);
  } catch (error) {
    showToast(errorMessage(error, "Couldn't open that website."), 'error');
  }
}

export const placeFeature: FeatureTables = {
  actions: {
    'refresh-documents': () => loadDocuments(),
    'open-document': (id, arg) => openDocument(idOrArg(id, arg)),
    'documents-list': () => {
      state.activeDocument = null;
      scheduleRender();
    },
    diagnostics: () => loadDiagnostics(),
    'report-problem': () => saveSupportReport(),
  },
  forms: {
    'browser-form': (fields) => openBrowserAddress(fieldText(fields, 'browser-url')),
  },
  changes: {},
};
