#!/usr/bin/env node
// The engine side of bench/engine/run.mjs: a `claude` that answers the host's checks and, in
// print mode, streams text deltas in Claude Code's stream-json form, each stamped with the
// wall-clock time it was written. The message says what to stream: "bench N at R" streams
// N one-word deltas at R a second (R 0: as fast as it can).
import readline from 'node:readline';

const now = () => performance.timeOrigin + performance.now();
const args = process.argv.slice(2);
const print = (v) => process.stdout.write(JSON.stringify(v) + '\n');
if (args[0] === '--version') {
  console.log('2.1.349 (Claude Code)');
  process.exit(0);
}
if (args[0] === 'auth') {
  console.log('{"loggedIn":true}');
  process.exit(0);
}
const session = args[args.indexOf('--session-id') + 1];
const input = readline.createInterface({ input: process.stdin });
input.once('line', async (raw) => {
  const [, count, rate] = /bench (\d+) at (\d+)/.exec(JSON.parse(raw).message.content) ?? [0, 1, 0];
  print({ type: 'system', subtype: 'init', session_id: session, cwd: process.cwd(), tools: [], model: 'bench' });
  let text = '';
  const start = now();
  for (let i = 0; i < Number(count); i += 1) {
    if (Number(rate) > 0) {
      const due = start + (i * 1000) / Number(rate);
      const wait = due - now();
      if (wait > 0) await new Promise((r) => setTimeout(r, wait));
    } else if (i % 200 === 0) {
      await new Promise((r) => setImmediate(r));
    }
    const word = `t${now().toFixed(3)} `;
    text += word;
    print({ type: 'stream_event', session_id: session, event: { type: 'content_block_delta', index: 0, delta: { type: 'text_delta', text: word } } });
  }
  print({ type: 'assistant', session_id: session, message: { role: 'assistant', content: [{ type: 'text', text }] } });
  print({ type: 'result', subtype: 'success', is_error: false, result: text, session_id: session });
});
input.on('close', () => process.exit(0));
