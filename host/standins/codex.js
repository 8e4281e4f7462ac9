#!/usr/bin/env node
// A stand-in `codex` for the host's tests (kept out of test/, where node --test would run it
// as a test): answers --version and `login [status]`, and as `app-server` speaks JSON-RPC on
// standard input and output. A turn replays host/test/fixtures/codex/<scenario>.jsonl (the
// scenario is the person's message, "scenario plain"); at a "request" step it asks the host
// for an approval and follows the branch of the decision it gets. Threads are kept in
// $LARK_STANDIN_DIR/codex-threads, so a restarted host can resume them; every line it was
// given goes to $LARK_STANDIN_DIR/codex-received.jsonl.
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';

const dir = process.env.LARK_STANDIN_DIR;
const fixtures = path.join(path.dirname(new URL(import.meta.url).pathname), '..', 'test', 'fixtures', 'codex');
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

function appServer() {
  let nextID = 1000;
  const replies = new Map(); // our request id -> resolve
  const turns = new Map(); // thread id -> {id, stopped}
  const input = readline.createInterface({ input: process.stdin });
  input.on('close', () => process.exit(0));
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
    if (msg.id === undefined) return; // a notification ("initialized")
    const p = msg.params ?? {};
    switch (msg.method) {
      case 'initialize':
        return print({ id: msg.id, result: { userAgent: 'codex_cli_rs/0.177.3' } });
      case 'thread/start': {
        const id = crypto.randomUUID();
        fs.appendFileSync(path.join(dir, 'codex-threads'), id + '\n');
        return print({ id: msg.id, result: { thread: { id }, model: 'gpt', cwd: p.cwd, approvalPolicy: p.approvalPolicy, sandbox: p.sandbox } });
      }
      case 'thread/resume':
        if (!threads().includes(p.threadId)) return print({ id: msg.id, error: { code: -32600, message: `no rollout found for thread id ${p.threadId}` } });
        return print({ id: msg.id, result: { thread: { id: p.threadId } } });
      case 'turn/start': {
        const turn = { id: crypto.randomUUID(), stopped: false };
        turns.set(p.threadId, turn);
        print({ id: msg.id, result: { turn: { id: turn.id, status: 'inProgress', items: [] } } });
        void playTurn(p.threadId, turn, String(p.input?.[0]?.text ?? ''));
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

  async function playTurn(threadId, turn, text) {
    const scenario = /^scenario (\w[\w-]*)/.exec(text)?.[1] ?? 'plain';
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
