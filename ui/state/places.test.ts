import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { HostClient } from '../host/client';
import type { Diagnostics, DocumentEntry, HostDocument } from '../host/types';
import { env, fakeHost, formFields, type FakeHost } from './fake-host';

const openExternalUrl = vi.hoisted(() => vi.fn(async (_address: string): Promise<void> => {}));
vi.mock('../platform/bridge', async (original) => ({ ...(await original<typeof import('../platform/bridge')>()), openExternalUrl }));

import {
  loadDiagnostics,
  loadDocuments,
  normaliseBrowserAddress,
  openBrowserAddress,
  openDocument,
  placeFeature,
  saveSupportReport,
} from './places';
import { DEFAULT_BROWSER_URL, resetState, runtime, state } from './state';

const WEB_ONLY = 'Use a website address that starts with http:// or https://.';

const notes: DocumentEntry = { name: 'notes.md', path: 'notes.md', size: 1024, modifiedAt: 1_000 };
const plan: HostDocument = { name: 'plan.md', path: 'work/plan.md', text: '# Plan' };
const diagnostics: Diagnostics = { appVersion: '2.1.0', operatingSystemVersion: 'Windows 11', providerFailureCount: 0, eventCounts: { 'run.started': 3 } };

function connect(methods: Record<string, unknown>, id = 'e1'): FakeHost {
  const host = fakeHost(methods);
  state.environment = env(id, ['support-report']);
  runtime.client = new HostClient({ baseURL: `http://127.0.0.1:7000/${id}/`, token: 't', deviceID: 'd' }, host.transport);
  return host;
}

const fail = (message: string) => () => {
  throw new Error(message);
};

const toast = () => (state.toast ? { text: state.toast.text, tone: state.toast.tone } : null);

/** What this engine's URL parser says about an address it cannot read. */
function parserMessage(address: string): string {
  try {
    new URL(address);
  } catch (error) {
    return error instanceof Error ? error.message : '';
  }
  throw new Error(`${address} parses`);
}

beforeEach(() => {
  vi.useFakeTimers();
  resetState();
  openExternalUrl.mockReset();
  openExternalUrl.mockImplementation(async () => {});
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe('normaliseBrowserAddress', () => {
  it.each([
    ['example.com/path', 'https://example.com/path'],
    ['  example.com  ', 'https://example.com/'],
    ['HTTP://x.org', 'http://x.org/'],
    ['https://Example.COM/a?b=1#c', 'https://example.com/a?b=1#c'],
    ['localhost:8080/status', 'https://localhost:8080/status'],
    ['example.com:8080', 'https://example.com:8080/'],
    ['hTTpS://x.org:8443', 'https://x.org:8443/'],
  ])('opens %j as %s', (text, url) => {
    expect(normaliseBrowserAddress(text)).toEqual({ ok: true, url });
  });

  it.each([
    'ftp://x',
    'file:///etc',
    'file://server/share',
    'file:/etc/passwd',
    'file:c:/windows',
    'smb://server/share',
    'smb:server',
    'mailto:someone@example.com',
    'javascript:alert(1)',
    'JavaScript:alert(1)',
    'FILE:///etc/passwd',
    'ms-msdt:/id PCWDiagnostic',
    'lark://pair?payload=x',
    'LARK:pair',
    '\\\\server\\share',
    '//server/share',
    '\\\\?\\UNC\\server\\share',
    'https://example.org/a\u0001b',
    'example.org/\u001b[2J',
    'https://exa\tmple.org',
    'java\nscript:alert(1)',
    'https://example.org/\u0085',
    'data:text/html,hi',
    '   ',
    '',
    'https://',
    'http://:8080/',
    'https://user@/x',
  ])('refuses %j as not a website', (text) => {
    expect(normaliseBrowserAddress(text)).toEqual({ ok: false, message: WEB_ONLY });
  });

  it.each([
    ['http://exa mple.com', 'http://exa mple.com'],
    ['exa mple.com', 'https://exa mple.com'],
    ['https://[::1', 'https://[::1'],
  ])('shows the parser\'s own message for %j', (text, parsed) => {
    const expected = parserMessage(parsed);
    const result = normaliseBrowserAddress(text);
    expect(result).toEqual({ ok: false, message: expected || 'Enter a valid website address.' });
  });

  it.each<[string, unknown]>([
    ['no error object', 'bad'],
    ['an error without a message', new Error('')],
  ])('falls back to its own words when the parser gives %s', (_name, thrown) => {
    vi.stubGlobal('URL', class {
      constructor() {
        throw thrown;
      }
    });
    expect(normaliseBrowserAddress('example.com')).toEqual({ ok: false, message: 'Enter a valid website address.' });
  });
});

describe('openBrowserAddress', () => {
  it('remembers the normalised address and opens it', async () => {
    await openBrowserAddress(' example.com/search?q=larks ');
    expect(openExternalUrl).toHaveBeenCalledWith('https://example.com/search?q=larks');
    expect(state.browserURL).toBe('https://example.com/search?q=larks');
    expect(state.toast).toBeNull();
  });

  it('opens the address the blank field shows, the last one opened', async () => {
    await openBrowserAddress('   ');
    expect(openExternalUrl).toHaveBeenLastCalledWith(DEFAULT_BROWSER_URL);
    await openBrowserAddress('example.org/a');
    await openBrowserAddress('');
    expect(openExternalUrl.mock.calls.map(([address]) => address)).toEqual([DEFAULT_BROWSER_URL, 'https://example.org/a', 'https://example.org/a']);
  });

  it.each(['ftp://x', 'smb:server', 'file:///etc', 'http://exa mple.com'])('never opens %j and keeps the address it had', async (text) => {
    await openBrowserAddress(text);
    expect(openExternalUrl).not.toHaveBeenCalled();
    expect(state.browserURL).toBe(DEFAULT_BROWSER_URL);
    expect(state.toast?.tone).toBe('error');
  });
});

describe('the browser form', () => {
  it('reads the address field and no other', async () => {
    await placeFeature.forms['browser-form'](formFields({ other: 'https://wrong.example/', 'browser-url': 'example.org' }));
    expect(openExternalUrl).toHaveBeenCalledWith('https://example.org/');
  });

  it('leaves the typed text in the field when the address is refused', async () => {
    const answer = await placeFeature.forms['browser-form'](formFields({ 'browser-url': 'smb://server/share' }));
    expect(answer).toBeUndefined();
    expect(toast()).toEqual({ text: WEB_ONLY, tone: 'error' });
  });
});

describe('loadDocuments', () => {
  it('shows loading, then the list', async () => {
    const host = connect({ 'document.list': { documents: [notes] } });
    state.documentsError = 'old failure';
    host.hold = true;
    const pending = loadDocuments();
    expect(state.documentsLoading).toBe(true);
    expect(state.documentsError).toBe('');
    host.hold = false;
    host.release();
    await pending;
    expect(state.documents).toEqual([notes]);
    expect(state.documentsLoading).toBe(false);
  });

  it.each<[string, (host: FakeHost) => void, string]>([
    ['an error answer', (host) => { host.methods['document.list'] = fail('The Lark folder is missing.'); }, 'The Lark folder is missing.'],
    ['an HTTP failure', (host) => { host.status = 500; }, 'Host returned HTTP 500.'],
    ['an unreachable host', (host) => { host.down = true; }, "Couldn't read the Lark folder."],
  ])('shows %s in the view, not as a toast', async (_name, breakIt, message) => {
    const host = connect({});
    breakIt(host);
    await loadDocuments();
    expect(state.documentsError).toBe(message);
    expect(state.documentsLoading).toBe(false);
    expect(state.toast).toBeNull();
  });

  it('does nothing without a client', async () => {
    await loadDocuments();
    expect(state.documentsLoading).toBe(false);
  });
});

describe('every documents, diagnostics and report toast', () => {
  it.each<[string, Record<string, unknown>, boolean, () => Promise<unknown>, string, 'info' | 'error']>([
    ['report saved', { 'support.report': { file: 'lark-report-0412.zip' } }, false, saveSupportReport, 'Saved lark-report-0412.zip in your Lark folder. Email it to the Lark team with a line on what went wrong.', 'info'],
    ['report refused by the host', { 'support.report': fail('Reports are turned off.') }, false, saveSupportReport, 'Reports are turned off.', 'error'],
    ['report host unreachable', {}, true, saveSupportReport, "Couldn't save the report.", 'error'],
    ['document refused by the host', { 'document.read': fail('No such file.') }, false, () => openDocument('x.md'), 'No such file.', 'error'],
    ['document host unreachable', {}, true, () => openDocument('x.md'), "Couldn't open that document.", 'error'],
    ['diagnostics refused by the host', { 'diagnostics.get': fail('Not allowed.') }, false, loadDiagnostics, 'Not allowed.', 'error'],
    ['diagnostics host unreachable', {}, true, loadDiagnostics, 'Diagnostics unavailable.', 'error'],
    ['website refused by the bridge', {}, false, () => { openExternalUrl.mockRejectedValue(new Error('Only HTTP and HTTPS websites can be opened.')); return openBrowserAddress('x.org'); }, 'Only HTTP and HTTPS websites can be opened.', 'error'],
    ['website refused by the shell', {}, false, () => { openExternalUrl.mockRejectedValue('Windows could not open the address.'); return openBrowserAddress('x.org'); }, "Couldn't open that website.", 'error'],
    ['website with another scheme', {}, false, () => openBrowserAddress('ftp://x'), WEB_ONLY, 'error'],
  ])('%s', async (_name, methods, down, run, text, tone) => {
    const host = connect(methods);
    host.down = down;
    await run();
    expect(toast()).toEqual({ text, tone });
  });
});

describe('documents, diagnostics and report', () => {
  it('opens a document and goes back to the list', async () => {
    const host = connect({ 'document.read': { document: plan } });
    state.documents = [notes];
    await placeFeature.actions['open-document']('', 'work/plan.md');
    expect(host.calls[0].parameters).toEqual({ path: 'work/plan.md' });
    expect(state.activeDocument).toEqual(plan);
    placeFeature.actions['documents-list']('', '');
    expect(state.activeDocument).toBeNull();
    expect(state.documents).toEqual([notes]);
  });

  it('open-document prefers the id to the argument, and does nothing with neither', async () => {
    const host = connect({ 'document.read': { document: plan } });
    await placeFeature.actions['open-document']('by-id.md', 'by-arg.md');
    await placeFeature.actions['open-document']('', '');
    expect(host.calls.map((c) => c.parameters)).toEqual([{ path: 'by-id.md' }]);
  });

  it('a failed document keeps the one already open', async () => {
    connect({ 'document.read': fail('No such file.') });
    state.activeDocument = plan;
    await openDocument('gone.md');
    expect(state.activeDocument).toEqual(plan);
  });

  it('reads the diagnostics, and clears them without a client', async () => {
    connect({ 'diagnostics.get': diagnostics });
    vi.setSystemTime(90_000);
    await placeFeature.actions.diagnostics('', '');
    expect([state.diagnostics, state.diagnosticsCheckedAt]).toEqual([diagnostics, 90_000]);
    runtime.client = null;
    await loadDiagnostics();
    expect(state.diagnostics).toBeNull();
  });

  it.each<[string, string, string]>([
    ['refresh-documents', 'document.list', ''],
    ['diagnostics', 'diagnostics.get', ''],
    ['report-problem', 'support.report', ''],
  ])('%s asks the host for %s', async (action, method) => {
    const host = connect({ 'document.list': { documents: [] }, 'diagnostics.get': diagnostics, 'support.report': { file: 'r.zip' } });
    await placeFeature.actions[action]('', '');
    expect(host.calls.map((c) => c.method)).toEqual([method]);
  });

  it.each(['refresh-documents', 'open-document', 'report-problem'])('%s does nothing without a client', async (action) => {
    await placeFeature.actions[action]('x.md', '');
    expect(state.toast).toBeNull();
    expect(state.documentsLoading).toBe(false);
  });
});

describe('answers for a host that is no longer active', () => {
  it.each<[string, Record<string, unknown>, () => Promise<unknown>]>([
    ['the document list', { 'document.list': { documents: [notes] } }, loadDocuments],
    ['a failed document list', { 'document.list': fail('gone') }, loadDocuments],
    ['a document', { 'document.read': { document: plan } }, () => openDocument('work/plan.md')],
    ['a failed document', { 'document.read': fail('gone') }, () => openDocument('work/plan.md')],
    ['the diagnostics', { 'diagnostics.get': diagnostics }, loadDiagnostics],
    ['failed diagnostics', { 'diagnostics.get': fail('gone') }, loadDiagnostics],
    ['a saved report', { 'support.report': { file: 'r.zip' } }, saveSupportReport],
    ['a failed report', { 'support.report': fail('gone') }, saveSupportReport],
  ])('drops %s', async (_name, methods, run) => {
    const first = connect(methods);
    first.hold = true;
    const pending = run();
    await vi.advanceTimersByTimeAsync(0);
    // The switch resets the documents, as activating a host does.
    connect({}, 'e2');
    state.documentsLoading = false;
    first.hold = false;
    first.release();
    await pending;
    expect(state).toMatchObject({ documents: [], documentsError: '', documentsLoading: false, activeDocument: null, diagnostics: null, toast: null });
  });
});
