// Records what Codex's app server prints and is given on standard input for a few
// scenarios, run against the loopback stand-in for the Responses API. Each scenario is one
// app-server process driven as the host drives it (initialize, a thread, one turn, the
// answers to its approval requests). Writes one JSONL file a scenario: {"out": value} for
// each line it printed, {"in": value} for each line it was given, then its exit and the
// seconds the scenario took. Run inside a network namespace with only loopback
// (scripts/record-engines.sh does).
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { startServer } from './openai-server.mjs';

const [codex, outDir, work, home] = process.argv.slice(2);
const shared = path.join(home, 'shared');
const scenarios = [
  { name: 'plain', say: 'scenario plain' },
  { name: 'read', say: 'scenario read' },
  { name: 'command-accept', say: 'scenario command', decide: 'accept' },
  { name: 'command-cancel', say: 'scenario command', decide: 'cancel' },
  { name: 'command-decline', say: 'scenario command', decide: 'decline' },
  { name: 'wait-interrupt', say: 'scenario wait', interrupt: true },
  { name: 'shared', say: 'scenario plain', roots: [shared] },
  { name: 'signed-out', say: 'scenario plain', signedOut: true },
  { name: 'bad-key', say: 'scenario plain', key: 'wrong-key' },
  { name: 'resume', say: 'scenario plain', resume: 'plain' },
  { name: 'resume-missing', say: 'scenario plain', resume: '00000000-0000-4000-8000-000000000000' },
];

const { server, port } = await startServer();
fs.mkdirSync(outDir, { recursive: true });
fs.mkdirSync(shared, { recursive: true });
fs.writeFileSync(path.join(work, 'notes.md'), '# Notes\nBuy milk\n');
const threads = {};

function codexHome(s) {
  const dir = fs.mkdtempSync(path.join(home, 'codex-'));
  fs.writeFileSync(path.join(dir, 'config.toml'), `openai_base_url = "http://127.0.0.1:${port}/v1"\n`);
  if (!s.signedOut) spawnSync(codex, ['login', '--with-api-key'], { input: `${s.key ?? 'test-key'}\n`, env: { ...process.env, CODEX_HOME: dir } });
  return dir;
}

let sessionHome = null; // kept across scenarios so a thread can be resumed by a new server
for (const s of scenarios) {
  const dir = s.signedOut || s.key ? codexHome(s) : (sessionHome ??= codexHome(s));
  const child = spawn(codex, ['app-server'], { cwd: work, env: { PATH: process.env.PATH, HOME: home, CODEX_HOME: dir }, stdio: ['pipe', 'pipe', 'pipe'] });
  const record = [];
  let nextID = 1;
  const waiting = new Map();
  const give = (value) => {
    record.push({ in: value });
    child.stdin.write(JSON.stringify(value) + '\n');
  };
  const call = (method, params) => {
    const id = nextID++;
    give({ id, method, params });
    return new Promise((resolve) => waiting.set(id, resolve));
  };
  let stderr = '';
  child.stderr.on('data', (c) => (stderr = (stderr + c).slice(-4000)));
  let turnDone;
  const turnOver = new Promise((r) => (turnDone = r));
  let turnID = null;
  let threadID = null;
  readline.createInterface({ input: child.stdout }).on('line', (raw) => {
    let msg;
    try {
      msg = JSON.parse(raw);
    } catch {
      record.push({ raw });
      return;
    }
    record.push({ out: msg });
    if (msg.method === undefined && waiting.has(msg.id)) {
      waiting.get(msg.id)(msg);
      waiting.delete(msg.id);
    }
    if (msg.method === 'turn/completed') turnDone();
    if (msg.id !== undefined && /requestApproval$/.test(msg.method ?? '')) {
      if (s.interrupt) void call('turn/interrupt', { threadId: threadID, turnId: turnID });
      else give({ id: msg.id, result: { decision: s.decide ?? 'accept' } });
    }
  });
  const started = Date.now();
  await call('initialize', { clientInfo: { name: 'lark_host', title: 'Lark', version: '0.0.0' } });
  give({ method: 'initialized', params: {} });
  const settings = { cwd: work, approvalPolicy: 'untrusted', sandbox: 'workspace-write' };
  if (s.roots) settings.config = { sandbox_workspace_write: { writable_roots: s.roots } };
  const opened = s.resume
    ? await call('thread/resume', { threadId: threads[s.resume] ?? s.resume, ...settings })
    : await call('thread/start', settings);
  threadID = opened.result?.thread?.id ?? null;
  if (threadID && !s.resume) threads[s.name] = threadID;
  if (threadID) {
    const input = [{ type: 'text', text: s.say, text_elements: [] }];
    const sandboxPolicy = s.roots ? { sandboxPolicy: { type: 'workspaceWrite', writableRoots: s.roots, networkAccess: false } } : {};
    const turn = await call('turn/start', { threadId: threadID, input, ...sandboxPolicy });
    turnID = turn.result?.turn?.id ?? null;
    if (turnID) await Promise.race([turnOver, new Promise((r) => setTimeout(r, 120_000))]);
  }
  const seconds = (Date.now() - started) / 1000;
  child.stdin.end();
  const timer = setTimeout(() => child.kill('SIGKILL'), 10_000);
  const code = await new Promise((r) => child.on('close', (c) => r(c)));
  clearTimeout(timer);
  // Codex colours its log even on a pipe.
  // eslint-disable-next-line no-control-regex
  record.push({ exit: code, seconds, stderr: stderr.replace(/\x1b\[[0-9;]*m/g, '').slice(-1000) });
  fs.writeFileSync(path.join(outDir, `${s.name}.jsonl`), record.map((r) => JSON.stringify(r)).join('\n') + '\n');
  console.log(`${s.name}: ${record.length} lines, exit ${code}, ${seconds}s`);
}
server.close();
