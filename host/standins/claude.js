#!/usr/bin/env node
// A stand-in `claude` for the host's tests (kept out of test/, where node --test would run
// it as a test): answers --version and `auth status|login`, and in print mode plays the
// scenario named by the person's message ("scenario plain"): the real engine's recordings
// in host/test/fixtures/recorded/, or a hand-written stream in host/test/fixtures/claude/.
// It honours the round trips: where the engine waited for the host, it waits for the
// host's answer and goes on as the answer chose. It appends what it was given (arguments,
// every standard input line) to $LARK_STANDIN_DIR/claude-received.jsonl, and keeps
// sessions in $LARK_STANDIN_DIR/sessions.
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';

const dir = process.env.LARK_STANDIN_DIR;
const fixtures = path.join(path.dirname(new URL(import.meta.url).pathname), '..', 'test', 'fixtures', 'claude');
const recorded = path.join(fixtures, '..', 'recorded', 'claude-2.1.349');
const args = process.argv.slice(2);
const note = (entry) => fs.appendFileSync(path.join(dir, 'claude-received.jsonl'), JSON.stringify(entry) + '\n');
const signedOut = () => fs.existsSync(path.join(dir, 'claude-signed-out'));
const print = (value) => process.stdout.write((typeof value === 'string' ? value : JSON.stringify(value)) + '\n');

note({ args, env: { LARK_SECRET_KEY: process.env.LARK_SECRET_KEY ?? null, CLAUDE_CODE_MAX_RETRIES: process.env.CLAUDE_CODE_MAX_RETRIES ?? null }, cwd: process.cwd() });

if (args[0] === '--version') {
  print('2.1.349 (Claude Code)');
  process.exit(0);
}
if (args[0] === 'auth' && args[1] === 'status') {
  print({ loggedIn: !signedOut(), authMethod: signedOut() ? 'none' : 'claude.ai' });
  process.exit(signedOut() ? 1 : 0);
}
if (args[0] === 'auth' && args[1] === 'login') {
  print('Opening the browser to sign in: http://127.0.0.1:9/oauth');
  setTimeout(() => {
    fs.rmSync(path.join(dir, 'claude-signed-out'), { force: true });
    print('Login successful.');
    process.exit(0);
  }, Number(process.env.LARK_STANDIN_LOGIN_MS ?? 50));
} else {
  printMode();
}

function sessions() {
  try {
    return fs.readFileSync(path.join(dir, 'sessions'), 'utf8').split('\n').filter(Boolean);
  } catch {
    return [];
  }
}

function printMode() {
  const flag = (name) => (args.includes(name) ? args[args.indexOf(name) + 1] : null);
  let session = flag('--session-id');
  const resume = flag('--resume');
  if (session && sessions().includes(session)) {
    process.stderr.write(`Error: Session ID ${session} is already in use.\n`);
    process.exit(1);
  }
  if (session) fs.appendFileSync(path.join(dir, 'sessions'), session + '\n');
  session ??= resume;

  const input = readline.createInterface({ input: process.stdin });
  const waiting = []; // resolvers of the next line
  const queued = [];
  let interrupted = false;
  let replaying = false; // a recording answers interrupts itself
  input.on('line', (raw) => {
    let line;
    try {
      line = JSON.parse(raw);
    } catch {
      return;
    }
    note({ stdin: line });
    if (line.type === 'control_request' && line.request?.subtype === 'interrupt' && !replaying) {
      interrupted = true;
      print({ type: 'control_response', response: { subtype: 'success', request_id: line.request_id } });
    }
    const next = waiting.shift();
    if (next) next(line);
    else queued.push(line);
  });
  input.on('close', () => process.exit(0));
  const nextLine = () => new Promise((resolve) => (queued.length ? resolve(queued.shift()) : waiting.push(resolve)));

  const fill = (value, vars) => JSON.parse(JSON.stringify(value).replace(/\$(SESSION|REQUEST|COMMAND)/g, (_, k) => vars[k] ?? ''));

  void (async () => {
    const first = await nextLine();
    const scenario = /^scenario (\w[\w-]*)/.exec(String(first.message?.content ?? ''))?.[1] ?? 'plain';
    if (resume && !sessions().includes(resume)) {
      print({ type: 'result', subtype: 'error_during_execution', is_error: true, session_id: resume, errors: [`No conversation found with session ID: ${resume}`] });
      return;
    }
    const written = path.join(fixtures, `${scenario}.jsonl`);
    if (!fs.existsSync(written)) {
      replaying = true;
      return replay(scenario);
    }
    const steps = fs.readFileSync(written, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
    const vars = { SESSION: session, REQUEST: '', COMMAND: '' };
    await play(steps, vars);

    async function play(list, v) {
      for (const step of list) {
        if (interrupted) return finishInterrupted(v);
        if (step.raw !== undefined) process.stdout.write(step.raw);
        else if (step.flood) process.stdout.write('x'.repeat(step.flood) + '\n');
        else if (step.out) {
          const out = fill(step.out, v);
          if (out.type === 'control_request') v.REQUEST = out.request_id;
          print(out);
        } else if (step.sleep) await new Promise((r) => setTimeout(r, step.sleep));
        else if (step.exit !== undefined) {
          process.stderr.write(step.stderr ?? '');
          process.exit(step.exit);
        } else if (step.await) {
          // The host's answer to the permission request just printed (or an interrupt).
          let answer;
          do answer = await nextLine();
          while (!interrupted && !(answer.type === 'control_response' && answer.response?.request_id === v.REQUEST));
          if (interrupted) {
            print({ type: 'control_cancel_request', request_id: v.REQUEST });
            return finishInterrupted(v);
          }
          const behavior = answer.response.response?.behavior;
          v.COMMAND = answer.response.response?.updatedInput?.command ?? '';
          await play(step[behavior] ?? [], v);
        }
      }
      if (interrupted) finishInterrupted(v);
    }
  })();

  /**
   * Replays the real engine's recordings of a scenario (scripts/record-engines.sh): the
   * recordings named `<scenario>` or `<scenario>-<branch>` share their start; where the engine
   * was given a line, the host's line chooses the recording to go on with (allowed as asked,
   * allowed with an edit, denied, or interrupted).
   */
  async function replay(scenario) {
    const read = (f) => fs.readFileSync(path.join(recorded, f), 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
    let candidates = fs.readdirSync(recorded).filter((f) => f === `${scenario}.jsonl` || f.startsWith(`${scenario}-`)).sort().map(read);
    const recordedSession = candidates[0].find((r) => r.out?.session_id)?.out.session_id;
    const own = (line) => (recordedSession ? JSON.parse(JSON.stringify(line).split(recordedSession).join(session)) : line);
    const requests = new Map(); // recorded control request id -> its input
    const kindOf = (line) => {
      if (line.type === 'control_request') return line.request?.subtype;
      const answer = line.response?.response ?? {};
      if (answer.behavior !== 'allow') return answer.behavior;
      const asked = requests.get(line.response.request_id);
      return JSON.stringify(answer.updatedInput) === JSON.stringify(asked) ? 'allow' : 'edit';
    };
    for (let at = 1; at < candidates[0].length; at += 1) {
      const step = candidates[0][at];
      if (step.out) {
        if (step.out.type === 'control_request') requests.set(step.out.request_id, step.out.request?.input);
        print(own(step.out));
      } else if (step.raw !== undefined) {
        process.stdout.write(step.raw + '\n');
      } else if (step.in) {
        let given;
        do given = await nextLine();
        while (given.type !== 'control_response' && given.type !== 'control_request');
        const kind = kindOf(given);
        candidates = candidates.filter((c) => c[at]?.in && kindOf(c[at].in) === kind);
        if (candidates.length === 0) {
          process.stderr.write(`stand-in: no recording of ${scenario} goes on after "${kind}"\n`);
          process.exit(70);
        }
      } else if (step.exit !== undefined) {
        process.stderr.write(step.stderr ?? '');
        process.exit(step.exit ?? 0);
      }
    }
  }

  function finishInterrupted(v) {
    print({ type: 'result', subtype: 'error_during_execution', is_error: true, session_id: v.SESSION, terminal_reason: 'interrupted' });
  }
}
