// One turn of an engine as the host's own thread events: streamed text as one assistant
// message updated in place, tool runs as activity rows with an excerpt of their output,
// and each permission the engine asks for as the host's approval, decided once.
import crypto from 'node:crypto';

const EXCERPT_CHARS = 600;
const PREVIEW_CHARS = 4000;

const newID = (prefix) => prefix + crypto.randomBytes(9).toString('base64url');

/** A short excerpt of a tool's output: its first lines, cut at a line when it can be. */
export function excerpt(text, max = EXCERPT_CHARS) {
  const clean = String(text ?? '').replace(/\r\n?/g, '\n').trim();
  if (clean.length <= max) return clean;
  const cut = clean.slice(0, max);
  const nl = cut.lastIndexOf('\n');
  return (nl > max / 2 ? cut.slice(0, nl) : cut) + '\n…';
}

export function clip(text, max = PREVIEW_CHARS) {
  const s = String(text ?? '');
  return s.length > max ? s.slice(0, max - 1) + '…' : s;
}

export class EngineTurn {
  /**
   * @param {object} deps
   *   log: ThreadLog; threadID; run (the thread's run record); author {displayName};
   *   mayProceed(risk), allowToday(risk): the trust rules; onAsk(): an approval waits (for the
   *   idle watch); engineName: shown in texts.
   */
  constructor({ log, threadID, run, author, mayProceed, allowToday, engineName }) {
    this.log = log;
    this.threadID = threadID;
    this.run = run;
    this.author = author;
    this.mayProceed = mayProceed;
    this.allowToday = allowToday;
    this.engineName = engineName;
    this.message = null; // {id, text} of the assistant message being streamed
    this.tools = new Map(); // key -> activity message
    this.decided = new Map(); // tool key -> decision already given
    this.pending = null; // {resolve, key}
    this.ended = false;
  }

  /** Adds streamed text to the current assistant message (one message, updated in place). */
  say(delta) {
    if (this.ended || !delta) return;
    if (!this.message) {
      this.message = { id: newID('msg_'), text: delta };
      this.log.append(this.threadID, 'message.created', { message: this.assistant() });
      return;
    }
    this.message.text += delta;
    this.log.append(this.threadID, 'message.updated', { message: this.assistant() }, { inPlace: true });
  }

  /** The whole text of a block the engine finished: fills in what the deltas missed. */
  sayWhole(text) {
    if (this.ended || !text) return;
    if (this.message && text.startsWith(this.message.text)) this.say(text.slice(this.message.text.length));
    else if (!this.message) this.say(text);
  }

  /** The next text starts a new message (a tool ran in between). */
  breakText() {
    this.message = null;
  }

  assistant() {
    return { id: this.message.id, role: 'assistant', text: this.message.text, author: this.author };
  }

  /** A tool the engine runs becomes an activity row. */
  toolStarted(key, title, detail) {
    if (this.ended || this.tools.has(key)) return;
    this.breakText();
    const message = { id: newID('msg_'), role: 'activity', kind: 'tool_call', text: title, author: this.author };
    if (detail) message.detail = clip(detail, 1000);
    this.tools.set(key, message);
    this.log.append(this.threadID, 'message.created', { message });
  }

  /** The tool runs with other input than it first showed (the person edited it). */
  toolChanged(key, detail) {
    const row = this.tools.get(key);
    if (this.ended || !row || !detail || row.detail === detail) return;
    const updated = { ...row, detail: clip(detail, 1000) };
    this.tools.set(key, updated);
    this.log.append(this.threadID, 'message.updated', { message: updated });
  }

  /** The tool's output, as a short excerpt under its row. */
  toolFinished(key, output, failed = false) {
    const row = this.tools.get(key);
    if (this.ended || !row) return;
    const shown = excerpt(output);
    if (!shown && !failed) return;
    const updated = { ...row, detail: [row.detail, failed ? `Failed: ${shown}` : shown].filter(Boolean).join('\n\n') };
    this.tools.set(key, updated);
    this.log.append(this.threadID, 'message.updated', { message: updated });
  }

  notice(text) {
    if (this.ended) return;
    this.log.append(this.threadID, 'message.created', { message: { id: newID('msg_'), role: 'activity', kind: 'notice', text, author: this.author } });
  }

  /**
   * The engine asks to use a tool. Resolves with {approved, value, decision}: at once when
   * the trust rules allow the risk or the same tool was already decided (never approved
   * twice), else when the person answers.
   */
  ask(key, { risk, title, preview, verb, editable, reason }) {
    if (this.ended) return Promise.resolve({ approved: false, decision: 'deny' });
    if (this.decided.has(key)) {
      this.notice(`${this.engineName} asked again about a step already answered; it was not allowed twice.`);
      return Promise.resolve({ approved: false, decision: 'deny', repeated: true });
    }
    if (this.pending) return Promise.resolve({ approved: false, decision: 'deny', repeated: true });
    if (this.mayProceed(risk)) {
      this.decided.set(key, 'allow');
      this.notice('Allowed by your permissions, so I went ahead without asking.');
      return Promise.resolve({ approved: true, decision: 'approve_once', value: editable?.value });
    }
    this.breakText();
    const detail = { risk, title, preview: clip(preview), verb, allowToday: risk !== 'delete' };
    if (editable) detail.editable = { label: editable.label, value: clip(editable.value, 10_000) };
    this.run.approval = { requestID: newID('apr_'), nonce: crypto.randomBytes(16).toString('base64url'), reason, detail };
    this.log.append(this.threadID, 'approval.requested', { state: 'approval_required', approval: this.run.approval });
    return new Promise((resolve) => {
      this.pending = { key, resolve };
    });
  }

  get waiting() {
    return this.pending !== null;
  }

  /** The person's answer to the approval that waits (checked by the caller). */
  decide(decision, value) {
    const pending = this.pending;
    if (!pending) return;
    this.pending = null;
    const risk = this.run.approval?.detail?.risk;
    this.run.approval = null;
    this.decided.set(pending.key, decision);
    if (decision === 'deny') {
      const message = { id: newID('msg_'), role: 'assistant', text: "Okay, I won't do that.", author: this.author };
      this.log.append(this.threadID, 'approval.resolved', { decision, message });
      pending.resolve({ approved: false, decision });
      return;
    }
    if (decision === 'approve_today' && risk) this.allowToday(risk);
    this.log.append(this.threadID, 'approval.resolved', { decision, state: 'working' });
    pending.resolve({ approved: true, decision, value });
  }

  /** Withdraws an approval the engine no longer waits for (it was interrupted or ended). */
  withdraw() {
    const pending = this.pending;
    this.pending = null;
    this.run.approval = null;
    pending?.resolve({ approved: false, decision: 'deny', withdrawn: true });
  }

  /** No more events from this turn. */
  close() {
    this.withdraw();
    this.ended = true;
  }
}
