// The Chat view: conversation head, messages by role and kind, the typing dots,
// run controls and the pending approval; plus the approval card (also on Home)
// and the two-step delete button. The composer is composer.ts.
//
// The view comes out as keyed markup: the chat's parts (head, message list,
// approval) and the messages inside the list are rows the frame keeps while
// their markup is unchanged. A streamed event then costs the one message it
// changed, a new head never touches the list, and an opened tool or reasoning
// disclosure stays open until its own message changes. Flattened, the markup
// is the whole view as one string.

import type { ApprovalRequest, BotProfile, Message, Thread, ThreadView } from '../host/types';
import { isHouseBot, otherBots, primaryBot } from '../state/bots';
import type { SessionUi } from '../state/session';
import { systemWords } from '../state/system';
import { state as appState, type AppState } from '../state/state';
import type { Announcement } from '../state/announce';
import { cachedAvatar, rowHead, rowHeadDefinition } from './avatar';
import { autoGrow, clearComposer, closeSlashMenu, fillComposer, focusComposer, handleSlashKey, refreshSlashMenu, renderComposer, takeComposerFocus } from './composer';
import { escapeHtml, hasCapability, microLabel, stateLabel } from './helpers';
import { skillGrid, suggestionChips } from './home';
import { icon } from './icons';
import { markdownBlocks } from './markdown';
import { PoseLabels, poseImage, swapMoodImages, swapPageMoodImages, threadPose } from './mascot';
import { flatten, rowsMarker, type KeyedMarkup, type KeyedRow } from './keyed';
import { parts, type ViewParts } from './parts';

/** The risk's label on an approval card; the computer is named as this system names it. */
export function riskLabelText(risk: string): string | undefined {
  const computer = systemWords().computer.toUpperCase();
  const labels: Record<string, string> = {
    send: `LEAVES YOUR ${computer}`,
    delete: 'DELETES SOMETHING',
    command: `RUNS ON THIS ${computer}`,
    write: 'CHANGES SOMETHING',
    web: 'OPENS THE WEB',
    read: 'READS',
  };
  return Object.prototype.hasOwnProperty.call(labels, risk) ? labels[risk] : undefined;
}
const AMBER_RISKS = new Set(['send', 'delete', 'command']);

const STREAM_LABELS: Record<string, string> = { live: 'LIVE', connecting: 'CONNECTING', offline: 'RECONNECTING' };
const ENGINE_NAMES: Record<string, string> = { claude: 'Claude Code', codex: 'Codex' };

const esc = escapeHtml;

// ---------------------------------------------------------------------------
// The thread on screen

interface ChatContext {
  thread: Thread;
  view: ThreadView | undefined;
  bot: BotProfile | undefined;
  house: boolean;
  working: boolean;
  agentLabel: string;
}

function chatContext(state: AppState): ChatContext | null {
  const id = state.selectedThreadID;
  if (!id) return null;
  const view = state.views[id];
  const thread = state.threads.find((t) => t.id === id) ?? view?.thread;
  if (!thread) return null;
  const bot = state.bots.find((b) => b.id === (thread.botProfileIDs ?? [])[0]);
  const house = bot !== undefined && isHouseBot(bot);
  const working = (view?.thread.state ?? thread.state) === 'working';
  return { thread, view, bot, house, working, agentLabel: house ? 'LARK' : bot?.provider || 'Agent' };
}

function emptyChat(state: AppState): string {
  const primary = primaryBot(state.bots);
  const name = primary?.name || 'Lark';
  const env = state.environment?.name || 'online';
  const buttons = [
    primary ? `<button type="button" class="btn primary" data-action="start-bot" data-id="${esc(primary.id)}">Chat with ${esc(name)}</button>` : '',
    ...otherBots(state.bots).slice(0, 3).map((b) => `<button type="button" class="btn" data-action="start-bot" data-id="${esc(b.id)}">${esc(b.name)}</button>`),
  ].join('');
  return '<div class="empty-state">'
    + poseImage('hello', 'm', 'Lark waving hello')
    + microLabel('CHAT')
    + `<h2>Start a chat with ${esc(name)}</h2>`
    + `<p>Your local host is ${esc(env)}. Start with Lark for a real assistant chat. It needs Claude Code or Codex installed and signed in on this computer.</p>`
    + `<div class="empty-actions">${buttons}</div>`
    + '</div>';
}

function subtitle(state: AppState, ctx: ChatContext): { text: string; amber: boolean } {
  const engines = state.lark.engines;
  let agent: string;
  let amber = false;
  if (ctx.house && engines) {
    const engine = ENGINE_NAMES[engines.active ?? ''] ?? 'no AI engine';
    amber = !(engines.active && ENGINE_NAMES[engines.active]);
    agent = `${ctx.bot?.name ?? ''} · using ${engine}`;
  } else if (ctx.house) {
    agent = 'Assistant';
  } else {
    agent = ctx.bot?.provider || 'Agent';
  }
  const threadState = ctx.view?.thread.state ?? ctx.thread.state;
  const parts = [agent, stateLabel(threadState), STREAM_LABELS[state.stream] ?? ''].filter((p) => p !== '');
  return { text: parts.join(' · ').toUpperCase(), amber };
}

function conversationHead(state: AppState, ctx: ChatContext): string {
  const { thread, view, house, working } = ctx;
  const out: string[] = ['<div class="conv-head">'];
  if (house) {
    const pose = threadPose(state, thread, view);
    out.push(poseImage(pose, 'head', PoseLabels[pose], true));
  }
  const sub = subtitle(state, ctx);
  out.push(`<div class="conv-title"><h2>${esc(thread.title)}</h2>${microLabel(sub.text, sub.amber ? 'amber-text' : '')}</div>`);
  out.push('<span class="spacer"></span>');
  if (working && view?.activeRunID) {
    out.push(`<button type="button" class="btn small" data-action="interrupt">${icon('pause')}Interrupt</button>`);
    out.push(`<button type="button" class="btn small danger" data-action="stop">${icon('stop')}Stop</button>`);
  }
  if (house && !working && !thread.origin && (view?.messages.length ?? 0) > 0 && hasCapability(state, 'new-chat')) {
    out.push(`<button type="button" class="btn small" data-action="new-chat" title="Start a fresh chat. This one stays under Earlier chats.">${icon('chat')}New chat</button>`);
  }
  if (hasCapability(state, 'delete') && !working) {
    const confirming = state.confirmDelete === `thread:${thread.id}`;
    out.push(`<button type="button" class="btn small${confirming ? ' danger' : ''}" data-action="delete-thread" data-id="${esc(thread.id)}" title="Delete this chat and all its messages from this computer">${icon('trash')}${confirming ? 'Click again to delete' : 'Delete chat'}</button>`);
  }
  out.push('</div>');
  return out.join('');
}

/** The rows last drawn for the list, with what they were drawn from. */
const listMemo = {
  messages: null as readonly Message[] | null,
  del: false,
  confirming: null as string | null,
  agentLabel: '',
  messageRows: [] as KeyedRow[],
  body: [] as KeyedRow[],
  extras: [] as KeyedRow[],
  rows: [] as KeyedRow[],
};

/** The rows of the message list: one per message, keyed by its id, then the typing dots and the setup card. */
function listRows(state: AppState, ctx: ChatContext): KeyedRow[] {
  const { view, house } = ctx;
  let body: KeyedRow[];
  if (!view) body = [{ key: ' loading', html: '<p class="empty-note" role="listitem">Loading…</p>' }];
  else if (view.messages.length === 0 && house) body = [{ key: ' welcome', html: chatWelcome(state, ctx) }];
  else body = messageRows(state, view.messages, ctx.agentLabel);

  const extras: KeyedRow[] = [];
  const last = view?.messages.at(-1);
  if (ctx.working && (!last || last.role !== 'assistant')) {
    const avatar = house ? cachedAvatar(26, false, 'working') : '';
    extras.push({ key: ' typing', html: `<div class="msg assistant typing" role="listitem">${avatar}<span class="typing-dots" role="status" aria-label="Typing"><span class="typing-dot"></span><span class="typing-dot"></span><span class="typing-dot"></span></span></div>` });
  }
  if (house) {
    const card = parts.renderEngineSetupCard(state);
    if (card) extras.push({ key: ' setup', html: `<div class="list-card" role="listitem">${card}</div>` });
  }
  // The same rows as last time are handed over as the same array, which the
  // frame passes over at once: a render that changed nothing in the list
  // costs nothing there, however long the chat.
  const sameExtras = extras.length === listMemo.extras.length
    && extras.every((row, i) => row.key === listMemo.extras[i].key && row.html === listMemo.extras[i].html);
  if (body !== listMemo.body || !sameExtras) {
    listMemo.rows = extras.length > 0 ? body.concat(extras) : body;
    listMemo.body = body;
    listMemo.extras = extras;
  }
  return listMemo.rows;
}

/** The message id whose delete button asks for the second click, if any. */
function confirmingMessage(state: AppState): string | null {
  const key = state.confirmDelete;
  return key && key.startsWith('message:') ? key.slice('message:'.length) : null;
}

// Messages are replaced, never changed, when events arrive, so a message
// object with the same surroundings always draws the same row.
const rowCache = new WeakMap<Message, { del: boolean; confirming: boolean; agentLabel: string; row: KeyedRow }>();

function messageRows(state: AppState, messages: readonly Message[], agentLabel: string): KeyedRow[] {
  const del = deleteAllowed(state);
  const confirming = confirmingMessage(state);
  if (messages === listMemo.messages && del === listMemo.del && confirming === listMemo.confirming && agentLabel === listMemo.agentLabel) {
    return listMemo.messageRows;
  }
  const rows = new Array<KeyedRow>(messages.length);
  for (let i = 0; i < messages.length; i++) {
    const message = messages[i];
    const asked = confirming !== null && String(message.id ?? '') === confirming;
    const hit = rowCache.get(message);
    if (hit && hit.del === del && hit.confirming === asked && hit.agentLabel === agentLabel) {
      rows[i] = hit.row;
      continue;
    }
    const row = { key: String(message.id ?? ''), html: renderMessage(message, state, agentLabel) };
    rowCache.set(message, { del, confirming: asked, agentLabel, row });
    rows[i] = row;
  }
  Object.assign(listMemo, { messages, del, confirming, agentLabel, messageRows: rows });
  return rows;
}

function chatWelcome(state: AppState, ctx: ChatContext): string {
  return '<div class="chat-welcome" role="listitem">'
    + poseImage('hello', 'm', 'Lark waving hello')
    + `<h2>Hi, I'm ${esc(ctx.bot?.name ?? 'Lark')}.</h2>`
    + '<p>Tell me what you need, or start from one of these. Type <kbd>/</kbd> any time to find a skill.</p>'
    + suggestionChips(state)
    + skillGrid(state)
    + '</div>';
}

function approvalFor(state: AppState, ctx: ChatContext): ApprovalRequest | null {
  return ctx.view?.approval ?? state.approvals[ctx.thread.id] ?? null;
}

const CHAT_PARTS = 'chat-parts';
const MESSAGES = 'messages-inner';

/** The open chat's two live regions; `writeAnnouncements` fills them from the state. */
export const REPLY_REGION = 'chat-said';
export const APPROVAL_REGION = 'chat-alert';
// Drawn once with the chat and never redrawn: a live region is heard when its
// text changes, not when it arrives already holding one.
const LIVE_REGIONS = '<div class="live-regions">'
  + `<p id="${REPLY_REGION}" class="visually-hidden" role="status" aria-live="polite" aria-atomic="true"></p>`
  + `<p id="${APPROVAL_REGION}" class="visually-hidden" role="alert" aria-live="assertive" aria-atomic="true"></p>`
  + '</div>';

const ROW_HEAD = rowHead(20);
const ROW_HEAD_DEFINITION = rowHeadDefinition();

/** The whole Chat view as keyed markup: the chat's parts, and the messages in the list. */
export function renderChat(state: AppState): KeyedMarkup {
  const ctx = chatContext(state);
  if (!ctx) return { html: emptyChat(state), lists: [] };
  const approval = approvalFor(state, ctx);
  const chatParts: KeyedRow[] = [
    { key: 'live', html: LIVE_REGIONS },
    { key: 'row-head', html: ROW_HEAD_DEFINITION },
    { key: 'head', html: conversationHead(state, ctx) },
    // Keyed by thread: another thread's messages start in a list of their own, at its top.
    { key: `list ${ctx.thread.id}`, html: `<div id="${MESSAGES}" class="messages" role="list" aria-label="Messages" tabindex="0" data-windowed>${rowsMarker(MESSAGES)}</div>` },
  ];
  if (approval) chatParts.push({ key: 'approval', html: `<div class="approval">${renderApprovalCard(state, ctx.thread, approval, 'chat')}</div>` });
  return {
    html: `<div class="chat">${rowsMarker(CHAT_PARTS)}</div>`,
    lists: [
      { id: CHAT_PARTS, selector: ':scope > .chat', rows: chatParts },
      { id: MESSAGES, rows: listRows(state, ctx) },
    ],
  };
}

/** The Chat view as one string. */
export function renderChatHtml(state: AppState): string {
  return flatten(renderChat(state));
}

// ---------------------------------------------------------------------------
// Messages

function deleteAllowed(state: AppState): boolean {
  const id = state.selectedThreadID;
  return hasCapability(state, 'delete') && !(id && state.views[id]?.activeRunID);
}

/** One message as markup. */
export function renderMessage(message: Message, state: AppState, agentLabel: string): string {
  const id = String(message.id ?? '');
  const text = String(message.text ?? '');
  const del = () => deleteAllowed(state)
    ? renderDeleteButton(state, `message:${id}`, 'delete-message', id, 'Delete this message')
    : '';
  const isTool = message.kind === 'tool_call' || message.role === 'activity';

  if (message.role === 'user') {
    return `<div class="msg user" role="listitem"><div class="bubble">${del()}${esc(text).replace(/\n/g, '<br>')}</div></div>`;
  }
  if (message.kind === 'notice' || message.role === 'system') {
    return `<div class="msg notice" role="listitem"><span class="notice-text">${esc(text)}</span></div>`;
  }
  if (isTool && !message.detail) {
    return `<div class="msg activity" role="listitem"><span class="signal-icon">${icon('check')}</span><span>${esc(text)}</span></div>`;
  }
  if (isTool) {
    return `<div class="msg tool" role="listitem"><details><summary>${microLabel('TOOL')} <span>${esc(text)}</span></summary><pre class="tool-detail">${esc(message.detail)}</pre></details></div>`;
  }
  if (message.kind === 'reasoning') {
    return `<div class="msg reasoning" role="listitem"><details><summary>${microLabel('THINKING')}</summary><p>${esc(text)}</p></details></div>`;
  }
  const author = message.author?.displayName || 'Agent';
  const label = author.toLowerCase() === agentLabel.toLowerCase() ? author : `${author} · ${agentLabel}`;
  const mascot = agentLabel === 'LARK' ? ROW_HEAD : '';
  return `<div class="msg assistant" role="listitem"><div class="msg-head">${mascot}${microLabel(label.toUpperCase())}<span class="spacer"></span>${del()}</div>`
    + `<div class="md">${messageMarkdown(message, text)}</div></div>`;
}

// A reply's Markdown depends on its text alone; the rest of its row (the delete
// button) changes when a run starts or ends, and every reply is redrawn then.
const markdownCache = new WeakMap<Message, { text: string; html: string }>();

function messageMarkdown(message: Message, text: string): string {
  const hit = markdownCache.get(message);
  if (hit && hit.text === text) return hit.html;
  const html = markdownBlocks(text);
  markdownCache.set(message, { text, html });
  return html;
}

/** A delete control that asks for a second click. */
export function renderDeleteButton(state: AppState, key: string, action: string, id: string, label: string): string {
  const confirming = state.confirmDelete === key;
  const title = confirming ? 'Click again to delete' : label;
  return `<button type="button" class="del-btn${confirming ? ' confirm' : ''}" data-action="${esc(action)}" data-id="${esc(id)}" aria-label="${esc(title)}" title="${esc(title)}">${confirming ? 'Delete?' : icon('trash')}</button>`;
}

// ---------------------------------------------------------------------------
// The approval card

export function renderApprovalCard(state: AppState, thread: Thread, approval: ApprovalRequest, form: 'home' | 'chat'): string {
  const tid = esc(thread.id);
  const button = (cls: string, action: string, label: string, extra = '') =>
    `<button type="button" class="btn${cls}" data-action="${action}" data-id="${tid}"${extra}>${label}</button>`;
  const openChat = form === 'home' ? button(' ghost', 'open-thread', 'Open chat') : '';
  const pose = poseImage('needs', 's', 'Lark needs your OK');
  const detail = approval.detail;
  // A group named for what it asks, which the focus can be put on (tabindex
  // -1: reached by Tab through its buttons, not as a stop of its own).
  const what = String(detail?.title || approval.reason || '');
  const group = `role="group" aria-label="${esc(what ? `Lark needs your OK: ${what}` : 'Lark needs your OK')}" tabindex="-1"`;

  if (!detail) {
    return `<div class="approval-card" data-id="${tid}" ${group}>`
      + `<div class="approval-head">${pose}${microLabel('LARK NEEDS YOUR OK', 'amber-text')}</div>`
      + `<p class="approval-reason">${esc(approval.reason)}</p>`
      + `<div class="approval-actions">${button(' primary', 'approve', 'Allow once')}${button('', 'deny', 'Not now')}${openChat}</div>`
      + '</div>';
  }

  const risk = String(detail.risk ?? '');
  const riskText = riskLabelText(risk);
  const riskLabel = riskText ? `<span class="risk${AMBER_RISKS.has(risk) ? ' amber-text' : ''}">${riskText}</span>` : '';
  const heading = form === 'home' ? `LARK NEEDS YOUR OK — ${String(thread.title ?? '').toUpperCase()}` : 'LARK NEEDS YOUR OK';
  const verb = String(detail.verb ?? '');
  // The verb is the primary button's only text; without one it still needs a name.
  const approveName = verb.trim() === '' ? ' aria-label="Approve"' : '';
  const editing = state.approvalEdit !== null && state.approvalEdit.threadID === thread.id && detail.editable !== undefined;

  let content: string;
  let actions: string;
  if (editing) {
    const label = detail.editable?.label ? detail.editable.label.toUpperCase() : 'EDIT';
    content = `<label class="edit-label">${microLabel(label)}<textarea id="approval-edit" data-id="${tid}" rows="8">${esc(state.approvalEdit?.value)}</textarea></label>`;
    actions = button(' primary', 'approve-edited', `${icon('check')}${esc(verb)}`, approveName)
      + button('', 'edit-cancel', 'Undo edits')
      + button(' ghost', 'deny', 'Cancel');
  } else {
    content = `<pre class="preview">${esc(detail.preview)}</pre>`;
    actions = button(' primary', 'approve', `${icon('check')}${esc(verb)}`, approveName)
      + (detail.editable ? button('', 'edit-approval', 'Edit') : '')
      + (detail.allowToday ? button('', 'approve-today', esc(`${verb} & allow today`), ' title="Don&#39;t ask again for this today"') : '')
      + button(' ghost', 'deny', 'Cancel')
      + openChat;
  }
  return `<div class="approval-card risk-${esc(risk)}" data-id="${tid}" ${group}>`
    + `<div class="approval-head">${pose}${microLabel(heading, 'amber-text')}<span class="spacer"></span>${riskLabel}</div>`
    + `<h3>${esc(detail.title)}</h3>`
    + content
    + `<div class="approval-actions">${actions}</div>`
    + '</div>';
}

// ---------------------------------------------------------------------------
// Keeping the approval edit box across renders

const editMemory = { focused: false, start: 0, end: 0 };

function beforeContent(): void {
  const area = document.getElementById('approval-edit') as HTMLTextAreaElement | null;
  editMemory.focused = area !== null && document.activeElement === area;
  if (area && editMemory.focused) {
    editMemory.start = area.selectionStart ?? 0;
    editMemory.end = area.selectionEnd ?? 0;
  }
}

function afterContent(): void {
  // A rebuilt approval card would otherwise drop the focus of the person typing in it.
  const area = document.getElementById('approval-edit') as HTMLTextAreaElement | null;
  if (editMemory.focused && area && document.activeElement !== area) {
    area.focus();
    area.setSelectionRange(editMemory.start, editMemory.end);
  }
  editMemory.focused = false;
  writeAnnouncements(appState);
  placeCardFocus(appState);
}

// ---------------------------------------------------------------------------
// The live regions and the approval card's focus

/** The count each live region's text was written at; a new count writes it again. */
const written = new WeakMap<HTMLElement, number>();

function writeRegion(id: string, said: Announcement): void {
  const region = document.getElementById(id);
  if (!region || written.get(region) === said.count) return;
  const fresh = !written.has(region);
  written.set(region, said.count);
  // A region just drawn (the chat shown again from Home) starts empty: what
  // was said before it was there is not said again.
  if (fresh) return;
  // The same words again would be no change to hear: they are told apart by
  // a trailing no-break space, which is not read out.
  const same = said.text !== '' && region.textContent?.replace(/\u00a0$/, '') === said.text;
  region.textContent = same && !region.textContent?.endsWith('\u00a0') ? `${said.text}\u00a0` : said.text;
}

/** Writes what the state says into the open chat's live regions, once per announcement. */
export function writeAnnouncements(state: AppState): void {
  writeRegion(REPLY_REGION, state.announce.reply);
  writeRegion(APPROVAL_REGION, state.announce.approval);
}

/** The chat whose approval card takes the focus at the next render, if any. */
const cardFocus = { threadID: null as string | null };

export function focusApprovalCard(threadID: string): void {
  cardFocus.threadID = threadID;
}

/**
 * Whether the person is busy elsewhere: a sheet or the palette is open, or the
 * focus is in a text field that holds text (the composer mid-sentence, the
 * approval edit box). The card then waits for Tab or a click.
 */
function busyElsewhere(state: AppState): boolean {
  if (state.settingsOpen || state.paletteOpen) return true;
  const active = document.activeElement;
  if (active instanceof HTMLTextAreaElement || active instanceof HTMLInputElement) return active.value.trim() !== '';
  return active instanceof HTMLElement && active.isContentEditable;
}

function placeCardFocus(state: AppState): void {
  const threadID = cardFocus.threadID;
  if (threadID === null) return;
  cardFocus.threadID = null;
  if (state.view !== 'chat' || state.selectedThreadID !== threadID || busyElsewhere(state)) return;
  const card = Array.from(document.querySelectorAll<HTMLElement>('#content .approval .approval-card'))
    .find((c) => c.dataset.id === threadID);
  if (card && !card.contains(document.activeElement)) card.focus();
}

/** Escape inside the open chat's approval card: back to the composer. True when it was there. */
export function leaveApprovalCard(target: EventTarget | null): boolean {
  if (!(target instanceof Element) || !target.closest('#content .approval .approval-card')) return false;
  focusComposer();
  return true;
}

/** The parts of the frame the chat view draws. */
export function chatParts(): Pick<
  ViewParts,
  'renderChat' | 'renderComposer' | 'renderApprovalCard' | 'renderDeleteButton' | 'autoGrow' | 'takeComposerFocus' | 'closeSlashMenu' | 'refreshSlashMenu' | 'handleSlashKey' | 'swapMoodImages' | 'beforeContent' | 'afterContent'
> {
  return {
    renderChat,
    renderComposer,
    renderApprovalCard,
    renderDeleteButton,
    autoGrow,
    takeComposerFocus,
    closeSlashMenu,
    refreshSlashMenu: (reset) => refreshSlashMenu(reset),
    handleSlashKey,
    // Key presses ask for the whole page; the frame's own pass at the end of
    // each render looks through it, so a key press need not.
    swapMoodImages: (root, draft) => (root === undefined || root === document ? swapPageMoodImages(draft) : swapMoodImages(root, draft)),
    beforeContent,
    afterContent,
  };
}

/** What the session operations do on the page, as the chat view draws it. */
export function chatSessionUi(): SessionUi {
  return {
    clearComposer,
    fillComposer: (text) => fillComposer(text),
    focusApprovalEdit: () => requestAnimationFrame(() => document.getElementById('approval-edit')?.focus()),
    focusComposer,
    focusApprovalCard,
  };
}
