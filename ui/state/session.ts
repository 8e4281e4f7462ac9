// What the person does with chats on the active host: open and follow a thread,
// start one, send, stop or interrupt a run, answer approvals, delete chats and
// messages with a confirming second click, and start a fresh chat. Every
// operation captures the active client before it waits and applies an answer
// only while that client is still the active one.

import type { HostClient } from '../host/client';
import { applyThreadEvent, catchUpThread, makeThreadView, runEventStream } from '../host/stream';
import type { ApprovalDecision, ApprovalRequest, Thread, ThreadEvent } from '../host/types';
import type { ActionTable } from './actions';
import { announceApproval, announceViewChange, resetAnnouncements } from './announce';
import { primaryBot } from './bots';
import { refreshHost } from './hosts';
import { errorMessage, isActiveClient, runtime, scheduleRender, state, type AppState } from './state';
import { showToast } from './toast';

/** A render this long after a run ends takes away the just-finished look (8000 ms). */
export const DONE_RERENDER_MS = 8500;

export const Texts = {
  openFailed: "Couldn't open that session.",
  startFailed: "Couldn't start that session.",
  offline: 'Lark is offline — your message was not sent.',
  sendFailed: "Couldn't send that message.",
  controlFailed: "That didn't work.",
  approvalFailed: 'That approval is no longer pending.',
  chatDeleted: 'Chat deleted.',
  deleteChatFailed: "Couldn't delete that chat.",
  deleteMessageFailed: "Couldn't delete that message.",
  newChatUnsupported: 'Update the Lark host to start new chats.',
  newChatFailed: "Couldn't start a new chat.",
} as const;

/**
 * What these operations need from the page. The document's wiring installs
 * the chat view's at load (`installSessionUi` takes an object with no optional
 * member); until then each does nothing, which only unit tests meet. Kept here
 * so the operations stay free of DOM code and testable.
 */
export interface SessionUi {
  /** Empties the composer's text area. */
  clearComposer: () => void;
  /** Puts the focus into the approval edit box once it is drawn. */
  focusApprovalEdit: () => void;
  /** Puts a prompt into the composer with its first placeholder selected. */
  fillComposer: (text: string) => void;
  /** Puts the focus into the composer's text area. */
  focusComposer: () => void;
  /** Moves the focus to the open chat's approval card once it is drawn, unless the person is typing. */
  focusApprovalCard: (threadID: string) => void;
}

export function blankSessionUi(): SessionUi {
  return {
    clearComposer: () => {},
    focusApprovalEdit: () => {},
    fillComposer: () => {},
    focusComposer: () => {},
    focusApprovalCard: () => {},
  };
}

export const sessionUi: SessionUi = blankSessionUi();

/** Installs every page operation at once; the type leaves none out. */
export function installSessionUi(all: SessionUi): void {
  Object.assign(sessionUi, all);
}

function client(): HostClient | null {
  return runtime.client;
}

function closeOverlays(): void {
  state.settingsOpen = false;
  state.paletteOpen = false;
  state.editor = null;
}

// ---------------------------------------------------------------------------
// Opening and following a thread

export async function openThread(threadID: string): Promise<void> {
  const active = client();
  if (!active || !threadID) return;
  state.view = 'chat';
  state.selectedThreadID = threadID;
  state.paletteOpen = false;
  state.draft = '';
  resetAnnouncements(null);
  scheduleRender();

  const [snapshot, approval] = await Promise.all([
    active.snapshot(threadID).then(
      (value) => ({ ok: true as const, value }),
      (error: unknown) => ({ ok: false as const, error }),
    ),
    active.pendingApproval(threadID).catch(() => null),
  ]);
  if (!isActiveClient(active)) return;
  if (!snapshot.ok) {
    showToast(errorMessage(snapshot.error, Texts.openFailed), 'error');
    return;
  }
  // The person opened something else while this snapshot was on its way.
  if (state.selectedThreadID !== threadID) return;
  state.views[threadID] = makeThreadView(snapshot.value, approval ?? null);
  scheduleRender();
  // A request already waiting is not news: its card takes the focus instead.
  const waiting = approval ?? state.approvals[threadID] ?? null;
  if (waiting) {
    state.announce.requestID = waiting.requestID;
    sessionUi.focusApprovalCard(threadID);
  }
  followThread(active, threadID);
}

/** The tray or a desktop notification asks for the chat of a waiting approval. */
export function openApprovalChat(threadID: string): Promise<void> {
  closeOverlays();
  return openThread(threadID);
}

/** Cancels the previous stream and follows `threadID` with a fresh one. */
export function followThread(active: HostClient, threadID: string): void {
  runtime.stream?.abort();
  const token = new AbortController();
  runtime.stream = token;
  void runEventStream({
    client: active,
    threadID,
    signal: token.signal,
    getCursor: () => state.views[threadID]?.lastSequence ?? 0,
    onStatus: (status) => {
      if (token.signal.aborted) return;
      state.stream = status;
      scheduleRender();
    },
    onEvent: (event) => {
      void handleStreamEvent(active, threadID, event);
    },
  });
}

/** Cancels the open thread's stream; the stream field goes back to idle. */
export function stopFollowing(): void {
  runtime.stream?.abort();
  runtime.stream = null;
  state.stream = 'idle';
}

/** The client's reaction to one streamed event. */
export async function handleStreamEvent(active: HostClient, threadID: string, event: ThreadEvent): Promise<void> {
  if (!isActiveClient(active)) return;
  const view = state.views[threadID];
  if (!view) return;
  const result = applyThreadEvent(view, event);

  if (result.status === 'applied') {
    state.views[threadID] = result.view;
    if (event.kind === 'approval.requested' && event.content?.approval) {
      state.approvals[threadID] = event.content.approval;
    }
    if (event.kind === 'run.completed' || event.kind === 'run.failed') {
      delete state.approvals[threadID];
      setTimeout(scheduleRender, DONE_RERENDER_MS);
    }
    mergeThread(result.view.thread);
    if (announceViewChange(threadID, view, result.view)) sessionUi.focusApprovalCard(threadID);
    scheduleRender();
    return;
  }

  if (result.status === 'gap') await catchUpOnce(active, threadID);
}

/** Per client, the threads with a catch-up in flight, and whether a gap was seen meanwhile. */
const catchUps = new WeakMap<HostClient, Map<string, { again: boolean }>>();

/**
 * Catches a thread's view up, one catch-up at a time: a gap seen while one
 * runs asks for one more pass from the view as it then stands, instead of a
 * catch-up of its own. At a fast stream every event after a hole is a gap, and
 * a catch-up per event piles up requests faster than they are answered.
 * A failed pass ends it; the next event, reopening or refresh tries again.
 */
async function catchUpOnce(active: HostClient, threadID: string): Promise<void> {
  let running = catchUps.get(active);
  if (!running) catchUps.set(active, (running = new Map()));
  const inFlight = running.get(threadID);
  if (inFlight) {
    inFlight.again = true;
    return;
  }
  const entry = { again: true };
  running.set(threadID, entry);
  try {
    while (entry.again) {
      entry.again = false;
      const view = state.views[threadID];
      if (!view || !isActiveClient(active)) return;
      const caughtUp = await catchUpThread(active, view);
      if (!isActiveClient(active)) return;
      storeCaughtUp(threadID, caughtUp);
    }
  } catch {
    // The next event, reopening or refresh tries again.
  } finally {
    running.delete(threadID);
  }
}

/**
 * Stores a catch-up's result unless a view further along was stored while it
 * ran: several catch-ups overlap when events keep arriving past a hole, and the
 * one finishing last is not always the one that got furthest. Keeping the
 * furthest view means the thread never steps back, and the last catch-up of a
 * run can't leave it behind with no later event to bring it forward.
 */
function storeCaughtUp(threadID: string, caughtUp: ReturnType<typeof makeThreadView>): void {
  const current = state.views[threadID];
  if (!current || current.thread.id !== caughtUp.thread.id) return;
  if (caughtUp.lastSequence <= current.lastSequence) return;
  state.views[threadID] = caughtUp;
  mergeThread(caughtUp.thread);
  if (announceViewChange(threadID, current, caughtUp)) sessionUi.focusApprovalCard(threadID);
  scheduleRender();
}

function mergeThread(thread: Thread): void {
  const at = state.threads.findIndex((t) => t.id === thread.id);
  if (at >= 0) state.threads[at] = { ...state.threads[at], ...thread };
}

/**
 * Brings the open thread's view forward when the host's list says it has more
 * events than the view took: an event the socket never delivered is otherwise
 * only noticed when a later event arrives, and the last event of a run has none.
 */
export async function catchUpIfBehind(): Promise<void> {
  const active = client();
  const id = state.selectedThreadID;
  if (!active || !id) return;
  // With the socket down a request reaches the open chat by the poll alone.
  if (announceApproval(id, pendingRequest(id))) {
    sessionUi.focusApprovalCard(id);
    scheduleRender();
  }
  const view = state.views[id];
  const listed = state.threads.find((t) => t.id === id);
  if (!view || !listed || !(listed.lastEventSequence > view.lastSequence)) return;
  await catchUpOnce(active, id);
}

// ---------------------------------------------------------------------------
// Starting and sending

/** The bot the Home composer talks to. */
export function composerBotID(from: AppState = state): string | null {
  if (from.advanced && from.homeBotID) return from.homeBotID;
  return primaryBot(from.bots)?.id ?? null;
}

export async function beginThread(botID: string, text: string, skillID: string | null): Promise<void> {
  const active = client();
  if (!active || !botID) return;
  const first = (text ?? '').trim();
  try {
    const { thread } = await active.startThread(botID, first || null, first ? skillID : null);
    if (!isActiveClient(active)) return;
    state.activeSkillID = null;
    if (!state.threads.some((t) => t.id === thread.id)) state.threads.unshift(thread);
    state.draft = '';
    await openThread(thread.id);
    void refreshHost();
  } catch (error) {
    showToast(errorMessage(error, Texts.startFailed), 'error');
  }
}

export async function submitComposer(place: 'home' | 'chat'): Promise<void> {
  const text = state.draft;
  if (text.trim() === '' || state.status !== 'online') return;
  if (place === 'home') {
    const bot = composerBotID();
    if (!bot) return;
    const skill = state.activeSkillID;
    sessionUi.clearComposer();
    state.draft = '';
    await beginThread(bot, text, skill);
    return;
  }
  if (await sendDraft(text, state.activeSkillID)) sessionUi.clearComposer();
}

/** Sends a message to the selected thread; true when the host took it. */
export async function sendDraft(text: string, skillID: string | null): Promise<boolean> {
  const active = client();
  const threadID = state.selectedThreadID;
  if (!active || !threadID || (text ?? '').trim() === '') return false;
  if (state.status !== 'online') {
    showToast(Texts.offline, 'error');
    return false;
  }
  try {
    await active.send(threadID, text.trim(), skillID);
    if (!isActiveClient(active)) return false;
    state.draft = '';
    state.activeSkillID = null;
    scheduleRender();
    return true;
  } catch (error) {
    showToast(errorMessage(error, Texts.sendFailed), 'error');
    return false;
  }
}

export async function controlRun(mode: 'stop' | 'interrupt'): Promise<void> {
  const active = client();
  const threadID = state.selectedThreadID;
  const runID = threadID ? state.views[threadID]?.activeRunID : undefined;
  if (!active || !threadID || !runID) return;
  try {
    if (mode === 'stop') await active.stop(threadID, runID);
    else await active.interrupt(threadID, runID);
  } catch (error) {
    showToast(errorMessage(error, Texts.controlFailed), 'error');
  }
}

// ---------------------------------------------------------------------------
// Approvals

function pendingRequest(threadID: string): ApprovalRequest | null {
  return state.approvals[threadID] ?? state.views[threadID]?.approval ?? null;
}

export async function decideApproval(threadID: string, decision: ApprovalDecision, editedValue?: string | null): Promise<void> {
  const active = client();
  const request = threadID ? pendingRequest(threadID) : null;
  if (!active || !request) return;
  const detail = request.detail;
  const sent: ApprovalDecision = decision === 'approve_today' && detail?.allowToday !== true ? 'approve_once' : decision;
  const editable = detail?.editable;
  const edits = editedValue != null && editable && editedValue !== editable.value ? editedValue : null;
  try {
    await active.respondToApproval(threadID, request.requestID, request.nonce, sent, edits);
    if (!isActiveClient(active)) return;
    delete state.approvals[threadID];
    const view = state.views[threadID];
    if (view?.approval && view.approval.requestID === request.requestID) {
      state.views[threadID] = { ...view, approval: null };
    }
    if (state.approvalEdit?.threadID === threadID) state.approvalEdit = null;
    announceApproval(threadID, pendingRequest(threadID));
    scheduleRender();
  } catch (error) {
    showToast(errorMessage(error, Texts.approvalFailed), 'error');
  }
  void refreshHost();
}

export function startApprovalEdit(threadID: string): void {
  const editable = threadID ? pendingRequest(threadID)?.detail?.editable : undefined;
  if (!editable) return;
  state.approvalEdit = { threadID, value: editable.value };
  scheduleRender();
  sessionUi.focusApprovalEdit();
}

// ---------------------------------------------------------------------------
// Deleting, with a confirming second click

/** The first click on the delete button `key` asks for a second; true on that second one. */
function secondClick(key: string): boolean {
  if (state.confirmDelete !== key) {
    state.confirmDelete = key;
    scheduleRender();
    return false;
  }
  state.confirmDelete = null;
  return true;
}

export async function removeThread(threadID: string): Promise<void> {
  const active = client();
  if (!active || !threadID) return;
  if (!secondClick(`thread:${threadID}`)) return;
  try {
    await active.deleteThread(threadID);
    if (!isActiveClient(active)) return;
    state.threads = state.threads.filter((t) => t.id !== threadID);
    delete state.views[threadID];
    delete state.approvals[threadID];
    if (state.selectedThreadID === threadID) {
      state.selectedThreadID = null;
      stopFollowing();
    }
    showToast(Texts.chatDeleted);
    void refreshHost();
  } catch (error) {
    showToast(errorMessage(error, Texts.deleteChatFailed), 'error');
  }
  scheduleRender();
}

export async function removeMessage(messageID: string): Promise<void> {
  const active = client();
  const threadID = state.selectedThreadID;
  if (!active || !threadID || !messageID) return;
  if (!secondClick(`message:${messageID}`)) return;
  try {
    await active.deleteMessage(threadID, messageID);
    if (!isActiveClient(active)) return;
    const view = state.views[threadID];
    if (view) state.views[threadID] = { ...view, messages: view.messages.filter((m) => m.id !== messageID) };
  } catch (error) {
    showToast(errorMessage(error, Texts.deleteMessageFailed), 'error');
  }
  scheduleRender();
}

export function clearDeleteConfirmation(): void {
  if (state.confirmDelete === null) return;
  state.confirmDelete = null;
  scheduleRender();
}

// ---------------------------------------------------------------------------
// A fresh chat with the primary bot

export async function startNewChat(): Promise<void> {
  const active = client();
  const primary = primaryBot(state.bots);
  if (!active || !primary) return;
  if (!(state.environment?.capabilities ?? []).includes('new-chat')) {
    showToast(Texts.newChatUnsupported, 'error');
    return;
  }
  try {
    const { thread } = await active.newThread(primary.id);
    await refreshHost();
    if (!isActiveClient(active)) return;
    if (!state.threads.some((t) => t.id === thread.id)) state.threads.unshift(thread);
    state.view = 'chat';
    await openThread(thread.id);
  } catch (error) {
    showToast(errorMessage(error, Texts.newChatFailed), 'error');
  }
}

// ---------------------------------------------------------------------------
// Dispatcher rows

/** The selected thread when an approval button carries no thread id. */
const approvalTarget = (id: string) => id || state.selectedThreadID || '';

export const sessionActions: ActionTable = {
  'open-thread': (id, arg) => {
    state.settingsOpen = false;
    return openThread(id || arg);
  },
  'start-bot': (id, arg) => {
    closeOverlays();
    return beginThread(id || arg, '', null);
  },
  'new-chat': () => {
    closeOverlays();
    return startNewChat();
  },
  'pick-bot': (id) => {
    state.homeBotID = id || null;
    scheduleRender();
  },
  approve: (id) => decideApproval(approvalTarget(id), 'approve_once'),
  deny: (id) => decideApproval(approvalTarget(id), 'deny'),
  'approve-today': (id) => decideApproval(approvalTarget(id), 'approve_today'),
  'approve-edited': (id) => {
    const target = approvalTarget(id);
    const edit = state.approvalEdit?.threadID === target ? state.approvalEdit.value : null;
    return decideApproval(target, 'approve_once', edit);
  },
  'edit-approval': (id) => startApprovalEdit(approvalTarget(id)),
  'edit-cancel': () => {
    state.approvalEdit = null;
    scheduleRender();
  },
  interrupt: () => controlRun('interrupt'),
  stop: () => controlRun('stop'),
  'delete-thread': (id) => removeThread(id),
  'delete-message': (id) => removeMessage(id),
};
