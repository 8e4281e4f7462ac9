import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Thread } from '../host/types';
import { bot, fakeHost, healthyMethods, record, thread, type FakeHost } from './fake-host';

const notify = vi.hoisted(() => vi.fn(async (_title: string, _body: string) => {}));
vi.mock('../platform/bridge', async (original) => ({ ...(await original<typeof import('../platform/bridge')>()), notify }));

import { otherBots, primaryBot, isHouseBot } from './bots';
import { hooks, resetHooks } from './hooks';
import {
  activateHost,
  DETAIL_MISSING_CREDENTIAL,
  DETAIL_OFFLINE,
  DETAIL_REVOKED,
  notifyThreadChanges,
  refreshHost,
  REMOVED_TOAST,
  unpairHost,
} from './hosts';
import { cacheKey, StorageKeys } from './storage';
import { resetState, runtime, state } from './state';

let hidden = false;
let focused = false;

function saveSecrets(id: string) {
  localStorage.setItem(`lark.devvault.${id}`, JSON.stringify({ credential: `cred-${id}`.padEnd(32, 'x'), devicePrivateKey: 'k' }));
}

async function settle(ms = 0) {
  await vi.advanceTimersByTimeAsync(ms);
}

function useHost(host: FakeHost) {
  runtime.transport = host.transport;
}

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  resetState();
  notify.mockClear();
  hidden = false;
  focused = false;
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (hidden ? 'hidden' : 'visible') });
  vi.spyOn(document, 'hasFocus').mockImplementation(() => focused);
  resetHooks();
});

afterEach(() => {
  runtime.polling?.abort();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('activation', () => {
  it('shows the cached host at once, then goes online with the host data', async () => {
    const cached: Thread[] = [thread('old', 'idle')];
    localStorage.setItem(cacheKey('e1'), JSON.stringify({ environment: { id: 'e1', name: 'Cached', capabilities: [] }, bots: [], teams: [], threads: cached }));
    saveSecrets('e1');
    const host = fakeHost(healthyMethods('e1', [thread('t1', 'idle')]));
    host.hold = true;
    useHost(host);
    state.selectedThreadID = 'x';
    state.view = 'chat';

    await activateHost(record('e1'));
    expect(state.status).toBe('connecting');
    expect(state.environment?.name).toBe('Cached');
    expect(state.threads.map((t) => t.id)).toEqual(['old']);
    expect(state.selectedThreadID).toBeNull();
    expect(state.view).toBe('home');
    expect(localStorage.getItem(StorageKeys.active)).toBe('"e1"');

    host.hold = false;
    host.release();
    await settle();
    expect(state.status).toBe('online');
    expect(state.threads.map((t) => t.id)).toEqual(['t1']);
    expect(state.homeBotID).toBe('b1');
    expect(host.calls[0].token).toBe(`Bearer ${'cred-e1'.padEnd(32, 'x')}`);
    expect(JSON.parse(localStorage.getItem(cacheKey('e1')) ?? '{}').threads.map((t: Thread) => t.id)).toEqual(['t1']);
  });

  it('without secrets marks the host revoked and sends nothing', async () => {
    const host = fakeHost(healthyMethods('e1'));
    useHost(host);
    await activateHost(record('e1'));
    await settle(20_000);
    expect(state.status).toBe('revoked');
    expect(state.statusDetail).toBe(DETAIL_MISSING_CREDENTIAL);
    expect(host.calls).toEqual([]);
    expect(runtime.client).toBeNull();
  });

  it('damaged secrets count as missing', async () => {
    localStorage.setItem('lark.devvault.e1', '{not json');
    useHost(fakeHost(healthyMethods('e1')));
    await activateHost(record('e1'));
    expect(state.status).toBe('revoked');
    expect(state.statusDetail).toBe(DETAIL_MISSING_CREDENTIAL);
  });

  it('a refresh in flight to the previous host changes nothing when it returns', async () => {
    saveSecrets('e1');
    const host = fakeHost(healthyMethods('e1', [thread('from-e1', 'idle')]));
    useHost(host);
    host.hold = true;
    await activateHost(record('e1'));
    await settle();
    expect(host.calls.map((c) => c.baseURL)).toEqual(Array(3).fill(record('e1').baseURL));

    // Switch to a host whose secrets are gone: no client, no request.
    await activateHost(record('e2'));
    expect(state.status).toBe('revoked');
    host.hold = false;
    host.release();
    await settle();
    expect(state.threads).toEqual([]);
    expect(state.environment).toBeNull();
    expect(state.status).toBe('revoked');
    expect(state.statusDetail).toBe(DETAIL_MISSING_CREDENTIAL);
    expect(host.calls).toHaveLength(3);
  });

  it('a failure in flight to the previous host does not touch the new one', async () => {
    saveSecrets('e1');
    saveSecrets('e2');
    const host = fakeHost(healthyMethods('e2', [thread('t2', 'idle')]));
    useHost(host);
    const e1 = record('e1').baseURL;
    host.hold = (base) => base === e1;
    await activateHost(record('e1'));
    await settle();
    await activateHost(record('e2'));
    await settle();
    expect(state.status).toBe('online');
    host.down = true;
    host.release();
    await settle();
    expect(state.activeEnvironmentID).toBe('e2');
    expect(state.status).toBe('online');
    expect(state.threads.map((t) => t.id)).toEqual(['t2']);
  });
});

describe('polling cadence', () => {
  it.each([
    ['a working thread', 2500, [thread('t', 'working')], false],
    ['a thread waiting for approval', 2500, [thread('t', 'approval_required')], false],
    ['only idle threads', 5000, [thread('t', 'idle')], false],
    ['a working thread while hidden', 15000, [thread('t', 'working')], true],
  ])('with %s polls every %i ms', async (_name, interval, threads, isHidden) => {
    saveSecrets('e1');
    const host = fakeHost({ ...healthyMethods('e1', threads as Thread[]), 'approval.get': { request: null } });
    useHost(host);
    hidden = isHidden as boolean;
    await activateHost(record('e1'));
    await settle();
    expect(host.count('thread.list')).toBe(1);
    await settle((interval as number) - 1);
    expect(host.count('thread.list')).toBe(1);
    await settle(1);
    expect(host.count('thread.list')).toBe(2);
    await settle(interval as number);
    expect(host.count('thread.list')).toBe(3);
  });

  it('ends after a 401 and resumes only through a new activation', async () => {
    saveSecrets('e1');
    const host = fakeHost(healthyMethods('e1'));
    useHost(host);
    await activateHost(record('e1'));
    await settle();
    host.status = 401;
    await settle(5000);
    expect(state.status).toBe('revoked');
    expect(state.statusDetail).toBe(DETAIL_REVOKED);
    const after = host.count('thread.list');
    await settle(60_000);
    expect(host.count('thread.list')).toBe(after);

    // "refresh" asks once more with the same credential.
    host.status = null;
    await refreshHost();
    expect(state.status).toBe('online');
    await settle(60_000);
    expect(host.count('thread.list')).toBe(after + 1);
  });

  it('a new activation cancels the earlier loop', async () => {
    saveSecrets('e1');
    const host = fakeHost(healthyMethods('e1'));
    useHost(host);
    await activateHost(record('e1'));
    await settle();
    await activateHost(record('e1'));
    await settle();
    const base = host.count('thread.list');
    await settle(5000);
    expect(host.count('thread.list')).toBe(base + 1);
  });
});

describe('refresh outcomes', () => {
  it('offline keeps the data shown; the next success is online with no detail', async () => {
    saveSecrets('e1');
    const threads = [thread('t1', 'idle')];
    const host = fakeHost(healthyMethods('e1', threads));
    useHost(host);
    await activateHost(record('e1'));
    await settle();
    expect(state.status).toBe('online');

    for (const failure of [{ status: 500 }, { down: true }]) {
      Object.assign(host, { status: null, down: false }, failure);
      await refreshHost();
      expect(state.status).toBe('offline');
      expect(state.statusDetail).toBe(DETAIL_OFFLINE);
      expect(state.threads.map((t) => t.id)).toEqual(['t1']);
      expect(state.environment?.id).toBe('e1');
    }

    Object.assign(host, { status: null, down: false });
    await refreshHost();
    expect(state.status).toBe('online');
    expect(state.statusDetail).toBe('');
  });

  it('an error answer or bad JSON counts as offline, not revoked', async () => {
    saveSecrets('e1');
    const host = fakeHost(healthyMethods('e1'));
    useHost(host);
    await activateHost(record('e1'));
    await settle();
    host.methods['bot.list'] = () => {
      throw new Error('db locked');
    };
    await refreshHost();
    expect(state.status).toBe('offline');
  });

  it('prefetches approvals of waiting threads and drops those no longer waiting', async () => {
    saveSecrets('e1');
    const threads = [thread('a', 'approval_required'), thread('b', 'approval_required'), thread('c', 'idle')];
    const host = fakeHost({
      ...healthyMethods('e1', threads),
      'approval.get': (p: Record<string, unknown>) => {
        if (p.threadID === 'b') throw new Error('gone');
        return { request: { requestID: `q-${p.threadID}`, nonce: 'n', reason: 'Send mail' } };
      },
    });
    useHost(host);
    state.approvals = { c: { requestID: 'stale', nonce: 'n', reason: 'x' } };
    await activateHost(record('e1'));
    await settle();
    expect(Object.keys(state.approvals)).toEqual(['a']);
    expect(host.calls.filter((c) => c.method === 'approval.get').map((c) => c.parameters.threadID).sort()).toEqual(['a', 'b']);
  });

  it('assistant features load once, then only workflows are re-read', async () => {
    saveSecrets('e1');
    const load = vi.fn(async () => {});
    hooks.loadAssistantFeatures = load;
    const host = fakeHost({ ...healthyMethods('e1', [], { capabilities: ['connectors'] }), 'workflow.list': { workflows: [{ id: 'w', name: 'W', enabled: true, steps: [], schedule: null }] } });
    useHost(host);
    await activateHost(record('e1'));
    await settle();
    expect(state.lark.supported).toBe(true);
    expect(load).toHaveBeenCalledTimes(1);
    expect(host.count('workflow.list')).toBe(0);
    await refreshHost();
    await settle();
    expect(load).toHaveBeenCalledTimes(1);
    expect(host.count('workflow.list')).toBe(1);
    expect(state.lark.workflows.map((w) => w.id)).toEqual(['w']);
  });

  it('without an active client does nothing', async () => {
    await refreshHost();
    expect(state.status).toBe('none');
  });
});

describe('notifications', () => {
  function see(threads: Thread[]) {
    state.threads = threads;
    notifyThreadChanges();
  }

  it('first sighting is silent; later changes notify only while not focused', () => {
    see([thread('t', 'approval_required', { title: 'Plan' })]);
    expect(notify).not.toHaveBeenCalled();
    see([thread('t', 'working', { title: 'Plan' })]);
    focused = true;
    see([thread('t', 'approval_required', { title: 'Plan' })]);
    expect(notify).not.toHaveBeenCalled();
    focused = false;
    see([thread('t', 'working', { title: 'Plan' })]);
    state.approvals = { t: { requestID: 'q', nonce: 'n', reason: 'Wants to send an email' } };
    see([thread('t', 'approval_required', { title: 'Plan' })]);
    // Answerable from the notification: tagged with the chat and the request, with its buttons.
    expect(notify.mock.calls).toEqual([
      ['Plan needs approval', 'Wants to send an email', { tag: 'approval:t:q', actions: [['approve', 'Approve'], ['deny', 'Not now']] }],
    ]);
  });

  it.each([
    ['working', 'done', ['T finished', 'Open Lark to read the reply.']],
    ['waiting_for_user', 'done', null],
    ['idle', 'failed', ['T failed', 'Open Lark to see what happened.']],
    ['working', 'failed', ['T failed', 'Open Lark to see what happened.']],
    ['idle', 'approval_required', ['T needs approval', 'An agent is waiting for you.']],
    ['done', 'idle', null],
    ['working', 'working', null],
  ])('%s → %s notifies %j', (from, to, expected) => {
    see([thread('t', from, { title: 'T' })]);
    see([thread('t', to, { title: 'T' })]);
    expect(notify.mock.calls).toEqual(expected ? [expected] : []);
  });

  it('alerts notify once, and not when raised over a minute before start', () => {
    const boot = runtime.bootTime;
    const alertAt = (id: string, at: number) => ({ id, at, title: `Alert ${id}`, body: 'b' });
    focused = true; // alerts do not depend on focus
    see([
      thread('a', 'idle', { alert: alertAt('old', boot - 120_000) }),
      thread('b', 'idle', { alert: alertAt('new', boot - 30_000) }),
    ]);
    see([thread('b', 'idle', { alert: alertAt('new', boot - 30_000) })]);
    expect(notify.mock.calls).toEqual([['Alert new', 'b']]);
  });
});

describe('removing a host', () => {
  it('removing the active host activates the first remaining one', async () => {
    saveSecrets('e1');
    saveSecrets('e2');
    localStorage.setItem(cacheKey('e1'), '{}');
    useHost(fakeHost(healthyMethods('e2')));
    state.hosts = [record('e1'), record('e2')];
    await activateHost(record('e1'));
    await unpairHost('e1');
    expect(state.hosts.map((h) => h.environmentID)).toEqual(['e2']);
    expect(state.activeEnvironmentID).toBe('e2');
    expect(localStorage.getItem('lark.devvault.e1')).toBeNull();
    expect(localStorage.getItem(cacheKey('e1'))).toBeNull();
    expect(JSON.parse(localStorage.getItem(StorageKeys.hosts) ?? '[]')).toHaveLength(1);
    expect(state.toast?.text).toBe(REMOVED_TOAST);
  });

  it('removing the last host resets to no host and keeps the stored active id', async () => {
    saveSecrets('e1');
    useHost(fakeHost(healthyMethods('e1', [thread('t', 'idle')])));
    state.hosts = [record('e1')];
    await activateHost(record('e1'));
    await settle();
    await unpairHost('e1');
    expect(state.status).toBe('none');
    expect(state.activeEnvironmentID).toBeNull();
    expect(state.threads).toEqual([]);
    expect(state.environment).toBeNull();
    expect(runtime.client).toBeNull();
    expect(runtime.polling).toBeNull();
    expect(localStorage.getItem(StorageKeys.active)).toBe('"e1"');
    expect(state.toast?.text).toBe(REMOVED_TOAST);
  });

  it('removing another host leaves the active one alone', async () => {
    saveSecrets('e1');
    useHost(fakeHost(healthyMethods('e1')));
    state.hosts = [record('e1'), record('e2')];
    await activateHost(record('e1'));
    await settle();
    await unpairHost('e2');
    expect(state.activeEnvironmentID).toBe('e1');
    expect(state.status).toBe('online');
  });
});

describe('bot choice', () => {
  it.each([
    ['engine lark wins over an earlier bot named Lark', [bot('x', 'Lark', 'claude'), bot('y', 'Helper', 'lark')], 'y'],
    ['a bot named Lark in capitals with spaces', [bot('x', 'Writer'), bot('y', '  LARK ', 'codex')], 'y'],
    ['the first bot otherwise', [bot('x', 'Writer'), bot('y', 'Coder')], 'x'],
    ['none for no bots', [], null],
  ])('%s', (_name, bots, expected) => {
    expect(primaryBot(bots)?.id ?? null).toBe(expected);
  });

  it('other bots leave out the primary and the demo bot only', () => {
    const bots = [bot('p', 'Lark', 'lark'), bot('d', ' Demo ', 'echo'), bot('d2', 'Demo', 'claude'), bot('e', 'Echo', 'echo')];
    expect(otherBots(bots).map((b) => b.id)).toEqual(['d2', 'e']);
  });

  it.each([
    [bot('a', 'x', 'lark'), true],
    [bot('a', ' lark', 'claude'), true],
    [bot('a', 'Larkspur', 'claude'), false],
  ])('house bot %j: %s', (b, expected) => {
    expect(isHouseBot(b)).toBe(expected);
  });
});
