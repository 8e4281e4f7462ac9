// Records what Claude Code prints and is given on standard input for a few scenarios, run
// against the loopback stand-in for the Messages API. Writes one JSONL file a scenario:
// {"out": line} for each line it printed, {"in": line} for each line it was given.
// Run inside a network namespace with only loopback (scripts/record-engines.sh does).
import { spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { startServer } from './anthropic-server.mjs';

const [claude, outDir, work] = process.argv.slice(2);
const scenarios = [
  { name: 'plain', say: 'scenario plain' },
  { name: 'read', say: 'scenario read', answer: (req) => ({ behavior: 'allow', updatedInput: req.input }) },
  { name: 'bash-allow', say: 'scenario bash', answer: (req) => ({ behavior: 'allow', updatedInput: req.input }) },
  { name: 'bash-edit', say: 'scenario bash', answer: (req) => ({ behavior: 'allow', updatedInput: { ...req.input, command: 'touch edited.txt' } }) },
  { name: 'bash-deny', say: 'scenario bash', answer: () => ({ behavior: 'deny', message: 'The person declined this in Lark.', interrupt: true }) },
  { name: 'wait-interrupt', say: 'scenario wait', interrupt: true },
  { name: 'bad-key', say: 'scenario plain', key: 'wrong-key' },
  { name: 'signed-out', say: 'scenario plain', signedOut: true },
  { name: 'resume', say: 'scenario plain', resume: 'plain' },
  { name: 'resume-missing', say: 'scenario plain', resume: '00000000-0000-4000-8000-000000000000' },
];

const { server, port } = await startServer({ work });
fs.mkdirSync(outDir, { recursive: true });
fs.writeFileSync(path.join(work, 'notes.md'), '# Notes\nBuy milk\n');
const sessions = {};

for (const s of scenarios) {
  const session = s.resume ? sessions[s.resume] ?? s.resume : crypto.randomUUID();
  const args = ['-p', '--output-format', 'stream-json', '--verbose', '--input-format', 'stream-json', '--include-partial-messages',
    '--permission-prompt-tool', 'stdio', '--model', 'sonnet', ...(s.resume ? ['--resume', session] : ['--session-id', session])];
  const env = {
    PATH: process.env.PATH, HOME: process.env.HOME, CLAUDE_CODE_MAX_RETRIES: '1', DISABLE_TELEMETRY: '1',
    CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC: '1', ANTHROPIC_BASE_URL: `http://127.0.0.1:${port}`,
  };
  if (!s.signedOut) env.ANTHROPIC_API_KEY = s.key ?? 'test-key';
  const child = spawn(claude, args, { cwd: work, env, stdio: ['pipe', 'pipe', 'pipe'] });
  const record = [];
  const give = (line) => {
    record.push({ in: line });
    child.stdin.write(JSON.stringify(line) + '\n');
  };
  let stderr = '';
  child.stderr.on('data', (c) => (stderr += c));
  const timer = setTimeout(() => child.kill('SIGKILL'), 60_000);
  readline.createInterface({ input: child.stdout }).on('line', (raw) => {
    let line;
    try {
      line = JSON.parse(raw);
    } catch {
      record.push({ raw });
      return;
    }
    record.push({ out: line });
    if (line.type === 'system' && line.subtype === 'init') sessions[s.name] = line.session_id;
    if (line.type === 'control_request' && line.request?.subtype === 'can_use_tool') {
      if (s.interrupt) give({ type: 'control_request', request_id: 'rec-interrupt', request: { subtype: 'interrupt' } });
      else if (s.answer) give({ type: 'control_response', response: { subtype: 'success', request_id: line.request_id, response: s.answer(line.request) } });
    }
    if (line.type === 'result') child.stdin.end();
  });
  give({ type: 'user', message: { role: 'user', content: s.say }, parent_tool_use_id: null, session_id: '' });
  const code = await new Promise((r) => child.on('close', (c) => r(c)));
  clearTimeout(timer);
  record.push({ exit: code, stderr: stderr.slice(-1000) });
  fs.writeFileSync(path.join(outDir, `${s.name}.jsonl`), record.map((r) => JSON.stringify(r)).join('\n') + '\n');
  console.log(`${s.name}: ${record.length} lines, exit ${code}`);
}
server.close();
