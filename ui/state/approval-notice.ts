// The desktop notification of a waiting approval: its tag (which chat and
// which request it is about, so it can be answered and taken back), and its
// buttons. "Approve" only where the card offers a plain approve: a request
// whose value may be edited is looked at in the card first. "Allow today" is
// never offered from a notification.

import type { ApprovalRequest } from '../host/types';
import type { NotifyOptions } from '../platform/bridge';

const PREFIX = 'approval:';

export function approvalTag(threadID: string, requestID: string): string {
  return `${PREFIX}${encodeURIComponent(threadID)}:${encodeURIComponent(requestID)}`;
}

export function parseApprovalTag(tag: string): { threadID: string; requestID: string } | null {
  if (!tag.startsWith(PREFIX)) return null;
  const parts = tag.slice(PREFIX.length).split(':');
  if (parts.length !== 2 || !parts[0] || !parts[1]) return null;
  try {
    return { threadID: decodeURIComponent(parts[0]), requestID: decodeURIComponent(parts[1]) };
  } catch {
    return null;
  }
}

export function offersPlainApprove(request: ApprovalRequest): boolean {
  return request.detail?.editable === undefined;
}

export function approvalNotice(threadID: string, request: ApprovalRequest): NotifyOptions {
  return {
    tag: approvalTag(threadID, request.requestID),
    actions: offersPlainApprove(request) ? [['approve', 'Approve'], ['deny', 'Not now']] : [['deny', 'Not now']],
  };
}

/** Tags of the approval notifications shown and not yet answered or taken back. */
export const shownApprovalNotices = new Set<string>();
