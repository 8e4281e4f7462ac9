// What the document and the desktop shell tell each other beyond the window:
// what waits for the person (the tray shows how many approvals are pending
// and opens the oldest), approvals answered from their notification, and
// whether the system-wide shortcut works.

import { setTrayWaiting, showMainWindow, watchShortcut, withdrawNotification } from '../platform/bridge';
import { offersPlainApprove, parseApprovalTag, shownApprovalNotices } from './approval-notice';
import { DETAIL_OFFLINE } from './hosts';
import { decideApproval, openApprovalChat, Texts } from './session';
import { scheduleRender, state, type AppState } from './state';
import { showToast } from './toast';

export interface Waiting {
  approvals: number;
  /** The chat whose approval has waited longest, or null when none waits. */
  threadID: string | null;
}

/** The pending approvals of known chats; the oldest is the one whose chat changed first. */
export function waitingApprovals(from: AppState = state): Waiting {
  const waiting = from.threads.filter((t) => from.approvals[t.id] !== undefined);
  let oldest = waiting[0];
  for (const t of waiting) if (t.updatedAt < oldest.updatedAt) oldest = t;
  return { approvals: waiting.length, threadID: oldest?.id ?? null };
}

let told = '';

/** Tells the shell when the count or the oldest chat changed; a failed call is tried again next time. */
export function tellShellWhatWaits(from: AppState = state): void {
  const now = waitingApprovals(from);
  const key = `${now.approvals}:${now.threadID ?? ''}`;
  if (key === told) return;
  told = key;
  setTrayWaiting(now.approvals, now.threadID).catch(() => {
    if (told === key) told = '';
  });
}

/** Forgets what was told (tests). */
export function resetWaiting(): void {
  told = '';
}

/** Follows the shell's word on the shortcut, for the General tab. */
export async function followShortcut(): Promise<void> {
  try {
    await watchShortcut((available) => {
      state.shortcutAvailable = available;
      scheduleRender();
    });
  } catch {
    // An older shell without the status keeps the usual text.
  }
}

function pendingApproval(from: AppState, threadID: string) {
  return from.approvals[threadID] ?? from.views[threadID]?.approval ?? null;
}

/** Takes back each approval notification whose request is no longer pending (answered anywhere, or expired). */
export function withdrawAnsweredNotices(from: AppState = state): void {
  for (const tag of [...shownApprovalNotices]) {
    const target = parseApprovalTag(tag);
    if (target && pendingApproval(from, target.threadID)?.requestID === target.requestID) continue;
    shownApprovalNotices.delete(tag);
    withdrawNotification(tag).catch(() => {});
  }
}

/** Requests being decided from a notification: a second click while one is on its way finds nothing to do. */
const deciding = new Set<string>();

/**
 * A button or the body of an approval notification. "Approve" and "Not now"
 * decide through the card's own path, with its nonce; the body, or a button
 * for a request that is gone or a host that is offline, shows the chat (with
 * the reason in the latter case) and decides nothing.
 */
export async function answerFromNotification(tag: string, action: string): Promise<void> {
  const target = parseApprovalTag(tag);
  if (!target) return;
  const { threadID, requestID } = target;
  // The service closes a notification once it is answered.
  shownApprovalNotices.delete(tag);
  const request = pendingApproval(state, threadID);
  const live = request?.requestID === requestID && !deciding.has(requestID);
  const decision =
    action === 'approve' && request && offersPlainApprove(request) ? 'approve_once' : action === 'deny' ? 'deny' : null;
  if (decision && live && state.status === 'online') {
    deciding.add(requestID);
    try {
      await decideApproval(threadID, decision);
    } finally {
      deciding.delete(requestID);
    }
    return;
  }
  await showMainWindow().catch(() => {});
  await openApprovalChat(threadID);
  if (action === 'default') return;
  showToast(state.status === 'online' ? Texts.approvalFailed : DETAIL_OFFLINE, 'error');
}
