// The host's operations behind the RPC method table. The app (server.js) routes and
// authenticates; everything a method does to state happens here.
import { Agent } from './agent.js';
import { ThreadLog, NotFound } from './threads.js';
import { RpcError, invalid, text, integer, oneOf, object } from './params.js';
import { RISK_TRUST_KEY } from './agent.js';
import { HOST_VERSION } from './version.js';
import { BUILT_IN_SKILL_NAMES } from './seed.js';
import { activeEngine } from './features/engines.js';

export const CAPABILITIES = [
  'connectors', 'engines', 'engine-connect', 'accounts', 'email-alerts',
  'labs', 'new-chat', 'delete', 'speed', 'support-report',
];

export { HOST_VERSION };
const MAX_MESSAGE = 100_000;

export function todayKey(now) {
  const d = new Date(now);
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
}

export class Service {
  /**
   * @param {object} opts store, now, stepMs, documents (Documents)
   */
  constructor({ store, now = Date.now, stepMs, documents, engines = null }) {
    this.store = store;
    this.now = now;
    this.documents = documents;
    this.engines = engines;
    this.log = new ThreadLog(store, { now });
    this.methods = new Map();
    this.runEndHooks = [];
    this.agent = new Agent({
      log: this.log,
      store,
      now,
      stepMs,
      bot: (id) => this.state.bots.find((b) => b.id === id),
      skillName: (id) => this.state.skills.find((s) => s.id === id)?.name ?? BUILT_IN_SKILL_NAMES[id],
      mayProceed: (risk) => this.mayProceed(risk),
      allowToday: (risk) => {
        this.state.allowances[risk] = todayKey(this.now());
        store.changed();
      },
      saveDocument: (name, body) => this.documents.saveNew(name, body),
      engines,
      engineFor: (bot, words) => this.engineFor(bot, words),
      speed: () => this.state.engines.speed,
      onEngineLines: ({ skipped = 0, cut = 0 }) => {
        this.state.counts.engineLinesSkipped = (this.state.counts.engineLinesSkipped ?? 0) + skipped + cut;
        store.changed();
      },
      onRunEnd: (threadID, run, state) => {
        for (const hook of this.runEndHooks) hook(threadID, run, state);
      },
      onProviderFailure: () => {
        this.state.counts.providerFailureCount += 1;
        store.changed();
      },
    });
    this.registerCore();
  }

  get state() {
    return this.store.state;
  }

  /**
   * The engine that answers a message: the active one, for the house bot only, and never for
   * a "test:" command; null when the scripted agent answers.
   */
  engineFor(bot, words) {
    if (!this.engines || bot.engine !== 'lark' || /^test:/.test(words.trim())) return null;
    return activeEngine({ preferred: this.state.engines.preferred, entries: this.engines.status() });
  }

  /** Trust decides whether a risk needs the person: "allow" never asks, "daily" asks once a day. */
  mayProceed(risk) {
    const key = RISK_TRUST_KEY[risk];
    const level = this.state.trust.find((t) => t.key === key)?.level ?? 'ask';
    if (level === 'allow') return true;
    const allowedToday = this.state.allowances[risk] === todayKey(this.now());
    return allowedToday;
  }

  define(name, fn) {
    this.methods.set(name, fn);
  }

  /** Runs one method; returns its result or throws RpcError. */
  call(method, params, device) {
    const fn = this.methods.get(method);
    if (!fn) throw new RpcError('unknown_method', `Unknown method "${method}".`);
    try {
      return fn(params, device);
    } catch (err) {
      if (err instanceof RpcError) throw err;
      if (err instanceof NotFound) throw new RpcError('not_found', err.message);
      if (err && typeof err.code === 'string' && typeof err.message === 'string' && !err.syscall) {
        throw new RpcError(err.code, err.message);
      }
      throw err;
    }
  }

  bot(id) {
    const bot = this.state.bots.find((b) => b.id === id);
    if (!bot) throw new RpcError('not_found', 'No bot with that id.');
    return bot;
  }

  /** The bot's main chat: its most recent ordinary thread, created when it has none. */
  mainChat(botID) {
    const own = Object.values(this.state.threads)
      .filter((r) => r.thread.botProfileIDs[0] === botID && !r.thread.origin)
      .sort((a, b) => b.thread.updatedAt - a.thread.updatedAt);
    return own[0] ?? this.log.create({ botProfileID: botID, title: 'New chat' });
  }

  registerCore() {
    this.define('environment.getCapabilities', () => ({
      environment: {
        id: this.state.environment.id,
        name: this.state.environment.name,
        capabilities: [...CAPABILITIES],
        kind: 'development',
        hostVersion: HOST_VERSION,
      },
      supportedProtocolVersions: [1],
    }));

    this.define('bot.list', () => ({ bots: structuredClone(this.state.bots), teams: structuredClone(this.state.teams) }));

    this.define('thread.list', () => ({ threads: this.log.list() }));

    this.define('thread.start', (p) => {
      const botID = text(p, 'botProfileID', { nonEmpty: true, max: 200 });
      const initial = text(p, 'initialMessage', { optional: true, max: MAX_MESSAGE });
      const skillID = text(p, 'skillID', { optional: true, max: 200 });
      this.bot(botID);
      const record = this.mainChat(botID);
      if (initial !== undefined && initial.trim() !== '') {
        this.agent.postMessage(record.thread.id, { text: initial.trim(), skillID });
      }
      return { thread: structuredClone(record.thread) };
    });

    this.define('thread.new', (p) => {
      const botID = text(p, 'botProfileID', { nonEmpty: true, max: 200 });
      this.bot(botID);
      const record = this.log.create({ botProfileID: botID, title: 'New chat' });
      return { thread: structuredClone(record.thread) };
    });

    this.define('thread.getSnapshot', (p) => this.log.snapshot(text(p, 'threadID', { max: 200 })));

    this.define('thread.events', (p) => {
      const threadID = text(p, 'threadID', { max: 200 });
      const after = integer(p, 'afterSequence', { optional: true, min: 0, fallback: 0 });
      const limit = integer(p, 'limit', { optional: true, min: 1, max: 1000, fallback: 200 });
      return this.log.page(threadID, after, limit);
    });

    this.define('thread.delete', (p) => {
      const threadID = text(p, 'threadID', { max: 200 });
      this.log.record(threadID);
      this.agent.cancelThread(threadID);
      this.log.remove(threadID);
      return {};
    });

    this.define('message.send', (p) => {
      const threadID = text(p, 'threadID', { max: 200 });
      const body = text(p, 'body', { nonEmpty: true, max: MAX_MESSAGE });
      const clientMessageID = text(p, 'clientMessageID', { optional: true, max: 200 });
      const skillID = text(p, 'skillID', { optional: true, max: 200 });
      this.log.record(threadID);
      this.agent.postMessage(threadID, { text: body.trim(), skillID, clientMessageID });
      return {};
    });

    this.define('message.delete', (p) => {
      const threadID = text(p, 'threadID', { max: 200 });
      const messageID = text(p, 'messageID', { max: 200 });
      const record = this.log.record(threadID);
      if (!record.messages.some((m) => m.id === messageID)) throw new RpcError('not_found', 'No message with that id.');
      this.log.append(threadID, 'message.removed', { messageID });
      return {};
    });

    this.define('run.stop', (p) => {
      this.agent.stop(text(p, 'threadID', { max: 200 }), text(p, 'runID', { max: 200 }));
      return {};
    });

    this.define('run.interrupt', (p) => {
      this.agent.interrupt(text(p, 'threadID', { max: 200 }), text(p, 'runID', { max: 200 }));
      return {};
    });

    this.define('approval.get', (p) => {
      const record = this.log.record(text(p, 'threadID', { max: 200 }));
      return { request: record.run?.approval ? structuredClone(record.run.approval) : null };
    });

    this.define('approval.respond', (p) => {
      const threadID = text(p, 'threadID', { max: 200 });
      const requestID = text(p, 'requestID', { max: 200 });
      const nonce = text(p, 'nonce', { max: 200 });
      const decision = oneOf(p, 'decision', ['approve_once', 'approve_today', 'deny']);
      const edits = object(p, 'edits', { optional: true });
      if (edits !== undefined) text(edits, 'value', { max: 10_000 });
      const record = this.log.record(threadID);
      const editable = record.run?.approval?.detail?.editable;
      if (edits !== undefined && !editable && record.run?.approval) throw invalid('This request has nothing to edit.');
      this.agent.respond(threadID, { requestID, nonce, decision, edits });
      return {};
    });
  }

  start() {
    this.agent.recover();
  }

  shutdown() {
    this.agent.shutdown();
  }
}
