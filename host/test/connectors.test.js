import crypto from 'node:crypto';
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startTestHost, pair, tempHome, waitForState } from './helpers.js';

const SECRET_KEY = Buffer.alloc(32, 3).toString('base64');

async function setup(t) {
  const host = await startTestHost(t, { secretKey: SECRET_KEY });
  return { host, c: await pair(host) };
}

const byID = async (c, id) => (await c.call('connector.list')).connectors.find((x) => x.id === id);

describe('connectors', () => {
  test('the list carries the members the client reads', async (t) => {
    const { c } = await setup(t);
    const { connectors } = await c.call('connector.list');
    for (const x of connectors) {
      for (const key of ['id', 'name', 'blurb', 'category']) assert.equal(typeof x[key], 'string', `${x.id}.${key}`);
      for (const key of ['enabled', 'configured', 'builtIn', 'custom', 'signedIn', 'hasClient', 'hasToken']) assert.equal(typeof x[key], 'boolean', `${x.id}.${key}`);
    }
    const files = connectors.find((x) => x.id === 'files');
    assert.ok(Array.isArray(files.folders) && Array.isArray(files.suggestedFolders));
    assert.ok(connectors.some((x) => x.auth === 'oauth' && x.hasClient), 'a browser sign-in connector that takes a client id');
    assert.deepEqual(connectors.filter((x) => x.signIn).map((x) => x.signIn).sort(), ['google', 'microsoft', 'slack']);
    assert.ok(connectors.some((x) => x.id === 'workplace'));
    // Nothing is on before the person turns it on: Home's "Turn on the sample workplace" reads
    // "any connector on" as done.
    assert.deepEqual(connectors.filter((x) => x.enabled).map((x) => x.id), []);
  });

  test('turning on and off, and sharing folders', async (t) => {
    const { c } = await setup(t);
    const { connector } = await c.call('connector.update', { id: 'workplace', enabled: true });
    assert.equal(connector.enabled, true);
    assert.equal((await byID(c, 'workplace')).enabled, true);

    const shared = tempHome();
    t.after(() => fs.rmSync(shared, { recursive: true, force: true }));
    await c.call('connector.update', { id: 'files', addFolder: shared });
    await c.call('connector.update', { id: 'files', addFolder: shared + path.sep });
    assert.deepEqual((await byID(c, 'files')).folders, [shared]);
    assert.equal((await byID(c, 'files')).enabled, true, 'sharing a folder turns Files on');
    const refused = [
      ['relative', { id: 'files', addFolder: 'Documents' }],
      ['missing', { id: 'files', addFolder: path.join(shared, 'nope') }],
      ['a file', { id: 'files', addFolder: (fs.writeFileSync(path.join(shared, 'f'), ''), path.join(shared, 'f')) }],
      ['folders on another connector', { id: 'workplace', addFolder: shared }],
      ['removing a built-in', { id: 'workplace', remove: true }],
      ['both url and command', { name: 'X', url: 'https://x.example/mcp', command: 'x', enabled: true }],
      ['neither url nor command', { name: 'X', url: '', command: '', enabled: true }],
      ['a non-web url', { name: 'X', url: 'file:///etc/passwd', command: '', enabled: true }],
      ['a multi-line command', { name: 'X', url: '', command: 'a\nrm -rf ~', enabled: true }],
    ];
    for (const [name, change] of refused) await assert.rejects(c.call('connector.update', change), { code: 'invalid_params' }, name);
    await c.call('connector.update', { id: 'files', removeFolder: shared });
    assert.deepEqual((await byID(c, 'files')).folders, []);
  });

  test('custom connectors by command and by address; tokens are sealed', async (t) => {
    const { host, c } = await setup(t);
    const local = (await c.call('connector.update', { name: 'Notes server', command: 'notes-mcp --stdio', url: '', enabled: true })).connector;
    assert.deepEqual([local.kind, local.command, local.custom, local.enabled], ['local', 'notes-mcp --stdio', true, true]);

    const remote = (await c.call('connector.update', { name: 'Tracker', url: 'https://tracker.example/mcp', command: '', enabled: true })).connector;
    assert.deepEqual([remote.kind, remote.hasToken, remote.signedIn], ['remote', false, false]);
    const { url } = await c.call('connector.signIn', { id: remote.id });
    assert.ok(url.startsWith(host.baseURL + 'signin/'));
    assert.equal((await fetch(url)).status, 200);
    assert.deepEqual([(await byID(c, remote.id)).signedIn, (await byID(c, remote.id)).hasToken], [true, true]);
    assert.equal((await fetch(url)).status, 404, 'a sign-in link works once');

    const token = 'tok-' + 'z'.repeat(30);
    await c.call('connector.update', { id: local.id, command: 'notes-mcp', url: '', token, enabled: true });
    assert.equal((await byID(c, local.id)).hasToken, true);
    await host.store.flush();
    assert.ok(!fs.readFileSync(path.join(host.home, 'state.json'), 'utf8').includes(token));

    await c.call('connector.update', { id: remote.id, remove: true });
    assert.equal(await byID(c, remote.id), undefined);
  });

  test('a sealed token from another secret key reads as no token', async (t) => {
    const home = tempHome();
    const first = await startTestHost(null, { home, secretKey: SECRET_KEY });
    const c = await pair(first);
    const { connector } = await c.call('connector.update', { name: 'T', url: 'https://t.example/', command: '', token: 'secret-token', enabled: true });
    await first.close();
    const second = await startTestHost(t, { home, secretKey: Buffer.alloc(32, 9).toString('base64') });
    const again = await pair(second);
    assert.equal((await byID(again, connector.id)).hasToken, false);
  });

  test('browser sign-in that needs an app client id', async (t) => {
    const { c } = await setup(t);
    await assert.rejects(c.call('connector.signIn', { id: 'wiki' }), { code: 'needs_client' });
    const { url } = await c.call('connector.signIn', { id: 'wiki', clientId: 'app-123', clientSecret: 's3cret' });
    const cancelled = await fetch(url + '?result=cancel');
    assert.equal(cancelled.status, 200);
    assert.equal((await byID(c, 'wiki')).error, 'The sign-in was cancelled.');
    const again = await c.call('connector.signIn', { id: 'wiki' });
    await fetch(again.url);
    const wiki = await byID(c, 'wiki');
    assert.deepEqual([wiki.signedIn, wiki.error, wiki.configured], [true, undefined, true]);
    await c.call('connector.signOut', { id: 'wiki' });
    assert.equal((await byID(c, 'wiki')).signedIn, false);
  });

  test('account-backed connectors follow their account', async (t) => {
    const { c } = await setup(t);
    const { url } = await c.call('connector.signIn', { id: 'gmail' });
    assert.equal((await c.call('account.list')).accounts.find((a) => a.provider === 'google').signingIn, true);
    await fetch(url);
    assert.equal((await byID(c, 'gmail')).signedIn, true);
    assert.deepEqual(await c.call('connector.signIn', { id: 'gmail' }), { connected: true });
    await c.call('connector.signOut', { id: 'gmail' });
    assert.equal((await c.call('account.list')).accounts.find((a) => a.provider === 'google').signedIn, false);
  });
});

describe('work accounts', () => {
  test('configure, sign in through the host page, sign out', async (t) => {
    const { host, c } = await setup(t);
    const list = async () => Object.fromEntries((await c.call('account.list')).accounts.map((a) => [a.provider, a]));
    const accounts = await list();
    assert.deepEqual(Object.keys(accounts).sort(), ['google', 'microsoft', 'slack']);
    assert.equal(accounts.microsoft.tenant, 'organizations');
    for (const a of Object.values(accounts)) {
      for (const key of ['configured', 'signedIn', 'signingIn', 'personal']) assert.equal(typeof a[key], 'boolean');
      assert.equal(typeof a.name, 'string');
    }

    await c.call('account.configure', { provider: 'google', clientId: ' gid ', clientSecret: 'very-secret-value' });
    await c.call('account.configure', { provider: 'microsoft', clientId: 'mid', tenant: 'contoso.example' });
    await assert.rejects(c.call('account.configure', { provider: 'microsoft', clientId: 'x', tenant: '../../x' }), { code: 'invalid_params' });
    await assert.rejects(c.call('account.configure', { provider: 'aol' }), { code: 'invalid_params' });
    assert.equal((await list()).google.configured, true);
    assert.equal((await list()).microsoft.tenant, 'contoso.example');
    await host.store.flush();
    assert.ok(!fs.readFileSync(path.join(host.home, 'state.json'), 'utf8').includes('very-secret-value'));

    await assert.rejects(c.call('account.signIn', { provider: 'google', personal: true }), { code: 'invalid_params' });
    const { url } = await c.call('account.signIn', { provider: 'microsoft', personal: true });
    assert.equal(new URL(url).origin, new URL(host.baseURL).origin);
    const pageRes = await fetch(url);
    assert.match(pageRes.headers.get('content-type'), /text\/html/);
    const ms = (await list()).microsoft;
    assert.deepEqual([ms.signedIn, ms.signingIn, ms.personal], [true, false, true]);
    assert.match(ms.account.email, /@/);

    await c.call('account.signOut', { provider: 'microsoft' });
    assert.deepEqual([(await list()).microsoft.signedIn, (await list()).microsoft.account], [false, undefined]);
    assert.equal((await fetch(host.baseURL + 'signin/not-a-session')).status, 404);
  });
});

describe('trust', () => {
  test('levels are checked and decide whether the agent asks', async (t) => {
    const { c } = await setup(t);
    const { actions } = await c.call('trust.list');
    for (const a of actions) {
      assert.equal(typeof a.key, 'string');
      assert.equal(typeof a.label, 'string');
      assert.ok(['ask', 'daily', 'allow'].includes(a.level));
    }
    await assert.rejects(c.call('trust.set', { key: 'send_messages', level: 'always' }), { code: 'invalid_params' });
    await assert.rejects(c.call('trust.set', { key: 'nothing', level: 'ask' }), { code: 'not_found' });
    await c.call('trust.set', { key: 'send_messages', level: 'allow' });
    assert.equal((await c.call('trust.list')).actions.find((a) => a.key === 'send_messages').level, 'allow');

    const { thread } = await c.call('thread.new', { botProfileID: 'lark' });
    await c.call('message.send', { threadID: thread.id, clientMessageID: crypto.randomUUID(), body: 'Send the plan to ed@example.com' });
    const snap = await waitForState(c, thread.id, 'done');
    assert.match(snap.messages.at(-1).text, /^Sent to/);
  });
});
