// What the open chat says to a screen reader: a finished reply (its first
// sentence) politely, an approval request assertively. The texts are set here,
// when a thread's view moves on, and never from what a render drew: the message
// list keeps only the rows near its viewport, so rows appearing say nothing
// about what is new. The frame writes a text into its live region when its
// count moves, so the same words said twice are said twice.

import type { ApprovalRequest, Message, ThreadView } from '../host/types';
import { state, type AppState } from './state';

/** One live region's text; `count` moves every time the text is said. */
export interface Announcement {
  text: string;
  count: number;
}

export interface Announcements {
  /** The polite region: the first sentence of a finished reply. */
  reply: Announcement;
  /** The assertive region: an approval request in the open chat. */
  approval: Announcement;
  /** The request the approval text is about, so the same one is said once. */
  requestID: string | null;
}

/** Long first sentences are cut here, with an ellipsis. */
export const SENTENCE_MAX = 200;

/**
 * The first sentence of a reply's Markdown, as plain words: code blocks,
 * emphasis, heading and list marks and link targets go; a sentence ends at
 * ".", "!", "?" or "…" followed by a space, or at the end of the first block
 * (a paragraph, or a heading).
 */
export function firstSentence(markdown: string): string {
  const plain = String(markdown ?? '')
    .replace(/```[\s\S]*?(```|$)/g, ' ')
    .replace(/!\[([^\]]*)\]\([^)]*\)/g, '$1')
    .replace(/\[([^\]]*)\]\([^)]*\)/g, '$1')
    // A heading is a block of its own, blank line or not.
    .replace(/^[ \t]{0,3}#{1,6}[ \t]+(.*)$/gm, '$1\n')
    .replace(/^[ \t]{0,3}(>[ \t]?|[-*+][ \t]+|\d+[.)][ \t]+)/gm, '')
    .replace(/[*_`~]+/g, '');
  const block = plain.split(/\n\s*\n/).map((b) => b.trim()).find((b) => b !== '') ?? '';
  const words = block.replace(/\s+/g, ' ');
  const end = /[.!?…](?=\s|$)/.exec(words);
  const sentence = end ? words.slice(0, end.index + 1) : words;
  return sentence.length > SENTENCE_MAX ? `${sentence.slice(0, SENTENCE_MAX - 1).trimEnd()}…` : sentence;
}

const asides = new Set(['notice', 'tool_call', 'reasoning']);

/** The reply a run ended with: the last message that is neither an aside nor the person's, if it is the assistant's. */
export function lastReply(messages: readonly Message[]): Message | null {
  for (let i = messages.length - 1; i >= 0; i--) {
    const m = messages[i];
    if (asides.has(String(m.kind ?? '')) || m.role === 'activity' || m.role === 'system') continue;
    return m.role === 'assistant' ? m : null;
  }
  return null;
}

export function approvalText(request: ApprovalRequest): string {
  const what = String(request.detail?.title || request.reason || '').trim();
  return what ? `Lark needs your OK: ${what}` : 'Lark needs your OK.';
}

function say(region: Announcement, text: string): void {
  region.text = text;
  region.count += 1;
}

/** Whether `threadID` is the chat on screen, the one whose live regions are drawn. */
function onScreen(threadID: string, from: AppState): boolean {
  return from.view === 'chat' && from.selectedThreadID === threadID;
}

/**
 * A new approval request in the open chat is said once, however it arrived
 * (an event, a catch-up or a poll); true when it was, and the card is then the
 * one to take the focus.
 */
export function announceApproval(threadID: string, request: ApprovalRequest | null, from: AppState = state): boolean {
  const said = from.announce;
  if (!request) {
    // The request was answered here or elsewhere, or the run ended: an
    // assertive text about it would only mislead someone reading back.
    if (said.requestID !== null && onScreen(threadID, from)) {
      said.requestID = null;
      if (said.approval.text !== '') say(said.approval, '');
    }
    return false;
  }
  if (!onScreen(threadID, from) || said.requestID === request.requestID) return false;
  said.requestID = request.requestID;
  say(said.approval, approvalText(request));
  return true;
}

/**
 * What a thread's view moving from `before` to `after` has to say: a run that
 * ended with a reply says its first sentence; a new approval request is said
 * (and true is returned: the card should take the focus).
 */
export function announceViewChange(threadID: string, before: ThreadView | undefined, after: ThreadView, from: AppState = state): boolean {
  if (!onScreen(threadID, from)) return false;
  const ended = before?.activeRunID != null && after.activeRunID == null && after.thread.state !== 'failed';
  if (ended) {
    const reply = lastReply(after.messages);
    const text = reply ? firstSentence(reply.text) : '';
    if (text !== '') say(from.announce.reply, text);
  }
  return announceApproval(threadID, after.approval ?? from.approvals[threadID] ?? null, from);
}

/**
 * A chat just opened starts quiet: its regions are drawn empty, and a request
 * already waiting is taken as said (its card takes the focus instead).
 */
export function resetAnnouncements(request: ApprovalRequest | null, from: AppState = state): void {
  const said = from.announce;
  if (said.reply.text !== '') say(said.reply, '');
  if (said.approval.text !== '') say(said.approval, '');
  said.requestID = request?.requestID ?? null;
}
