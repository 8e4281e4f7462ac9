import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { HostClient } from '../host/client';
import type { EngineEntry, EngineStatus } from '../host/types';
import { env, fakeHost, type FakeHost } from './fake-host';

const openAiLogin = vi.hoisted(() => vi.fn(async (_provider: string) => {}));
vi.mock('../platform/bridge', async (original) => ({ ...(await original<typeof import('../platform/bridge')>()), openAiLogin }));

import {
  cancelAiEngine,
  checkEngines,
  chooseEngine,
  chooseSpeed,
  connectAiEngine,
  engineFeature,
  engineLabel,
  isEngineInSetup,
  isEngineReady,
  stopEngineWatcher,
  watchEngineSetup,
} from './engines';
import { resetState, runtime, state } from './state';

const ALL_CAPS = ['engines', 'engine-connect'];

const entry = (id: 'claude' | 'codex', extra: Partial<EngineEntry> = {}): EngineEntry =>
  ({ id, name: id, installed: true, signedIn: true, ...extra });
const status = (active: EngineStatus['active'], engines: EngineEntry[] = [entry('claude'), entry('codex')], extra: Partial<EngineStatus> = {}): EngineStatus =>
  ({ active, preferred: 'auto', engines, ...extra });
const installing = () => status(null, [entry('claude', { installed: false, setup: { step: 'installing' } }), entry('codex', { installed: false })]);
const failed = (error = 'The installer stopped.') => status(null, [entry('claude', { setup: { step: 'failed', error } }), entry('codex', { installed: false })]);

function connect(methods: Record<string, unknown>, capabilities = ALL_CAPS, id = 'e1'): FakeHost {
  const host = fakeHost(methods);
  state.environment = env(id, capabilities);
  runtime.client = new HostClient({ baseURL: `http://127.0.0.1:7000/${id}/`, token: 't', deviceID: 'd' }, host.transport);
  return host;
}

/** Answers the engine status from a script, one answer per poll; the last one repeats. A thrown answer fails that poll. */
function scripted(answers: (EngineStatus | Error)[]) {
  let index = 0;
  return () => {
    const answer = answers[Math.min(index, answers.length - 1)];
    index += 1;
    if (answer instanceof Error) throw answer;
    return answer;
  };
}

const toast = () => (state.toast ? { text: state.toast.text, tone: state.toast.tone } : null);

beforeEach(() => {
  vi.useFakeTimers();
  resetState();
  stopEngineWatcher();
  openAiLogin.mockReset();
  openAiLogin.mockImplementation(async () => {});
});

afterEach(() => {
  stopEngineWatcher();
  vi.useRealTimers();
});

describe('engine helpers', () => {
  it.each([
    ['claude', 'Claude Code'],
    ['codex', 'Codex'],
    [null, 'no AI engine'],
    [undefined, 'no AI engine'],
    ['gpt', 'no AI engine'],
    ['', 'no AI engine'],
  ])('labels %s as %s', (id, label) => {
    expect(engineLabel(id)).toBe(label);
  });

  it.each<[string, EngineEntry['setup'], boolean]>([
    ['no setup', undefined, false],
    ['installing', { step: 'installing' }, true],
    ['signing in', { step: 'signing_in' }, true],
    ['an unknown step', { step: 'checking' }, true],
    ['an empty step', { step: '' }, false],
    ['done', { step: 'done' }, false],
    ['failed', { step: 'failed', error: 'x' }, false],
  ])('an engine with %s is in setup: %s', (_name, setup, expected) => {
    expect(isEngineInSetup(entry('claude', { setup }))).toBe(expected);
  });

  it.each<[string, Partial<EngineEntry>, boolean]>([
    ['installed, sign-in unknown', { signedIn: undefined }, true],
    ['installed and signed in', { signedIn: true }, true],
    ['installed, signed out', { signedIn: false }, false],
    ['not installed', { installed: false, signedIn: true }, false],
  ])('%s is ready: %s', (_name, extra, expected) => {
    expect(isEngineReady(entry('codex', extra))).toBe(expected);
  });

  it('treats a missing entry as neither ready nor in setup', () => {
    expect(isEngineReady(undefined)).toBe(false);
    expect(isEngineInSetup(null)).toBe(false);
  });
});

describe('checkEngines', () => {
  it.each<[string, boolean, EngineStatus['active'], EngineStatus['active'], { text: string; tone: string } | null]>([
    ['asked, an engine active', false, null, 'codex', { text: 'Lark is using Codex.', tone: 'info' }],
    ['asked, the same engine still active', false, 'claude', 'claude', { text: 'Lark is using Claude Code.', tone: 'info' }],
    ['asked, none active', false, null, null, { text: 'No AI engine found yet. Finish the sign-in in the terminal, then check again.', tone: 'error' }],
    ['quiet, newly active', true, null, 'codex', { text: 'Codex is connected. Lark is ready.', tone: 'info' }],
    ['quiet, already active', true, 'codex', 'codex', null],
    ['quiet, switched engines', true, 'claude', 'codex', null],
    ['quiet, still none', true, null, null, null],
  ])('%s', async (_name, quiet, before, after, expected) => {
    const fresh = status(after);
    connect({ 'engine.status': fresh });
    state.lark.engines = before ? status(before) : null;
    await expect(checkEngines(quiet)).resolves.toEqual(fresh);
    expect(state.lark.engines).toEqual(fresh);
    expect(toast()).toEqual(expected);
  });

  it('asks nothing of a host without the "engines" capability', async () => {
    const host = connect({ 'engine.status': status('claude') }, ['engine-connect']);
    await expect(checkEngines()).resolves.toBeNull();
    expect(host.calls).toEqual([]);
  });

  it('returns null without a client', async () => {
    await expect(checkEngines()).resolves.toBeNull();
  });

  it.each<[string, (host: FakeHost) => void]>([
    ['an error answer', (host) => { host.methods['engine.status'] = () => { throw new Error('broken'); }; }],
    ['an unreachable host', (host) => { host.down = true; }],
    ['an HTTP failure', (host) => { host.status = 500; }],
  ])('fails silently on %s and keeps the held status', async (_name, breakIt) => {
    const host = connect({ 'engine.status': status('codex') });
    const held = status('claude');
    state.lark.engines = held;
    breakIt(host);
    await expect(checkEngines()).resolves.toBeNull();
    expect(state.lark.engines).toBe(held);
    expect(state.toast).toBeNull();
  });

  it('drops an answer that arrives after a host switch', async () => {
    const first = connect({ 'engine.status': status('codex') });
    first.hold = true;
    const pending = checkEngines();
    await vi.advanceTimersByTimeAsync(0);
    connect({}, ALL_CAPS, 'e2');
    first.hold = false;
    first.release();
    await expect(pending).resolves.toBeNull();
    expect(state.lark.engines).toBeNull();
    expect(state.toast).toBeNull();
  });
});

describe('watchEngineSetup', () => {
  it('stops once an engine is active after its setup', async () => {
    const done = status('claude', [entry('claude', { setup: { step: 'done' } }), entry('codex')]);
    const host = connect({ 'engine.status': scripted([installing(), installing(), done]) });
    watchEngineSetup(5000);
    await vi.advanceTimersByTimeAsync(15_000);
    expect(host.count('engine.status')).toBe(3);
    expect(runtime.watchers.engine).toBeNull();
    expect(toast()).toEqual({ text: 'Claude Code is connected. Lark is ready.', tone: 'info' });
    await vi.advanceTimersByTimeAsync(60_000);
    expect(host.count('engine.status')).toBe(3);
  });

  it('keeps going while another engine is still being set up, even with one active', async () => {
    const busy = status('codex', [entry('claude', { setup: { step: 'signing_in' } }), entry('codex')]);
    const host = connect({ 'engine.status': scripted([busy, busy, status('codex')]) });
    watchEngineSetup(5000);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(runtime.watchers.engine).not.toBeNull();
    await vi.advanceTimersByTimeAsync(5000);
    expect(runtime.watchers.engine).toBeNull();
    expect(host.count('engine.status')).toBe(3);
  });

  it('ends a failed setup with its error as an error toast, shown once', async () => {
    const host = connect({ 'engine.status': scripted([installing(), failed('npm could not install Claude Code.')]) });
    watchEngineSetup(2000);
    await vi.advanceTimersByTimeAsync(4000);
    expect(runtime.watchers.engine).toBeNull();
    expect(toast()).toEqual({ text: 'npm could not install Claude Code.', tone: 'error' });
    state.toast = null;
    await vi.advanceTimersByTimeAsync(20_000);
    expect(host.count('engine.status')).toBe(2);
    expect(state.toast).toBeNull();
  });

  it('does not stop at a failure without an error text', async () => {
    const quietFailure = status(null, [entry('claude', { setup: { step: 'failed' } }), entry('codex', { installed: false })]);
    connect({ 'engine.status': quietFailure });
    watchEngineSetup(5000);
    await vi.advanceTimersByTimeAsync(50_000);
    expect(runtime.watchers.engine).not.toBeNull();
  });

  it.each<[string, (EngineStatus | Error)[]]>([
    ['a setup that stays at "installing"', [installing()]],
    ['unreadable statuses', [new Error('engine status unavailable')]],
    ['unreadable statuses between setup steps', [installing(), new Error('busy'), installing(), new Error('busy')]],
  ])('gives up silently after 240 polls of %s', async (_name, answers) => {
    const host = connect({ 'engine.status': scripted(answers) });
    watchEngineSetup(2000);
    await vi.advanceTimersByTimeAsync(239 * 2000);
    expect(runtime.watchers.engine).not.toBeNull();
    await vi.advanceTimersByTimeAsync(2000);
    expect(runtime.watchers.engine).toBeNull();
    await vi.advanceTimersByTimeAsync(20_000);
    expect(host.count('engine.status')).toBe(240);
    expect(state.toast).toBeNull();
  });

  it('keeps one watcher: a new one replaces the running one', async () => {
    const host = connect({ 'engine.status': installing() });
    watchEngineSetup(5000);
    watchEngineSetup(5000);
    await vi.advanceTimersByTimeAsync(5000);
    expect(host.count('engine.status')).toBe(1);
  });

  it('a poll still waiting when its watcher is replaced cannot stop the new one', async () => {
    const host = connect({ 'engine.status': failed() });
    host.hold = true;
    watchEngineSetup(5000);
    await vi.advanceTimersByTimeAsync(5000);
    host.hold = false;
    host.methods['engine.status'] = installing();
    watchEngineSetup(5000);
    const replacement = runtime.watchers.engine;
    host.release();
    await vi.advanceTimersByTimeAsync(0);
    expect(runtime.watchers.engine).toBe(replacement);
    expect(state.toast).toBeNull();
  });
});

describe('connectAiEngine', () => {
  it('does nothing without a client', async () => {
    await connectAiEngine('claude');
    expect(openAiLogin).not.toHaveBeenCalled();
    expect(runtime.watchers.engine).toBeNull();
  });

  it.each<[string, string[], boolean]>([
    ['a host without "engine-connect"', ['engines'], false],
    ['the terminal asked for', ALL_CAPS, true],
  ])('opens the terminal sign-in for %s and watches at 5000 ms', async (_name, capabilities, terminal) => {
    const host = connect({ 'engine.status': installing(), 'engine.connect': { setup: { step: 'installing' } } }, capabilities);
    await connectAiEngine('codex', terminal);
    expect(openAiLogin).toHaveBeenCalledWith('codex');
    expect(host.count('engine.connect')).toBe(0);
    expect(toast()).toEqual({ text: "Codex sign-in opened in a terminal. Lark notices when it's ready.", tone: 'info' });
    await vi.advanceTimersByTimeAsync(4999);
    expect(host.count('engine.status')).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(host.count('engine.status')).toBe(1);
  });

  it('connects through the host, shows the setup step and watches at 2000 ms', async () => {
    const host = connect({ 'engine.status': installing(), 'engine.connect': { setup: { step: 'installing' } } });
    state.lark.engines = status(null, [entry('claude', { installed: false }), entry('codex', { installed: false })]);
    await connectAiEngine('claude');
    expect(host.calls.find((c) => c.method === 'engine.connect')?.parameters).toEqual({ engine: 'claude' });
    expect(state.lark.engines.engines[0].setup).toEqual({ step: 'installing' });
    expect(state.lark.engines.engines[1].setup).toBeUndefined();
    expect(openAiLogin).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(2000);
    expect(host.count('engine.status')).toBe(1);
  });

  it('drops the answer of a host that is no longer active', async () => {
    const first = connect({ 'engine.connect': { setup: { step: 'installing' } } });
    state.lark.engines = status(null);
    first.hold = true;
    const pending = connectAiEngine('claude');
    await vi.advanceTimersByTimeAsync(0);
    connect({}, ALL_CAPS, 'e2');
    first.hold = false;
    first.release();
    await pending;
    expect(state.lark.engines.engines[0].setup).toBeUndefined();
    expect(runtime.watchers.engine).toBeNull();
  });

  it('shows the plain-browser refusal of the real bridge', async () => {
    const actual = await vi.importActual<typeof import('../platform/bridge')>('../platform/bridge');
    openAiLogin.mockImplementationOnce(actual.openAiLogin);
    connect({}, ['engines']);
    await connectAiEngine('claude');
    expect(toast()).toEqual({ text: 'AI account sign-in is available in the Lark desktop app.', tone: 'error' });
    expect(runtime.watchers.engine).toBeNull();
  });
});

describe('every engine toast', () => {
  type Case = {
    name: string;
    methods?: Record<string, unknown>;
    capabilities?: string[];
    down?: boolean;
    login?: unknown;
    held?: EngineStatus;
    run: () => Promise<unknown>;
    text: string;
    tone: 'info' | 'error';
  };
  const fail = (message: string) => () => { throw new Error(message); };
  it.each<Case>([
    { name: 'terminal sign-in failing with an error', capabilities: ['engines'], login: new Error('No terminal here.'), run: () => connectAiEngine('claude'), text: 'No terminal here.', tone: 'error' },
    { name: 'terminal sign-in failing with shell text', capabilities: ['engines'], login: 'powershell.exe could not be started', run: () => connectAiEngine('claude'), text: "Couldn't open the sign-in.", tone: 'error' },
    { name: 'terminal sign-in opened', capabilities: ['engines'], run: () => connectAiEngine('claude', true), text: "Claude Code sign-in opened in a terminal. Lark notices when it's ready.", tone: 'info' },
    { name: 'host connect failing with its message', methods: { 'engine.connect': fail('Codex needs Node 20.') }, run: () => connectAiEngine('codex'), text: 'Codex needs Node 20.', tone: 'error' },
    { name: 'host connect unreachable', down: true, run: () => connectAiEngine('codex'), text: "Couldn't connect Codex.", tone: 'error' },
    { name: 'host connect with an empty error', methods: { 'engine.connect': fail('') }, run: () => connectAiEngine('claude'), text: "Couldn't connect Claude Code.", tone: 'error' },
    { name: 'engine auto', methods: { 'engine.set': status('claude') }, run: () => chooseEngine('auto'), text: 'Lark will pick the engine for you.', tone: 'info' },
    { name: 'engine claude', methods: { 'engine.set': status('claude') }, run: () => chooseEngine('claude'), text: 'Lark will use Claude Code.', tone: 'info' },
    { name: 'engine codex', methods: { 'engine.set': status('codex') }, run: () => chooseEngine('codex'), text: 'Lark will use Codex.', tone: 'info' },
    { name: 'engine failing with its message', methods: { 'engine.set': fail('Codex is not signed in.') }, run: () => chooseEngine('codex'), text: 'Codex is not signed in.', tone: 'error' },
    { name: 'engine unreachable', down: true, run: () => chooseEngine('codex'), text: "Couldn't change the engine.", tone: 'error' },
    { name: 'speed fast', methods: { 'engine.speed': null }, run: () => chooseSpeed('fast'), text: 'Fast: quicker replies for everyday work.', tone: 'info' },
    { name: 'speed smart', methods: { 'engine.speed': null }, run: () => chooseSpeed('smart'), text: 'Smart: Lark takes a bit longer and thinks harder.', tone: 'info' },
    { name: 'speed failing with its message', methods: { 'engine.speed': fail('Unknown speed.') }, run: () => chooseSpeed('fast'), text: 'Unknown speed.', tone: 'error' },
    { name: 'speed unreachable', down: true, run: () => chooseSpeed('smart'), text: "Couldn't change the speed.", tone: 'error' },
    { name: 'check, engine active', methods: { 'engine.status': status('claude') }, run: () => checkEngines(), text: 'Lark is using Claude Code.', tone: 'info' },
    { name: 'check, none active', methods: { 'engine.status': status(null) }, run: () => checkEngines(), text: 'No AI engine found yet. Finish the sign-in in the terminal, then check again.', tone: 'error' },
    { name: 'quiet check, newly active', methods: { 'engine.status': status('claude') }, run: () => checkEngines(true), text: 'Claude Code is connected. Lark is ready.', tone: 'info' },
  ])('$name', async ({ methods = {}, capabilities = ALL_CAPS, down = false, login, run, text, tone }) => {
    const host = connect(methods, capabilities);
    host.down = down;
    if (login !== undefined) openAiLogin.mockImplementationOnce(() => Promise.reject(login));
    await run();
    expect(toast()).toEqual({ text, tone });
  });
});

describe('engine choices', () => {
  it('stores the status the host returns for the chosen engine', async () => {
    const chosen = status('codex', undefined, { preferred: 'codex' });
    const host = connect({ 'engine.set': chosen });
    await chooseEngine('codex');
    expect(host.calls[0].parameters).toEqual({ engine: 'codex' });
    expect(state.lark.engines).toEqual(chosen);
  });

  it('sets the speed on the held status, and only when one is held', async () => {
    connect({ 'engine.speed': null });
    await chooseSpeed('smart');
    expect(state.lark.engines).toBeNull();
    state.lark.engines = status('claude', undefined, { speed: 'fast' });
    await chooseSpeed('smart');
    expect(state.lark.engines.speed).toBe('smart');
  });

  it.each<[string, () => Promise<unknown>, string]>([
    ['engine', () => chooseEngine('codex'), 'engine.set'],
    ['speed', () => chooseSpeed('fast'), 'engine.speed'],
  ])('a %s answer for a host no longer active changes nothing', async (_name, run, method) => {
    const first = connect({ [method]: status('codex') });
    const held = status('claude', undefined, { speed: 'smart' });
    state.lark.engines = held;
    first.hold = true;
    const pending = run();
    await vi.advanceTimersByTimeAsync(0);
    connect({}, ALL_CAPS, 'e2');
    first.hold = false;
    first.release();
    await pending;
    expect(state.lark.engines).toEqual(status('claude', undefined, { speed: 'smart' }));
    expect(state.toast).toBeNull();
  });

  it('cancels, then reads the status quietly even when the cancel fails', async () => {
    const host = connect({ 'engine.cancel': () => { throw new Error('nothing to cancel'); }, 'engine.status': status(null) });
    await cancelAiEngine('codex');
    expect(host.calls.map((c) => c.method)).toEqual(['engine.cancel', 'engine.status']);
    expect(host.calls[0].parameters).toEqual({ engine: 'codex' });
    expect(state.lark.engines).toEqual(status(null));
    expect(state.toast).toBeNull();
  });
});

describe('engine dispatch tables', () => {
  it.each(['connect-ai', 'connect-ai-terminal', 'cancel-ai'])('%s ignores ids other than the two engines', async (action) => {
    const host = connect({ 'engine.status': status(null) }, ['engines']);
    for (const id of ['', 'gpt', 'Claude']) await engineFeature.actions[action](id, 'claude');
    expect(openAiLogin).not.toHaveBeenCalled();
    expect(host.calls).toEqual([]);
  });

  it('connect-ai-terminal opens the terminal even on a host that connects engines itself', async () => {
    const host = connect({ 'engine.connect': { setup: { step: 'installing' } } });
    await engineFeature.actions['connect-ai-terminal']('codex', '');
    expect(openAiLogin).toHaveBeenCalledWith('codex');
    expect(host.count('engine.connect')).toBe(0);
  });

  it('check-engines is not quiet', async () => {
    connect({ 'engine.status': status(null) });
    await engineFeature.actions['check-engines']('', '');
    expect(state.toast?.tone).toBe('error');
  });

  it.each<[string, string, string, unknown]>([
    ['engine', 'auto', 'engine.set', { engine: 'auto' }],
    ['engine', 'codex', 'engine.set', { engine: 'codex' }],
    ['speed', 'smart', 'engine.speed', { speed: 'smart' }],
  ])('the %s select with %s calls %s', async (name, value, method, parameters) => {
    const host = connect({ 'engine.set': status('codex'), 'engine.speed': null });
    await engineFeature.changes[name](value, '');
    expect(host.calls.map((c) => [c.method, c.parameters])).toEqual([[method, parameters]]);
  });

  it.each(['engine', 'speed'])('the %s select ignores a value it does not know', async (name) => {
    const host = connect({});
    await engineFeature.changes[name]('turbo', '');
    expect(host.calls).toEqual([]);
  });
});
