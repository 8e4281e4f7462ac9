import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { record } from '../state/fake-host';
import { hooks, resetHooks } from '../state/hooks';
import { pairingQuestion, type PairingQuestion } from '../state/pairing';
import { resetState, state } from '../state/state';
import { buildFrame, frameMemory, renderApp } from './frame';
import { registerListeners } from '../input/listeners';
import { renderPairConfirm } from './pair-confirm';
import { resetParts } from './parts';
import { dom, text, texts } from './test-dom';

const question = (change: Partial<PairingQuestion> = {}): PairingQuestion => ({
  link: 'lark://pair?payload=x',
  name: 'Studio',
  origin: 'https://studio.example',
  replaces: null,
  ...change,
});

describe('the question', () => {
  it.each([
    {
      what: 'a new host',
      replaces: null,
      title: 'Pair with “Studio”?',
      body: 'A link asks Lark to pair with the host “Studio” at https://studio.example. Pair only if you just made this link yourself.',
      buttons: ['Cancel', 'Pair'],
    },
    {
      what: 'a saved host',
      replaces: 'Old studio',
      title: 'Replace “Old studio”?',
      body: 'A link asks Lark to pair again with “Studio” at https://studio.example. This replaces the saved host “Old studio” and its credential.',
      buttons: ['Cancel', 'Replace'],
    },
  ])('for $what names the host and its address, with Cancel first', ({ replaces, title, body, buttons }) => {
    const root = dom(renderPairConfirm(question({ replaces })));
    const dialog = root.querySelector('[role="alertdialog"]')!;
    expect(dialog.getAttribute('aria-modal')).toBe('true');
    expect(text(root.querySelector(`#${dialog.getAttribute('aria-labelledby')}`))).toBe(title);
    expect(text(root.querySelector(`#${dialog.getAttribute('aria-describedby')}`))).toBe(body);
    expect(texts(dialog, 'button')).toEqual(buttons);
    expect(Array.from(dialog.querySelectorAll('button'), (b) => b.dataset.action)).toEqual(['cancel-pair-link', 'confirm-pair-link']);
    expect(root.querySelector('.scrim')?.getAttribute('data-action')).toBe('cancel-pair-link');
  });

  it('shows names and the address from the link as text, each isolated from the text around it', () => {
    const hostile = '<img src=x onerror=alert(1)>\u202E';
    const root = dom(renderPairConfirm(question({ name: hostile, replaces: `"${hostile}'`, origin: 'https://a.example/<b>' })));
    expect(root.querySelector('img, b')).toBeNull();
    expect(text(root.querySelector('h2'))).toBe(`Replace “"${hostile}'”?`);
    expect(texts(root, 'p bdi')).toEqual([hostile, 'https://a.example/<b>', `"${hostile}'`]);
  });
});

describe('the question in the frame', () => {
  let listenersOn = false;
  const answers: boolean[] = [];
  const key = (k: string, init: KeyboardEventInit = {}) => {
    const event = new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...init });
    (document.activeElement ?? document.body).dispatchEvent(event);
    return event;
  };
  const button = (action: string) => document.querySelector<HTMLButtonElement>(`#overlay button[data-action="${action}"]`)!;

  beforeEach(() => {
    document.body.innerHTML = '<div id="app"></div><button id="opener">Somewhere</button>';
    resetState();
    resetParts();
    frameMemory.addHostMode = false;
    buildFrame();
    if (!listenersOn) {
      registerListeners();
      listenersOn = true;
    }
    state.ready = true;
    state.hosts = [record('e1')];
    state.status = 'online';
    answers.length = 0;
    hooks.answerPairingLink = async (agree) => void answers.push(agree);
    document.getElementById('opener')!.focus();
    pairingQuestion.pending = question();
    renderApp();
  });

  afterEach(() => {
    pairingQuestion.pending = null;
    resetHooks();
    vi.restoreAllMocks();
  });

  it('takes the focus onto Cancel, and gives it back to where it was once answered', () => {
    expect(document.activeElement).toBe(button('cancel-pair-link'));
    pairingQuestion.pending = null;
    renderApp();
    expect(document.getElementById('overlay')!.innerHTML).toBe('');
    expect(document.activeElement).toBe(document.getElementById('opener'));
  });

  it.each([
    ['Escape', () => key('Escape'), false],
    ['Cancel', () => button('cancel-pair-link').click(), false],
    ['a click beside it', () => document.querySelector<HTMLElement>('#overlay .scrim')!.click(), false],
    ['Pair', () => button('confirm-pair-link').click(), true],
  ])('%s answers it', (_name, act, agree) => {
    act();
    expect(answers).toEqual([agree]);
  });

  it('keeps Tab inside and lets no shortcut act on the page behind it', () => {
    button('confirm-pair-link').focus();
    expect(key('Tab').defaultPrevented).toBe(true);
    expect(document.activeElement).toBe(button('cancel-pair-link'));
    for (const [k, init] of [['k', { ctrlKey: true }], [',', { ctrlKey: true }], ['2', { ctrlKey: true }]] as const) key(k, init);
    expect([state.paletteOpen, state.settingsOpen, state.view]).toEqual([false, false, 'home']);
    expect(answers).toEqual([]);
  });

  it('a later link redraws the question and moves the focus into it again', () => {
    button('confirm-pair-link').focus();
    pairingQuestion.pending = question({ name: 'Later', replaces: 'Studio' });
    renderApp();
    expect(text(document.querySelector('#overlay h2'))).toBe('Replace “Studio”?');
    expect(document.activeElement).toBe(button('cancel-pair-link'));
  });

  it('shows over the first-run welcome screen and over an open settings sheet, in place of either', () => {
    state.hosts = [];
    state.status = 'none';
    state.settingsOpen = true;
    renderApp();
    expect(document.getElementById('welcome')!.style.display).toBe('grid');
    expect(document.querySelectorAll('#overlay .sheet')).toHaveLength(1);
    expect(document.querySelector('#overlay [role="alertdialog"]')).not.toBeNull();
  });
});
