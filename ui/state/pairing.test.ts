import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { Transport, TransportRequest } from '../host/transport';
import { PairingMessages } from '../host/pairing';
import type { HostRecord } from '../host/types';
import { SetupMessages, createPairingFlows, isPortTakenMessage, pairingProgress, pairingQuestion, type PairingDeps, type PairingStateSlice } from './pairing';

const NOW = 1_800_000_000_000;

function linkFor(offer: Record<string, unknown>): string {
  const binary = String.fromCharCode(...new TextEncoder().encode(JSON.stringify(offer)));
  return `lark://pair?payload=${btoa(binary).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '')}`;
}

const offerFor = (environmentID: string, name: string, change: Record<string, unknown> = {}) => ({
  protocolVersion: 1,
  offerID: `offer-${environmentID}`,
  environmentID,
  environmentName: name,
  code: 'c0de',
  fingerprint: `fp-${environmentID}`,
  baseURL: 'http://127.0.0.1:7777/',
  scopes: ['environment:read'],
  expiresAt: NOW + 60_000,
  ...change,
});

const recordFor = (environmentID: string): HostRecord => ({
  environmentID,
  environmentName: environmentID,
  baseURL: 'http://127.0.0.1:9999/',
  fingerprint: 'old',
  deviceID: 'old-device',
  scopes: ['environment:read'],
  pairedAt: 1,
});

interface HostScript {
  /** The offer this host hands out from admin/offers and accepts at the exchange. */
  offer: ReturnType<typeof offerFor>;
  adminStatus?: number;
  exchangeStatus?: number;
  /** Thrown by the transport for every request (a shell refusal arrives as text). */
  refuse?: unknown;
}

// A host behind a transport: answers the admin offer, the exchange and the
// capabilities call from the script, and records every request.
function fakeTransport(script: HostScript) {
  const requests: { address: string; request: TransportRequest }[] = [];
  const transport: Transport = {
    async fetch(address, request) {
      requests.push({ address, request });
      if (script.refuse !== undefined) throw script.refuse;
      const reply = (status: number, body: unknown) => ({
        ok: status >= 200 && status < 300,
        status,
        json: async () => body,
      });
      const { offer } = script;
      if (address.endsWith('/admin/offers')) return reply(script.adminStatus ?? 200, { url: linkFor(offer) });
      if (address.endsWith('/v1/pairing/exchange')) {
        return reply(script.exchangeStatus ?? 200, {
          environmentID: offer.environmentID,
          environmentName: offer.environmentName,
          baseURL: offer.baseURL,
          fingerprint: offer.fingerprint,
          scopes: ['environment:read'],
          credential: 'c'.repeat(40),
          deviceID: 'device-1',
        });
      }
      return reply(200, {
        result: { environment: { id: offer.environmentID, name: offer.environmentName, capabilities: [] }, supportedProtocolVersions: [1] },
      });
    },
    connectSocket: async () => {
      throw new Error('no sockets here');
    },
  };
  return { transport, requests };
}

function harness(script: HostScript, change: Partial<PairingDeps> = {}) {
  const state: PairingStateSlice = {
    hosts: [],
    settingsOpen: true,
    paletteOpen: false,
    pairing: { busy: false, error: null },
    setup: { busy: false, message: '', error: null },
  };
  const host = fakeTransport(script);
  const renders: { pairing: string; setup: string }[] = [];
  const deps: PairingDeps = {
    state,
    render: () => renders.push({ pairing: JSON.stringify(state.pairing), setup: JSON.stringify(state.setup) }),
    toast: vi.fn(),
    transport: () => host.transport,
    saveSecrets: vi.fn(async () => undefined),
    storeHosts: vi.fn(),
    deviceKeys: vi.fn(async () => ({ publicKey: 'pub', privateKey: 'priv' })),
    deviceName: vi.fn(async () => 'Desk'),
    showMainWindow: vi.fn(async () => undefined),
    startLocalHost: vi.fn(async () => ({ baseUrl: 'http://127.0.0.1:7777/', adminToken: 'admin-secret' })),
    activateHost: vi.fn(async () => undefined),
    now: () => NOW,
    ...change,
  };
  return { state, deps, host, renders, flows: createPairingFlows(deps) };
}

const exchanges = (h: ReturnType<typeof harness>) =>
  h.host.requests.filter((r) => r.address.endsWith('/v1/pairing/exchange')).map((r) => JSON.parse(String(r.request.body)).offerID);

/** Nothing of a link was kept or sent: no request, no secret, no list change, no activation. */
function expectNothingSaved(h: ReturnType<typeof harness>, hostsBefore: HostRecord[]): void {
  expect(h.host.requests).toEqual([]);
  expect(h.deps.saveSecrets).not.toHaveBeenCalled();
  expect(h.deps.storeHosts).not.toHaveBeenCalled();
  expect(h.deps.activateHost).not.toHaveBeenCalled();
  expect(h.state.hosts).toBe(hostsBefore);
}

beforeEach(() => {
  pairingQuestion.pending = null;
});

describe('a link from outside the app', () => {
  const saved = (environmentID: string, name: string, baseURL = 'http://127.0.0.1:9999/'): HostRecord => ({
    ...recordFor(environmentID),
    environmentName: name,
    baseURL,
  });
  it.each([
    ['a new host', [recordFor('env-a')], {}, { name: 'Studio', origin: 'http://127.0.0.1:7777', replaces: null }],
    ['a saved host', [recordFor('env-a'), saved('env-b', 'Old studio')], {}, { name: 'Studio', origin: 'http://127.0.0.1:7777', replaces: 'Old studio' }],
    ['a saved host without a name', [saved('env-b', ' ', 'https://old.example:8443/x/')], {}, { name: 'Studio', origin: 'http://127.0.0.1:7777', replaces: 'old.example:8443' }],
    ['a host without a name', [], { environmentName: undefined }, { name: '127.0.0.1:7777', origin: 'http://127.0.0.1:7777', replaces: null }],
    ['a host with a blank name', [], { environmentName: '  ' }, { name: '127.0.0.1:7777', origin: 'http://127.0.0.1:7777', replaces: null }],
    ['an address with a path', [], { baseURL: 'https://lark.example.com/base/' }, { name: 'Studio', origin: 'https://lark.example.com', replaces: null }],
  ])('for %s asks first, brings the window forward and keeps nothing', async (_name, hosts, change, question) => {
    const offer = offerFor('env-b', 'Studio', change);
    const h = harness({ offer });
    h.state.hosts = hosts;
    h.state.paletteOpen = true;
    const link = linkFor(offer);

    await h.flows.pairWithLink(link);

    expect(pairingQuestion.pending).toEqual({ link, ...question });
    expectNothingSaved(h, hosts);
    expect(h.state.pairing).toEqual({ busy: false, error: null });
    expect([h.state.settingsOpen, h.state.paletteOpen]).toEqual([false, false]);
    expect(h.deps.showMainWindow).toHaveBeenCalledOnce();
    expect(h.renders.length).toBeGreaterThan(0);
  });

  it('"Pair" pairs as a pasted link does: secrets, the record first and once, the toast, activation', async () => {
    const offer = offerFor('env-b', 'Studio');
    const h = harness({ offer });
    h.state.hosts = [recordFor('env-a'), recordFor('env-b'), recordFor('env-c')];
    await h.flows.pairWithLink(linkFor(offer));

    await h.flows.answerPairingLink(true);

    expect(pairingQuestion.pending).toBeNull();
    expect(h.state.hosts.map((host) => host.environmentID)).toEqual(['env-b', 'env-a', 'env-c']);
    expect(h.state.hosts[0]).toMatchObject({ fingerprint: 'fp-env-b', deviceID: 'device-1', pairedAt: NOW });
    expect(h.deps.storeHosts).toHaveBeenCalledWith(h.state.hosts);
    expect(h.deps.saveSecrets).toHaveBeenCalledWith('env-b', { credential: 'c'.repeat(40), devicePrivateKey: 'priv' });
    expect(h.deps.toast).toHaveBeenCalledWith('Paired with Studio.');
    expect(h.deps.activateHost).toHaveBeenCalledWith(h.state.hosts[0]);
    expect(h.state.pairing).toEqual({ busy: false, error: null });
  });

  it('"Cancel" keeps nothing and sends nothing, and a late "Pair" finds no question', async () => {
    const offer = offerFor('env-a', 'Studio');
    const h = harness({ offer });
    const hosts = h.state.hosts;
    await h.flows.pairWithLink(linkFor(offer));

    await h.flows.answerPairingLink(false);
    expect(pairingQuestion.pending).toBeNull();
    await h.flows.answerPairingLink(true);

    expectNothingSaved(h, hosts);
    expect(h.state.pairing).toEqual({ busy: false, error: null });
  });

  it('a later link takes the open question\'s place, and "Pair" pairs only the later one', async () => {
    const first = offerFor('env-a', 'First');
    const later = offerFor('env-b', 'Later');
    const h = harness({ offer: later });
    await h.flows.pairWithLink(linkFor(first));
    await h.flows.pairWithLink(linkFor(later));

    expect(pairingQuestion.pending?.name).toBe('Later');
    await h.flows.answerPairingLink(true);

    expect(exchanges(h)).toEqual(['offer-env-b']);
    expect(h.state.hosts.map((host) => host.environmentID)).toEqual(['env-b']);
  });

  it.each([
    ['a link that is not one', 'https://example.com', PairingMessages.invalidLink],
    ['a link without a payload', 'lark://pair?payload=', PairingMessages.noPayload],
    ['an expired offer', linkFor(offerFor('env-a', 'Old', { expiresAt: NOW })), PairingMessages.expired],
  ])('reports %s as a pasted one would, asks nothing, and drops an open question', async (_name, link, message) => {
    const h = harness({ offer: offerFor('env-a', 'Studio') });
    const hosts = h.state.hosts;
    await h.flows.pairWithLink(linkFor(offerFor('env-q', 'Open question')));

    await h.flows.pairWithLink(link);

    expect(pairingQuestion.pending).toBeNull();
    expect(h.state.pairing).toEqual({ busy: false, error: message });
    expect(h.renders.at(-1)?.pairing).toBe(JSON.stringify(h.state.pairing));
    expectNothingSaved(h, hosts);
  });

  it('checks the link again on "Pair": an offer that expired while it asked fails as expired', async () => {
    const offer = offerFor('env-a', 'Studio', { expiresAt: NOW + 1000 });
    let now = NOW;
    const h = harness({ offer }, { now: () => now });
    const hosts = h.state.hosts;
    await h.flows.pairWithLink(linkFor(offer));
    now = NOW + 1000;

    await h.flows.answerPairingLink(true);

    expect(h.state.pairing).toEqual({ busy: false, error: PairingMessages.expired });
    expectNothingSaved(h, hosts);
  });
});

describe('a pasted link', () => {
  it('pairs at once for a new host, asking nothing', async () => {
    const offer = offerFor('env-b', 'Studio');
    const h = harness({ offer });
    h.state.hosts = [recordFor('env-a')];

    await expect(h.flows.pairPastedLink(linkFor(offer))).resolves.toBe(true);

    expect(pairingQuestion.pending).toBeNull();
    expect(h.state.hosts.map((host) => host.environmentID)).toEqual(['env-b', 'env-a']);
    expect(h.deps.activateHost).toHaveBeenCalledWith(h.state.hosts[0]);
    expect(h.state.settingsOpen).toBe(false);
    expect(h.deps.showMainWindow).toHaveBeenCalledOnce();
  });

  it('for a saved host asks before replacing it, and "Replace" keeps one record for it, first', async () => {
    const offer = offerFor('env-b', 'Studio');
    const h = harness({ offer });
    const hosts = [recordFor('env-a'), recordFor('env-b')];
    h.state.hosts = hosts;

    await expect(h.flows.pairPastedLink(linkFor(offer))).resolves.toBe(false);
    expect(pairingQuestion.pending).toMatchObject({ name: 'Studio', replaces: 'env-b' });
    expectNothingSaved(h, hosts);

    await h.flows.answerPairingLink(true);
    expect(h.state.hosts.map((host) => host.environmentID)).toEqual(['env-b', 'env-a']);
    expect(h.state.hosts[0].fingerprint).toBe('fp-env-b');
  });

  it('counts a pairing as completed only once its host is activated', async () => {
    const offer = offerFor('env-a', 'Studio');
    const before = pairingProgress.completed;
    await harness({ offer }).flows.pairPastedLink(linkFor(offer));
    expect(pairingProgress.completed).toBe(before + 1);
    await harness({ offer, exchangeStatus: 403 }).flows.pairPastedLink(linkFor(offer));
    await harness({ offer }, { activateHost: async () => { throw new Error('gone'); } }).flows.pairPastedLink(linkFor(offer));
    expect(pairingProgress.completed).toBe(before + 1);
  });

  it('shows itself busy from the first render and clears an earlier error', async () => {
    const offer = offerFor('env-a', 'Studio');
    const h = harness({ offer });
    h.state.pairing = { busy: false, error: 'old failure' };
    await h.flows.pairPastedLink(linkFor(offer));
    expect(h.renders[0].pairing).toBe(JSON.stringify({ busy: true, error: null }));
  });

  const failing = (change: Partial<PairingDeps>) => change;
  it.each([
    ['a link that is not one', 'https://example.com', {}, {}, PairingMessages.invalidLink],
    ['the host refusing the code', null, { exchangeStatus: 403 }, {}, 'The host rejected pairing (HTTP 403).'],
    ['an expired code at the host', null, { exchangeStatus: 410 }, {}, PairingMessages.expired],
    ['the shell refusing the address (plain text)', null, { refuse: 'url not allowed' }, {}, "Couldn't pair."],
    ['an error object from a step', null, {}, failing({ deviceName: async () => { throw new Error('no name'); } }), "Couldn't pair: no name"],
    ['the key maker failing with plain text', null, {}, failing({ deviceKeys: async () => { throw 'no key store'; } }), "Couldn't pair."],
    ['both shell answers failing', null, {}, failing({ deviceKeys: async () => { throw 'no keys'; }, deviceName: async () => { throw 'no name'; } }), "Couldn't pair."],
    ['the vault failing with plain text', null, {}, failing({ saveSecrets: async () => { throw 'key store locked'; } }), "Couldn't pair."],
  ] as const)('reports %s and saves nothing', async (_name, link, script, change, message) => {
    const offer = offerFor('env-a', 'Studio');
    const h = harness({ offer, ...script }, change as Partial<PairingDeps>);
    const before = [recordFor('env-z')];
    h.state.hosts = before;

    await expect(h.flows.pairPastedLink(link ?? linkFor(offer))).resolves.toBe(false);

    expect(h.state.pairing).toEqual({ busy: false, error: message });
    expect(h.state.hosts).toBe(before);
    expect(h.deps.storeHosts).not.toHaveBeenCalled();
    expect(h.deps.activateHost).not.toHaveBeenCalled();
    expect(h.deps.toast).not.toHaveBeenCalled();
    expect(h.renders.at(-1)?.pairing).toBe(JSON.stringify(h.state.pairing));
  });

  it('pairs even when the window cannot be brought forward', async () => {
    const offer = offerFor('env-a', 'Studio');
    const h = harness({ offer }, { showMainWindow: async () => { throw 'no window'; } });
    await h.flows.pairPastedLink(linkFor(offer));
    expect(h.state.pairing.error).toBeNull();
    expect(h.state.hosts).toHaveLength(1);
  });

  it('never throws, even when activation does', async () => {
    const offer = offerFor('env-a', 'Studio');
    const h = harness({ offer }, { activateHost: async () => { throw new Error('boom'); } });
    await expect(h.flows.pairPastedLink(linkFor(offer))).resolves.toBe(false);
    expect(h.state.pairing.error).toBe("Couldn't pair: boom");
  });
});

describe('setUpLocalHost', () => {
  it('starts the host, asks it for an offer and pairs with it', async () => {
    const offer = offerFor('env-local', 'This computer');
    const h = harness({ offer });

    await h.flows.setUpLocalHost();

    const setupRenders = h.renders.map((r) => JSON.parse(r.setup).message);
    expect(setupRenders.slice(0, 2)).toEqual([SetupMessages.starting, SetupMessages.connecting]);
    const [admin] = h.host.requests;
    expect(admin.address).toBe('http://127.0.0.1:7777/admin/offers');
    expect(admin.request).toEqual({
      method: 'POST',
      headers: { 'x-lark-admin': 'admin-secret', 'content-type': 'application/json' },
      body: '{"ttlSeconds":120}',
    });
    // The link comes from the host it just started for the person: no question.
    expect(pairingQuestion.pending).toBeNull();
    expect(h.state.hosts.map((host) => host.environmentID)).toEqual(['env-local']);
    expect(h.state.setup).toEqual({ busy: false, message: '', error: null });
    expect(JSON.parse(h.renders.at(-1)!.setup)).toEqual(h.state.setup);
  });

  it('resolves the admin address against the base as given, adding no slash', async () => {
    const h = harness({ offer: offerFor('env-local', 'Here') }, {
      startLocalHost: async () => ({ baseUrl: 'http://127.0.0.1:7777/lark', adminToken: 't' }),
    });
    await h.flows.setUpLocalHost();
    expect(h.host.requests[0].address).toBe('http://127.0.0.1:7777/admin/offers');
  });

  const hostStart = (start: PairingDeps['startLocalHost']): Partial<PairingDeps> => ({ startLocalHost: start });
  it.each([
    ['a plain browser', hostStart(async () => null), {}, SetupMessages.browserOnly],
    ['the shell failing with its own text', hostStart(async () => { throw 'Lark could not find Node.js on this computer.'; }), {}, 'Lark could not find Node.js on this computer.'],
    ['the shell failing with empty text', hostStart(async () => { throw ''; }), {}, SetupMessages.fallback],
    ['an error object', hostStart(async () => { throw new Error('worker gone'); }), {}, 'worker gone'],
    ['the host refusing the admin request', {}, { adminStatus: 403 }, 'The local host refused the setup request (HTTP 403).'],
    ['the pairing failing', {}, { exchangeStatus: 410 }, PairingMessages.expired],
  ] as const)('fails in %s with its message', async (_name, change, script, message) => {
    const h = harness({ offer: offerFor('env-local', 'Here'), ...script }, change as Partial<PairingDeps>);
    await h.flows.setUpLocalHost();
    expect(h.state.setup).toEqual({ busy: false, message: '', error: message });
    expect(h.state.hosts).toEqual([]);
    expect(JSON.parse(h.renders.at(-1)!.setup)).toEqual(h.state.setup);
  });

  it('sends nothing in a plain browser', async () => {
    const h = harness({ offer: offerFor('env-local', 'Here') }, { startLocalHost: async () => null });
    await h.flows.setUpLocalHost();
    expect(h.host.requests).toEqual([]);
  });

  it('clears an earlier error when it runs again', async () => {
    const h = harness({ offer: offerFor('env-local', 'Here') });
    h.state.setup = { busy: false, message: '', error: 'earlier' };
    await h.flows.setUpLocalHost();
    expect(JSON.parse(h.renders[0].setup)).toEqual({ busy: true, message: SetupMessages.starting, error: null });
  });

  it('reports its own pairing, not a link pairing that fails beside it', async () => {
    // A link from the system arrives while the local host is being activated, and fails.
    const later: { flows?: ReturnType<typeof createPairingFlows> } = {};
    const h = harness({ offer: offerFor('env-local', 'Here') }, {
      activateHost: async () => {
        await later.flows?.pairWithLink('lark://pair?payload=');
      },
    });
    later.flows = h.flows;
    await h.flows.setUpLocalHost();
    expect(h.state.pairing.error).toBe(PairingMessages.noPayload);
    expect(h.state.setup).toEqual({ busy: false, message: '', error: null });
    expect(h.state.hosts.map((host) => host.environmentID)).toEqual(['env-local']);
  });

  it('asks the shell to move the host only when the person chose to', async () => {
    const h = harness({ offer: offerFor('env-local', 'Here') });
    await h.flows.setUpLocalHost();
    await h.flows.setUpLocalHost({ moveToFreePort: true });
    expect(vi.mocked(h.deps.startLocalHost).mock.calls).toEqual([[{}], [{ moveToFreePort: true }]]);
  });

  it.each([
    ["Another program is using port 7421 on this computer, so Lark can't start its own host there.", true],
    ["Another program is using port 65535 on this computer, so Lark can't start its own host there.", true],
    ['Lark started but its setup key was not created.', false],
    ['Another program is using port on this computer', false],
    [null, false],
  ])('knows the port-taken failure: %s', (text, taken) => {
    expect(isPortTakenMessage(text)).toBe(taken);
  });

  it('starts the host once when asked twice while running', async () => {
    const h = harness({ offer: offerFor('env-local', 'Here') });
    await Promise.all([h.flows.setUpLocalHost(), h.flows.setUpLocalHost()]);
    expect(h.deps.startLocalHost).toHaveBeenCalledOnce();
    expect(h.state.hosts).toHaveLength(1);
  });
});
