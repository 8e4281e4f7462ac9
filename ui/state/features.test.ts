import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  baseMethods,
  calendar,
  clientFor,
  connect,
  endFeatures,
  methodsCalled,
  microsoft,
  resetFeatures,
  settle,
  shell,
  wiki,
} from './fake-features';
import { fakeHost } from './fake-host';

vi.mock('../platform/bridge', async (original) => (await import('./fake-features')).bridgeWith(await original()));
vi.mock('./toast', async () => (await import('./fake-features')).recordedToasts);

import { featureFeature, FeatureTexts, loadAssistantFeatures, runSettingsCall } from './features';
import { initialLark, runtime, state } from './state';

beforeEach(resetFeatures);
afterEach(endFeatures);

describe('loadAssistantFeatures', () => {
  it('does nothing for a host without "connectors"', async () => {
    const host = connect();
    state.lark = initialLark();
    await loadAssistantFeatures();
    expect(host.calls).toEqual([]);
    expect(state.lark).toEqual(initialLark());
  });

  it.each([
    [
      'only "connectors"',
      ['connectors'],
      ['connector.list', 'skill.list', 'workflow.list', 'trust.list'],
      { engines: null, accounts: [], labs: { emailAlerts: false } },
    ],
    [
      'every optional feature',
      ['connectors', 'engines', 'accounts', 'email-alerts'],
      ['connector.list', 'skill.list', 'workflow.list', 'trust.list', 'engine.status', 'account.list', 'labs.status'],
      {
        engines: expect.objectContaining({ active: 'claude' }),
        accounts: [microsoft],
        labs: { emailAlerts: true },
      },
    ],
  ])('a host offering %s is asked only what it offers', async (_label, capabilities, methods, expected) => {
    const host = connect(baseMethods(), capabilities);
    state.lark = { ...initialLark(), supported: true };
    await loadAssistantFeatures();
    expect([...methodsCalled(host)].sort()).toEqual([...methods].sort());
    expect(state.lark).toMatchObject({ supported: true, connectors: [calendar, wiki], ...expected });
    expect(state.lark.trust.map((t) => t.key)).toEqual(['send-mail']);
    expect(state.toast).toBeNull();
  });

  it('falls back silently when the engine status, accounts or labs status fail', async () => {
    const fail = () => {
      throw new Error('nope');
    };
    connect(baseMethods({ 'engine.status': fail, 'account.list': fail, 'labs.status': fail }), [
      'connectors', 'engines', 'accounts', 'email-alerts',
    ]);
    await loadAssistantFeatures();
    expect(state.lark).toMatchObject({ engines: null, accounts: [], labs: { emailAlerts: false } });
    expect(state.lark.connectors).toHaveLength(2);
    expect(state.toast).toBeNull();
  });

  it.each([
    ['the host message', () => { throw new Error('Trust store is locked.'); }, 'Trust store is locked.'],
    ['the fallback for a non-error failure', 'down', FeatureTexts.loadFailed],
  ])('a failing required list shows %s and keeps what was loaded', async (_label, trust, text) => {
    const host = connect(baseMethods(trust === 'down' ? {} : { 'trust.list': trust }));
    if (trust === 'down') host.down = true;
    const kept = { trust: [{ key: 'old', label: 'Old', level: 'ask' }], connectors: [wiki], skills: [], workflows: [] };
    state.lark = { ...initialLark(), supported: true, ...kept } as typeof state.lark;
    await loadAssistantFeatures();
    expect(state.toast).toMatchObject({ text, tone: 'error' });
    expect(state.lark.trust).toEqual(kept.trust);
    // The lists that did answer are taken all the same.
    expect(state.lark.connectors).toEqual(trust === 'down' ? [wiki] : [calendar, wiki]);
  });

  describe('malformed answers', () => {
    const all = ['connectors', 'engines', 'accounts', 'email-alerts'];
    it.each([
      ['missing lists', { 'connector.list': {}, 'skill.list': {}, 'workflow.list': {}, 'trust.list': {}, 'account.list': {} }],
      [
        'lists of the wrong type',
        {
          'connector.list': { connectors: 'cal' }, 'skill.list': { skills: 3 }, 'workflow.list': { workflows: {} },
          'trust.list': { actions: null }, 'account.list': { accounts: { provider: 'x' } },
        },
      ],
      ['a trust answer that is no object', { 'trust.list': 'ask' }],
      [
        'entries that are not objects',
        {
          'connector.list': { connectors: [null, 1, 'cal', []] }, 'skill.list': { skills: [false] },
          'workflow.list': { workflows: [null] }, 'trust.list': { actions: ['ask'] }, 'account.list': { accounts: [7] },
        },
      ],
    ])('%s become empty lists', async (_label, answers: Record<string, unknown>) => {
      const empty = { connectors: [], skills: [], workflows: [], actions: [], accounts: [] };
      connect(
        baseMethods({
          'connector.list': empty, 'skill.list': empty, 'workflow.list': empty, 'trust.list': empty, 'account.list': empty,
          ...answers,
        }),
        all,
      );
      await loadAssistantFeatures();
      expect(state.toast).toBeNull();
      for (const key of ['connectors', 'skills', 'workflows', 'trust', 'accounts'] as const) {
        expect(state.lark[key]).toEqual([]);
      }
    });

    it('mends the lists inside records and drops odd optional answers', async () => {
      connect(
        baseMethods({
          'connector.list': { connectors: [{ ...calendar, folders: 'C:\\docs', suggestedFolders: ['C:\\a', 4] }] },
          'skill.list': { skills: [{ id: 's', name: 'S', blurb: '', category: 'tasks', prompt: 'p', tools: 'mail', trust: null }] },
          'workflow.list': { workflows: [{ id: 'w', name: 'W', enabled: true, steps: null, schedule: { days: 'mon', time: '09:00' } }, { id: 'v', name: 'V', enabled: true, steps: [], schedule: 'weekly' }] },
          'engine.status': 'ready',
          'labs.status': { emailAlerts: 'yes' },
        }),
        all,
      );
      await loadAssistantFeatures();
      expect(state.lark.connectors[0]).toMatchObject({ folders: [], suggestedFolders: ['C:\\a'] });
      expect(state.lark.skills[0].tools).toEqual([]);
      expect(state.lark.workflows[0]).toMatchObject({ steps: [], schedule: { days: [], time: '09:00' } });
      expect(state.lark.workflows[1].schedule).toBeNull();
      expect(state.lark.engines).toBeNull();
      expect(state.lark.labs.emailAlerts).toBe(false);
    });

    it('an answer without a result reads as an empty list, without throwing', async () => {
      connect(baseMethods({ 'connector.list': null }));
      await expect(loadAssistantFeatures()).resolves.toBeUndefined();
      expect(state.toast).toBeNull();
      expect(state.lark.connectors).toEqual([]);
    });
  });

  it('stores nothing and shows nothing when another host became active meanwhile', async () => {
    const host = connect();
    host.hold = true;
    const before = state.lark;
    const load = loadAssistantFeatures();
    await settle();
    runtime.client = clientFor(fakeHost(baseMethods()), 'http://127.0.0.1:7001/');
    host.down = true;
    host.release();
    await load;
    expect(state.lark).toBe(before);
    expect(state.toast).toBeNull();
  });

  it.each([
    ['inside the shell with no value yet', true, null, 'ok', true, true],
    ['when the shell fails', true, null, 'fail', true, null],
    ['when the value is known', true, false, 'ok', false, false],
    ['in a plain browser', false, null, 'ok', false, null],
  ] as const)('reads start-at-sign-in %s', async (_label, desktop, before, reply, asked, after) => {
    shell.desktop = desktop;
    if (reply === 'fail') shell.autostart.mockRejectedValue('The autostart setting could not be read.');
    connect();
    state.autostart = before;
    await loadAssistantFeatures();
    expect(shell.autostart).toHaveBeenCalledTimes(asked ? 1 : 0);
    expect(state.autostart).toBe(after);
  });
});

describe('runSettingsCall', () => {
  it('without an active host does nothing', async () => {
    const operation = vi.fn(async () => {});
    expect(await runSettingsCall(operation, 'Done.')).toBe(false);
    expect(operation).not.toHaveBeenCalled();
  });

  it('toasts the success text and reloads', async () => {
    const host = connect();
    expect(await runSettingsCall((client) => client.setTrust('send-mail', 'allow'), 'Done.')).toBe(true);
    expect(state.toast).toMatchObject({ text: 'Done.', tone: 'info' });
    expect(host.count('connector.list')).toBe(1);
  });

  it.each([
    ['an error shows its message', new Error('Connector is busy.'), 'Connector is busy.'],
    ['anything else shows the fallback', 'socket closed', FeatureTexts.changeFailed],
  ])('on failure %s and reloads nothing', async (_label, failure, text) => {
    const host = connect();
    expect(await runSettingsCall(() => Promise.reject(failure), 'Done.')).toBe(false);
    expect(state.toast).toMatchObject({ text, tone: 'error' });
    expect(host.count('connector.list')).toBe(0);
  });
});

describe('actions', () => {
  it.each([
    ['allow', [{ key: 'send-mail', level: 'allow' }]],
    ['sometimes', []],
  ])('a trust select set to %s', async (level, sent) => {
    const host = connect();
    await featureFeature.changes['data-trust'](level, 'send-mail');
    expect(host.calls.filter((c) => c.method === 'trust.set').map((c) => c.parameters)).toEqual(sent);
    expect(state.toast).toBeNull();
  });
});
