import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { ApprovalRequest, Thread } from '../host/types';

const setTrayWaiting = vi.fn(async (_approvals: number, _threadID: string | null) => {});
const withdrawNotification = vi.fn(async (_tag: string) => {});
const showMainWindow = vi.fn(async () => {});
vi.mock('../platform/bridge', async (original) => ({
  ...(await original<typeof import('../platform/bridge')>()),
  setTrayWaiting,
  withdrawNotification,
  showMainWindow,
}));
let release: () => void = () => {};
const decideApproval = vi.fn(
  (_threadID: string, _decision: string) => new Promise<void>((resolve) => { release = resolve; }),
);
const openApprovalChat = vi.fn(async (_threadID: string) => {});
vi.mock('./session', async (original) => ({
  ...(await original<typeof import('./session')>()),
  decideApproval,
  openApprovalChat,
}));
const showToast = vi.fn();
vi.mock('./toast', async (original) => ({ ...(await original<typeof import('./toast')>()), showToast }));

const { initialState, state } = await import('./state');
const { answerFromNotification, resetWaiting, tellShellWhatWaits, waitingApprovals, withdrawAnsweredNotices } = await import('./desktop');
const { approvalNotice, approvalTag, parseApprovalTag, shownApprovalNotices } = await import('./approval-notice');
const { Texts } = await import('./session');
const { DETAIL_OFFLINE } = await import('./hosts');

const request: ApprovalRequest = { requestID: 'r', nonce: 'n', reason: 'send it' };

function withThreads(rows: [id: string, updatedAt: number, pending: boolean][]) {
  const s = initialState();
  s.threads = rows.map(([id, updatedAt]) => ({ id, title: id, state: 'approval_required', updatedAt }) as Thread);
  for (const [id, , pending] of rows) if (pending) s.approvals[id] = request;
  return s;
}

describe('what waits', () => {
  it.each([
    { rows: [], want: { approvals: 0, threadID: null } },
    { rows: [['a', 5, false]], want: { approvals: 0, threadID: null } },
    { rows: [['a', 5, true]], want: { approvals: 1, threadID: 'a' } },
    { rows: [['a', 9, true], ['b', 3, true], ['c', 1, false]], want: { approvals: 2, threadID: 'b' } },
  ] as { rows: [string, number, boolean][]; want: { approvals: number; threadID: string | null } }[])(
    'counts the pending approvals of known chats and names the oldest ($want.approvals)',
    ({ rows, want }) => {
      expect(waitingApprovals(withThreads(rows))).toEqual(want);
    },
  );

  it('an approval for a chat the list does not know is not counted', () => {
    const s = withThreads([]);
    s.approvals.gone = request;
    expect(waitingApprovals(s).approvals).toBe(0);
  });
});

describe('telling the shell', () => {
  beforeEach(() => {
    resetWaiting();
    setTrayWaiting.mockClear();
  });

  it('sends one then zero, and nothing while it stays the same', () => {
    const one = withThreads([['a', 1, true]]);
    tellShellWhatWaits(one);
    tellShellWhatWaits(one);
    const none = withThreads([['a', 1, false]]);
    tellShellWhatWaits(none);
    tellShellWhatWaits(none);
    expect(setTrayWaiting.mock.calls).toEqual([[1, 'a'], [0, null]]);
  });

  it('a call that failed is sent again at the next render', async () => {
    setTrayWaiting.mockRejectedValueOnce(new Error('no shell'));
    const one = withThreads([['a', 1, true]]);
    tellShellWhatWaits(one);
    await Promise.resolve();
    await Promise.resolve();
    tellShellWhatWaits(one);
    expect(setTrayWaiting).toHaveBeenCalledTimes(2);
  });
});

describe('approval notifications', () => {
  const plain: ApprovalRequest = { requestID: 'r1', nonce: 'n1', reason: 'delete drafts' };
  const editable: ApprovalRequest = {
    requestID: 'r2',
    nonce: 'n2',
    reason: 'send mail',
    detail: { risk: 'send', title: 'Send', preview: 'x', verb: 'Send', editable: { label: 'To', value: 'bob' }, allowToday: true },
  };

  beforeEach(() => {
    Object.assign(state, initialState());
    state.status = 'online';
    state.approvals = { t1: plain, t2: editable };
    shownApprovalNotices.clear();
    for (const f of [decideApproval, openApprovalChat, showToast, withdrawNotification, showMainWindow]) f.mockClear();
  });

  it('offers Approve only for a plain request, never "allow today"', () => {
    expect(approvalNotice('t1', plain).actions).toEqual([['approve', 'Approve'], ['deny', 'Not now']]);
    expect(approvalNotice('t2', editable).actions).toEqual([['deny', 'Not now']]);
  });

  it.each(['approval:a%3Ab:r', 'approval:', 'approval:a', 'approval:a:b:c', 'approval:%E0:r', 'update:a:b'])(
    'reads only its own tags (%s)',
    (tag) => {
      const parsed = parseApprovalTag(tag);
      if (tag === 'approval:a%3Ab:r') expect(parsed).toEqual({ threadID: 'a:b', requestID: 'r' });
      else expect(parsed).toBeNull();
    },
  );

  it.each([
    { name: 'Approve decides once through the card path', tag: ['t1', 'r1'], action: 'approve', decided: 'approve_once' },
    { name: '"Not now" declines', tag: ['t1', 'r1'], action: 'deny', decided: 'deny' },
    { name: '"Not now" on a request to review declines', tag: ['t2', 'r2'], action: 'deny', decided: 'deny' },
    { name: 'Approve for a request to review decides nothing', tag: ['t2', 'r2'], action: 'approve', toast: Texts.approvalFailed },
    { name: 'an approval no longer pending', tag: ['t1', 'old'], action: 'approve', toast: Texts.approvalFailed },
    { name: 'a chat without an approval', tag: ['t9', 'r9'], action: 'deny', toast: Texts.approvalFailed },
    { name: 'a host gone offline', tag: ['t1', 'r1'], action: 'approve', offline: true, toast: DETAIL_OFFLINE },
    { name: 'the body opens the chat', tag: ['t1', 'r1'], action: 'default', toast: null },
  ])('$name', async ({ tag, action, decided, offline, toast }) => {
    if (offline) state.status = 'offline';
    const answered = answerFromNotification(approvalTag(tag[0], tag[1]), action);
    release();
    await answered;
    if (decided) {
      expect(decideApproval.mock.calls).toEqual([[tag[0], decided]]);
      expect(openApprovalChat).not.toHaveBeenCalled();
      expect(showMainWindow).not.toHaveBeenCalled();
    } else {
      expect(decideApproval).not.toHaveBeenCalled();
      expect(showMainWindow).toHaveBeenCalledTimes(1);
      expect(openApprovalChat.mock.calls).toEqual([[tag[0]]]);
      expect(showToast.mock.calls).toEqual(toast ? [[toast, 'error']] : []);
    }
  });

  it('a second click while the first is on its way approves nothing', async () => {
    const first = answerFromNotification(approvalTag('t1', 'r1'), 'approve');
    await answerFromNotification(approvalTag('t1', 'r1'), 'approve');
    release();
    await first;
    expect(decideApproval).toHaveBeenCalledTimes(1);
    expect(showToast.mock.calls).toEqual([[Texts.approvalFailed, 'error']]);
  });

  it('a notification is taken back once its request is answered elsewhere, once', () => {
    shownApprovalNotices.add(approvalTag('t1', 'r1'));
    shownApprovalNotices.add(approvalTag('t2', 'r2'));
    withdrawAnsweredNotices(state);
    expect(withdrawNotification).not.toHaveBeenCalled();
    delete state.approvals.t1;
    state.approvals.t2 = { ...editable, requestID: 'r3' };  // expired, and a new one asked
    withdrawAnsweredNotices(state);
    withdrawAnsweredNotices(state);
    expect(withdrawNotification.mock.calls).toEqual([[approvalTag('t1', 'r1')], [approvalTag('t2', 'r2')]]);
  });
});
