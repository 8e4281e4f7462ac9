import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { EngineEntry, HostRecord, Thread } from '../host/types';
import { pairingProgress } from '../state/pairing';
import { initialState, resetState, state as liveState, type AppState } from '../state/state';
import { dispatchAction } from '../input/dispatch';
import { buildFrame, frameMemory, renderApp } from './frame';
import { renderEngineSetupCard, renderGettingStarted, renderPairStatus, renderWelcome } from './onboarding';
import { provideParts } from './parts';

const DESKTOP = { desktop: true, platform: 'Windows' };
const BROWSER = { desktop: false, platform: 'Desktop' };
const idleSetup = (): AppState['setup'] => ({ busy: false, message: '', error: null });

function dom(markup: string): HTMLElement {
  const host = document.createElement('div');
  host.innerHTML = markup;
  return host;
}

const text = (el: Element | null | undefined) => (el?.textContent ?? '').replace(/\s+/g, ' ').trim();

describe('renderWelcome', () => {
  it('draws the card in order with the hero pose and the pairing form', () => {
    const card = dom(renderWelcome(false, idleSetup(), DESKTOP)).querySelector('.welcome-card')!;
    const pose = card.querySelector('img.lark-pose.pose-l')!;
    expect(pose.getAttribute('src')).toBe('lark/hero.webp');
    expect(pose.getAttribute('alt')).toBe('Lark, a friendly robot assistant, waving');
    expect(text(card.querySelector('.micro'))).toBe('WELCOME');
    expect(text(card.querySelector('h1'))).toBe('Meet Lark.');
    expect(text(card.querySelector('p'))).toBe(
      'Your assistant for documents, meetings, tasks and teams. Lark runs on this computer, so your work stays with you.',
    );
    expect(text(card.querySelector('.fine-print'))).toBe(
      'Already have Lark running on another computer? Create a pairing link there and paste it here. On a Windows host run lark-host-ctl pair.',
    );
    const input = card.querySelector<HTMLInputElement>('form#pair-form input#pair-input')!;
    expect({
      type: input.getAttribute('type'),
      spellcheck: input.getAttribute('spellcheck'),
      autocomplete: input.getAttribute('autocomplete'),
      placeholder: input.getAttribute('placeholder'),
      label: input.getAttribute('aria-label'),
    }).toEqual({ type: 'text', spellcheck: 'false', autocomplete: 'off', placeholder: 'lark://pair?payload=…', label: 'Pairing link' });
    expect(text(card.querySelector('#pair-form button[type="submit"]'))).toBe('Pair');
    const status = card.querySelector('details.advanced #pair-status')!;
    expect(status.getAttribute('aria-live')).toBe('polite');
    expect(text(card.querySelector('details.advanced > summary'))).toBe('CONNECT TO ANOTHER HOST (ADVANCED)');
  });

  // The situations a person meets, and what the card offers in each.
  it.each([
    ['no host saved, inside the shell', false, idleSetup(), DESKTOP, { button: 'Set up Lark on this windows', open: false, cancel: false, banner: '' }],
    ['first start in a plain browser', false, idleSetup(), BROWSER, { button: null, open: true, cancel: false, banner: '' }],
    ['local setup failed', false, { busy: false, message: '', error: 'Node.js was not found.' }, DESKTOP, { button: 'Try again', open: true, cancel: false, banner: 'Node.js was not found.' }],
    ['"Pair another host" chosen', true, idleSetup(), DESKTOP, { button: 'Set up Lark on this windows', open: true, cancel: true, banner: '' }],
    ['a host elsewhere, plain browser', true, idleSetup(), BROWSER, { button: null, open: true, cancel: true, banner: '' }],
  ] as const)('%s', (_name, hostsExist, setup, where, expected) => {
    const page = dom(renderWelcome(hostsExist, { ...setup }, where));
    const button = page.querySelector('[data-action="setup-local"]');
    expect(button ? text(button) : null).toBe(expected.button);
    expect(page.querySelector('details.advanced')!.hasAttribute('open')).toBe(expected.open);
    expect(page.querySelector('[data-action="cancel-pair"]') !== null).toBe(expected.cancel);
    expect(text(page.querySelector('.banner.red'))).toBe(expected.banner);
  });

  it.each([
    ['Starting Lark on this computer…', 'Starting Lark on this computer…'],
    ['Connecting…', 'Connecting…'],
    ['', 'Setting up…'],
  ])('shows a spinner with "%s" while setting up, and no button', (message, shown) => {
    const page = dom(renderWelcome(false, { busy: true, message, error: null }, DESKTOP));
    expect(page.querySelector('.setup-progress .spinner')).not.toBeNull();
    expect(text(page.querySelector('.setup-progress'))).toBe(shown);
    expect(page.querySelector('[data-action="setup-local"]')).toBeNull();
  });

  it('offers to move the host when another program holds its port, and still to try again', () => {
    const error = "Another program is using port 7421 on this computer, so Lark can't start its own host there.";
    const page = dom(renderWelcome(false, { busy: false, message: '', error }, DESKTOP));
    expect(text(page.querySelector('.banner.red'))).toBe(error);
    const buttons = [...page.querySelectorAll('.welcome-setup button')].map((b) => [b.getAttribute('data-action'), text(b)]);
    expect(buttons).toEqual([
      ['move-local-host', 'Move Lark’s host to a free port'],
      ['setup-local', 'Try again'],
    ]);
  });

  it('escapes a setup error', () => {
    const page = dom(renderWelcome(false, { busy: false, message: '', error: '<img src=x onerror=alert(1)>' }, DESKTOP));
    expect(page.querySelector('img[src="x"]')).toBeNull();
    expect(text(page.querySelector('.banner.red'))).toBe('<img src=x onerror=alert(1)>');
  });
});

describe('renderPairStatus', () => {
  const withPairing = (pairing: AppState['pairing']) => ({ ...initialState(), pairing });
  it.each([
    ['busy', { busy: true, error: 'old' }, 'PAIRING…', '.micro.amber-text'],
    ['failed', { busy: false, error: 'That <b>pairing</b> code expired.' }, 'That <b>pairing</b> code expired.', '.error-text'],
    ['idle', { busy: false, error: null }, '', null],
  ] as const)('%s', (_name, pairing, shown, selector) => {
    const line = dom(renderPairStatus(withPairing({ ...pairing })));
    expect(text(line)).toBe(shown);
    if (selector) expect(line.querySelector(selector)).not.toBeNull();
    expect(line.querySelector('b')).toBeNull();
  });
});

const threadOf = (title: string, state: string): Thread => ({
  id: title || 'untitled',
  title,
  state,
  updatedAt: 0,
  lastEventSequence: 0,
  botProfileIDs: ['lark'],
});

function houseState(patch: Partial<AppState['lark']> = {}, threads: Thread[] = []): AppState {
  const s = initialState();
  s.lark = { ...s.lark, supported: true, engines: { active: null, preferred: 'auto', engines: [] }, ...patch };
  s.threads = threads;
  return s;
}

describe('renderGettingStarted', () => {
  it.each([
    ['dismissed', () => ({ ...houseState(), gettingStartedDone: true })],
    ['no house features', () => ({ ...houseState(), lark: initialState().lark })],
  ])('draws nothing when %s', (_name, make) => {
    expect(renderGettingStarted(make())).toBe('');
  });

  it('offers every step with its button when nothing is done', () => {
    const list = dom(renderGettingStarted(houseState())).querySelector('section.getting-started')!;
    expect(text(list.querySelector('.micro'))).toBe('GET STARTED');
    const items = [...list.querySelectorAll('ol > li')];
    expect(items.map((item) => [text(item.querySelector('b')), text(item.querySelector('small')), item.querySelector('button')?.textContent ?? null])).toEqual([
      ['Connect an AI engine', 'Claude Code or Codex, with your own account.', 'Connect'],
      ['Turn on the sample workplace', 'A safe practice calendar and inbox, so you can try everything.', 'Turn on'],
      ['Try a skill', 'Pick one of the suggestions above, like “Prepare for my next meeting”.', null],
    ]);
    const [connect, turnOn] = items.map((item) => item.querySelector('button'));
    expect([connect!.dataset.action, connect!.dataset.id, turnOn!.dataset.action, turnOn!.dataset.id]).toEqual(['settings-tab', 'ai', 'settings-tab', 'connectors']);
    expect(items.some((item) => item.classList.contains('done'))).toBe(false);
    expect(text(list.querySelector('[data-action="dismiss-getting-started"]'))).toBe('Hide this');
  });

  const connector = (enabled: boolean) => ({ id: 'sample', name: 'Sample', blurb: '', category: '', enabled, configured: true, builtIn: true, custom: false, signedIn: false, hasClient: false, hasToken: false });

  it.each([
    ['an active engine', houseState({ engines: { active: 'codex', preferred: 'auto', engines: [] } }), 'engine', 'Lark is using Codex.'],
    ['an enabled connector', houseState({ connectors: [connector(false), connector(true)] }), 'workplace', 'Connected. Lark can read your calendar, inbox and tasks.'],
    ['a titled thread that ran', houseState({}, [threadOf('Plan my week', 'done')]), 'skill', 'Pick one of the suggestions above, like “Prepare for my next meeting”.'],
  ])('marks a step done by %s', (_name, s, step, line) => {
    const item = dom(renderGettingStarted(s)).querySelector(`li[data-step="${step}"]`)!;
    expect(item.classList.contains('done')).toBe(true);
    expect(item.querySelector('.gs-check svg')).not.toBeNull();
    expect(item.querySelector('button')).toBeNull();
    expect(text(item.querySelector('small'))).toBe(line);
  });

  it.each([
    ['an idle titled thread', [threadOf('Plan my week', 'idle')]],
    ['a working thread without a title', [threadOf('', 'working')]],
    ['a thread titled only with spaces', [threadOf('   ', 'done')]],
  ])('does not count %s as a tried skill', (_name, threads) => {
    const item = dom(renderGettingStarted(houseState({}, threads))).querySelector('li[data-step="skill"]')!;
    expect(item.classList.contains('done')).toBe(false);
  });

  it('reads "Done" once all three steps are done', () => {
    const s = houseState(
      { engines: { active: 'claude', preferred: 'auto', engines: [] }, connectors: [connector(true)] },
      [threadOf('Prepare for my next meeting', 'working')],
    );
    const list = dom(renderGettingStarted(s));
    expect(text(list.querySelector('li[data-step="engine"] small'))).toBe('Lark is using Claude Code.');
    expect(text(list.querySelector('[data-action="dismiss-getting-started"]'))).toBe('Done');
  });
});

describe('renderEngineSetupCard', () => {
  const engine = (id: 'claude' | 'codex', setup?: EngineEntry['setup'], name = id === 'claude' ? 'Claude Code' : 'Codex'): EngineEntry =>
    ({ id, name, installed: false, setup });
  const withEngines = (engines: EngineEntry[], active: 'claude' | 'codex' | null = null) =>
    houseState({ engines: { active, preferred: 'auto', engines } });

  it.each([
    ['no engine status yet', { ...houseState(), lark: { ...houseState().lark, engines: null } }],
    ['an active engine', withEngines([engine('claude', { step: 'installing' })], 'claude')],
  ])('draws nothing with %s', (_name, s) => {
    expect(renderEngineSetupCard(s)).toBe('');
  });

  it.each([
    ['installing', 'Installing Claude Code… this takes a minute or two.'],
    ['signing_in', "Finish signing in to Claude Code in your browser. Lark carries on by itself when you're done."],
    ['verifying', 'Checking Claude Code…'],
  ])('follows a setup in step %s', (step, heading) => {
    const card = dom(renderEngineSetupCard(withEngines([engine('codex', { step: 'done' }), engine('claude', { step })]))).querySelector('.setup-card')!;
    expect(text(card.querySelector('.micro'))).toBe('CONNECTING');
    expect(text(card.querySelector('h3'))).toBe(heading);
    const cancel = card.querySelector<HTMLElement>('[data-action="cancel-ai"]')!;
    expect([text(cancel), cancel.dataset.id]).toEqual(['Cancel', 'claude']);
  });

  it('escapes the engine name', () => {
    const card = dom(renderEngineSetupCard(withEngines([engine('claude', { step: 'installing' }, '<i>Claude</i>')])));
    expect(card.querySelector('i')).toBeNull();
    expect(text(card.querySelector('h3'))).toContain('<i>Claude</i>');
  });

  it('asks for an engine, with the last failure, when none is being set up', () => {
    const card = dom(renderEngineSetupCard(withEngines([engine('claude', { step: 'failed', error: 'Sign-in was <cancelled>.' })]))).querySelector('.setup-card')!;
    expect(text(card.querySelector('.micro'))).toBe('CONNECT AN AI ENGINE');
    expect(text(card.querySelector('h3'))).toBe('Lark needs Claude or Codex to think with');
    expect(text(card.querySelector('.amber-text'))).toBe('Sign-in was <cancelled>.');
    const buttons = [...card.querySelectorAll<HTMLElement>('button')].map((b) => [text(b), b.dataset.action, b.dataset.id ?? '']);
    expect(buttons).toEqual([
      ['Connect Claude', 'connect-ai', 'claude'],
      ['Connect Codex', 'connect-ai', 'codex'],
      ['Check again', 'check-engines', ''],
    ]);
  });

  it('shows no failure line when no setup failed', () => {
    expect(dom(renderEngineSetupCard(withEngines([engine('claude')]))).querySelector('.amber-text')).toBeNull();
  });
});

// The welcome screen inside the real frame: what survives background renders
// and how the add-host screen opens and closes.
describe('welcome screen in the frame', () => {
  const record: HostRecord = {
    environmentID: 'env-1',
    environmentName: 'Studio',
    baseURL: 'http://127.0.0.1:7777/',
    fingerprint: 'fp',
    deviceID: 'd',
    scopes: ['environment:read'],
    pairedAt: 1,
  };
  const shown = (id: string) => document.getElementById(id)!.style.display !== 'none';

  beforeEach(() => {
    resetState();
    document.body.innerHTML = '<div id="app"></div>';
    buildFrame();
    provideParts({ renderWelcome, renderPairStatus });
    frameMemory.addHostMode = false;
    liveState.ready = true;
  });
  afterEach(() => {
    frameMemory.addHostMode = false;
  });

  it('fills the whole window on first run', () => {
    renderApp();
    expect([shown('welcome'), shown('topbar'), shown('body')]).toEqual([true, false, false]);
  });

  it('keeps a half-typed link and its input through pairing progress and background renders', () => {
    renderApp();
    const input = document.getElementById('pair-input') as HTMLInputElement;
    input.value = 'lark://pair?payload=abc';

    liveState.pairing = { busy: true, error: null };
    renderApp();
    expect(text(document.getElementById('pair-status'))).toBe('PAIRING…');

    liveState.pairing = { busy: false, error: "That isn't a valid Lark pairing link." };
    liveState.toast = { id: 1, text: 'Something else', tone: 'info' };
    renderApp();
    liveState.toast = null;
    renderApp();

    expect(document.getElementById('pair-input')).toBe(input);
    expect(input.value).toBe('lark://pair?payload=abc');
    expect(text(document.getElementById('pair-status'))).toBe("That isn't a valid Lark pairing link.");
  });

  it('rebuilds the card when the setup state changes, with the status line refilled', () => {
    liveState.pairing = { busy: false, error: 'Earlier failure.' };
    renderApp();
    liveState.setup = { busy: true, message: 'Connecting…', error: null };
    renderApp();
    expect(text(document.querySelector('.setup-progress'))).toBe('Connecting…');
    expect(text(document.getElementById('pair-status'))).toBe('Earlier failure.');
  });

  describe('add-host screen', () => {
    beforeEach(() => {
      liveState.hosts = [record];
      liveState.activeEnvironmentID = record.environmentID;
      liveState.status = 'online';
    });

    it('opens beside the frame and stays open while the current host keeps polling', () => {
      dispatchAction('add-host');
      for (let i = 0; i < 3; i++) renderApp();
      expect([shown('welcome'), shown('topbar'), shown('body')]).toEqual([true, true, true]);
      expect(document.querySelector('[data-action="cancel-pair"]')).not.toBeNull();
    });

    it('closes by itself once a pairing completed after it opened and the host is online', () => {
      dispatchAction('add-host');
      renderApp();
      pairingProgress.completed += 1;
      liveState.status = 'connecting';
      renderApp();
      expect(shown('welcome')).toBe(true);
      liveState.status = 'online';
      renderApp();
      renderApp();
      expect(shown('welcome')).toBe(false);
    });

    it('stays open after a failed pairing', () => {
      dispatchAction('add-host');
      pairingProgress.completed += 1;
      liveState.pairing = { busy: false, error: 'The host rejected pairing (HTTP 403).' };
      renderApp();
      renderApp();
      expect(shown('welcome')).toBe(true);
    });

    it('closes on Cancel and forgets the pairing error', () => {
      dispatchAction('add-host');
      liveState.pairing = { busy: false, error: 'The host rejected pairing (HTTP 403).' };
      renderApp();
      dispatchAction('cancel-pair');
      renderApp();
      expect(shown('welcome')).toBe(false);
      expect(liveState.pairing).toEqual({ busy: false, error: null });
    });

    it('closes the settings sheet when opened', () => {
      liveState.settingsOpen = true;
      dispatchAction('add-host');
      expect(liveState.settingsOpen).toBe(false);
    });
  });
});
