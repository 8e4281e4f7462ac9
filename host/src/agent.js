// The scripted agent behind every bot: it turns a person's message into a run that
// streams a reply, may show reasoning and tool calls, and asks before anything
// sensitive. It never sends, deletes, runs or fetches anything for real; the one
// side effect it has is saving an approved document into the host's documents folder.
import crypto from 'node:crypto';
import { EngineTurn } from './engines/turn.js';
import { ENGINE_NAMES, signedOutText } from './engines/index.js';

const STREAM_LIMIT = 10000;
const BURST_MESSAGE_EVENTS = 50;
const BURST_BATCH = 25;
// A burst is paced so that it is still running when a client that started it
// opens its stream: the test runs are about live delivery, not only catch-up.
const BURST_PAUSE_MS = 8;
// A paced stream ("test: stream N at R/s") for soaks: long, steady, and each
// message's text names the message, so a rendered chat can be read back by id.
const PACED_LIMIT = 1_000_000;
const PACED_RATE_LIMIT = 1000;
const PACED_MESSAGE_EVENTS = 50;
const PACED_TICK_MS = 20;

/** Sensitive requests, most specific first: the first pattern that matches decides the risk. */
export const RISK_RULES = [
  { risk: 'command', pattern: /\b(command|terminal|shell|execute)\b|`[^`]+`/i },
  { risk: 'delete', pattern: /\b(delete|remove|erase|wipe)\b/i },
  { risk: 'send', pattern: /\b(send|reply to|forward)\b|^(e-?mail|message|text) +\w/i },
  { risk: 'web', pattern: /\b(browse|website|web ?page|online)\b|https?:\/\/\S+/i },
  { risk: 'write', pattern: /\b(write|save|create (a |the )?(file|document))\b/i },
];

/** The trust rule that governs each risk. */
export const RISK_TRUST_KEY = {
  send: 'send_messages',
  delete: 'delete_items',
  command: 'run_commands',
  write: 'save_documents',
  web: 'browse_web',
  read: 'read_files',
};

/** How each risk reads in the agent's own words. */
const RISK_WORDS = { send: 'sending', delete: 'deleting', command: 'running a command', write: 'saving a document', web: 'opening a web page', read: 'reading files' };

export function detectRisk(text) {
  for (const rule of RISK_RULES) if (rule.pattern.test(text)) return rule.risk;
  return null;
}

/** Parses "test: stream N" (N from 1 to 10000); null for any other text. */
export function streamTestCount(text) {
  const m = /^test: stream (\d{1,5})$/.exec(text);
  if (!m) return null;
  const n = Number(m[1]);
  return n >= 1 && n <= STREAM_LIMIT ? n : null;
}

/** Parses "test: stream N at R/s" (N up to 1000000, R from 1 to 1000 a second); null for any other text. */
export function pacedStreamRequest(text) {
  const m = /^test: stream (\d{1,7}) at (\d{1,4})\/s$/.exec(text);
  if (!m) return null;
  const count = Number(m[1]);
  const rate = Number(m[2]);
  return count >= 1 && count <= PACED_LIMIT && rate >= 1 && rate <= PACED_RATE_LIMIT ? { count, rate } : null;
}

function newID(prefix) {
  return prefix + crypto.randomBytes(9).toString('base64url');
}

function quote(text, max = 240) {
  const short = text.length > max ? text.slice(0, max - 1) + '…' : text;
  return short.split('\n').map((l) => '> ' + l).join('\n');
}

function slug(text) {
  const words = text.toLowerCase().replace(/[^a-z0-9 ]+/g, ' ').split(/\s+/).filter(Boolean);
  const useful = words.filter((w) => !['write', 'save', 'a', 'an', 'the', 'please', 'me', 'my', 'file', 'document', 'create', 'for', 'about', 'to', 'of'].includes(w));
  return (useful.slice(0, 5).join('-') || 'note').slice(0, 60);
}

/**
 * Who a message goes to, from the person's words: an address when one is written, else the
 * name after "email", "message", "to" or "reply to" ("email Sam" → "Sam"), else nobody yet.
 */
export function recipient(text) {
  const address = /\b[\w.+-]+@[\w-]+(\.[\w-]+)+\b/.exec(text)?.[0];
  if (address) return address;
  const named = /\b(?:[Ee]-?mail|[Mm]essage|[Tt]ext|to)\s+([A-Z][\w'-]*(?:\s+[A-Z][\w'-]*)?)/.exec(text);
  return named?.[1] ?? '';
}

/** What each risk asks, given the person's words. */
function approvalFor(risk, text) {
  switch (risk) {
    case 'send': {
      const to = recipient(text);
      return {
        reason: 'The agent wants to send a message on your behalf.',
        detail: { risk, title: 'Send an email', preview: `To: ${to || '(add who it goes to)'}\n\n${text}`, verb: 'Send', editable: { label: 'To', value: to }, allowToday: true },
        done: (value) => (value.trim()
          ? `Sent to **${value}**. (This development host only pretends to send; nothing left this computer.)`
          : 'Nothing was sent: the message had no one to go to.'),
      };
    }
    case 'delete':
      return {
        reason: 'The agent wants to delete something.',
        detail: { risk, title: 'Delete items', preview: text, verb: 'Delete', allowToday: false },
        done: () => 'Deleted. (This development host only pretends to delete; nothing was removed.)',
      };
    case 'command': {
      const cmd = /`([^`]+)`/.exec(text)?.[1] ?? 'ls -la ~/Documents';
      return {
        reason: 'The agent wants to run a command on this computer.',
        detail: { risk, title: 'Run a command', preview: `$ ${cmd}`, verb: 'Run', editable: { label: 'Command', value: cmd }, allowToday: true },
        done: (value) => `Ran \`${value}\`. (This development host never runs commands; this is a scripted answer.)`,
      };
    }
    case 'web': {
      const url = /https?:\/\/\S+/.exec(text)?.[0] ?? 'https://example.com/';
      return {
        reason: 'The agent wants to open a web page.',
        detail: { risk, title: 'Browse the web', preview: url, verb: 'Open', editable: { label: 'Address', value: url }, allowToday: true },
        done: (value) => `Opened ${value} and read it. (This development host does not go online; this is a scripted answer.)`,
      };
    }
    case 'write':
    default: {
      const name = `${slug(text)}.md`;
      return {
        reason: 'The agent wants to save a document in your Lark folder.',
        detail: { risk: 'write', title: 'Save a document', preview: `${name}\n\n# Draft\n\n${text}`, verb: 'Save', editable: { label: 'File name', value: name }, allowToday: true },
        write: true,
        done: (value) => `Saved **${value}** in your Lark documents.`,
      };
    }
  }
}

/** Sample answers for the built-in skills people try first; made up, and labelled so. */
const SKILL_REPLIES = {
  'next-meeting': '**Next meeting: Project sync, 14:00** _(sample data)_\n\n' +
    '- **Who:** Ana (lead), Bo (design), you\n- **Why:** agree the launch date\n' +
    '- **They sent:** the draft timeline on Monday\n\n**Questions to ask**\n\n' +
    '1. What has to be true to ship on the 12th?\n2. Which risk worries you most?\n3. Who signs off?',
  attention: '**Today, ranked** _(sample data)_\n\n' +
    '1. Reply to Ana about the launch date: she is waiting on you.\n' +
    '2. Review the budget sheet before the 15:00 call.\n3. Two tasks are due tomorrow: start the report.\n\n' +
    'Nothing else looks urgent.',
  'summarise-tasks': '**Your tasks** _(sample data)_\n\n| Status | Count |\n|---|---|\n' +
    '| Open | 7 |\n| Due this week | 3 |\n| Overdue | 1 |\n| Done this week | 5 |\n\n' +
    'Start with the overdue expense report: it takes ten minutes.',
  'plan-day': '**A plan for today** _(sample)_\n\n- 09:00 Deep work on the report\n- 11:00 Email and replies\n' +
    '- 13:00 Lunch\n- 14:00 Meetings\n- 16:00 Wrap up and plan tomorrow\n\nPostpone anything that is not due this week.',
};

function replyText(bot, text, skill, skillID) {
  if (bot.engine === 'echo') return `You said: ${text}`;
  if (skillID && SKILL_REPLIES[skillID]) return SKILL_REPLIES[skillID];
  if (/^(hi|hello|hey|good (morning|afternoon|evening))\b/i.test(text.trim())) {
    return `Hello! I'm **${bot.name}**, a scripted assistant on this development host.\n\n` +
      'Ask me anything, or ask me to *send*, *delete*, *write*, *browse* or run a `command` to see how approvals work.';
  }
  const lead = skill ? `Working on **${skill}**.\n\n` : '';
  return `${lead}${quote(text)}\n\nHere is how I would go about it:\n\n` +
    '1. Gather what is relevant on this computer.\n' +
    '2. Draft an answer and check it with you.\n' +
    '3. Follow up on anything you approve.\n\n' +
    `_${bot.name} answers from a script on this development host; nothing left this computer._`;
}

export class Agent {
  /**
   * @param {object} deps
   *   log: ThreadLog; store: Store; now(): ms;
   *   bot(id): BotProfile | undefined; skillName(id): text | undefined;
   *   mayProceed(risk): true when trust lets the risk go ahead without asking;
   *   allowToday(risk): remembers an approve_today decision;
   *   saveDocument(name, text): saved file name;
   *   stepMs: delay between steps (and between streamed chunks).
   */
  constructor(deps) {
    this.deps = deps;
    this.log = deps.log;
    this.timers = new Map(); // threadID -> timeout
    this.turns = new Map(); // threadID -> EngineTurn of a run an engine answers
    this.stepMs = deps.stepMs ?? 80;
  }

  get now() {
    return this.deps.now ?? Date.now;
  }

  /** Records the person's message and starts a run for it (or queues it behind the current run). */
  postMessage(threadID, { text, skillID, clientMessageID }) {
    const record = this.log.record(threadID);
    if (clientMessageID && record.messages.some((m) => m.clientMessageID === clientMessageID)) {
      return; // The client retried a message the host already has.
    }
    if (record.thread.title === 'New chat' && record.messages.length === 0) record.thread.title = titleFrom(text);
    const message = { id: newID('msg_'), role: 'user', text, author: { displayName: 'You' } };
    if (clientMessageID) message.clientMessageID = clientMessageID;
    this.log.append(threadID, 'message.created', { message });
    if (record.run) {
      record.queue.push({ text, skillID: skillID ?? null });
      this.deps.store.changed();
      return;
    }
    this.startRun(threadID, { text, skillID: skillID ?? null });
  }

  startRun(threadID, input, extra = {}) {
    const record = this.log.record(threadID);
    const bot = this.deps.bot(record.thread.botProfileIDs[0]) ?? { name: 'Agent', engine: 'lark' };
    const engine = extra.workflowSteps ? null : this.deps.engineFor?.(bot, input.text);
    if (engine) return this.startEngineRun(threadID, record, bot, input, engine);
    const steps = extra.workflowSteps ? this.planWorkflow(bot, extra.workflowSteps, extra.alert) : this.plan(bot, input, extra);
    const run = { id: newID('run_'), steps, index: 0, approval: null, value: null, workflowID: extra.workflowID ?? null };
    record.run = run;
    this.log.append(threadID, 'run.started', { runID: run.id, state: 'working' });
    this.schedule(threadID);
    return run;
  }

  /** A run the person's own engine answers: its events become this thread's. */
  startEngineRun(threadID, record, bot, input, engine) {
    const run = { id: newID('run_'), engine, steps: [], index: 0, approval: null, value: null, workflowID: null };
    record.run = run;
    this.log.append(threadID, 'run.started', { runID: run.id, state: 'working' });
    const turn = new EngineTurn({
      log: this.log, threadID, run, author: { displayName: bot.name }, engineName: ENGINE_NAMES[engine],
      mayProceed: (risk) => this.deps.mayProceed(risk),
      allowToday: (risk) => this.deps.allowToday(risk),
    });
    this.turns.set(threadID, turn);
    this.deps.engines.turn(engine, { threadID, record, text: input.text, speed: this.deps.speed(), turn }).then(
      (outcome) => this.endEngineRun(threadID, run, outcome),
      (err) => this.endEngineRun(threadID, run, { state: 'failed', error: `${ENGINE_NAMES[engine]} could not run: ${err.message}` }),
    );
    return run;
  }

  endEngineRun(threadID, run, outcome) {
    if (outcome.counts?.skipped || outcome.counts?.cut) this.deps.onEngineLines?.(outcome.counts);
    const turn = this.turns.get(threadID);
    if (turn?.run === run) {
      turn.close();
      this.turns.delete(threadID);
    }
    if (!this.log.has(threadID)) return;
    const record = this.log.record(threadID);
    // Stopped or interrupted from Lark: the run already ended; the engine only caught up.
    if (record.run !== run) return this.deps.store.changed();
    if (outcome.state === 'failed') {
      const error = outcome.signedOut ? signedOutText(run.engine) : outcome.error ?? `${ENGINE_NAMES[run.engine]} could not finish.`;
      return this.finish(threadID, 'run.failed', { state: 'failed', error });
    }
    if (outcome.state === 'waiting_for_user') {
      const message = { id: newID('msg_'), role: 'assistant', text: 'Stopped here. What should I do instead?', author: { displayName: this.botName(record) } };
      this.log.append(threadID, 'message.created', { message });
    }
    this.finish(threadID, 'run.completed', { state: outcome.state });
  }

  /** Ends an engine's turn from Lark: the run ends now, the engine is interrupted behind it. */
  leaveEngineRun(threadID, state) {
    const turn = this.turns.get(threadID);
    this.turns.delete(threadID);
    turn?.close();
    this.deps.engines.interrupt(threadID, state);
  }

  /** A workflow run: each step announced as a tool call, then handled like a message of its own. */
  planWorkflow(bot, workflowSteps, alert) {
    const author = { displayName: bot.name };
    const steps = [];
    workflowSteps.forEach((step, i) => {
      steps.push({ type: 'tool', author, text: `Step ${i + 1} of ${workflowSteps.length}: ${step.label}`, detail: step.text.slice(0, 500) });
      steps.push(...this.plan(bot, { text: step.text, skillID: step.skillID }, {}).filter((s) => s.type !== 'complete'));
    });
    steps.push({ type: 'complete', state: 'done', alert: alert ?? null });
    return steps;
  }

  plan(bot, input, extra) {
    const text = input.text.trim();
    const author = { displayName: bot.name };
    const skill = input.skillID ? this.deps.skillName(input.skillID) ?? input.skillID : null;
    const count = streamTestCount(text);
    if (count !== null) return [{ type: 'burst', count, author }, { type: 'complete', state: 'done' }];
    const paced = pacedStreamRequest(text);
    if (paced) return [{ type: 'paced', ...paced, author }, { type: 'complete', state: 'done' }];
    if (text === 'test: fail') {
      return [{ type: 'say', text: 'Let me try that…', author }, { type: 'fail', text: 'The scripted agent was asked to fail.' }];
    }
    if (bot.engine === 'echo') return [{ type: 'say', text: replyText(bot, text), author }, { type: 'complete', state: 'done' }];

    const steps = [];
    const risk = detectRisk(text);
    if (bot.engine !== 'lark' || risk || text.length > 80) {
      steps.push({ type: 'reasoning', author, risk, text: 'Reading the request and planning a short answer.' });
    }
    if (bot.id === 'scout') steps.push({ type: 'tool', author, text: 'Searching notes', detail: `search(query: ${JSON.stringify(text.slice(0, 80))})` });
    if (bot.id === 'tinker') steps.push({ type: 'tool', author, text: 'Reading the workspace', detail: 'list_files(path: ".")' });
    if (risk) {
      steps.push({ type: 'approval', risk, author, text });
      steps.push({ type: 'act', risk, author, text });
    } else {
      steps.push({ type: 'say', author, text: replyText(bot, text, skill, input.skillID) });
    }
    const wantsAlert = /\b(remind me|alert me|let me know)\b/i.test(text);
    steps.push({ type: 'complete', state: 'done', alert: extra.alert ?? (wantsAlert ? { title: 'Reminder from ' + bot.name, body: text.slice(0, 140) } : null) });
    return steps;
  }

  schedule(threadID, delay = this.stepMs) {
    clearTimeout(this.timers.get(threadID));
    const timer = setTimeout(() => {
      this.timers.delete(threadID);
      try {
        this.step(threadID);
      } catch (err) {
        try {
          this.crash(threadID, err);
        } catch (again) {
          console.error('lark-host: agent failed:', again);
        }
      }
    }, delay);
    this.timers.set(threadID, timer);
  }

  /** A fault in the script fails the run visibly instead of leaving it "working" forever. */
  crash(threadID, err) {
    if (!this.log.has(threadID)) return;
    const record = this.log.record(threadID);
    if (!record.run) return;
    this.deps.onProviderFailure?.(err);
    this.finish(threadID, 'run.failed', { state: 'failed', error: 'The agent hit an internal error.' });
  }

  step(threadID) {
    if (!this.log.has(threadID)) return;
    const record = this.log.record(threadID);
    const run = record.run;
    if (!run || run.approval) return;
    const step = run.steps[run.index];
    if (!step) return this.finish(threadID, 'run.completed', { state: 'done' });
    switch (step.type) {
      case 'reasoning':
      case 'tool': {
        const message = { id: newID('msg_'), role: 'activity', kind: step.type === 'tool' ? 'tool_call' : 'reasoning', text: this.stepText(step), author: step.author };
        if (step.detail) message.detail = step.detail;
        this.log.append(threadID, 'message.created', { message });
        run.index += 1;
        return this.schedule(threadID);
      }
      case 'say':
        return this.streamSay(threadID, run, step);
      case 'burst':
        return this.burst(threadID, run, step);
      case 'paced':
        return this.paced(threadID, run, step);
      case 'approval':
        return this.ask(threadID, run, step);
      case 'act':
        return this.act(threadID, run, step);
      case 'fail':
        return this.finish(threadID, 'run.failed', { state: 'failed', error: step.text });
      case 'complete': {
        if (step.alert) {
          record.thread.alert = { id: newID('al_'), at: this.now(), title: step.alert.title, body: step.alert.body };
        }
        return this.finish(threadID, 'run.completed', { state: step.state });
      }
      default:
        throw new Error(`unknown step ${step.type}`);
    }
  }

  // Reasoning about a risky request says what the permissions decide at the moment it is shown,
  // so it never promises a question the trust rules then skip.
  stepText(step) {
    if (step.type !== 'reasoning' || !step.risk) return step.text;
    const name = RISK_WORDS[step.risk] ?? step.risk;
    return this.deps.mayProceed(step.risk) ? `Your permissions allow this (${name}), so no need to ask.` : `This needs your OK first (${name}).`;
  }

  /** Streams a reply: the same message id re-sent with growing text, a few words at a time. */
  streamSay(threadID, run, step) {
    const words = step.text.match(/\S+\s*/g) ?? [''];
    step.messageID ??= newID('msg_');
    step.pos = Math.min(words.length, (step.pos ?? 0) + 4);
    const message = { id: step.messageID, role: 'assistant', text: words.slice(0, step.pos).join('').trimEnd(), author: step.author };
    this.log.append(threadID, step.pos <= 4 ? 'message.created' : 'message.updated', { message });
    if (step.pos >= words.length) run.index += 1;
    this.schedule(threadID);
  }

  /** The convergence test's run: exactly `count` message events, in batches, then completion. */
  burst(threadID, run, step) {
    step.sent ??= 0;
    const end = Math.min(step.count, step.sent + BURST_BATCH);
    for (; step.sent < end; step.sent += 1) {
      const i = step.sent;
      const nth = Math.floor(i / BURST_MESSAGE_EVENTS);
      const within = i % BURST_MESSAGE_EVENTS;
      const words = [];
      for (let w = 0; w <= within; w += 1) words.push(`w${nth}.${w}`);
      const message = { id: `${run.id}-m${nth}`, role: 'assistant', text: words.join(' '), author: step.author };
      this.log.append(threadID, within === 0 ? 'message.created' : 'message.updated', { message });
    }
    if (step.sent >= step.count) run.index += 1;
    this.schedule(threadID, BURST_PAUSE_MS);
  }

  /**
   * The soak's run: `count` message events at `rate` a second, kept to the clock rather than
   * to the timer, so a slow tick is made up by the next. Message n of the run has the id
   * `<run>-p<n>` and a text that starts with a tag naming it.
   */
  paced(threadID, run, step) {
    step.sent ??= 0;
    step.startedAt ??= this.now();
    const due = Math.min(step.count, Math.floor(((this.now() - step.startedAt) * step.rate) / 1000) + 1);
    const tag = run.id.replace(/[^A-Za-z0-9]/g, '');
    for (; step.sent < due; step.sent += 1) {
      const nth = Math.floor(step.sent / PACED_MESSAGE_EVENTS);
      const within = step.sent % PACED_MESSAGE_EVENTS;
      const words = [`${tag}p${nth}`];
      for (let w = 1; w <= within; w += 1) words.push(`w${w}`);
      const message = { id: `${run.id}-p${nth}`, role: 'assistant', text: words.join(' '), author: step.author };
      this.log.append(threadID, within === 0 ? 'message.created' : 'message.updated', { message });
    }
    if (step.sent >= step.count) run.index += 1;
    this.schedule(threadID, PACED_TICK_MS);
  }

  ask(threadID, run, step) {
    const record = this.log.record(threadID);
    const ask = approvalFor(step.risk, step.text);
    if (this.deps.mayProceed(ask.detail.risk)) {
      run.value = ask.detail.editable?.value ?? null;
      const message = { id: newID('msg_'), role: 'activity', kind: 'notice', text: 'Allowed by your permissions, so I went ahead without asking.', author: step.author };
      this.log.append(threadID, 'message.created', { message });
      run.index += 1;
      return this.schedule(threadID);
    }
    run.approval = { requestID: newID('apr_'), nonce: crypto.randomBytes(16).toString('base64url'), reason: ask.reason, detail: ask.detail };
    this.log.append(threadID, 'approval.requested', { state: 'approval_required', approval: run.approval });
    record.run = run;
  }

  act(threadID, run, step) {
    const ask = approvalFor(step.risk, step.text);
    let value = run.value ?? ask.detail.editable?.value ?? '';
    if (ask.write) value = this.deps.saveDocument(value, `# ${titleFrom(step.text)}\n\n${step.text}\n`);
    run.index += 1;
    const say = { type: 'say', author: step.author, text: ask.done(value) };
    run.steps.splice(run.index, 0, say);
    this.schedule(threadID);
  }

  /** Answers the pending approval. Throws a coded error when it is not the one pending. */
  respond(threadID, { requestID, nonce, decision, edits }) {
    const record = this.log.record(threadID);
    const run = record.run;
    const pending = run?.approval;
    if (!pending || pending.requestID !== requestID || !safeCompare(pending.nonce, nonce)) {
      const err = new Error('That approval is no longer pending.');
      err.code = 'approval_not_pending';
      throw err;
    }
    if (decision === 'approve_today' && !pending.detail.allowToday) {
      const err = new Error('This request cannot be allowed for the whole day.');
      err.code = 'invalid_params';
      throw err;
    }
    if (run.engine) {
      this.turns.get(threadID)?.decide(decision, edits && typeof edits.value === 'string' ? edits.value : pending.detail.editable?.value);
      run.approval = null;
      return;
    }
    run.approval = null;
    if (decision === 'deny') {
      const message = { id: newID('msg_'), role: 'assistant', text: "Okay, I won't do that.", author: { displayName: this.botName(record) } };
      this.log.append(threadID, 'approval.resolved', { decision, message });
      return this.finish(threadID, 'run.completed', { state: 'stopped' });
    }
    if (decision === 'approve_today') this.deps.allowToday(pending.detail.risk);
    run.value = edits && typeof edits.value === 'string' ? edits.value : pending.detail.editable?.value ?? null;
    run.index += 1;
    this.log.append(threadID, 'approval.resolved', { decision, state: 'working' });
    this.schedule(threadID);
  }

  botName(record) {
    return this.deps.bot(record.thread.botProfileIDs[0])?.name ?? 'Agent';
  }

  /** Ends the run with the given closing event, then starts the next queued message. */
  finish(threadID, kind, content) {
    const record = this.log.record(threadID);
    const run = record.run;
    clearTimeout(this.timers.get(threadID));
    this.timers.delete(threadID);
    record.run = null;
    const { error, ...rest } = content;
    if (error) {
      const message = { id: newID('msg_'), role: 'system', kind: 'notice', text: error };
      this.log.append(threadID, kind, { ...rest, message, runID: run?.id });
    } else {
      this.log.append(threadID, kind, { ...rest, runID: run?.id });
    }
    this.deps.onRunEnd?.(threadID, run, rest.state);
    const next = record.queue.shift();
    if (next) this.startRun(threadID, next);
  }

  stop(threadID, runID) {
    const record = this.requireRun(threadID, runID);
    record.queue = [];
    if (record.run.engine) this.leaveEngineRun(threadID, 'stopped');
    this.finish(threadID, 'run.completed', { state: 'stopped' });
  }

  interrupt(threadID, runID) {
    const record = this.requireRun(threadID, runID);
    if (record.run.engine) this.leaveEngineRun(threadID, 'waiting_for_user');
    const message = { id: newID('msg_'), role: 'assistant', text: 'Stopped here. What should I do instead?', author: { displayName: this.botName(record) } };
    this.log.append(threadID, 'message.created', { message });
    record.queue = [];
    this.finish(threadID, 'run.completed', { state: 'waiting_for_user' });
  }

  requireRun(threadID, runID) {
    const record = this.log.record(threadID);
    if (!record.run || record.run.id !== runID) {
      const err = new Error('That run is not in progress.');
      err.code = 'run_not_active';
      throw err;
    }
    return record;
  }

  /** Called once at start: runs cut short by a restart fail; runs waiting for approval keep waiting. */
  recover() {
    for (const record of Object.values(this.log.records)) {
      if (!record.run) continue;
      // An engine's turn ended with the host that ran it; a scripted one still waits.
      if (record.run.approval && !record.run.engine) continue;
      this.finish(record.thread.id, 'run.failed', { state: 'failed', error: 'The host restarted while this was running.' });
    }
  }

  cancelThread(threadID) {
    clearTimeout(this.timers.get(threadID));
    this.timers.delete(threadID);
    if (this.turns.has(threadID)) this.leaveEngineRun(threadID, 'stopped');
  }

  shutdown() {
    for (const timer of this.timers.values()) clearTimeout(timer);
    this.timers.clear();
  }
}

function safeCompare(a, b) {
  if (typeof a !== 'string' || typeof b !== 'string') return false;
  const x = Buffer.from(a);
  const y = Buffer.from(b);
  return x.length === y.length && crypto.timingSafeEqual(x, y);
}

/** A thread title from a first message: its first line, at most 60 characters. */
export function titleFrom(text) {
  const line = text.trim().split('\n')[0].replace(/\s+/g, ' ');
  if (!line) return 'New chat';
  return line.length > 60 ? line.slice(0, 59) + '…' : line;
}
