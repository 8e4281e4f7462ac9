// Claude Code in its headless stream mode: one process per turn, the person's message as one
// JSON line on standard input, the stream read line by line, each permission request
// answered on standard input, and the conversation kept as a session resumed next turn.
import crypto from 'node:crypto';
import { JsonLines } from './lines.js';
import { clip } from './turn.js';
import { endProcess, startProgram } from './programs.js';

export const CLAUDE_MODELS = { fast: 'sonnet', smart: 'opus' };

const SIGNED_OUT = /authentication_failed|\b401\b|invalid api key|please run \/login|not logged in|oauth token (has )?expired|invalid bearer token/i;
const MISSING_SESSION = /no conversation found|session .*not found/i;

/** The arguments of one turn: only values the host made. */
export function claudeArgs({ speed, session }) {
  const args = [
    '-p', '--output-format', 'stream-json', '--verbose', '--input-format', 'stream-json',
    '--include-partial-messages', '--permission-prompt-tool', 'stdio', '--model', CLAUDE_MODELS[speed] ?? CLAUDE_MODELS.fast,
  ];
  args.push(...(session.resume ? ['--resume', session.id] : ['--session-id', session.id]));
  for (const folder of session.folders ?? []) args.push('--add-dir', folder);
  return args;
}

const DELETE_COMMAND = /(^|[;&|\s])(rm|rmdir|del|erase|unlink|shred)\s|git\s+clean\b|find\b.*-delete\b/;

/** What a tool request asks of the person: risk, texts and the one field they may edit. */
export function claudeToolRequest(tool, input) {
  const i = input && typeof input === 'object' ? input : {};
  const str = (v) => (typeof v === 'string' ? v : JSON.stringify(v ?? ''));
  switch (tool) {
    case 'Bash': {
      const command = str(i.command);
      const risk = DELETE_COMMAND.test(command) ? 'delete' : 'command';
      return {
        risk, title: risk === 'delete' ? 'Run a command that deletes' : 'Run a command', verb: 'Run',
        preview: `$ ${command}${i.description ? `\n\n${i.description}` : ''}`,
        editable: { label: 'Command', value: command, field: 'command' },
      };
    }
    case 'Write':
      return {
        risk: 'write', title: 'Save a file', verb: 'Save',
        preview: `${str(i.file_path)}\n\n${clip(str(i.content), 2000)}`,
        editable: { label: 'File name', value: str(i.file_path), field: 'file_path' },
      };
    case 'Edit':
    case 'MultiEdit':
    case 'NotebookEdit':
      return { risk: 'write', title: 'Change a file', verb: 'Change', preview: `${str(i.file_path ?? i.notebook_path)}\n\n${clip(str(i.new_string ?? i.edits ?? i.new_source), 2000)}` };
    case 'WebFetch':
      return { risk: 'web', title: 'Open a web page', verb: 'Open', preview: str(i.url), editable: { label: 'Address', value: str(i.url), field: 'url' } };
    case 'WebSearch':
      return { risk: 'web', title: 'Search the web', verb: 'Search', preview: str(i.query), editable: { label: 'Search', value: str(i.query), field: 'query' } };
    case 'Read':
    case 'Glob':
    case 'Grep':
    case 'LS':
    case 'NotebookRead':
      return { risk: 'read', title: 'Read files', verb: 'Allow', preview: str(i.file_path ?? i.path ?? i.pattern) };
    default: {
      const sends = /send|post|reply|email|message/i.test(tool);
      return { risk: sends ? 'send' : 'command', title: `Use ${tool}`, verb: 'Allow', preview: clip(JSON.stringify(i, null, 2), 2000) };
    }
  }
}

/** The row a tool use shows while it runs. */
function toolTitle(name, input) {
  const i = input ?? {};
  switch (name) {
    case 'Bash': return { title: 'Running a command', detail: `$ ${i.command ?? ''}` };
    case 'Read': return { title: 'Reading a file', detail: i.file_path };
    case 'Write': return { title: 'Saving a file', detail: i.file_path };
    case 'Edit': case 'MultiEdit': return { title: 'Changing a file', detail: i.file_path };
    case 'Glob': case 'Grep': return { title: 'Searching files', detail: i.pattern };
    case 'WebFetch': return { title: 'Opening a web page', detail: i.url };
    case 'WebSearch': return { title: 'Searching the web', detail: i.query };
    default: return { title: `Using ${name}`, detail: clip(JSON.stringify(i), 300) };
  }
}

function toolOutput(content) {
  if (typeof content === 'string') return content;
  if (Array.isArray(content)) return content.map((c) => (typeof c?.text === 'string' ? c.text : '')).join('\n');
  return '';
}

/**
 * Runs one turn. Resolves with {state, error?, signedOut?, missingSession?} once the process
 * has ended; `control` lets the caller interrupt it.
 */
export function runClaudeTurn({ file, text, speed, session, cwd, env, turn, idleMs, graceMs = 5000, onSession }) {
  const child = startProgram(file, claudeArgs({ speed, session }), { cwd, env });
  let ended = false;
  let result = null;
  let signedOut = false;
  let wanted = null; // the state an interrupt asked for
  let idleTimer = null;
  let escalation = null;
  let stderrTail = '';
  let settle;
  const done = new Promise((resolve) => (settle = resolve));

  const write = (value) => {
    if (ended || !child.stdin.writable) return;
    child.stdin.write(JSON.stringify(value) + '\n');
  };

  const interrupt = (state) => {
    if (ended) return;
    wanted ??= state;
    turn.withdraw();
    write({ type: 'control_request', request_id: `lark-${crypto.randomUUID()}`, request: { subtype: 'interrupt' } });
    // An engine that does not answer its interrupt is ended: first politely, then for good.
    escalation ??= setTimeout(() => {
      endProcess(child, 'SIGINT');
      escalation = setTimeout(() => endProcess(child, 'SIGKILL'), graceMs);
    }, graceMs);
  };

  const watchIdle = () => {
    clearTimeout(idleTimer);
    if (ended) return;
    idleTimer = setTimeout(() => {
      if (turn.waiting) return watchIdle();
      idleFailure = true;
      interrupt('failed');
    }, idleMs);
  };
  let idleFailure = false;

  const answer = async (request) => {
    const req = request.request ?? {};
    if (req.subtype !== 'can_use_tool') {
      write({ type: 'control_response', response: { subtype: 'error', request_id: request.request_id, error: 'Not supported by this host.' } });
      return;
    }
    const ask = claudeToolRequest(String(req.tool_name ?? 'tool'), req.input);
    const key = req.tool_use_id ?? request.request_id;
    const { field, ...editable } = ask.editable ?? {};
    const decision = await turn.ask(key, {
      risk: ask.risk, title: ask.title, preview: ask.preview, verb: ask.verb,
      editable: ask.editable ? editable : undefined,
      reason: `Claude Code wants to ${ask.title.toLowerCase()}.`,
    });
    if (decision.withdrawn) return;
    watchIdle();
    if (decision.approved) {
      const updatedInput = { ...(req.input ?? {}) };
      if (field && typeof decision.value === 'string' && decision.value !== updatedInput[field]) {
        updatedInput[field] = decision.value;
        turn.toolChanged(key, toolTitle(String(req.tool_name), updatedInput).detail);
      }
      write({ type: 'control_response', response: { subtype: 'success', request_id: request.request_id, response: { behavior: 'allow', updatedInput } } });
    } else {
      if (!decision.repeated) wanted ??= 'stopped';
      write({ type: 'control_response', response: { subtype: 'success', request_id: request.request_id, response: { behavior: 'deny', message: 'The person declined this in Lark.', interrupt: !decision.repeated } } });
    }
  };

  const onLine = (line) => {
    watchIdle();
    switch (line.type) {
      case 'system':
        if (line.subtype === 'init' && typeof line.session_id === 'string') onSession?.(line.session_id);
        return;
      case 'stream_event': {
        const ev = line.event ?? {};
        if (ev.type === 'content_block_delta' && ev.delta?.type === 'text_delta') turn.say(String(ev.delta.text ?? ''));
        return;
      }
      case 'assistant': {
        if (line.error === 'authentication_failed') signedOut = true;
        for (const block of line.message?.content ?? []) {
          if (block?.type === 'text') {
            turn.sayWhole(String(block.text ?? ''));
            if (SIGNED_OUT.test(String(block.text ?? '')) && line.error) signedOut = true;
          } else if (block?.type === 'tool_use') {
            const { title, detail } = toolTitle(String(block.name), block.input);
            turn.toolStarted(block.id, title, detail);
          }
        }
        return;
      }
      case 'user':
        for (const block of line.message?.content ?? []) {
          if (block?.type === 'tool_result') turn.toolFinished(block.tool_use_id, toolOutput(block.content), Boolean(block.is_error));
        }
        return;
      case 'control_request':
        void answer(line);
        return;
      case 'control_cancel_request':
        turn.withdraw();
        return;
      case 'result':
        result = line;
        // One turn a process: closing its input lets it end.
        child.stdin.end();
        return;
      default:
        // Many other kinds exist (hooks, status, rate limits): none changes the turn.
    }
  };

  const lines = new JsonLines((value) => {
    try {
      onLine(value);
    } catch (err) {
      lines.skipped += 1;
      stderrTail = String(err.message);
    }
  });
  child.stdout.on('data', (chunk) => lines.push(chunk));
  child.stderr.on('data', (chunk) => (stderrTail = (stderrTail + chunk.toString('utf8')).slice(-2048)));
  child.stdin.on('error', () => {});
  const closed = (code, signal) => {
    if (ended) return;
    lines.end();
    ended = true;
    clearTimeout(idleTimer);
    clearTimeout(escalation);
    turn.withdraw();
    settle(outcome({ code, signal }));
  };
  child.on('error', (err) => {
    stderrTail = err.message;
    // A program that could not start has no process to wait for.
    if (!child.pid) closed(null, null);
  });
  child.on('close', closed);

  function outcome({ code, signal }) {
    const said = [result?.result, ...(result?.errors ?? [])].filter((x) => typeof x === 'string').join(' ');
    const tail = (stderrTail.trim() || lines.lastWords()).slice(-400);
    const counts = { skipped: lines.skipped, cut: lines.cut };
    if (signedOut || (result?.is_error && SIGNED_OUT.test(said)) || (!result && SIGNED_OUT.test(tail))) {
      return { state: 'failed', signedOut: true, counts };
    }
    if (idleFailure) return { state: 'failed', error: 'Claude Code wrote nothing for ten minutes, so Lark stopped it. Try again.', counts };
    if (wanted) return { state: wanted, counts };
    if (session.resume && result?.subtype === 'error_during_execution' && MISSING_SESSION.test(said)) return { state: 'failed', missingSession: true, counts };
    if (result && !result.is_error) {
      if (typeof result.result === 'string') turn.sayWhole(result.result);
      return { state: 'done', counts };
    }
    if (result) return { state: 'failed', error: `Claude Code could not finish: ${clip(said || result.subtype || 'no reason given', 400)}`, counts };
    const how = signal ? `was ended (${signal})` : `stopped with exit code ${code}`;
    return { state: 'failed', error: `Claude Code ${how} before it finished.${tail ? ` It last wrote: ${tail}` : ''}`, counts };
  }

  child.stdin.write(JSON.stringify({ type: 'user', message: { role: 'user', content: text }, parent_tool_use_id: null, session_id: '' }) + '\n');
  watchIdle();
  return { done, interrupt, pid: child.pid };
}
