// Codex through its app server: JSON-RPC over standard input and output, one JSON value a
// line. One server serves the whole host; each Lark thread has a Codex thread of its own,
// resumed by id after a restart; message deltas stream into the turn, and the server's
// approval requests become the host's approvals.
import { JsonLines } from './lines.js';
import { clip } from './turn.js';
import { endProcess, startProgram } from './programs.js';
import { HOST_VERSION } from '../version.js';

const SIGNED_OUT = /unauthorized|\b401\b|not logged in|login required|sign in again|refresh token/i;
const READ_ACTIONS = new Set(['read', 'listFiles', 'search']);
const DELETE_COMMAND = /(^|[;&|\s])(rm|rmdir|del|erase|unlink|shred)\s|git\s+clean\b|find\b.*-delete\b/;

/** The approval a server request asks of the person. */
export function codexApproval(method, params, changes) {
  if (method === 'item/commandExecution/requestApproval') {
    // Codex wraps each command in a login shell; its parsed actions hold what the model wrote.
    const actions = Array.isArray(params.commandActions) ? params.commandActions : [];
    const command = actions.length && actions.every((a) => typeof a.command === 'string')
      ? actions.map((a) => a.command).join(' && ')
      : (typeof params.command === 'string' ? params.command : '');
    const reads = actions.length > 0 && actions.every((a) => READ_ACTIONS.has(a.type));
    const risk = DELETE_COMMAND.test(command) ? 'delete' : reads ? 'read' : 'command';
    const titles = { delete: 'Run a command that deletes', read: 'Read files', command: 'Run a command' };
    return {
      risk, title: titles[risk], verb: risk === 'read' ? 'Allow' : 'Run',
      preview: `$ ${command}${params.cwd ? `\n\nin ${params.cwd}` : ''}${params.reason ? `\n\n${params.reason}` : ''}`,
    };
  }
  const files = (changes ?? []).map((c) => `${c.kind?.type ?? c.kind ?? 'change'} ${c.path}`).join('\n');
  return { risk: 'write', title: 'Change files', verb: 'Change', preview: [files, params.reason].filter(Boolean).join('\n\n') || 'Files in the working folder' };
}

/** The HTTP status inside an error's `codexErrorInfo` ({"httpConnectionFailed": {"httpStatusCode": 401}}). */
function httpStatus(info) {
  if (!info || typeof info !== 'object') return null;
  const inner = Object.values(info)[0];
  return typeof inner?.httpStatusCode === 'number' ? inner.httpStatusCode : null;
}

/** Whether an error Codex reported means the credential was refused. */
function refusedCredential(error) {
  return error?.codexErrorInfo === 'unauthorized' || httpStatus(error?.codexErrorInfo) === 401 || SIGNED_OUT.test(String(error?.message ?? ''));
}

function itemRow(item) {
  switch (item.type) {
    case 'commandExecution': return { title: 'Running a command', detail: `$ ${item.command ?? ''}` };
    case 'fileChange': return { title: 'Changing files', detail: (item.changes ?? []).map((c) => c.path).join('\n') };
    case 'mcpToolCall': return { title: `Using ${item.server}/${item.tool}`, detail: clip(JSON.stringify(item.arguments ?? {}), 300) };
    case 'webSearch': return { title: 'Searching the web', detail: item.query };
    default: return null;
  }
}

export class CodexServer {
  /**
   * @param {object} opts file(): the program; env(); cwd(); onExit(reason): the server ended;
   *   graceMs: how long an interrupt may take before the turn is let go.
   */
  constructor({ file, env, cwd, graceMs = 5000 }) {
    this.file = file;
    this.env = env;
    this.cwd = cwd;
    this.graceMs = graceMs;
    this.child = null;
    this.ready = null;
    this.nextID = 1;
    this.calls = new Map(); // id -> {resolve, reject}
    this.turns = new Map(); // codex thread id -> active turn record
    this.loaded = new Set(); // codex thread ids this server knows
    this.lines = null;
  }

  start() {
    if (this.ready) return this.ready;
    const child = startProgram(this.file(), ['app-server'], { cwd: this.cwd(), env: this.env() });
    this.child = child;
    this.loaded = new Set();
    let stderr = '';
    this.lines = new JsonLines((msg) => {
      try {
        this.onMessage(msg);
      } catch {
        this.lines.skipped += 1;
      }
    });
    child.stdout.on('data', (c) => this.lines.push(c));
    child.stderr.on('data', (c) => (stderr = (stderr + c.toString('utf8')).slice(-2048)));
    child.stdin.on('error', () => {});
    const gone = (why) => {
      if (this.child !== child) return;
      this.child = null;
      this.ready = null;
      const tail = (stderr.trim() || this.lines.lastWords()).slice(-400);
      const error = `Codex ${why} before it finished.${tail ? ` It last wrote: ${tail}` : ''}`;
      for (const call of this.calls.values()) call.reject(Object.assign(new Error(error), { signedOut: SIGNED_OUT.test(tail) }));
      this.calls.clear();
      for (const t of this.turns.values()) t.finish({ state: t.wanted ?? 'failed', error: t.wanted ? undefined : error, signedOut: SIGNED_OUT.test(tail) });
      this.turns.clear();
    };
    child.on('error', (err) => {
      stderr = err.message;
      if (!child.pid) gone('could not start');
    });
    child.on('close', (code, signal) => gone(signal ? `was ended (${signal})` : `stopped with exit code ${code}`));
    this.ready = this.call('initialize', { clientInfo: { name: 'lark_host', title: 'Lark', version: HOST_VERSION } }).then(() => {
      this.notify('initialized', {});
    });
    this.ready.catch(() => {});
    return this.ready;
  }

  send(value) {
    if (this.child?.stdin.writable) this.child.stdin.write(JSON.stringify(value) + '\n');
  }

  call(method, params) {
    const id = this.nextID++;
    return new Promise((resolve, reject) => {
      this.calls.set(id, { resolve, reject });
      this.send({ id, method, params });
    });
  }

  notify(method, params) {
    this.send({ method, params });
  }

  onMessage(msg) {
    if (msg.id !== undefined && msg.method === undefined) {
      const call = this.calls.get(msg.id);
      if (!call) return;
      this.calls.delete(msg.id);
      if (msg.error) call.reject(Object.assign(new Error(String(msg.error.message ?? 'Codex refused the request.')), { rpc: msg.error }));
      else call.resolve(msg.result ?? {});
      return;
    }
    const params = msg.params ?? {};
    const t = this.turns.get(params.threadId);
    if (msg.id !== undefined) {
      // A request from the server: approvals for an active turn, nothing else is offered.
      if (t && (msg.method === 'item/commandExecution/requestApproval' || msg.method === 'item/fileChange/requestApproval')) {
        void t.approve(msg);
      } else {
        this.send({ id: msg.id, error: { code: -32601, message: 'Not supported by this host.' } });
      }
      return;
    }
    if (!t) return;
    t.activity();
    switch (msg.method) {
      case 'turn/started':
        t.turnID ??= params.turn?.id;
        return;
      case 'item/agentMessage/delta':
        t.turn.say(String(params.delta ?? ''));
        return;
      case 'item/started': {
        const item = params.item ?? {};
        if (item.type === 'fileChange') t.changes.set(item.id, item.changes ?? []);
        const row = itemRow(item);
        if (row) t.turn.toolStarted(item.id, row.title, row.detail);
        return;
      }
      case 'item/completed': {
        const item = params.item ?? {};
        if (item.type === 'agentMessage') {
          t.turn.sayWhole(String(item.text ?? ''));
          t.turn.breakText();
        } else if (item.type === 'commandExecution') {
          t.turn.toolFinished(item.id, item.aggregatedOutput ?? '', typeof item.exitCode === 'number' && item.exitCode !== 0);
        } else if (item.type === 'fileChange') {
          t.turn.toolFinished(item.id, item.status === 'completed' ? '' : String(item.status ?? ''), item.status === 'failed');
        }
        return;
      }
      case 'error':
        if (refusedCredential(params.error)) {
          // Codex retries a refused credential for many seconds (over its WebSocket, then over
          // HTTP) before it gives up; it will not come right, so the run ends at the first one.
          t.finish({ state: 'failed', signedOut: true });
          if (t.turnID) this.call('turn/interrupt', { threadId: params.threadId, turnId: t.turnID }).catch(() => {});
        }
        return;
      case 'turn/completed': {
        const turn = params.turn ?? {};
        const error = turn.error;
        const signedOut = t.signedOut || refusedCredential(error);
        if (turn.status === 'completed') t.finish({ state: 'done' });
        else if (signedOut) t.finish({ state: 'failed', signedOut: true });
        else if (t.wanted) t.finish({ state: t.wanted });
        else if (turn.status === 'interrupted') t.finish({ state: 'stopped' });
        else t.finish({ state: 'failed', error: `Codex could not finish: ${clip(String(error?.message ?? turn.status ?? 'no reason given'), 400)}` });
        return;
      }
      default:
    }
  }

  /**
   * Makes sure the Codex thread exists in this server: resumed by id, else started afresh.
   * `roots` are the folders besides `cwd` that Codex may write in (the Files connector's).
   */
  async openThread({ codexThreadID, cwd, roots = [] }) {
    const settings = { cwd, approvalPolicy: 'untrusted', sandbox: 'workspace-write' };
    if (roots.length) settings.config = { sandbox_workspace_write: { writable_roots: roots } };
    if (codexThreadID && this.loaded.has(codexThreadID)) return { id: codexThreadID, fresh: false };
    if (codexThreadID) {
      try {
        const resumed = await this.call('thread/resume', { threadId: codexThreadID, ...settings });
        const id = resumed.thread?.id ?? codexThreadID;
        this.loaded.add(id);
        return { id, fresh: false };
      } catch (err) {
        if (err.signedOut || !err.rpc) throw err;
        // A thread the server no longer has: start a new one.
      }
    }
    const started = await this.call('thread/start', settings);
    const id = started.thread?.id;
    if (typeof id !== 'string') throw new Error('Codex did not start a thread.');
    this.loaded.add(id);
    return { id, fresh: Boolean(codexThreadID) };
  }

  /**
   * Runs one turn on a Codex thread, writable in `roots` besides its folder. Resolves with {state, error?, signedOut?}; answers
   * `interrupt(state)` to end it early.
   */
  runTurn({ codexThreadID, text, turn, idleMs, roots = [] }) {
    let settle;
    const done = new Promise((resolve) => (settle = resolve));
    let idleTimer = null;
    let graceTimer = null;
    const t = {
      turn, turnID: null, wanted: null, signedOut: false, changes: new Map(), idleFailure: false,
      finish: (result) => {
        if (this.turns.get(codexThreadID) !== t) return;
        this.turns.delete(codexThreadID);
        clearTimeout(idleTimer);
        clearTimeout(graceTimer);
        turn.withdraw();
        settle(t.idleFailure ? { state: 'failed', error: 'Codex wrote nothing for ten minutes, so Lark stopped it. Try again.' } : result);
      },
      activity: () => {
        clearTimeout(idleTimer);
        idleTimer = setTimeout(() => {
          if (turn.waiting) return t.activity();
          t.idleFailure = true;
          interrupt('failed');
        }, idleMs);
      },
      approve: async (msg) => {
        const ask = codexApproval(msg.method, msg.params ?? {}, t.changes.get(msg.params?.itemId));
        const key = `${msg.params?.itemId}:${msg.params?.approvalId ?? ''}`;
        const decision = await turn.ask(key, { ...ask, reason: `Codex wants to ${ask.title.toLowerCase()}.` });
        t.activity();
        if (decision.approved) {
          this.send({ id: msg.id, result: { decision: 'accept' } });
        } else {
          // Declining ends the turn: Codex would otherwise go on without the step.
          if (!decision.repeated && !decision.withdrawn) t.wanted ??= 'stopped';
          this.send({ id: msg.id, result: { decision: decision.repeated ? 'decline' : 'cancel' } });
        }
      },
    };
    const interrupt = (state) => {
      if (this.turns.get(codexThreadID) !== t) return;
      t.wanted ??= state;
      turn.withdraw();
      if (t.turnID) this.call('turn/interrupt', { threadId: codexThreadID, turnId: t.turnID }).catch(() => {});
      // A server that does not answer: let the turn go; end the server when nothing else runs on it.
      graceTimer ??= setTimeout(() => {
        t.finish({ state: t.wanted });
        if (this.turns.size === 0) endProcess(this.child, 'SIGTERM');
      }, this.graceMs);
    };
    this.turns.set(codexThreadID, t);
    t.activity();
    // The sandbox goes with every turn, so a folder Files stopped sharing is not writable any more
    // on a thread that Codex still holds.
    const sandboxPolicy = { type: 'workspaceWrite', writableRoots: roots, networkAccess: false };
    this.call('turn/start', { threadId: codexThreadID, input: [{ type: 'text', text, text_elements: [] }], sandboxPolicy }).then(
      (res) => {
        t.turnID ??= res.turn?.id ?? null;
        if (t.wanted && t.turnID) interrupt(t.wanted);
      },
      (err) => t.finish({ state: 'failed', signedOut: Boolean(err.signedOut) || SIGNED_OUT.test(err.message), error: `Codex refused the message: ${clip(err.message, 300)}` }),
    );
    return { done, interrupt };
  }

  stop() {
    const child = this.child;
    this.child = null;
    this.ready = null;
    endProcess(child, 'SIGTERM');
  }
}
