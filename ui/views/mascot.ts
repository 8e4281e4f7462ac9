// Lark drawn two ways: the small vector head (`drawAvatar`), which can be tiny
// and change colour with its state, and the nine pose pictures (`poseImage`),
// whose mood follows the threads and, while the person types, listens.

import type { Thread, ThreadView } from '../host/types';
import { state as appState, type AppState } from '../state/state';
import colours from '../lark/colours.json';
import { escapeHtml, recentlyDone } from './helpers';

export type AvatarState = 'idle' | 'working' | 'needs' | 'done';
export type Pose = 'hero' | 'hello' | 'listening' | 'thinking' | 'working' | 'done' | 'helping' | 'more' | 'needs';
export type PoseSize = 's' | 'm' | 'l' | 'head';

/** The mascot's colours, shared with the pose drawings (ui/lark/poses.mjs). */
export const MascotColours: Readonly<Record<keyof typeof colours, string>> = colours;

export const PoseLabels: Record<Pose, string> = {
  hero: 'Lark',
  hello: 'Lark is ready',
  listening: 'Lark is listening',
  thinking: 'Lark is thinking',
  working: 'Lark is working on it',
  done: 'Lark is done',
  helping: 'Lark has an idea',
  more: 'Lark',
  needs: 'Lark needs your OK',
};

const AVATAR_LABELS: Record<AvatarState, string> = {
  idle: 'Lark',
  working: 'Lark is working',
  needs: 'Lark needs your OK',
  done: 'Lark is done',
};

export interface AvatarOptions {
  state?: AvatarState;
  size?: number;
  small?: boolean;
  /** Accessible name; replaces the default even when empty. */
  label?: string;
}

// Only grows, so every drawing's gradient id stays unique for the whole run.
let gradientCounter = 0;

/** The inline mascot head as SVG markup. */
export function drawAvatar(options: AvatarOptions = {}): string {
  const mood = options.state ?? 'idle';
  const small = options.small === true;
  const label = options.label ?? AVATAR_LABELS[mood] ?? 'Lark';
  const c = MascotColours;
  const accent = mood === 'needs' ? c.amber : c.blue;
  const accentDeep = mood === 'needs' ? c.amberDeep : c.blueDeep;
  gradientCounter += 1;
  const id = `lark${gradientCounter}s`;
  const size = typeof options.size === 'number' && Number.isFinite(options.size)
    ? ` width="${options.size}" height="${options.size}"`
    : '';

  const eye = (x: number, y: number, r: number): string => {
    if (mood === 'done') {
      return `<path d="M${x - r + 2} ${y + 3} Q${x} ${y - r + 1} ${x + r - 2} ${y + 3}" fill="none" stroke="${c.eye}" stroke-width="${small ? 6 : 5}" stroke-linecap="round"/>`;
    }
    const [gx, gy] = mood === 'working' ? [3, -4] : [1, 0];
    const ring = small ? '' : `<circle cx="${x}" cy="${y}" r="${r - 1.5}" fill="none" stroke="${accent}" stroke-width="1.5" stroke-opacity="0.55"/>`;
    return `<circle cx="${x}" cy="${y}" r="${r}" fill="${c.eye}"/>${ring}`
      + `<circle cx="${x + gx}" cy="${y + gy}" r="${round(0.56 * r)}" fill="${c.visor}"/>`
      + `<circle cx="${round(x + gx + 0.22 * r)}" cy="${round(y + gy - 0.24 * r)}" r="${round(0.2 * r)}" fill="${c.eye}"/>`;
  };

  const ear = small
    ? `<ellipse cx="11" cy="72" rx="9" ry="16" fill="${accentDeep}"/>`
    : `<ellipse cx="11" cy="72" rx="8" ry="14" fill="${accentDeep}"/><ellipse cx="11" cy="72" rx="4.5" ry="8.5" fill="${accent}"/>`;
  const eyes = small ? eye(49, 70, 19) + eye(87, 68, 17) : eye(50, 70, 17) + eye(86, 68, 15);
  const signal = small
    ? ''
    : `<g${mood === 'working' ? ' class="lark-signal"' : ''} stroke="${accent}" stroke-width="7" stroke-linecap="round">`
      + '<line x1="90" y1="8" x2="92" y2="20"/><line x1="104" y1="11" x2="99" y2="23"/><line x1="117" y1="22" x2="106" y2="28"/></g>';

  return `<svg class="lark-avatar state-${mood}" viewBox="0 0 128 128" role="img" aria-label="${escapeHtml(label)}"${size}>`
    + `<defs><linearGradient id="${id}" x1="0" y1="0" x2="0.3" y2="1"><stop offset="0" stop-color="${c.shell}"/><stop offset="1" stop-color="${c.shellShade}"/></linearGradient></defs>`
    + `<path d="M66 22 C101 22 120 42 120 68 C120 96 98 116 64 116 C30 116 8 96 8 68 C8 40 30 22 66 22 Z" fill="url(#${id})" stroke="${c.shellEdge}" stroke-width="${small ? 4 : 3}"/>`
    + `<path d="M68 36 C98 36 112 48 112 68 C112 90 96 102 66 102 C38 102 22 90 22 70 C22 48 38 36 68 36 Z" fill="${c.visor}"/>`
    + ear + eyes + signal
    + '</svg>';
}

function round(n: number): number {
  return Math.round(n * 100) / 100;
}

/** The avatar state of a thread: needs, working, just done or idle. */
export function avatarState(thread: Thread | null | undefined, state: AppState = appState): AvatarState {
  if (!thread) return 'idle';
  if (state.approvals[thread.id] || thread.state === 'approval_required') return 'needs';
  if (thread.state === 'working') return 'working';
  if (recentlyDone(thread)) return 'done';
  return 'idle';
}

/** A pose picture; with `mood` set it takes part in `swapMoodImages`. */
export function poseImage(pose: Pose, size: PoseSize = 'm', alt = '', mood = false): string {
  const described = alt ? `alt="${escapeHtml(alt)}"` : 'alt="" aria-hidden="true"';
  const moodAttrs = mood ? ` data-mood="${pose}" title="${escapeHtml(PoseLabels[pose])}"` : '';
  return `<img class="lark-pose pose-${size}" src="${posePath(pose)}" ${described}${moodAttrs} draggable="false">`;
}

export function posePath(pose: Pose): string {
  return `lark/${pose}.webp`;
}

/** The pose a thread's conversation head shows. */
export function threadPose(state: AppState, thread: Thread, view: ThreadView | null | undefined): Pose {
  const current = view?.thread ?? thread;
  const threadState = current.state ?? thread.state;
  if (view?.approval || state.approvals[thread.id] || threadState === 'approval_required') return 'needs';
  if (threadState === 'working') {
    const last = view?.messages.at(-1);
    return !last || last.role === 'user' ? 'thinking' : 'working';
  }
  if (recentlyDone({ ...thread, ...current, state: threadState })) return 'done';
  return 'hello';
}

/** The mood pictures the last pass over the whole page found. */
let pageMoods: HTMLImageElement[] = [];

/** Turns "hello" and "done" pictures into "listening" while the draft has text. */
export function swapMoodImages(root: ParentNode = document, draft: string = appState.draft): void {
  const images = Array.from(root.querySelectorAll<HTMLImageElement>('img[data-mood]'));
  if (root === document) pageMoods = images;
  swapEach(images, draft);
}

/**
 * The same over the whole page but one subtree that holds no mood picture (the
 * message list, by far the largest part of a long chat): only what lies beside
 * it and beside each of its ancestors is searched.
 */
export function swapMoodImagesBeside(skip: Element | null, draft: string = appState.draft): void {
  if (!skip?.isConnected) return swapMoodImages(document, draft);
  const images: HTMLImageElement[] = [];
  for (let node: Element = skip; node.parentElement; node = node.parentElement) {
    for (const sibling of Array.from(node.parentElement.children)) {
      if (sibling === node) continue;
      if (sibling instanceof HTMLImageElement && sibling.matches('img[data-mood]')) images.push(sibling);
      images.push(...Array.from(sibling.querySelectorAll<HTMLImageElement>('img[data-mood]')));
    }
  }
  pageMoods = images;
  swapEach(images, draft);
}

/**
 * The same for a key press in the composer, without looking through the page:
 * every render ends with a pass over the whole page, and a key press redraws
 * nothing, so the pictures that pass found are all there are. A picture the
 * page no longer holds sends it back to the whole page.
 */
export function swapPageMoodImages(draft: string = appState.draft): void {
  if (pageMoods.some((img) => !img.isConnected)) swapMoodImages(document, draft);
  else swapEach(pageMoods, draft);
}

function swapEach(images: readonly HTMLImageElement[], draft: string): void {
  const typing = draft.trim() !== '';
  for (const img of images) {
    const mood = img.dataset.mood as Pose;
    const wanted = typing && (mood === 'hello' || mood === 'done') ? 'listening' : mood;
    const path = posePath(wanted);
    if (!(img.getAttribute('src') ?? '').endsWith(path)) img.setAttribute('src', path);
  }
}
