import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { bot, env, record, thread } from '../state/fake-host';
import { resetState, state } from '../state/state';
import { frameMemory, buildFrame, renderApp, setRegion } from './frame';
import { heldLists } from './frame-list';
import { dispatchAction } from '../input/dispatch';
import { hooks, resetHooks } from '../state/hooks';
import { registerListeners } from '../input/listeners';
import { DRIFT_QUIET_MS, releaseDrift } from './drift';
import { paletteMemory } from './palette';
import { rowsMarker } from './keyed';
import { provideParts, resetParts } from './parts';

let listenersOn = false;

function key(k: string, init: KeyboardEventInit = {}, target: EventTarget = document.body): KeyboardEvent {
  const event = new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...init });
  target.dispatchEvent(event);
  return event;
}

/** A host with the house bot, two chats and a hidden demo thread, online. */
function onlineHome(now = Date.now()) {
  state.ready = true;
  state.hosts = [record('e1')];
  state.activeEnvironmentID = 'e1';
  state.status = 'online';
  state.environment = env('e1');
  state.bots = [bot('b1', 'Lark', 'lark')];
  state.threads = [
    thread('main', 'idle', { title: 'Main chat', updatedAt: now - 10_000 }),
    thread('old', 'idle', { title: 'Older chat', origin: 'workflow', updatedAt: now - 7_200_000 }),
    thread('new', 'working', { title: 'Newer chat', origin: 'workflow', updatedAt: now - 60_000 }),
    thread('demo', 'idle', { title: ' Demo ', origin: 'workflow', updatedAt: now }),
  ];
}

const html = (id: string) => document.getElementById(id)!.innerHTML;

beforeEach(() => {
  document.body.innerHTML = '<div id="app"></div>';
  document.documentElement.removeAttribute('style');
  resetState();
  resetParts();
  frameMemory.addHostMode = false;
  Object.assign(paletteMemory, { built: false, query: '', prefill: '', highlight: 0 });
  buildFrame();
  if (!listenersOn) {
    registerListeners();
    listenersOn = true;
  }
});

afterEach(() => vi.restoreAllMocks());

describe('regions', () => {
  it('rewrites a region only when its markup changed, keeping live elements otherwise', () => {
    expect(setRegion('content', '<input id="probe">')).toBe(true);
    const input = document.getElementById('probe') as HTMLInputElement;
    input.value = 'typed';
    expect(setRegion('content', '<input id="probe">')).toBe(false);
    expect(document.getElementById('probe')).toBe(input);
    expect(input.value).toBe('typed');
    expect(setRegion('content', '<input id="probe" class="x">')).toBe(true);
    expect(document.getElementById('probe')).not.toBe(input);
  });

  it('builds the skeleton in document order', () => {
    const ids = Array.from(document.querySelectorAll('#app [id]')).map((e) => e.id);
    expect(ids).toEqual(['backdrop', 'scrim-layer', 'topbar', 'body', 'sidebar', 'main', 'content', 'composer-slot', 'welcome', 'overlay', 'toast']);
    expect(document.getElementById('toast')!.getAttribute('role')).toBe('status');
  });
});

describe('renderApp', () => {
  it('draws nothing before boot makes the state ready', () => {
    renderApp();
    expect(html('topbar')).toBe('');
    expect(document.documentElement.style.fontSize).toBe('');
  });

  it('writes the theme, the text size and the backdrop only when the theme changes', () => {
    onlineHome();
    state.themeID = 'graphite';
    state.fontScale = 1.3;
    renderApp();
    const root = document.documentElement.style;
    expect(root.getPropertyValue('--ink')).toBe('13 13 14');
    expect(root.fontSize).toBe('20.8px');
    const art = document.querySelector('#backdrop svg');
    expect(art?.getAttribute('data-theme')).toBe('graphite');
    renderApp();
    expect(document.querySelector('#backdrop svg')).toBe(art);
    state.themeID = 'field-notes';
    state.fontScale = 0.8;
    renderApp();
    expect(document.querySelector('#backdrop svg')?.getAttribute('data-theme')).toBe('field-notes');
    expect(root.fontSize).toBe('12.8px');
    state.themeID = 'gone';
    renderApp();
    expect(root.getPropertyValue('--ink')).toBe('250 246 240');
  });

  it('lets go of a chat\'s rows once Home replaces the chat', () => {
    onlineHome();
    const rows = Array.from({ length: 3 }, (_, i) => ({ key: `m${i}`, html: `<div class="msg">${i}</div>` }));
    provideParts({ renderChat: () => ({ html: `<div id="messages-inner">${rowsMarker('messages-inner')}</div>`, lists: [{ id: 'messages-inner', rows }] }) });
    state.view = 'chat';
    renderApp();
    expect(document.querySelectorAll('#messages-inner .msg')).toHaveLength(3);
    expect(heldLists()).toContain('messages-inner');
    state.view = 'home';
    renderApp();
    expect(heldLists()).not.toContain('messages-inner');
  });

  it('first run shows only the welcome screen', () => {
    state.ready = true;
    const welcome = vi.fn(() => '<div class="welcome-card">hi</div>');
    provideParts({ renderWelcome: welcome });
    renderApp();
    expect(document.getElementById('welcome')!.style.display).toBe('grid');
    expect(document.getElementById('topbar')!.style.display).toBe('none');
    expect(document.getElementById('body')!.style.display).toBe('none');
    expect(welcome).toHaveBeenCalledWith(false, state.setup);
  });

  it('with status none but a saved host shows an empty Home and no welcome', () => {
    state.ready = true;
    state.hosts = [record('e1')];
    renderApp();
    expect(document.getElementById('welcome')!.style.display).toBe('none');
    expect(html('content')).toBe('');
    expect(document.getElementById('topbar')!.style.display).toBe('');
  });

  it('the add-host flag shows the welcome over the frame until the host is online and idle', () => {
    onlineHome();
    provideParts({ renderWelcome: (hostsExist) => `<form id="pair-form">${hostsExist}</form><div id="pair-status"></div>`, renderPairStatus: () => 'working…' });
    renderApp();
    frameMemory.addHostMode = true;
    state.pairing = { busy: true, error: null };
    renderApp();
    expect(document.getElementById('welcome')!.style.display).toBe('grid');
    expect(document.getElementById('pair-form')!.textContent).toBe('true');
    expect(html('pair-status')).toBe('working…');
    expect(frameMemory.addHostMode).toBe(true);
    state.pairing = { busy: false, error: null };
    renderApp();
    expect(frameMemory.addHostMode).toBe(false);
  });

  it('shows a host name holding markup literally', () => {
    onlineHome();
    state.environment = { id: 'e1', name: '<b>Bold</b> host', capabilities: [] };
    renderApp();
    const chip = document.querySelector('.host-chip')!;
    expect(chip.querySelector('b')).toBeNull();
    expect(chip.textContent).toContain('<b>Bold</b> host · ONLINE');
  });

  it.each([
    ['online', 'tone-signal', 'ONLINE', 'Hosts and settings'],
    ['connecting', 'tone-amber', 'CONNECTING', 'Hosts and settings'],
    ['revoked', 'tone-red', 'REVOKED', 'This device was revoked on the host. Pair again to reconnect.'],
    ['offline', 'tone-red', 'OFFLINE', "Can't reach the host. Showing the last known state."],
  ])('host chip while %s', (status, tone, label, title) => {
    onlineHome();
    state.status = status as typeof state.status;
    state.statusDetail = status === 'revoked' || status === 'offline' ? title : '';
    renderApp();
    const chip = document.querySelector<HTMLElement>('.host-chip')!;
    expect(chip.classList.contains(tone)).toBe(true);
    expect(chip.textContent).toContain(label);
    expect(chip.title).toBe(title);
  });

  it('Home shows the greeting, sections and cards, and hides the sidebar', () => {
    onlineHome();
    renderApp();
    const content = document.getElementById('content')!;
    expect(content.className).toBe('home-content');
    expect(content.querySelector('h1')!.textContent).toMatch(/^(Working late|Good morning|Good afternoon|Good evening)\.$/);
    const labels = Array.from(content.querySelectorAll('.home-section > .micro')).map((e) => e.textContent);
    expect(labels).toEqual(['WORKING NOW', 'MORE SKILLS', 'RECENT']);
    const recent = Array.from(content.querySelectorAll('.home-section:last-child .card h3')).map((e) => e.textContent);
    expect(recent).toEqual(['Main chat', 'Newer chat', 'Older chat']);
    expect(content.querySelectorAll('.home-chip')).toHaveLength(4);
    expect(document.getElementById('sidebar')!.style.display).toBe('none');
  });

  it('the sidebar lists chats newest first without the main chat or Demo', () => {
    onlineHome();
    state.view = 'chat';
    renderApp();
    const rows = Array.from(document.querySelectorAll('#sidebar .row-wrap .row-title')).map((e) => e.textContent);
    expect(rows).toEqual(['Newer chat', 'Older chat']);
    // A poll that changes one chat rewrites that row only, and moves it to the top.
    const [newer, older] = Array.from(document.querySelectorAll('#sidebar .row-wrap'));
    state.threads = state.threads.map((t) => (t.id === 'old' ? { ...t, state: 'working', updatedAt: Date.now() } : { ...t }));
    renderApp();
    const wraps = Array.from(document.querySelectorAll('#sidebar .row-wrap'));
    expect(wraps.map((w) => w.querySelector('.row-title')!.textContent)).toEqual(['Older chat', 'Newer chat']);
    expect(wraps[1]).toBe(newer);
    expect(wraps[0]).not.toBe(older);
    expect(wraps[0].querySelector('.dot-working')).not.toBeNull();
    expect(document.getElementById('sidebar')!.style.display).toBe('');
    expect(document.querySelector('#sidebar .ask-lark')!.textContent).toContain('Lark');
  });

  it('the toast is plain text with its tone', () => {
    onlineHome();
    state.toast = { id: 1, text: '<img src=x onerror=alert(1)>', tone: 'error' };
    renderApp();
    const toast = document.getElementById('toast')!;
    expect(toast.className).toBe('show error');
    expect(toast.textContent).toBe('<img src=x onerror=alert(1)>');
    expect(toast.querySelector('img')).toBeNull();
    state.toast = null;
    renderApp();
    expect(toast.className).toBe('');
    expect(toast.textContent).toBe('');
  });

  it('keeps the composer and its caret across background renders, rebuilding only on a key change', () => {
    onlineHome();
    provideParts({ renderComposer: (_s, form) => `<form data-composer="${form}"><textarea id="composer-input"></textarea></form>` });
    renderApp();
    const area = document.getElementById('composer-input') as HTMLTextAreaElement;
    area.focus();
    area.value = 'half typed';
    area.setSelectionRange(4, 4);
    area.dispatchEvent(new Event('input', { bubbles: true }));
    state.threads = [...state.threads, thread('fresh', 'idle', { title: 'Fresh' })];
    renderApp();
    expect(document.getElementById('composer-input')).toBe(area);
    expect(area.selectionStart).toBe(4);
    state.advanced = true; // part of the composer key
    renderApp();
    const rebuilt = document.getElementById('composer-input') as HTMLTextAreaElement;
    expect(rebuilt).not.toBe(area);
    expect(rebuilt.value).toBe('half typed');
    expect(document.activeElement).toBe(rebuilt);
  });

  it('a composer rebuilt right after a placeholder was selected keeps that selection', () => {
    onlineHome();
    provideParts({ renderComposer: (_s, form) => `<form data-composer="${form}"><textarea id="composer-input"></textarea></form>` });
    renderApp();
    const area = document.getElementById('composer-input') as HTMLTextAreaElement;
    area.focus();
    area.value = state.draft = 'Write to [whom] today';
    area.setSelectionRange(9, 15);
    state.activeSkillID = 'meeting-follow-up'; // part of the composer key, set with the template
    renderApp();
    const rebuilt = document.getElementById('composer-input') as HTMLTextAreaElement;
    expect(rebuilt).not.toBe(area);
    expect(document.activeElement).toBe(rebuilt);
    expect(rebuilt.value.slice(rebuilt.selectionStart, rebuilt.selectionEnd)).toBe('[whom]');
  });

  it.each([
    ['home', null, ''],
    ['chat', null, 'none'],
    ['chat', 'main', ''],
    ['documents', null, 'none'],
  ])('composer slot in view %s with thread %s displays %j', (view, selected, display) => {
    onlineHome();
    state.view = view as typeof state.view;
    state.selectedThreadID = selected;
    renderApp();
    expect(document.getElementById('composer-slot')!.style.display).toBe(display);
  });
});

describe('message list scroll', () => {
  afterEach(() => {
    delete (HTMLElement.prototype as unknown as Record<string, unknown>).scrollHeight;
    delete (HTMLElement.prototype as unknown as Record<string, unknown>).clientHeight;
  });

  it.each([
    [79, true],
    [81, false],
  ])('a list %i px back from its end is pulled to the end: %s', (back, pulled) => {
    Object.defineProperty(HTMLElement.prototype, 'scrollHeight', { configurable: true, get() { return this.id === 'messages-inner' ? 1000 : 0; } });
    Object.defineProperty(HTMLElement.prototype, 'clientHeight', { configurable: true, get() { return this.id === 'messages-inner' ? 200 : 0; } });
    onlineHome();
    state.view = 'chat';
    let n = 1;
    let head = 'one';
    provideParts({
      renderChat: () => ({
        html: `<h2>${head}</h2><div id="messages-inner">${rowsMarker('messages-inner')}</div>`,
        lists: [{ id: 'messages-inner', rows: Array.from({ length: n }, (_, i) => ({ key: String(i), html: `<p>m${i}</p>` })) }],
      }),
    });
    renderApp();
    const list = document.getElementById('messages-inner')!;
    list.scrollTop = 1000 - 200 - back;
    n = 2; // a new message arrives
    renderApp();
    expect(document.getElementById('messages-inner')).toBe(list);
    expect(list.scrollTop).toBe(pulled ? 1000 : 1000 - 200 - back);
    expect(html('messages-inner')).toBe('<p>m0</p><p>m1</p>');
    // A new head rewrites the region: the list starts over and still sticks when it stuck.
    head = 'two';
    renderApp();
    const rebuilt = document.getElementById('messages-inner')!;
    expect(rebuilt).not.toBe(list);
    expect(rebuilt.scrollTop).toBe(pulled ? 1000 : 0);
    expect(html('messages-inner')).toBe('<p>m0</p><p>m1</p>');
  });
});

describe('keys and the palette', () => {
  beforeEach(() => {
    onlineHome();
    renderApp();
  });

  it('Ctrl+K opens and closes the palette; reopening starts empty on the first row', () => {
    key('k', { ctrlKey: true });
    expect(state.paletteOpen).toBe(true);
    renderApp();
    const input = document.getElementById('palette-input') as HTMLInputElement;
    expect(document.activeElement).toBe(input);
    input.value = 'them';
    input.dispatchEvent(new Event('input', { bubbles: true }));
    key('ArrowDown');
    expect(paletteMemory.highlight).toBe(1);
    key('K', { ctrlKey: true });
    expect(state.paletteOpen).toBe(false);
    renderApp();
    expect(html('overlay')).toBe('');
    key('k', { ctrlKey: true });
    renderApp();
    expect((document.getElementById('palette-input') as HTMLInputElement).value).toBe('');
    expect(paletteMemory.highlight).toBe(0);
    expect(document.querySelector('.palette-row.sel')!.getAttribute('data-index')).toBe('0');
  });

  it('later renders keep the palette input and rewrite only its list', () => {
    key('k', { ctrlKey: true });
    renderApp();
    const input = document.getElementById('palette-input') as HTMLInputElement;
    input.value = 'them';
    input.dispatchEvent(new Event('input', { bubbles: true }));
    state.threads = [...state.threads, thread('x', 'idle', { title: 'Anthem' })];
    renderApp();
    expect(document.getElementById('palette-input')).toBe(input);
    expect(input.value).toBe('them');
    expect(document.querySelectorAll('.palette-row')).toHaveLength(20);
  });

  it('a render while the palette is open leaves unchanged rows in place, so a click under way lands', () => {
    key('k', { ctrlKey: true });
    renderApp();
    const input = document.getElementById('palette-input') as HTMLInputElement;
    input.value = 'theme';
    input.dispatchEvent(new Event('input', { bubbles: true }));
    const before = [...document.querySelectorAll('.palette-row')];
    state.threads = [...state.threads, thread('y', 'running', { title: 'Another chat' })];
    renderApp();
    expect([...document.querySelectorAll('.palette-row')]).toEqual(before);
    expect(before.every((row) => row.isConnected)).toBe(true);
  });

  it('Enter runs the highlighted entry after closing the palette', () => {
    key('k', { ctrlKey: true });
    renderApp();
    const input = document.getElementById('palette-input') as HTMLInputElement;
    input.value = 'graphite';
    input.dispatchEvent(new Event('input', { bubbles: true }));
    key('Enter', {}, input);
    expect(state.paletteOpen).toBe(false);
    expect(state.themeID).toBe('graphite');
    expect(localStorage.getItem('lark.appearance.theme')).toBe('"graphite"');
  });

  it('Enter with nothing matching does nothing', () => {
    key('k', { ctrlKey: true });
    renderApp();
    const input = document.getElementById('palette-input') as HTMLInputElement;
    input.value = 'qqqqq';
    input.dispatchEvent(new Event('input', { bubbles: true }));
    expect(html('palette-list')).toContain('Nothing matches.');
    const event = key('Enter', {}, input);
    expect(state.paletteOpen).toBe(true);
    expect(event.defaultPrevented).toBe(false);
  });

  it('clicking a row runs it and closes the palette', () => {
    key('k', { ctrlKey: true });
    renderApp();
    const row = document.querySelector<HTMLElement>('.palette-row[data-run="go-chat"]')!;
    row.click();
    expect(state.view).toBe('chat');
    expect(state.paletteOpen).toBe(false);
  });

  it('a sidebar skill category opens the palette with that query', () => {
    state.view = 'chat';
    renderApp();
    document.querySelector<HTMLElement>('[data-action="skills-category"][data-id="meetings"]')!.click();
    renderApp();
    expect((document.getElementById('palette-input') as HTMLInputElement).value).toBe('Meetings');
    expect(document.querySelectorAll('.palette-row').length).toBeGreaterThanOrEqual(7);
  });

  it('Escape closes an open editor first, then the settings sheet', () => {
    state.settingsOpen = true;
    state.editor = { kind: 'connector', id: 'mail' };
    key('Escape');
    expect(state.editor).toBeNull();
    expect(state.settingsOpen).toBe(true);
    key('Escape');
    expect(state.settingsOpen).toBe(false);
  });

  it.each([
    ['1', 'home'],
    ['2', 'chat'],
  ])('Ctrl+%s shows %s', (digit, view) => {
    state.view = 'documents';
    const event = key(digit, { ctrlKey: true });
    expect(state.view).toBe(view);
    expect(event.defaultPrevented).toBe(true);
  });

  it('Ctrl+, opens the settings', () => {
    key(',', { ctrlKey: true });
    expect(state.settingsOpen).toBe(true);
    expect(state.paletteOpen).toBe(false);
  });

  it('Enter submits the composer, but not while an input method composes or with Shift', () => {
    provideParts({ renderComposer: () => '<form data-composer="home"><textarea id="composer-input"></textarea></form>' });
    frameMemory.composerKey = null;
    renderApp();
    const area = document.getElementById('composer-input') as HTMLTextAreaElement;
    const form = area.form!;
    const submit = vi.spyOn(form, 'requestSubmit').mockImplementation(() => {});
    expect(key('Enter', { isComposing: true }, area).defaultPrevented).toBe(false);
    expect(key('Enter', { keyCode: 229 }, area).defaultPrevented).toBe(false);
    expect(key('Enter', { shiftKey: true }, area).defaultPrevented).toBe(false);
    expect(submit).not.toHaveBeenCalled();
    expect(key('Enter', {}, area).defaultPrevented).toBe(true);
    expect(submit).toHaveBeenCalledTimes(1);
  });

  it('other keys are left alone', () => {
    expect(key('a').defaultPrevented).toBe(false);
    expect(key('k').defaultPrevented).toBe(false);
  });
});

describe('clicks', () => {
  beforeEach(() => {
    onlineHome();
    renderApp();
  });

  it('a click on an icon inside a button reaches the button action', () => {
    state.view = 'chat';
    renderApp();
    const svg = document.querySelector('#topbar [data-action="go-home"] svg')!;
    svg.dispatchEvent(new MouseEvent('click', { bubbles: true }));
    expect(state.view).toBe('home');
  });

  it('any other button cancels a pending delete confirmation', () => {
    state.confirmDelete = 'thread:main';
    document.querySelector<HTMLElement>('[data-action="go-chat"]')!.click();
    expect(state.confirmDelete).toBeNull();
  });

  it('an unknown action does nothing', () => {
    const before = JSON.stringify(state);
    const button = document.createElement('button');
    button.dataset.action = 'no-such-action';
    document.body.append(button);
    button.click();
    expect(JSON.stringify(state)).toBe(before);
  });

  it('the add-host and cancel-pair actions drive the add-host flag', () => {
    state.settingsOpen = true;
    state.pairing = { busy: false, error: 'bad link' };
    const b = document.createElement('button');
    document.body.append(b);
    b.dataset.action = 'add-host';
    b.click();
    expect(frameMemory.addHostMode).toBe(true);
    expect(state.settingsOpen).toBe(false);
    b.dataset.action = 'cancel-pair';
    b.click();
    expect(frameMemory.addHostMode).toBe(false);
    expect(state.pairing).toEqual({ busy: false, error: null });
  });
});

describe('dispatch and inputs', () => {
  beforeEach(() => {
    onlineHome();
    renderApp();
  });

  it.each([
    ['palette', '', '', { paletteOpen: true, settingsOpen: false }],
    ['settings', '', '', { paletteOpen: false, settingsOpen: true, editor: null }],
    ['settings-tab', 'workflows', '', { settingsOpen: true, settingsTab: 'workflows' }],
    ['settings-tab', '', 'ai', { settingsOpen: true, settingsTab: 'ai' }],
    ['settings-tab', 'bogus', '', { settingsOpen: true, settingsTab: 'general' }],
    ['close-overlay', '', '', { paletteOpen: false, settingsOpen: false, editor: null }],
    ['go-chat', '', '', { view: 'chat', paletteOpen: false }],
    ['open-browser', '', '', { view: 'browser' }],
    ['toggle-advanced', '', '', { advanced: true }],
    ['dismiss-getting-started', '', '', { gettingStartedDone: true }],
    ['set-theme', '', 'velvet', { themeID: 'velvet', paletteOpen: false }],
    ['clear-skill', '', '', { activeSkillID: null }],
  ])('%s (id %j, arg %j)', (action, id, arg, expected) => {
    state.paletteOpen = true;
    state.editor = { kind: 'skill', draft: {} };
    state.activeSkillID = 'proofread';
    dispatchAction(action, id, arg);
    expect(state).toMatchObject(expected);
  });

  it('opening the settings starts loading the assistant features', () => {
    let loads = 0;
    hooks.loadAssistantFeatures = async () => void loads++;
    dispatchAction('settings');
    dispatchAction('settings-tab', 'skills');
    resetHooks();
    expect(loads).toBe(2);
  });

  it.each([
    ['closes the add-host screen after it paired', true, false],
    ['keeps the screen when the link only asked (a saved host)', false, true],
  ])('the pairing form hands a non-blank link to pairing and %s', async (_name, paired, stays) => {
    const links: string[] = [];
    hooks.pairPastedLink = async (link) => {
      links.push(link);
      return paired;
    };
    frameMemory.addHostMode = true;
    document.body.insertAdjacentHTML('beforeend', '<form id="pair-form"><input id="pair-input"><button type="submit">Pair</button></form>');
    const input = document.getElementById('pair-input') as HTMLInputElement;
    const form = document.getElementById('pair-form') as HTMLFormElement;
    input.value = '   ';
    form.dispatchEvent(new Event('submit', { bubbles: true, cancelable: true }));
    input.value = ' lark://pair?payload=abc ';
    const submit = new Event('submit', { bubbles: true, cancelable: true });
    form.dispatchEvent(submit);
    expect(submit.defaultPrevented).toBe(true);
    await Promise.resolve();
    await Promise.resolve();
    expect(links).toEqual([' lark://pair?payload=abc ']);
    expect(frameMemory.addHostMode).toBe(stays);
    resetHooks();
  });

  it('typing into the composer keeps the draft and a blank draft drops the attached skill', () => {
    provideParts({ renderComposer: () => '<form data-composer="home"><textarea id="composer-input"></textarea></form>' });
    frameMemory.composerKey = null;
    renderApp();
    const area = document.getElementById('composer-input') as HTMLTextAreaElement;
    state.activeSkillID = 'proofread';
    area.value = 'fix this';
    area.dispatchEvent(new Event('input', { bubbles: true }));
    expect([state.draft, state.activeSkillID]).toEqual(['fix this', 'proofread']);
    area.value = '  ';
    area.dispatchEvent(new Event('input', { bubbles: true }));
    expect([state.draft, state.activeSkillID]).toEqual(['  ', null]);
  });

  it('the text-size slider applies and stores a clamped size without a render', () => {
    document.body.insertAdjacentHTML('beforeend', '<label><input id="font-scale" type="range"><output for="font-scale"></output></label>');
    const slider = document.getElementById('font-scale') as HTMLInputElement;
    const raf = vi.spyOn(window, 'requestAnimationFrame');
    slider.value = '1.15';
    slider.dispatchEvent(new Event('input', { bubbles: true }));
    expect(state.fontScale).toBe(1.15);
    expect(document.documentElement.style.fontSize).toBe('18.4px');
    expect(document.querySelector('output')!.textContent).toBe('115%');
    expect(localStorage.getItem('lark.appearance.fontScale')).toBe('1.15');
    expect(raf).not.toHaveBeenCalled();
  });
});

describe('the settings sheet', () => {
  /** A sheet whose markup follows `state.advanced`, with a tall body and a checkbox bound to it. */
  const sheet = (s: { advanced: boolean }) =>
    '<div class="sheet"><div class="sheet-body" style="height:50px;overflow:auto">' +
    `<div style="height:500px"></div><label><input type="checkbox" data-action="toggle-advanced"${s.advanced ? ' checked' : ''}>A</label>` +
    '<button type="button" data-action="close-overlay">Close</button></div></div>';

  beforeEach(() => {
    state.ready = true;
    state.status = 'online';
    provideParts({ renderSettings: sheet });
  });

  it('the text-size slider dragged while a poll renders stays the same element', () => {
    provideParts({
      renderSettings: (s) => `<div class="sheet"><input type="range" id="font-scale" min="0.8" max="1.3" step="0.05" value="${s.fontScale}"><output for="font-scale"></output></div>`,
    });
    state.settingsOpen = true;
    renderApp();
    const slider = document.getElementById('font-scale') as HTMLInputElement;
    slider.value = '1.2';
    slider.dispatchEvent(new Event('input', { bubbles: true }));
    expect(state.fontScale).toBe(1.2);
    // A poll brings something the sheet does not show: the page renders.
    renderApp();
    expect(document.getElementById('font-scale')).toBe(slider);
    expect(document.querySelector('output[for="font-scale"]')!.textContent).toBe('120%');
  });

  it('a checkbox shows the state: a click that changes nothing leaves it as it was', () => {
    state.settingsOpen = true;
    renderApp();
    const box = document.querySelector<HTMLInputElement>('input[data-action="toggle-advanced"]')!;
    // An action without a handler stands for an operation that failed.
    box.dataset.action = 'no-such-action';
    box.click();
    expect(box.checked).toBe(false);
  });

  it('a change shown in the open sheet keeps its scroll position and the focused control', () => {
    state.settingsOpen = true;
    renderApp();
    const body = () => document.querySelector<HTMLElement>('.sheet-body')!;
    body().scrollTop = 120;
    const before = document.querySelector<HTMLInputElement>('input[data-action="toggle-advanced"]')!;
    before.focus();
    state.advanced = true;
    renderApp();
    const after = document.querySelector<HTMLInputElement>('input[data-action="toggle-advanced"]')!;
    expect(after).not.toBe(before);
    expect([after.checked, document.activeElement === after, body().scrollTop]).toEqual([true, true, 120]);
  });

  it.each([
    { what: 'a tab chosen from the keyboard keeps the focus', focus: '#tab-ai', change: () => (state.settingsTab = 'ai'), lands: 'tab-ai' },
    { what: 'a focused button that gives way to another leaves the focus on the current tab', focus: '[data-action="go"]', change: () => (state.advanced = true), lands: 'tab-general' },
  ])('$what in the rewritten sheet', ({ focus, change, lands }) => {
    // The current tab is selected; the "go" button gives way to "stop" once advanced.
    provideParts({
      renderSettings: (s: { settingsTab: string; advanced: boolean }) =>
        '<div class="sheet"><div class="tabs" role="tablist">' +
        ['general', 'ai'].map((id) => `<button type="button" role="tab" id="tab-${id}" aria-selected="${s.settingsTab === id}">${id}</button>`).join('') +
        `</div><div class="sheet-body"><p>${s.settingsTab}</p><button type="button" data-action="${s.advanced ? 'stop' : 'go'}">x</button></div></div>`,
    });
    state.settingsOpen = true;
    renderApp();
    document.querySelector<HTMLElement>(focus)!.focus();
    change();
    renderApp();
    expect(document.activeElement?.id).toBe(lands);
  });

  it('brings a new answer into view on the page the person stayed on, and only then', () => {
    // The answer's key follows the diagnostics' time, as the settings view writes it.
    provideParts({
      renderSettings: (s: { settingsTab: string; diagnosticsCheckedAt: number | null }) =>
        `<div class="sheet"><div class="sheet-body"><p>${s.settingsTab}</p>` +
        (s.diagnosticsCheckedAt === null ? '' : `<div id="answer" data-reveal="d-${s.diagnosticsCheckedAt}">facts</div>`) +
        '</div></div>',
    });
    const scrolled: string[] = [];
    vi.spyOn(Element.prototype, 'scrollIntoView').mockImplementation(function (this: Element) {
      scrolled.push(this.id);
    });
    state.diagnosticsCheckedAt = 1;
    state.settingsOpen = true;
    renderApp(); // opening with an answer already there: noted, not jumped to
    expect(scrolled).toEqual([]);
    state.diagnosticsCheckedAt = 2;
    renderApp(); // a check's answer on the same page
    expect(scrolled).toEqual(['answer']);
    renderApp(); // the same answer again
    state.settingsTab = 'ai';
    renderApp();
    state.settingsTab = 'general';
    renderApp(); // back on the page: the answer was seen
    expect(scrolled).toEqual(['answer']);
    state.diagnosticsCheckedAt = 3;
    renderApp();
    expect(scrolled).toEqual(['answer', 'answer']);
  });

  it('focus moves into the sheet when it opens and back to the opener when it closes', () => {
    document.body.insertAdjacentHTML('beforeend', '<button id="opener">Settings</button>');
    const opener = document.getElementById('opener') as HTMLButtonElement;
    opener.focus();
    state.settingsOpen = true;
    renderApp();
    expect(document.querySelector('.sheet')!.contains(document.activeElement)).toBe(true);
    state.settingsOpen = false;
    renderApp();
    expect(document.activeElement).toBe(opener);
  });
});

describe("the backdrop's drift", () => {
  const held = () => document.getElementById('backdrop')!.classList.contains('held');

  beforeEach(() => {
    vi.useFakeTimers();
    releaseDrift();
    onlineHome();
  });
  afterEach(() => {
    releaseDrift();
    vi.useRealTimers();
  });

  it('holds while the person types and goes on two quiet seconds after the last key', () => {
    renderApp();
    const area = document.createElement('textarea');
    document.getElementById('content')!.append(area);
    expect(held()).toBe(false);
    for (let i = 0; i < 5; i++) {
      area.dispatchEvent(new Event('input', { bubbles: true }));
      vi.advanceTimersByTime(DRIFT_QUIET_MS - 500);
      expect(held()).toBe(true);
    }
    vi.advanceTimersByTime(499);
    expect(held()).toBe(true);
    vi.advanceTimersByTime(1);
    expect(held()).toBe(false);
  });

  it.each([
    ['a reply streams into the open chat', 'chat', 'new', true],
    ['the open chat is idle', 'chat', 'main', false],
    ['a reply streams in a chat not shown', 'home', 'new', false],
  ])('a render holds it only while %s', (_, view, thread, expected) => {
    state.view = view as typeof state.view;
    state.selectedThreadID = thread;
    renderApp();
    expect(held()).toBe(expected);
    vi.advanceTimersByTime(DRIFT_QUIET_MS);
    expect(held()).toBe(false);
  });
});
