import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { ApprovalRequest, Message, Thread, ThreadView } from '../host/types';
import { initialState, type AppState } from '../state/state';
import { avatarState, drawAvatar, poseImage, swapMoodImages, swapMoodImagesBeside, swapPageMoodImages, threadPose } from './mascot';

const NOW = 1_700_000_000_000;
const thread = (state: string, updatedAt = NOW - 60_000): Thread =>
  ({ id: 't1', title: 'T', state, updatedAt, lastEventSequence: 0, botProfileIDs: ['lark'] });
const m = (role: string): Message => ({ id: role + Math.random(), role, text: 'x' });
const approval: ApprovalRequest = { requestID: 'r', nonce: 'n', reason: 'why' };
const viewOf = (t: Thread, messages: Message[] = [], withApproval = false): ThreadView =>
  ({ thread: t, messages, lastSequence: 0, approval: withApproval ? approval : null });

function parse(svg: string): Element {
  const host = document.createElement('div');
  host.innerHTML = svg;
  return host.firstElementChild!;
}

describe('drawAvatar', () => {
  it('gives every drawing its own gradient, used by its own head', () => {
    const drawings = [drawAvatar(), drawAvatar({ small: true }), drawAvatar({ state: 'needs' })].map(parse);
    const ids = drawings.map((svg) => svg.querySelector('linearGradient')!.getAttribute('id'));
    expect(new Set(ids).size).toBe(3);
    drawings.forEach((svg, i) => {
      expect(ids[i]).toMatch(/^lark\d+s$/);
      expect(svg.querySelector('path')!.getAttribute('fill')).toBe(`url(#${ids[i]})`);
    });
  });

  it.each([
    [{}, 'Lark', 'state-idle'],
    [{ state: 'working' as const }, 'Lark is working', 'state-working'],
    [{ state: 'needs' as const }, 'Lark needs your OK', 'state-needs'],
    [{ state: 'done' as const }, 'Lark is done', 'state-done'],
    [{ state: 'done' as const, label: '' }, '', 'state-done'],
    [{ label: '<b>x</b>' }, '<b>x</b>', 'state-idle'],
  ])('%j is labelled %j', (options, label, cls) => {
    const svg = parse(drawAvatar(options));
    expect(svg.getAttribute('aria-label')).toBe(label);
    expect(svg.getAttribute('class')).toBe(`lark-avatar ${cls}`);
    expect(svg.getAttribute('role')).toBe('img');
  });

  it('sets the size only when given', () => {
    expect(parse(drawAvatar({ size: 26 })).getAttribute('width')).toBe('26');
    expect(parse(drawAvatar()).hasAttribute('width')).toBe(false);
  });

  it('uses the amber accent only while it needs an OK', () => {
    expect(drawAvatar({ state: 'needs' })).toContain('#F2A33A');
    expect(drawAvatar({ state: 'working' })).not.toContain('#F2A33A');
  });

  it.each([
    ['normal idle', {}, { signal: 1, pulsing: 0, rings: 2, arcs: 0 }],
    ['normal working', { state: 'working' as const }, { signal: 1, pulsing: 1, rings: 2, arcs: 0 }],
    ['small', { small: true }, { signal: 0, pulsing: 0, rings: 0, arcs: 0 }],
    ['done', { state: 'done' as const }, { signal: 1, pulsing: 0, rings: 0, arcs: 2 }],
  ])('%s form', (_name, options, expected) => {
    const svg = parse(drawAvatar(options));
    expect({
      signal: svg.querySelectorAll('g line').length / 3,
      pulsing: svg.querySelectorAll('g.lark-signal').length,
      rings: svg.querySelectorAll('circle[fill="none"]').length,
      arcs: svg.querySelectorAll('path[fill="none"]').length,
    }).toEqual(expected);
  });

  it('looks up and to the right while working', () => {
    const pupil = (svg: Element) => svg.querySelectorAll('circle')[2];
    expect(pupil(parse(drawAvatar({ state: 'working' }))).getAttribute('cx')).toBe('53');
    expect(pupil(parse(drawAvatar({ state: 'working' }))).getAttribute('cy')).toBe('66');
    expect(pupil(parse(drawAvatar())).getAttribute('cx')).toBe('51');
  });
});

describe('avatarState', () => {
  beforeEach(() => {
    vi.useFakeTimers({ now: NOW });
    return () => vi.useRealTimers();
  });

  it.each([
    ['no thread', null, {}, 'idle'],
    ['a pending approval', thread('working'), { t1: approval }, 'needs'],
    ['approval_required', thread('approval_required'), {}, 'needs'],
    ['working', thread('working'), {}, 'working'],
    ['done 7 s ago', thread('done', NOW - 7000), {}, 'done'],
    ['done 8 s ago', thread('done', NOW - 8000), {}, 'idle'],
    ['idle', thread('idle'), {}, 'idle'],
  ])('%s', (_name, t, approvals, expected) => {
    const s: AppState = { ...initialState(), approvals };
    expect(avatarState(t, s)).toBe(expected);
  });
});

describe('threadPose', () => {
  beforeEach(() => {
    vi.useFakeTimers({ now: NOW });
    return () => vi.useRealTimers();
  });

  it.each([
    ['working, no view yet', thread('working'), null, {}, 'thinking'],
    ['working, no messages yet', thread('idle'), viewOf(thread('working')), {}, 'thinking'],
    ['working, the user spoke last', thread('working'), viewOf(thread('working'), [m('assistant'), m('user')]), {}, 'thinking'],
    ['working, an assistant message last', thread('working'), viewOf(thread('working'), [m('user'), m('assistant')]), {}, 'working'],
    ['the view holds an approval', thread('working'), viewOf(thread('working'), [], true), {}, 'needs'],
    ['an approval in the map', thread('idle'), null, { t1: approval }, 'needs'],
    ['approval_required in the view', thread('working'), viewOf(thread('approval_required')), {}, 'needs'],
    ['finished 7 s ago', thread('done', NOW - 7000), null, {}, 'done'],
    ['finished 8 s ago', thread('done', NOW - 8000), null, {}, 'hello'],
    ['the view finished just now, the list not yet', thread('working'), viewOf(thread('done', NOW - 1000)), {}, 'done'],
    ['idle', thread('idle'), viewOf(thread('idle')), {}, 'hello'],
  ])('%s', (_name, t, view, approvals, expected) => {
    const s: AppState = { ...initialState(), approvals };
    expect(threadPose(s, t, view)).toBe(expected);
  });
});

describe('poseImage', () => {
  it('describes the picture or hides it from assistive technology', () => {
    const img = parse(poseImage('hello', 'm', 'Lark waving hello')) as HTMLImageElement;
    expect([img.getAttribute('class'), img.getAttribute('src'), img.getAttribute('alt')])
      .toEqual(['lark-pose pose-m', 'lark/hello.webp', 'Lark waving hello']);
    expect(img.hasAttribute('aria-hidden')).toBe(false);
    expect(img.getAttribute('draggable')).toBe('false');
    const hidden = parse(poseImage('needs', 's'));
    expect([hidden.getAttribute('alt'), hidden.getAttribute('aria-hidden')]).toEqual(['', 'true']);
    expect(hidden.hasAttribute('data-mood')).toBe(false);
  });

  it('carries its mood and label when mood-tracked, and escapes the alt text', () => {
    const img = parse(poseImage('thinking', 'head', '"quoted" <alt>', true));
    expect([img.getAttribute('data-mood'), img.getAttribute('title'), img.getAttribute('alt')])
      .toEqual(['thinking', 'Lark is thinking', '"quoted" <alt>']);
  });
});

describe('swapMoodImages', () => {
  function page() {
    const root = document.createElement('div');
    root.innerHTML = ['hello', 'done', 'needs', 'working'].map((p) => poseImage(p as never, 'm', '', true)).join('')
      + poseImage('hello', 'm', 'fixed');
    return root;
  }
  const sources = (root: Element) => Array.from(root.querySelectorAll('img')).map((i) => i.getAttribute('src'));

  it('listens while there is a draft and goes back when it is cleared', () => {
    const root = page();
    swapMoodImages(root, 'h');
    expect(sources(root)).toEqual(['lark/listening.webp', 'lark/listening.webp', 'lark/needs.webp', 'lark/working.webp', 'lark/hello.webp']);
    expect(root.querySelector('img')!.getAttribute('title')).toBe('Lark is ready');
    swapMoodImages(root, '   ');
    expect(sources(root)).toEqual(['lark/hello.webp', 'lark/done.webp', 'lark/needs.webp', 'lark/working.webp', 'lark/hello.webp']);
  });

  it('leaves a picture that already shows the wanted pose untouched', () => {
    const root = page();
    swapMoodImages(root, 'typing');
    const img = root.querySelector('img')!;
    const spy = vi.spyOn(img, 'setAttribute');
    swapMoodImages(root, 'typing more');
    expect(spy).not.toHaveBeenCalled();
  });

  it('a key press swaps the pictures the last pass over the page found, and looks again once one is gone', () => {
    const root = page();
    document.body.replaceChildren(root);
    swapMoodImages(document, '');
    const look = vi.spyOn(document, 'querySelectorAll');
    swapPageMoodImages('h');
    expect(look).not.toHaveBeenCalled();
    expect(sources(root).slice(0, 2)).toEqual(['lark/listening.webp', 'lark/listening.webp']);
    // A render put a new head in place of the old one.
    root.firstElementChild!.replaceWith(document.createRange().createContextualFragment(poseImage('done', 'm', '', true)));
    swapPageMoodImages('h');
    expect(look).toHaveBeenCalled();
    expect(sources(root)[0]).toBe('lark/listening.webp');
  });

  it('a pass beside the message list finds the pictures at every level around it and never searches the list', () => {
    const mood = (pose: string) => poseImage(pose as never, 'm', '', true);
    document.body.innerHTML = `${mood('hello')}<div id="app"><header>${mood('done')}</header><main><div class="head">${mood('hello')}</div>`
      + '<div id="list"><div class="msg"></div></div><div class="card"><p></p></div></main></div>';
    const list = document.getElementById('list')!;
    const searched = vi.spyOn(list, 'querySelectorAll');
    swapMoodImagesBeside(list, 'h');
    expect(searched).not.toHaveBeenCalled();
    expect(sources(document.body)).toEqual(['lark/listening.webp', 'lark/listening.webp', 'lark/listening.webp']);
    // The key press that follows swaps what this pass found.
    swapPageMoodImages('');
    expect(sources(document.body)).toEqual(['lark/hello.webp', 'lark/done.webp', 'lark/hello.webp']);
    // Without a list in the page the whole page is searched.
    list.remove();
    swapMoodImagesBeside(list, 'x');
    expect(sources(document.body)).toEqual(['lark/listening.webp', 'lark/listening.webp', 'lark/listening.webp']);
  });
});
