import { describe, expect, it } from 'vitest';
import {
  PairingError,
  PairingMessages,
  decodeBase64Url,
  exchangePairing,
  isSecureHostAddress,
  parsePairingLink,
  type PairingOffer,
} from './pairing';
import type { Transport } from './transport';

const NOW = 1_800_000_000_000;

const offerFixture = (): Record<string, unknown> => ({
  protocolVersion: 1,
  offerID: 'offer-1',
  environmentID: 'env-1',
  environmentName: 'Studio',
  code: 'c0de',
  fingerprint: 'fp:ab:cd',
  baseURL: 'http://127.0.0.1:7777/',
  scopes: ['environment:read', 'threads:write'],
  expiresAt: NOW + 60_000,
});

function base64Url(text: string, padded = false): string {
  const bytes = new TextEncoder().encode(text);
  let binary = '';
  for (const byte of bytes) binary += String.fromCharCode(byte);
  const standard = btoa(binary);
  const url = standard.replace(/\+/g, '-').replace(/\//g, '_');
  return padded ? url : url.replace(/=+$/, '');
}

const linkFor = (payload: unknown, prefix = 'lark://pair?payload=') =>
  prefix + base64Url(typeof payload === 'string' ? payload : JSON.stringify(payload));

function pairingMessageOf(run: () => unknown): string {
  try {
    run();
  } catch (error) {
    expect(error).toBeInstanceOf(PairingError);
    expect((error as Error).name).toBe('PairingError');
    return (error as Error).message;
  }
  throw new Error('expected a PairingError');
}

async function asyncPairingMessageOf(run: () => Promise<unknown>): Promise<string> {
  try {
    await run();
  } catch (error) {
    expect(error).toBeInstanceOf(PairingError);
    return (error as Error).message;
  }
  throw new Error('expected a PairingError');
}

describe('decodeBase64Url', () => {
  it.each([
    ['unpadded, one byte short', 'QQ', 'A'],
    ['unpadded, two bytes', 'QUI', 'AB'],
    ['padded', 'QQ==', 'A'],
    ['half padded', 'QQ=', 'A'],
    ['url alphabet', '-_8', '\xfb\xff'],
    ['standard alphabet still read', '+/8', '\xfb\xff'],
    ['empty', '', ''],
  ])('%s', (_name, text, expected) => {
    const bytes = decodeBase64Url(text);
    expect(String.fromCharCode(...bytes)).toBe(expected);
  });

  it.each([
    ['character outside the alphabet', 'QQ*A'],
    ['white space inside', 'QU I='],
    ['impossible length', 'QUJDR'],
    ['padding in the middle', 'QQ==QQ=='],
    ['too much padding', 'Q==='],
  ])('rejects %s', (_name, text) => {
    expect(() => decodeBase64Url(text)).toThrow();
  });
});

describe('isSecureHostAddress', () => {
  it.each([
    ['https anywhere', 'https://host.example/', true],
    ['https with a path and port', 'https://host.example:8443/lark', true],
    ['http on 127.0.0.1 with a port', 'http://127.0.0.1:7777/', true],
    ['http on localhost with a port', 'http://localhost:7777', true],
    ['http on [::1]', 'http://[::1]:7777/', true],
    ['http on a private network address', 'http://192.168.1.20:7777/', false],
    ['http on another name', 'http://studio.local/', false],
    ['http on a longer name starting with localhost', 'http://localhost.evil.example/', false],
    ['https with a query', 'https://host.example/?a=1', false],
    ['https with an empty query', 'https://host.example/?', false],
    ['https with a fragment', 'https://host.example/#x', false],
    ['https with a user name', 'https://me@host.example/', false],
    ['https with a password', 'https://me:pw@host.example/', false],
    ['another scheme', 'ws://127.0.0.1:7777/', false],
    ['not a URL', 'host.example', false],
    ['empty', '', false],
  ])('%s', (_name, address, secure) => {
    expect(isSecureHostAddress(address)).toBe(secure);
  });

  it('is false for values that are not text', () => {
    expect(isSecureHostAddress(42)).toBe(false);
    expect(isSecureHostAddress(null)).toBe(false);
  });
});

describe('parsePairingLink', () => {
  it('returns the offer of a valid link', () => {
    const offer = parsePairingLink(linkFor(offerFixture()), NOW);
    expect(offer).toEqual(offerFixture());
  });

  it.each([
    ['harp scheme', (link: string) => link.replace('lark:', 'harp:')],
    ['surrounding white space', (link: string) => `  \n${link}\t `],
    ['padded payload', () => linkFor(offerFixture()).replace(/payload=.*/, `payload=${base64Url(JSON.stringify(offerFixture()), true)}`)],
  ])('accepts %s', (_name, edit) => {
    expect(parsePairingLink(edit(linkFor(offerFixture())), NOW).offerID).toBe('offer-1');
  });

  it('reads a UTF-8 environment name', () => {
    const offer = parsePairingLink(linkFor({ ...offerFixture(), environmentName: 'Zoë’s desk' }), NOW);
    expect(offer.environmentName).toBe('Zoë’s desk');
  });

  it('accepts an offer without an expiry', () => {
    const { expiresAt: _dropped, ...rest } = offerFixture();
    expect(parsePairingLink(linkFor(rest), NOW).expiresAt).toBeUndefined();
  });

  const valid = linkFor(offerFixture());
  const payloadOf = valid.slice(valid.indexOf('payload=') + 'payload='.length);
  const withOffer = (change: Record<string, unknown>) => linkFor({ ...offerFixture(), ...change });
  const without = (key: string) => {
    const offer = offerFixture();
    delete offer[key];
    return linkFor(offer);
  };

  it.each([
    ['text that is not a URL', 'paste here', PairingMessages.invalidLink],
    ['an empty text', '   ', PairingMessages.invalidLink],
    ['the https scheme', valid.replace('lark:', 'https:'), PairingMessages.invalidLink],
    ['the host part "pairing"', valid.replace('//pair?', '//pairing?'), PairingMessages.invalidLink],
    ['no slashes after the scheme', valid.replace('lark://pair', 'lark:pair'), PairingMessages.invalidLink],
    ['no payload parameter', 'lark://pair?code=1', PairingMessages.noPayload],
    ['an empty payload', 'lark://pair?payload=', PairingMessages.noPayload],
    ['a character outside the alphabet', `lark://pair?payload=${payloadOf.slice(0, 8)}*${payloadOf.slice(9)}`, PairingMessages.damaged],
    ['a payload that is not JSON', linkFor('{"protocolVersion":1,'), PairingMessages.damaged],
    ['protocol version 2', withOffer({ protocolVersion: 2 }), PairingMessages.unsupported],
    ['protocol version as text', withOffer({ protocolVersion: '1' }), PairingMessages.unsupported],
    ['scopes missing', without('scopes'), PairingMessages.unsupported],
    ['scopes not a list', withOffer({ scopes: 'environment:read' }), PairingMessages.unsupported],
    ['an empty offer id', withOffer({ offerID: '' }), PairingMessages.unsupported],
    ['environment id missing', without('environmentID'), PairingMessages.unsupported],
    ['code missing', without('code'), PairingMessages.unsupported],
    ['an empty fingerprint', withOffer({ fingerprint: '' }), PairingMessages.unsupported],
    ['a base address that is not text', withOffer({ baseURL: 7777 }), PairingMessages.unsupported],
    ['a JSON list', linkFor([offerFixture()]), PairingMessages.unsupported],
    ['JSON null', linkFor('null'), PairingMessages.unsupported],
    ['an expiry that is not a time', withOffer({ expiresAt: 'tomorrow' }), PairingMessages.unsupported],
    ['an expiry equal to now', withOffer({ expiresAt: NOW }), PairingMessages.expired],
    ['an expiry in the past', withOffer({ expiresAt: NOW - 1 }), PairingMessages.expired],
    ['http on a private network address', withOffer({ baseURL: 'http://10.0.0.5:7777/' }), PairingMessages.insecureLink],
    ['https with a user name', withOffer({ baseURL: 'https://me@host.example/' }), PairingMessages.insecureLink],
    ['a base address that is not a URL', withOffer({ baseURL: 'studio' }), PairingMessages.insecureLink],
  ])('refuses %s', (_name, link, message) => {
    expect(pairingMessageOf(() => parsePairingLink(link, NOW))).toBe(message);
  });

  it('checks expiry before the address, as the person can act on it first', () => {
    const link = withOffer({ expiresAt: NOW, baseURL: 'http://10.0.0.5/' });
    expect(pairingMessageOf(() => parsePairingLink(link, NOW))).toBe(PairingMessages.expired);
  });
});

// A transport standing in for the host: the exchange and the RPC endpoint each
// answer from a script, and every request is recorded.
interface Recorded {
  address: string;
  method: string;
  headers: Record<string, string>;
  body: unknown;
}

type Reply = { status: number; body: unknown } | { fail: unknown };

function fakeHost(exchange: Reply, rpc: Reply = capabilitiesReply()) {
  const requests: Recorded[] = [];
  const transport: Transport = {
    async fetch(address, request) {
      requests.push({
        address,
        method: request.method,
        headers: request.headers,
        body: typeof request.body === 'string' ? JSON.parse(request.body) : undefined,
      });
      const reply = address.endsWith('/v1/pairing/exchange') ? exchange : rpc;
      if ('fail' in reply) throw reply.fail;
      return {
        ok: reply.status >= 200 && reply.status < 300,
        status: reply.status,
        json: async () => {
          if (typeof reply.body === 'string') return JSON.parse(reply.body);
          return reply.body;
        },
      };
    },
    connectSocket: async () => {
      throw new Error('pairing opens no sockets');
    },
  };
  return { transport, requests };
}

const answerFixture = (): Record<string, unknown> => ({
  environmentID: 'env-1',
  environmentName: 'Studio',
  baseURL: 'http://127.0.0.1:7777/',
  fingerprint: 'fp:ab:cd',
  scopes: ['environment:read'],
  credential: 'k'.repeat(32),
  deviceID: 'device-9',
});

function capabilitiesReply(change: Record<string, unknown> = {}): Reply {
  return {
    status: 200,
    body: {
      result: {
        environment: { id: 'env-1', name: 'Studio', capabilities: [] },
        supportedProtocolVersions: [1],
        ...change,
      },
    },
  };
}

function keyMaker() {
  let made = 0;
  const make = async () => {
    made += 1;
    return { publicKey: `public-${made}`, privateKey: `private-${made}` };
  };
  return { make, count: () => made };
}

const offer = (): PairingOffer => parsePairingLink(linkFor(offerFixture()), NOW);

describe('exchangePairing', () => {
  it('exchanges the code, verifies the host and returns the record and secrets', async () => {
    const host = fakeHost({ status: 200, body: answerFixture() });
    const keys = keyMaker();
    const result = await exchangePairing(offer(), 'Desk (Linux)', host.transport, keys.make, NOW);

    expect(result.record).toEqual({
      environmentID: 'env-1',
      environmentName: 'Studio',
      baseURL: 'http://127.0.0.1:7777/',
      fingerprint: 'fp:ab:cd',
      deviceID: 'device-9',
      scopes: ['environment:read'],
      pairedAt: NOW,
    });
    expect(result.secrets).toEqual({ credential: 'k'.repeat(32), devicePrivateKey: 'private-1' });

    const [exchange, verify] = host.requests;
    expect(exchange).toEqual({
      address: 'http://127.0.0.1:7777/v1/pairing/exchange',
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: { offerID: 'offer-1', code: 'c0de', deviceName: 'Desk (Linux)', devicePublicKey: 'public-1' },
    });
    expect(verify.address).toBe('http://127.0.0.1:7777/v1/rpc');
    expect(verify.headers.Authorization).toBe(`Bearer ${'k'.repeat(32)}`);
    expect(verify.headers['X-Harp-Device-ID']).toBe('device-9');
    expect(verify.body).toMatchObject({ method: 'environment.getCapabilities', protocolVersion: 1 });
  });

  it('keeps the path of a base address without a final slash', async () => {
    const base = 'https://host.example/lark';
    const host = fakeHost({ status: 200, body: { ...answerFixture(), baseURL: base } });
    await exchangePairing({ ...offer(), baseURL: base }, 'Desk', host.transport, keyMaker().make, NOW);
    expect(host.requests.map((r) => r.address)).toEqual([
      'https://host.example/lark/v1/pairing/exchange',
      'https://host.example/lark/v1/rpc',
    ]);
  });

  it('makes a new device key for every pairing', async () => {
    const keys = keyMaker();
    const host = fakeHost({ status: 200, body: answerFixture() });
    const first = await exchangePairing(offer(), 'Desk', host.transport, keys.make, NOW);
    const second = await exchangePairing(offer(), 'Desk', host.transport, keys.make, NOW);
    expect(keys.count()).toBe(2);
    expect(first.secrets.devicePrivateKey).not.toBe(second.secrets.devicePrivateKey);
  });

  it.each([
    ['an expired offer', { expiresAt: NOW }, PairingMessages.expired],
    ['an insecure address', { baseURL: 'http://192.168.0.2:7777/' }, PairingMessages.insecure],
  ])('refuses %s before making a key or sending anything', async (_name, change, message) => {
    const host = fakeHost({ status: 200, body: answerFixture() });
    const keys = keyMaker();
    const changed = { ...offer(), ...change } as PairingOffer;
    expect(await asyncPairingMessageOf(() => exchangePairing(changed, 'Desk', host.transport, keys.make, NOW))).toBe(message);
    expect(host.requests).toEqual([]);
    expect(keys.count()).toBe(0);
  });

  it.each([
    [410, PairingMessages.expired],
    [403, 'The host rejected pairing (HTTP 403).'],
    [500, 'The host rejected pairing (HTTP 500).'],
  ])('maps status %i of the exchange', async (status, message) => {
    const host = fakeHost({ status, body: { error: 'gone' } });
    expect(await asyncPairingMessageOf(() => exchangePairing(offer(), 'Desk', host.transport, keyMaker().make, NOW))).toBe(message);
    expect(host.requests).toHaveLength(1);
  });

  const answer = (change: Record<string, unknown>) => ({ ...answerFixture(), ...change });
  const answerWithout = (key: string) => {
    const body = answerFixture();
    delete body[key];
    return body;
  };

  it.each([
    ['another environment id', answer({ environmentID: 'env-2' })],
    ['another environment name', answer({ environmentName: 'Studio 2' })],
    ['another base address', answer({ baseURL: 'http://127.0.0.1:7778/' })],
    ['another fingerprint', answer({ fingerprint: 'fp:00' })],
    ['the offer scopes minus environment:read', answer({ scopes: ['threads:write'] })],
    ['an extra scope', answer({ scopes: ['environment:read', 'admin'] })],
    ['no scopes', answerWithout('scopes')],
    ['a credential of 31 characters', answer({ credential: 'k'.repeat(31) })],
    ['a credential that is not text', answer({ credential: ['k'.repeat(32)] })],
    ['no device id', answerWithout('deviceID')],
    ['an answer that is not JSON', '<html>'],
    ['an answer that is a list', [answerFixture()]],
  ])('refuses an answer with %s', async (_name, body) => {
    const host = fakeHost({ status: 200, body });
    expect(await asyncPairingMessageOf(() => exchangePairing(offer(), 'Desk', host.transport, keyMaker().make, NOW))).toBe(PairingMessages.mismatch);
    // Nothing is verified against a host whose answer does not match.
    expect(host.requests).toHaveLength(1);
  });

  it('accepts a credential of exactly 32 characters and every offered scope', async () => {
    const host = fakeHost({ status: 200, body: answer({ credential: 'x'.repeat(32), scopes: ['threads:write', 'environment:read'] }) });
    const result = await exchangePairing(offer(), 'Desk', host.transport, keyMaker().make, NOW);
    expect(result.record.scopes).toEqual(['threads:write', 'environment:read']);
  });

  it.each([
    ['another environment behind the address', capabilitiesReply({ environment: { id: 'env-2' } }), PairingMessages.unverified],
    ['no protocol version 1', capabilitiesReply({ supportedProtocolVersions: [2] }), PairingMessages.unverified],
    ['an HTTP error', { status: 500, body: {} }, PairingMessages.unreachable],
    ['a revoked credential', { status: 401, body: {} }, PairingMessages.unreachable],
    ['an error answer', { status: 200, body: { error: { code: 'x', message: 'nope' }, result: {} } }, PairingMessages.unreachable],
    ['no supported versions', capabilitiesReply({ supportedProtocolVersions: undefined }), PairingMessages.unreachable],
    ['no environment', capabilitiesReply({ environment: undefined }), PairingMessages.unreachable],
    ['an unreachable host (plain text failure)', { fail: 'connection refused' }, PairingMessages.unreachable],
    ['an answer that is not JSON', { status: 200, body: 'not json' }, PairingMessages.unreachable],
  ] as const)('verification fails with %s', async (_name, rpc, message) => {
    const host = fakeHost({ status: 200, body: answerFixture() }, rpc as Reply);
    expect(await asyncPairingMessageOf(() => exchangePairing(offer(), 'Desk', host.transport, keyMaker().make, NOW))).toBe(message);
  });

  it('lets a transport failure of the exchange through unchanged', async () => {
    const host = fakeHost({ fail: 'url not allowed on the configured scope' });
    await expect(exchangePairing(offer(), 'Desk', host.transport, keyMaker().make, NOW)).rejects.toBe(
      'url not allowed on the configured scope',
    );
  });
});
