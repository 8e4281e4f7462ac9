#!/usr/bin/env node
// A stand-in `codex` for the host's tests (kept out of test/, where node --test would run it
// as a test): answers --version and `login [status]`, and as `app-server` speaks JSON-RPC on
// standard input and output. It answers with the real app server's recordings in
// host/test/fixtures/recorded/ (scripts/record-engines.sh), with their ids, threads, turns
// and folders made this run's own, and at the pace they were recorded at. A turn plays the
// scenario named by the person's message ("scenario plain"): a hand-written stream in
// host/test/fixtures/codex/ when there is one, else the recordings; where the real server
// waited for an answer, it waits for the host's and goes on as the answer chose. Threads are
// kept in $LARK_STANDIN_DIR/codex-threads, so a restarted host can resume them; every line
// it was given goes to $LARK_STANDIN_DIR/codex-received.jsonl.
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';

const dir = process.env.LARK_STANDIN_DIR;
const fixtures = path.join(path.dirname(new URL(import.meta.url).pathname), '..', 'test', 'fixtures', 'codex');
const recorded = path.join(fixtures, '..', 'recorded', 'codex-0.177.3');
const args = process.argv.slice(2);
const note = (entry) => fs.appendFileSync(path.join(dir, 'codex-received.jsonl'), JSON.stringify(entry) + '\n');
const signedOut = () => fs.existsSync(path.join(dir, 'codex-signed-out'));
const print = (value) => process.stdout.write(JSON.stringify(value) + '\n');

note({ args, env: { LARK_SECRET_KEY: process.env.LARK_SECRET_KEY ?? null }, cwd: process.cwd() });

if (args[0] === '--version') {
  console.log('codex-cli 0.177.3');
  process.exit(0);
}
if (args[0] === 'login' && args[1] === 'status') {
  if (signedOut()) {
    console.error('Not logged in');
    process.exit(1);
  }
  console.log('Logged in using ChatGPT');
  process.exit(0);
}
if (args[0] === 'login') {
  console.log('Starting local login server on http://localhost:1455');
  setTimeout(() => {
    fs.rmSync(path.join(dir, 'codex-signed-out'), { force: true });
    console.log('Successfully logged in');
    process.exit(0);
  }, Number(process.env.LARK_STANDIN_LOGIN_MS ?? 50));
} else if (args[0] === 'app-server') {
  appServer();
}

function threads() {
  try {
    return fs.readFileSync(path.join(dir, 'codex-threads'), 'utf8').split('\n').filter(Boolean);
  } catch {
    return [];
  }
}

/** A recording: its lines, each {in}, {out}, {raw} or {exit}. */
function recording(name) {
  return fs.readFileSync(path.join(recorded, `${name}.jsonl`), 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
}

/** Where the recording was given `method`, and the lines it printed until it was given the next one. */
function segment(lines, method) {
  const at = lines.findIndex((l) => l.in?.method === method);
  const end = lines.findIndex((l, i) => i > at && l.in);
  return { asked: lines[at]?.in, at, printed: lines.slice(at + 1, end < 0 ? undefined : end).filter((l) => l.out || l.raw !== undefined) };
}

/** Swaps each recorded value for this run's own, wherever it appears in a line. */
function own(value, swaps) {
  let text = JSON.stringify(value);
  for (const [from, to] of swaps) if (from && from !== to) text = text.split(from).join(to);
  return JSON.parse(text);
}

function appServer() {
  let nextID = 1000;
  const replies = new Map(); // our request id -> resolve
  const turns = new Map(); // thread id -> {id, stopped, given: lines for a replayed turn}
  let printedAt = null; // the recorded time of the last line printed, to keep the recorded pace
  const input = readline.createInterface({ input: process.stdin });
  input.on('close', () => process.exit(0));

  // Prints a recorded line as this run's: the host's request id for the recorded one, a
  // request id of this server's for the recorded server's, after the recorded pause.
  const replayLine = async (line, swaps, ids) => {
    if (line.raw !== undefined) return process.stdout.write(line.raw + '\n');
    const out = own(line.out, swaps);
    if (typeof out.emittedAtMs === 'number') {
      if (printedAt !== null && out.emittedAtMs > printedAt) await new Promise((r) => setTimeout(r, Math.min(out.emittedAtMs - printedAt, 5000)));
      printedAt = out.emittedAtMs;
    }
    if (out.method !== undefined && out.id !== undefined) out.id = ids.server(out.id);
    else if (out.id !== undefined && ids.host.has(out.id)) out.id = ids.host.get(out.id);
    print(out);
    return out;
  };
  const idsFor = (asked, msg) => {
    const ids = { host: new Map([[asked?.id, msg.id]]), servers: new Map() };
    ids.server = (id) => {
      if (!ids.servers.has(id)) ids.servers.set(id, nextID++);
      return ids.servers.get(id);
    };
    return ids;
  };
  // The start of a conversation (initialize, thread/start, thread/resume), as recorded.
  const answerAs = async (name, msg, swaps = []) => {
    const lines = recording(name);
    const { asked, printed } = segment(lines, msg.method);
    const ids = idsFor(asked, msg);
    printedAt = null;
    for (const line of printed) await replayLine(line, swaps, ids);
  };

  input.on('line', (raw) => {
    let msg;
    try {
      msg = JSON.parse(raw);
    } catch {
      return;
    }
    note({ stdin: msg });
    if (msg.method === undefined && replies.has(msg.id)) {
      replies.get(msg.id)(msg.result ?? {});
      replies.delete(msg.id);
      return;
    }
    // An answer or an interrupt for a replayed turn goes to it, in order.
    const replayed = [...turns.values()].find((t) => t.given && (msg.method === undefined ? t.asking.has(msg.id) : msg.method === 'turn/interrupt' && t.id === msg.params?.turnId));
    if (replayed) return replayed.give(msg);
    if (msg.id === undefined) return; // a notification ("initialized")
    const p = msg.params ?? {};
    switch (msg.method) {
      case 'initialize':
        return void answerAs('plain', msg);
      case 'thread/start': {
        const id = crypto.randomUUID();
        fs.appendFileSync(path.join(dir, 'codex-threads'), id + '\n');
        const roots = p.config?.sandbox_workspace_write?.writable_roots ?? [];
        const name = roots.length ? 'shared' : 'plain';
        const { asked, printed } = segment(recording(name), 'thread/start');
        const thread = printed.find((l) => l.out?.id === asked.id)?.out.result?.thread?.id;
        const recordedRoots = asked.params.config?.sandbox_workspace_write?.writable_roots ?? [];
        const swaps = [[thread, id], [asked.params.cwd, p.cwd], ...(recordedRoots.length ? [[JSON.stringify(recordedRoots[0]).slice(1, -1), roots.join('", "')]] : [])];
        return void answerAs(name, msg, swaps);
      }
      case 'thread/resume': {
        const known = threads().includes(p.threadId);
        const name = known ? 'resume' : 'resume-missing';
        const { asked } = segment(recording(name), 'thread/resume');
        return void answerAs(name, msg, [[asked.params.threadId, p.threadId], [asked.params.cwd, p.cwd]]);
      }
      case 'turn/start': {
        const turn = { id: crypto.randomUUID(), stopped: false };
        turns.set(p.threadId, turn);
        const text = String(p.input?.[0]?.text ?? '');
        const scenario = /^scenario (\w[\w-]*)/.exec(text)?.[1] ?? 'plain';
        if (fs.existsSync(path.join(fixtures, `${scenario}.jsonl`))) {
          print({ id: msg.id, result: { turn: { id: turn.id, status: 'inProgress', items: [] } } });
          void playTurn(p.threadId, turn, scenario);
        } else {
          void replayTurn(p.threadId, turn, scenario, msg);
        }
        return;
      }
      case 'turn/interrupt': {
        print({ id: msg.id, result: {} });
        const turn = turns.get(p.threadId);
        if (turn && turn.id === p.turnId && !turn.stopped && !turn.deaf) {
          turn.stopped = true;
          print({ method: 'turn/completed', params: { threadId: p.threadId, turn: { id: turn.id, status: 'interrupted', items: [], error: null } } });
        }
        return;
      }
      default:
        return print({ id: msg.id, error: { code: -32601, message: `unknown method ${msg.method}` } });
    }
  });

  /**
   * Replays the recordings of a turn: those named `<scenario>` or `<scenario>-<branch>` share
   * their start; where the real server was given a line, the host's line (its decision on an
   * approval, or an interrupt) chooses the recording to go on with. An interrupt where none
   * was recorded ends the turn as the recorded interrupt did.
   */
  async function replayTurn(threadId, turn, scenario, msg) {
    let candidates = fs.readdirSync(recorded).filter((f) => f === `${scenario}.jsonl` || f.startsWith(`${scenario}-`)).sort().map((f) => recording(f.slice(0, -6)));
    // Each recording's own thread, turn and folder, made this run's.
    const swapsOf = (lines) => {
      const start = segment(lines, 'turn/start');
      const recordedTurn = lines.slice(start.at).find((l) => l.out?.id === start.asked.id)?.out.result?.turn?.id;
      return [[start.asked.params.threadId, threadId], [recordedTurn, turn.id], [lines.find((l) => l.in?.params?.cwd)?.in.params.cwd, process.cwd()]];
    };
    const { asked, at } = segment(candidates[0], 'turn/start');
    const ids = idsFor(asked, msg);
    const waiting = [];
    const queued = [];
    turn.asking = new Set();
    turn.given = queued;
    turn.give = (line) => {
      const next = waiting.shift();
      if (next) next(line);
      else queued.push(line);
    };
    const nextGiven = () => new Promise((resolve) => (queued.length ? resolve(queued.shift()) : waiting.push(resolve)));
    const kindOf = (line) => (line.method === 'turn/interrupt' ? 'interrupt' : String(line.result?.decision ?? ''));
    // Each recording's lines where it was given one, after the turn began: the branch points.
    const branches = candidates.map((lines) => ({ lines, swaps: swapsOf(lines), steps: lines.map((l, i) => (l.in && i > segment(lines, 'turn/start').at ? i : -1)).filter((i) => i >= 0) }));
    let going = branches;
    let from = at + 1;
    printedAt = null;
    for (let step = 0; ; step += 1) {
      const leader = going[0];
      const until = leader.steps[step] ?? leader.lines.length;
      for (let i = from; i < until; i += 1) {
        const line = leader.lines[i];
        if (line.exit !== undefined) break;
        const out = await replayLine(line, leader.swaps, ids);
        if (out?.method !== undefined && out.id !== undefined) turn.asking.add(out.id);
        if (out?.method === 'turn/completed') return turns.delete(threadId);
      }
      if (until >= leader.lines.length) break;
      const given = await nextGiven();
      const kind = kindOf(given);
      if (given.method === 'turn/interrupt') ids.host.set(leader.lines[until].in.id, given.id);
      going = going.filter((b) => b.steps[step] !== undefined && kindOf(b.lines[b.steps[step]].in) === kind);
      if (going.length === 0 && kind === 'interrupt') return interruptAsRecorded(given, leader.swaps);
      if (going.length === 0) {
        process.stderr.write(`stand-in: no recording of ${scenario} goes on after "${kind}"\n`);
        process.exit(70);
      }
      from = going[0].steps[step] + 1;
    }
    turns.delete(threadId);
  }

  // The answer to an interrupt and the interrupted turn's end, as the real server printed them.
  async function interruptAsRecorded(given, swaps) {
    const lines = recording('wait-interrupt');
    const { asked, printed } = segment(lines, 'turn/interrupt');
    const start = segment(lines, 'turn/start');
    const recordedTurn = lines.slice(start.at).find((l) => l.out?.id === start.asked.id)?.out.result?.turn?.id;
    const ids = idsFor(asked, given);
    const ending = printed.filter((l) => l.out?.id === asked.id || l.out?.method === 'turn/completed');
    for (const line of ending) await replayLine(line, [...swaps, [start.asked.params.threadId, swaps[0][1]], [recordedTurn, swaps[1][1]]], ids);
  }

  async function playTurn(threadId, turn, scenario) {
    const steps = fs.readFileSync(path.join(fixtures, `${scenario}.jsonl`), 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
    const fill = (value) => JSON.parse(JSON.stringify(value).replace(/\$(THREAD|TURN)/g, (_, k) => (k === 'THREAD' ? threadId : turn.id)));
    const play = async (list) => {
      for (const step of list) {
        if (turn.stopped) return;
        if (step.raw !== undefined) process.stdout.write(step.raw);
        else if (step.deaf) turn.deaf = true;
        else if (step.notify) print({ method: step.notify.method, params: fill(step.notify.params) });
        else if (step.sleep) await new Promise((r) => setTimeout(r, step.sleep));
        else if (step.exit !== undefined) {
          process.stderr.write(step.stderr ?? '');
          process.exit(step.exit);
        } else if (step.request) {
          const id = nextID++;
          const answered = new Promise((resolve) => replies.set(id, resolve));
          print({ id, method: step.request.method, params: fill(step.request.params) });
          const { decision } = await answered;
          await play(step[decision] ?? []);
        }
      }
    };
    await play(steps);
  }
}
