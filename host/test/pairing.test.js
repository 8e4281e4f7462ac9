import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startTestHost, createOffer, decodeLink, exchange, client, tempHome, waitFor } from './helpers.js';
import { setTokenTag } from '../src/secrets.js';

// The checks a client applies to a pairing link before it trusts it.
function clientAcceptsLink(link, now = Date.now()) {
  const url = new URL(link.trim());
  if (url.protocol !== 'lark:' || url.hostname !== 'pair') return 'bad link';
  const payload = url.searchParams.get('payload');
  if (!payload) return 'no payload';
  if (!/^[A-Za-z0-9_-]+={0,2}$/.test(payload)) return 'damaged';
  const offer = JSON.parse(Buffer.from(payload, 'base64url').toString('utf8'));
  if (offer.protocolVersion !== 1) return 'version';
  for (const key of ['offerID', 'environmentID', 'code', 'fingerprint']) if (typeof offer[key] !== 'string' || !offer[key]) return `missing ${key}`;
  if (typeof offer.baseURL !== 'string' || !Array.isArray(offer.scopes)) return 'unsupported';
  if (offer.expiresAt !== undefined && !(offer.expiresAt > now)) return 'expired';
  const base = new URL(offer.baseURL);
  if (base.username || base.password || base.search || base.hash) return 'insecure';
  if (!(base.protocol === 'https:' || (base.protocol === 'http:' && ['127.0.0.1', '[::1]', 'localhost'].includes(base.hostname)))) return 'insecure';
  return 'ok';
}

describe('admin offers', () => {
  test('admin.token appears within 5 s with mode 0600 and gates offers', async (t) => {
    const home = tempHome();
    const started = Date.now();
    const host = await startTestHost(t, { home });
    const file = path.join(home, 'admin.token');
    await waitFor(() => fs.existsSync(file), 5000, 'admin.token');
    assert.ok(Date.now() - started < 5000);
    assert.equal(fs.statSync(file).mode & 0o777, 0o600);
    const token = fs.readFileSync(file, 'utf8').trim();
    assert.equal(token, host.adminToken);
    assert.ok(Buffer.from(token, 'base64url').length >= 32);

    for (const [header, status] of [[undefined, 401], ['wrong', 401], [token.slice(0, -1), 401], [token, 200]]) {
      const headers = { 'content-type': 'application/json' };
      if (header !== undefined) headers['x-lark-admin'] = header;
      const res = await fetch(host.baseURL + 'admin/offers', { method: 'POST', headers, body: '{"ttlSeconds":120}' });
      assert.equal(res.status, status, `admin header ${header}`);
    }
  });

  test('every issued link passes the client checks and names this host', async (t) => {
    const host = await startTestHost(t);
    const caps = host.service.call('environment.getCapabilities', {});
    const seen = new Set();
    for (let i = 0; i < 5; i += 1) {
      const link = await createOffer(host, 120);
      assert.equal(clientAcceptsLink(link), 'ok');
      const offer = decodeLink(link);
      assert.equal(offer.environmentID, caps.environment.id);
      assert.equal(offer.environmentName, caps.environment.name);
      assert.equal(offer.baseURL, host.baseURL);
      assert.ok(offer.scopes.includes('environment:read'));
      assert.ok(Math.abs(offer.expiresAt - (Date.now() + 120_000)) < 5000);
      assert.ok(!seen.has(offer.code), 'codes are fresh');
      seen.add(offer.code);
    }
  });

  test('ttlSeconds outside 1 s .. 1 day is refused; none means 120 s', async (t) => {
    const host = await startTestHost(t);
    for (const ttl of [0, -5, 'soon', 90_000_000]) {
      const res = await fetch(host.baseURL + 'admin/offers', {
        method: 'POST', headers: { 'x-lark-admin': host.adminToken }, body: JSON.stringify({ ttlSeconds: ttl }),
      });
      assert.equal(res.status, 400, `ttl ${ttl}`);
    }
    const bare = await fetch(host.baseURL + 'admin/offers', { method: 'POST', headers: { 'x-lark-admin': host.adminToken } });
    const offer = decodeLink((await bare.json()).url);
    assert.ok(Math.abs(offer.expiresAt - (Date.now() + 120_000)) < 5000, 'no body means 120 s');
  });
});

describe('pairing exchange', () => {
  test('a good code gives a credential that matches the link', async (t) => {
    const host = await startTestHost(t);
    const offer = decodeLink(await createOffer(host));
    const res = await exchange(offer, { deviceName: 'Laptop', devicePublicKey: 'cHVibGlj' });
    assert.equal(res.status, 200);
    const answer = await res.json();
    for (const key of ['environmentID', 'environmentName', 'baseURL', 'fingerprint']) assert.equal(answer[key], offer[key], key);
    assert.ok(answer.scopes.includes('environment:read'));
    assert.ok(answer.scopes.every((s) => offer.scopes.includes(s)));
    assert.ok(answer.credential.length >= 32);
    assert.match(answer.deviceID, /\S/);
    const device = host.pairing.devices().find((d) => d.id === answer.deviceID);
    assert.equal(device.name, 'Laptop');
    assert.equal(device.publicKey, 'cHVibGlj');
    // The credential itself is never kept.
    await host.store.flush();
    assert.ok(!fs.readFileSync(path.join(host.home, 'state.json'), 'utf8').includes(answer.credential));
  });

  test('with a token tag, every token handed out starts with it and still works', async (t) => {
    setTokenTag('CanaryTag_42');
    t.after(() => setTokenTag(''));
    const host = await startTestHost(t);
    const link = await createOffer(host);
    assert.equal(clientAcceptsLink(link), 'ok');
    const offer = decodeLink(link);
    const answer = await (await exchange(offer)).json();
    for (const [name, token] of [['admin token', host.adminToken], ['pairing code', offer.code], ['credential', answer.credential]]) {
      assert.ok(token.startsWith('CanaryTag_42') && token.length > 'CanaryTag_42'.length + 20, name);
    }
    assert.ok((await client(host, answer).call('environment.getCapabilities')).environment, 'the tagged credential authenticates');
    for (const bad of ['has space', 'a/b', 'x'.repeat(65), 7]) assert.throws(() => setTokenTag(bad), /LARK_HOST_CANARY/, String(bad));
  });

  test('expired, reused, wrong and unknown codes', async (t) => {
    const host = await startTestHost(t);
    const reused = decodeLink(await createOffer(host));
    assert.equal((await exchange(reused)).status, 200);
    const expired = decodeLink(await createOffer(host, 0.05));
    await waitFor(() => Date.now() > expired.expiresAt, 2000, 'the offer to expire');
    const wrong = decodeLink(await createOffer(host));

    const cases = [
      ['expired code', expired, {}, 410],
      ['reused code', reused, {}, 410],
      ['wrong code', wrong, { code: wrong.code.slice(0, -2) + 'xx' }, 403],
      ['unknown offer', wrong, { offerID: 'off_nothing' }, 410],
      ['missing code', wrong, { code: undefined }, 400],
    ];
    for (const [name, offer, overrides, status] of cases) {
      assert.equal((await exchange(offer, overrides)).status, status, name);
    }
    // A wrong guess does not spend the offer; the right code still works once.
    assert.equal((await exchange(wrong)).status, 200);
    assert.equal((await exchange(wrong)).status, 410);
  });

  test('repeated wrong guesses spend the offer', async (t) => {
    const host = await startTestHost(t);
    const offer = decodeLink(await createOffer(host));
    for (let i = 0; i < 5; i += 1) assert.equal((await exchange(offer, { code: `guess${i}` })).status, 403);
    assert.equal((await exchange(offer)).status, 410);
  });
});
