import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { RemoteError } from '../host/client';
import type { Account, Connector } from '../host/types';
import {
  baseMethods,
  calendar,
  clientFor,
  connect,
  endFeatures,
  lastCall,
  microsoft,
  resetFeatures,
  settle,
  shell,
  toasts,
  wiki,
} from './fake-features';
import { fakeHost, formFields } from './fake-host';

vi.mock('../platform/bridge', async (original) => (await import('./fake-features')).bridgeWith(await original()));
vi.mock('./toast', async () => (await import('./fake-features')).recordedToasts);

import {
  connectorFeature,
  readAccountForm,
  readAppClientForm,
  readConnectorForm,
  saveConnector,
  signInAccount,
  signInConnector,
  WATCH_INTERVAL_MS,
  WATCH_MAX_POLLS,
} from './connectors';
import { FeatureTexts } from './features';
import { runtime, state, type Editor } from './state';

beforeEach(resetFeatures);
afterEach(endFeatures);

describe('actions', () => {
  it.each([
    ['toggle-connector', 'cal', 'connector.update', { id: 'cal', enabled: false }, 'Calendar is off.'],
    ['toggle-connector', 'wiki', 'connector.update', { id: 'wiki', enabled: true }, 'Wiki is on.'],
    ['files-add', 'C:\\Users\\me\\Docs', 'connector.update', { id: 'files', addFolder: 'C:\\Users\\me\\Docs' }, FeatureTexts.folderShared],
    ['files-remove', 'C:\\Old', 'connector.update', { id: 'files', removeFolder: 'C:\\Old' }, FeatureTexts.folderRemoved],
    ['remove-connector', 'wiki', 'connector.update', { id: 'wiki', remove: true }, FeatureTexts.connectorRemoved],
    ['connector-sign-out', 'cal', 'connector.signOut', { id: 'cal' }, FeatureTexts.signedOut],
    ['account-sign-out', '', 'account.signOut', { provider: 'microsoft' }, FeatureTexts.signedOut],
    ['account-sign-out', 'google', 'account.signOut', { provider: 'google' }, FeatureTexts.signedOut],
  ])('%s %j calls %s and toasts', async (action, id, method, parameters, text) => {
    const host = connect();
    await connectorFeature.actions[action](id, '');
    expect(lastCall(host, method)).toEqual(parameters);
    expect(state.toast).toMatchObject({ text, tone: 'info' });
    expect(host.count('connector.list')).toBe(1);
  });

  it.each([
    ['toggle-connector', 'unknown'],
    ['files-add', ''],
    ['files-remove', ''],
    ['remove-connector', ''],
  ])('%s %j without a target calls nothing', async (action, id) => {
    const host = connect();
    await connectorFeature.actions[action](id, '');
    expect(host.calls).toEqual([]);
  });

  it('removing a connector closes its editor only when the removal worked', async () => {
    const host = connect(baseMethods({ 'connector.update': () => { throw new Error('In use.'); } }));
    state.editor = { kind: 'connector', id: 'wiki' };
    await connectorFeature.actions['remove-connector']('wiki', '');
    expect(state.editor).toEqual({ kind: 'connector', id: 'wiki' });
    host.methods['connector.update'] = {};
    await connectorFeature.actions['remove-connector']('wiki', '');
    expect(state.editor).toBeNull();
  });

  it.each([
    ['edit-connector', 'wiki', { kind: 'connector', id: 'wiki' }],
    ['edit-connector', '', { kind: 'connector', id: null }],
    ['account-setup', 'slack', { kind: 'account', provider: 'slack' }],
    ['account-setup', '', { kind: 'account', provider: 'microsoft' }],
  ])('%s %j opens the editor in the settings sheet', (action, id, editor) => {
    state.paletteOpen = true;
    connectorFeature.actions[action](id, '');
    expect(state.editor).toEqual(editor);
    expect(state.settingsOpen).toBe(true);
    expect(state.paletteOpen).toBe(false);
  });
});

describe('saveConnector', () => {
  it.each([
    ['a remote connector with an address and no token signs in', { kind: 'remote', hasToken: false }, 'https://wiki.example/mcp', true],
    ['a remote connector with a token is saved', { kind: 'remote', hasToken: true }, 'https://wiki.example/mcp', false],
    ['a local command connector is saved', { kind: 'local', hasToken: false }, '', false],
  ])('%s', async (_label, saved, url, signsIn) => {
    const host = connect(baseMethods({
      'connector.update': { connector: { ...wiki, ...saved } },
      'connector.signIn': { url: 'https://wiki.example/login' },
    }));
    const change = { id: 'wiki', command: url ? '' : 'npx wiki', url, enabled: true as const };
    expect(await saveConnector(change)).toBe(true);
    expect(host.count('connector.signIn')).toBe(signsIn ? 1 : 0);
    expect(state.toast?.text).toBe(signsIn ? FeatureTexts.signInInBrowser('Wiki') : FeatureTexts.connectorSaved);
  });

  it('a new connector that goes into its sign-in is named in the toasts, though not listed yet', async () => {
    connect(baseMethods({
      'connector.update': { connector: { ...wiki, id: 'custom-1', name: 'Company wiki', kind: 'remote', hasToken: false } },
      'connector.signIn': { url: 'https://wiki.example/login' },
    }));
    expect(await saveConnector({ name: 'Company wiki', command: '', url: 'https://wiki.example/mcp', enabled: true })).toBe(true);
    expect(state.toast?.text).toBe(FeatureTexts.signInInBrowser('Company wiki'));
  });

  it('an answer without the saved connector counts as saved', async () => {
    connect(baseMethods({ 'connector.update': null }));
    expect(await saveConnector({ name: 'New', command: '', url: 'https://x.example/', enabled: true })).toBe(true);
    expect(state.toast?.text).toBe(FeatureTexts.connectorSaved);
  });

  it('a failure shows the fallback and reports false', async () => {
    const host = connect();
    host.status = 500;
    expect(await saveConnector({ id: 'wiki', command: '', url: 'https://x.example/', enabled: true })).toBe(false);
    expect(state.toast).toMatchObject({ text: 'Host returned HTTP 500.', tone: 'error' });
  });
});

describe('signInConnector', () => {
  it.each([
    ['says connected', { connected: true, url: 'https://login.example/' }, 'cal', 'Calendar is connected.'],
    ['carries no address', {}, 'cal', 'Calendar is connected.'],
    ['is empty', null, 'nope', 'the app is connected.'],
  ])('an answer that %s needs no browser', async (_label, answer, id, text) => {
    connect(baseMethods({ 'connector.signIn': answer }));
    expect(await signInConnector(id)).toBe(true);
    expect(shell.open).not.toHaveBeenCalled();
    expect(state.toast).toMatchObject({ text, tone: 'info' });
    expect(runtime.watchers.connector).toBeNull();
  });

  it('opens the sign-in page, sends the extra fields and starts a watcher', async () => {
    const host = connect(baseMethods({ 'connector.signIn': { url: 'https://login.example/cal' } }));
    expect(await signInConnector('cal', { clientId: 'abc', clientSecret: 'xyz' })).toBe(true);
    expect(lastCall(host, 'connector.signIn')).toEqual({ id: 'cal', clientId: 'abc', clientSecret: 'xyz' });
    expect(shell.open).toHaveBeenCalledWith('https://login.example/cal');
    expect(state.toast).toMatchObject({ text: 'Sign in to Calendar in your browser and allow Lark.', tone: 'info' });
    expect(runtime.watchers.connector).not.toBeNull();
  });

  it.each([
    ['the host message', () => { throw new Error('Sign-in is not offered.'); }, 'Sign-in is not offered.'],
    ['the fallback for a non-error failure', 'down', "Couldn't start Calendar sign-in."],
    ['the refusal of a page that is not a website', { url: 'file:///etc/passwd' }, 'Only HTTP and HTTPS websites can be opened.'],
  ])('a failed start shows %s', async (_label, answer, text) => {
    const host = connect(baseMethods({ 'connector.signIn': answer }));
    if (answer === 'down') host.down = true;
    expect(await signInConnector('cal')).toBe(false);
    expect(toasts[0]).toEqual({ text, tone: 'error' });
    expect(runtime.watchers.connector).toBeNull();
  });

  it('a connector that needs an app id opens its editor in the connectors tab', async () => {
    connect();
    // The fake host answers every throw with the code "failed"; this one needs its own code.
    runtime.client!.connectorSignIn = () => Promise.reject(new RemoteError('needs_client', 'Calendar needs an app id.'));
    expect(await signInConnector('cal')).toBe(false);
    expect(state.editor).toEqual({ kind: 'connector', id: 'cal' });
    expect(state.settingsTab).toBe('connectors');
    expect(state.settingsOpen).toBe(true);
    expect(state.toast).toMatchObject({ text: 'Calendar needs an app id.', tone: 'error' });
  });

  describe('the watcher', () => {
    function watched(over: () => Partial<Connector>) {
      return connect(baseMethods({
        'connector.signIn': { url: 'https://login.example/cal' },
        'connector.list': () => ({ connectors: [{ ...calendar, ...over() }, wiki] }),
      }));
    }

    it.each([
      ['signed in', { signedIn: true }, { text: 'Connected to Calendar.', tone: 'info' }],
      ['an error', { error: 'Access was denied.' }, { text: 'Access was denied.', tone: 'error' }],
    ])('ends once the list shows the connector %s', async (_label, outcome, toast) => {
      let result: Partial<Connector> = {};
      const host = watched(() => result);
      await signInConnector('cal');
      await settle(WATCH_INTERVAL_MS * 2);
      expect(runtime.watchers.connector).not.toBeNull();
      result = outcome;
      await settle(WATCH_INTERVAL_MS);
      expect(runtime.watchers.connector).toBeNull();
      expect(state.toast).toMatchObject(toast);
      const calls = host.count('connector.list');
      await settle(WATCH_INTERVAL_MS * 5);
      expect(host.count('connector.list')).toBe(calls);
    });

    it('ends silently on the 201st poll without a result', async () => {
      const host = watched(() => ({}));
      await signInConnector('cal');
      const before = host.count('connector.list');
      await settle(WATCH_INTERVAL_MS * WATCH_MAX_POLLS);
      expect(runtime.watchers.connector).not.toBeNull();
      await settle(WATCH_INTERVAL_MS);
      expect(runtime.watchers.connector).toBeNull();
      // 201 polls and the reload after the last one.
      expect(host.count('connector.list') - before).toBe(WATCH_MAX_POLLS + 2);
      expect(toasts).toEqual([{ text: 'Sign in to Calendar in your browser and allow Lark.', tone: 'info' }]);
    });

    it('keeps polling through failed and malformed list answers', async () => {
      let answer: unknown = 'broken';
      const host = connect(baseMethods({
        'connector.signIn': { url: 'https://login.example/cal' },
        'connector.list': () => {
          if (answer === 'broken') throw new Error('busy');
          return answer;
        },
      }));
      await signInConnector('cal');
      await settle(WATCH_INTERVAL_MS);
      answer = { connectors: 'cal' };
      await settle(WATCH_INTERVAL_MS);
      expect(runtime.watchers.connector).not.toBeNull();
      answer = { connectors: [{ ...calendar, signedIn: true }] };
      await settle(WATCH_INTERVAL_MS);
      expect(runtime.watchers.connector).toBeNull();
      expect(state.toast?.text).toBe('Connected to Calendar.');
      expect(host.count('connector.signIn')).toBe(1);
    });

    it('a newer sign-in replaces the running watcher', async () => {
      const host = watched(() => ({}));
      await signInConnector('cal');
      const first = runtime.watchers.connector;
      await signInConnector('wiki');
      expect(runtime.watchers.connector).not.toBe(first);
      const before = host.count('connector.list');
      await settle(WATCH_INTERVAL_MS);
      expect(host.count('connector.list') - before).toBe(1);
    });

    it('stops without a message when another host became active', async () => {
      const host = watched(() => ({ signedIn: true }));
      await signInConnector('cal');
      runtime.client = clientFor(fakeHost(baseMethods()), 'http://127.0.0.1:7001/');
      await settle(WATCH_INTERVAL_MS);
      expect(runtime.watchers.connector).toBeNull();
      expect(toasts).toHaveLength(1);
      const calls = host.count('connector.list');
      await settle(WATCH_INTERVAL_MS * 3);
      expect(host.count('connector.list')).toBe(calls);
    });
  });
});

describe('signInAccount', () => {
  it.each([
    ['an ordinary sign-in sends no personal member', false, { provider: 'microsoft' }],
    ['a personal sign-in sends personal true', true, { provider: 'microsoft', personal: true }],
  ])('%s', async (_label, personal, parameters) => {
    const host = connect(baseMethods({ 'account.signIn': { url: 'https://login.example/ms' } }));
    expect(await signInAccount('microsoft', personal)).toBe(true);
    expect(lastCall(host, 'account.signIn')).toStrictEqual(parameters);
    expect(shell.open).toHaveBeenCalledWith('https://login.example/ms');
    expect(state.toast).toMatchObject({ text: 'Finish signing in to Microsoft 365 in your browser.', tone: 'info' });
  });

  it.each([
    ['account-sign-in', '', { provider: 'microsoft' }],
    ['account-sign-in', 'google', { provider: 'google' }],
    ['account-sign-in-personal', '', { provider: 'microsoft', personal: true }],
  ])('%s %j', async (action, id, parameters) => {
    const host = connect(baseMethods({ 'account.signIn': { url: 'https://login.example/' } }));
    await connectorFeature.actions[action](id, '');
    expect(lastCall(host, 'account.signIn')).toStrictEqual(parameters);
  });

  it.each([
    ['the host message', () => { throw new Error('Tenant not found.'); }, 'microsoft', 'Tenant not found.'],
    ['the fallback without a page to open', {}, 'microsoft', "Couldn't start Microsoft 365 sign-in."],
    ['the fallback for an unlisted account', 'down', 'slack', "Couldn't start your account sign-in."],
  ])('a failed start shows %s and watches nothing', async (_label, answer, provider, text) => {
    const host = connect(baseMethods({ 'account.signIn': answer }));
    if (answer === 'down') host.down = true;
    expect(await signInAccount(provider)).toBe(false);
    expect(toasts).toEqual([{ text, tone: 'error' }]);
    expect(runtime.watchers.account).toBeNull();
    expect(shell.open).not.toHaveBeenCalled();
  });

  describe('the watcher', () => {
    it.each([
      ['signed in with an address', { signedIn: true, account: { email: 'me@corp.example', name: 'Me' } }, { text: 'Connected to Microsoft 365 as me@corp.example.', tone: 'info' }],
      ['signed in without one', { signedIn: true }, { text: 'Connected to Microsoft 365.', tone: 'info' }],
      ['failed', { error: 'Consent was refused.' }, { text: 'Consent was refused.', tone: 'error' }],
    ])('ends when the account has %s', async (_label, outcome, toast) => {
      let result: Partial<Account> = { signingIn: true };
      connect(baseMethods({
        'account.signIn': { url: 'https://login.example/' },
        'account.list': () => ({ accounts: [{ ...microsoft, ...result }] }),
      }));
      await signInAccount('microsoft');
      await settle(WATCH_INTERVAL_MS);
      expect(runtime.watchers.account).not.toBeNull();
      result = outcome;
      await settle(WATCH_INTERVAL_MS);
      expect(runtime.watchers.account).toBeNull();
      expect(state.toast).toMatchObject(toast);
    });

    it('keeps going while an account reports an error but is still signing in', async () => {
      connect(baseMethods({
        'account.signIn': { url: 'https://login.example/' },
        'account.list': { accounts: [{ ...microsoft, signingIn: true, error: 'Waiting for the browser.' }] },
      }));
      await signInAccount('microsoft');
      await settle(WATCH_INTERVAL_MS * 10);
      expect(runtime.watchers.account).not.toBeNull();
      expect(toasts).toEqual([{ text: 'Finish signing in to Microsoft 365 in your browser.', tone: 'info' }]);
    });

    it('ends silently on the 201st poll, and a newer sign-in replaces it', async () => {
      const host = connect(baseMethods({ 'account.signIn': { url: 'https://login.example/' } }));
      await signInAccount('microsoft');
      const first = runtime.watchers.account;
      await signInAccount('google');
      expect(runtime.watchers.account).not.toBe(first);
      const before = host.count('account.list');
      await settle(WATCH_INTERVAL_MS * WATCH_MAX_POLLS);
      expect(host.count('account.list') - before).toBe(WATCH_MAX_POLLS);
      expect(runtime.watchers.account).not.toBeNull();
      await settle(WATCH_INTERVAL_MS);
      expect(runtime.watchers.account).toBeNull();
      expect(toasts.at(-1)).toEqual({ text: 'Finish signing in to your account in your browser.', tone: 'info' });
    });

    it('stops without a message when the host is gone', async () => {
      connect(baseMethods({ 'account.signIn': { url: 'https://login.example/' }, 'account.list': { accounts: [{ ...microsoft, signedIn: true }] } }));
      await signInAccount('microsoft');
      runtime.client = null;
      await settle(WATCH_INTERVAL_MS);
      expect(runtime.watchers.account).toBeNull();
      expect(toasts).toHaveLength(1);
    });
  });
});

describe('form readers', () => {
  const connectorFields = (name: string, mode: string, url: string, token: string, command: string) =>
    ({ name, mode: mode ? [mode] : [], url, token, command });

  it.each([
    ['a new remote connector', '', connectorFields('Wiki', 'remote', 'https://wiki.example/mcp', '', 'npx wiki'),
      { name: 'Wiki', command: '', url: 'https://wiki.example/mcp', enabled: true }],
    ['a new local connector', '', connectorFields(' Wiki ', 'local', 'https://wiki.example/mcp', '', ' npx wiki '),
      { name: 'Wiki', command: ' npx wiki ', url: '', enabled: true }],
    ['an existing connector with a token', 'wiki', connectorFields('', 'remote', ' https://w.example/ ', '  tok-1  ', ''),
      { id: 'wiki', command: '', url: ' https://w.example/ ', token: 'tok-1', enabled: true }],
    ['no mode chosen reads as an address', 'wiki', connectorFields('', '', 'https://w.example/', '   ', 'npx w'),
      { id: 'wiki', command: '', url: 'https://w.example/', enabled: true }],
    ['an over-long name', '', connectorFields('n'.repeat(55), 'remote', 'https://w.example/', '', ''),
      { name: 'n'.repeat(40), command: '', url: 'https://w.example/', enabled: true }],
    ['an existing connector with no fields at all', 'files', {}, { id: 'files', command: '', url: '', enabled: true }],
    ['a new connector without a name', '', connectorFields('   ', 'remote', 'https://w.example/', '', ''), null],
    ['a new remote connector without an address', '', connectorFields('Wiki', 'remote', '  ', '', 'npx w'), null],
    ['a new local connector without a command', '', connectorFields('Wiki', 'local', 'https://w.example/', '', ''), null],
  ])('readConnectorForm: %s', (_label, id, inner, expected) => {
    expect(readConnectorForm(formFields(inner, id, ['token']))).toStrictEqual(expected);
  });

  it.each([
    ['microsoft', { clientId: ' 1a2b ', tenant: ' contoso.example ' }, { clientId: '1a2b', tenant: 'contoso.example' }],
    ['microsoft', { clientId: '' }, { clientId: '', tenant: '' }],
    ['google', { clientId: 'id', clientSecret: ' GOCSPX-1 ' }, { clientId: 'id', clientSecret: 'GOCSPX-1' }],
    ['slack', { clientId: '123.456', tenant: 'x' }, { clientId: '123.456' }],
    ['zoom', { appKey: ' k ', region: 'eu' }, { appKey: 'k', region: 'eu' }],
  ])('readAccountForm for %s', (provider, values, expected) => {
    expect(readAccountForm(formFields(values), provider)).toStrictEqual(expected);
  });

  it.each([
    [{ clientId: ' abc ', clientSecret: ' xyz ' }, { clientId: 'abc', clientSecret: 'xyz' }],
    [{}, { clientId: '', clientSecret: '' }],
  ])('readAppClientForm %#', (values, expected) => {
    expect(readAppClientForm(formFields(values))).toStrictEqual(expected);
  });
});

describe('form submissions', () => {
  const secret = 'GOCSPX-very-secret';

  function secretLeaked(): boolean {
    const stored = Object.keys(localStorage).map((k) => localStorage.getItem(k)).join('\n');
    return JSON.stringify(state).includes(secret) || stored.includes(secret);
  }

  it.each([
    ['saved', null, true],
    ['refused', 'That client id is unknown.', false],
  ])('the account form when %s', async (_label, failure, ok) => {
    const host = connect(baseMethods({
      'account.configure': failure ? () => { throw new Error(failure); } : {},
    }));
    const editor: Editor = { kind: 'account', provider: 'google' };
    state.editor = editor;
    state.settingsTab = 'general';
    const form = formFields({ clientId: ' id-1 ', clientSecret: secret }, '', ['clientSecret']);
    const answer = await connectorFeature.forms['account-form'](form);
    expect(lastCall(host, 'account.configure')).toEqual({ provider: 'google', clientId: 'id-1', clientSecret: secret });
    expect(state.toast).toMatchObject(ok ? { text: 'Saved. Now sign in.', tone: 'info' } : { text: failure, tone: 'error' });
    expect(state.editor).toBe(ok ? null : editor);
    expect(state.settingsTab).toBe(ok ? 'connectors' : 'general');
    // Only the masked field is emptied on screen, and only once it was used.
    expect(answer).toEqual(ok ? { empty: ['clientSecret'] } : undefined);
    expect(secretLeaked()).toBe(false);
  });

  it('the account form does nothing while no account editor is open', async () => {
    const host = connect();
    state.editor = { kind: 'connector', id: 'cal' };
    await connectorFeature.forms['account-form'](formFields({ clientId: 'x' }));
    expect(host.calls).toEqual([]);
  });

  it.each([
    ['saved', {}, true],
    ['refused', () => { throw new Error('Address unreachable.'); }, false],
  ])('the connector form when %s', async (_label, update, ok) => {
    const host = connect(baseMethods({ 'connector.update': update }));
    const editor: Editor = { kind: 'connector', id: 'wiki' };
    state.editor = editor;
    const form = formFields({ mode: 'local', command: 'npx wiki', token: secret }, 'wiki', ['token']);
    const answer = await connectorFeature.forms['connector-form'](form);
    expect(lastCall(host, 'connector.update')).toEqual({ id: 'wiki', command: 'npx wiki', url: '', token: secret, enabled: true });
    expect(state.editor).toBe(ok ? null : editor);
    expect(state.toast?.text).toBe(ok ? FeatureTexts.connectorSaved : 'Address unreachable.');
    expect(answer).toEqual(ok ? { empty: ['token'] } : undefined);
    expect(secretLeaked()).toBe(false);
  });

  it('an incomplete new connector is not sent', async () => {
    const host = connect();
    state.editor = { kind: 'connector', id: null };
    await connectorFeature.forms['connector-form'](formFields({ name: '  ' }));
    expect(host.calls).toEqual([]);
    expect(state.toast).toMatchObject({ text: FeatureTexts.connectorIncomplete, tone: 'error' });
    expect(state.editor).toEqual({ kind: 'connector', id: null });
  });

  it.each([
    ['started', { url: 'https://login.example/' }, true],
    ['refused', 'needs_client', false],
  ])('the app-client form when the sign-in is %s', async (_label, answer, ok) => {
    const host = connect(baseMethods({ 'connector.signIn': answer }));
    if (answer === 'needs_client') {
      runtime.client!.connectorSignIn = (id, extra) => {
        host.calls.push({ baseURL: '', method: 'connector.signIn', parameters: { id, ...extra }, token: '' });
        return Promise.reject(new RemoteError('needs_client', 'Calendar only lets registered apps sign in.'));
      };
    }
    const editor: Editor = { kind: 'connector', id: 'cal' };
    state.editor = editor;
    const form = formFields({ clientId: ' app-1 ', clientSecret: ` ${secret} ` }, 'cal', ['clientSecret']);
    const used = await connectorFeature.forms['app-client-form'](form);
    expect(lastCall(host, 'connector.signIn')).toEqual({ id: 'cal', clientId: 'app-1', clientSecret: secret });
    if (ok) expect(state.editor).toBeNull();
    else expect(state.editor).toEqual(editor);
    expect(used).toEqual(ok ? { empty: ['clientSecret'] } : undefined);
    expect(secretLeaked()).toBe(false);
  });

  it.each([
    ['a blank path', '   ', null, false, false],
    ['a shared folder', ' C:\\Work ', {}, true, true],
    ['a refused folder', 'C:\\Nope', () => { throw new Error('No such folder.'); }, true, false],
  ])('the folder form with %s', async (_label, path, update, sent, emptied) => {
    const host = connect(baseMethods(update === null ? {} : { 'connector.update': update }));
    const answer = await connectorFeature.forms['files-add-form'](formFields({ path }));
    expect(host.calls.filter((c) => c.method === 'connector.update').map((c) => c.parameters)).toEqual(
      sent ? [{ id: 'files', addFolder: path.trim() }] : [],
    );
    // The path field is emptied once its folder is shared, and kept otherwise.
    expect(answer).toEqual(emptied ? { empty: ['path'] } : undefined);
  });
});
