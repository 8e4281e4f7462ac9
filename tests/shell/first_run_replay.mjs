// The document's first-run bridge traffic, recorded from the Linux shell
// (scripts/record-first-run-bridge.sh), replayed into lark.exe through the
// stand-in runtime.
//
//   node first_run_replay.mjs requests <recording>          page messages, one a line
//   node first_run_replay.mjs compare <recording> <report>  one line per request; exit 1 on a mismatch
//
// A request's reply must have the recorded shape: ok or not, and when ok the
// value's JSON type and, for an object, its keys. Where lark.exe under wine
// cannot answer as the Linux shell did, `underWine` names the shape it gives
// there instead and why; nothing is left out.
import { readFileSync } from 'node:fs';

/** The first replayed request's id; the stand-in's own three use 7 to 9. */
export const FIRST_ID = 100;

const failed = { ok: false };

/** Commands whose answer under wine differs from the Linux shell's, with the reason. */
export const underWine = {
  start_local_host: {
    shape: failed,
    why: 'the local host is started by the node.exe beside lark.exe; the test build has none (the installed copy does)',
  },
  'http:fetch': {
    shape: failed,
    why: 'no local host listens at the recorded address (it was not started), so the request is refused',
  },
  'ws:connect': {
    shape: failed,
    why: 'no local host listens at the recorded address (it was not started), so the socket is refused',
  },
};

export function readRecording(path) {
  return readFileSync(path, 'utf8')
    .split('\n')
    .filter((line) => line.trim() !== '')
    .map((line) => JSON.parse(line))
    .sort((a, b) => a.seq - b.seq);
}

export function shapeOf(reply) {
  if (!reply.ok) return failed;
  const value = reply.value;
  const type = value === null ? 'null' : Array.isArray(value) ? 'array' : typeof value;
  const shape = { ok: true, type };
  if (type === 'object') shape.keys = Object.keys(value).sort();
  return shape;
}

const recordedShape = (r) => {
  if (!r.ok) return failed;
  const shape = { ok: true, type: r.type };
  if (r.type === 'object') shape.keys = [...r.keys].sort();
  return shape;
};

const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);

/**
 * Page messages for the recording, ids from FIRST_ID in recorded order, then
 * a credential_delete for each credential the run stored: credentials live in
 * the wine prefix, which later runs share, and a first run finds none.
 */
export function requests(recording) {
  const stored = [...new Set(recording.filter((r) => r.name === 'credential_set').map((r) => r.args.environmentId))];
  const asked = [
    ...recording.map((r) => ({ name: r.name, args: r.args })),
    ...stored.map((environmentId) => ({ name: 'credential_delete', args: { environmentId } })),
  ];
  return asked.map((r, i) => JSON.stringify({ 'lark-bridge': 'request', id: FIRST_ID + i, ...r }));
}

/** The stand-in's report: its posted replies by id. */
export function repliesIn(report) {
  const replies = new Map();
  for (const line of report.split(/\r?\n/)) {
    if (!line.startsWith('posted ')) continue;
    const message = JSON.parse(line.slice('posted '.length));
    if (message['lark-bridge'] === 'reply') replies.set(message.id, message);
  }
  return replies;
}

/** One result per recorded request: {name, ok, says}. */
export function compare(recording, replies) {
  return recording.map((r, i) => {
    const reply = replies.get(FIRST_ID + i);
    const expected = underWine[r.name]?.shape ?? recordedShape(r);
    const reason = underWine[r.name] ? ` (under wine: ${underWine[r.name].why})` : '';
    if (!reply) return { name: r.name, ok: false, says: `no reply; expected ${JSON.stringify(expected)}${reason}` };
    const got = shapeOf(reply);
    const detail = reply.ok ? '' : `: ${reply.error}`;
    return same(got, expected)
      ? { name: r.name, ok: true, says: `${JSON.stringify(got)}${detail}${reason}` }
      : { name: r.name, ok: false, says: `replied ${JSON.stringify(got)}${detail}, expected ${JSON.stringify(expected)}${reason}` };
  });
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const [verb, recordingPath, reportPath] = process.argv.slice(2);
  const recording = readRecording(recordingPath);
  if (verb === 'requests') {
    process.stdout.write(requests(recording).join('\n') + '\n');
  } else if (verb === 'compare') {
    const results = compare(recording, repliesIn(readFileSync(reportPath, 'utf8')));
    for (const r of results) console.log(`${r.ok ? 'ok  ' : 'FAIL'} ${r.name} ${r.says}`);
    process.exit(results.every((r) => r.ok) ? 0 : 1);
  } else {
    console.error('usage: first_run_replay.mjs requests|compare <recording> [report]');
    process.exit(2);
  }
}
