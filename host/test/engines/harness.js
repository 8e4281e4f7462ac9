// A real host on port 0 whose engines are the stand-in programs beside this file, put first
// on the engines' PATH as `claude` and `codex`. What the stand-ins were given is read back
// from their folder.
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { startTestHost, pair, tempHome, waitFor, waitForState, allEvents } from '../helpers.js';

const standins = path.join(path.dirname(new URL(import.meta.url).pathname), '..', '..', 'standins');

/** Writes an executable `name` in `bin` that runs the stand-in script with this Node. */
export function installStandIn(bin, name) {
  fs.mkdirSync(bin, { recursive: true });
  const file = path.join(bin, name);
  fs.writeFileSync(file, `#!/bin/sh\nexec "${process.execPath}" "${path.join(standins, `${name}.js`)}" "$@"\n`, { mode: 0o755 });
  return file;
}

/**
 * Starts a host with the stand-ins, paired, with `engine` chosen and (unless signed out or
 * not among `programs`) seen ready. options: signedOut (the stand-in reports signed out),
 * idleMs, extraEnv, home, programs (the stand-ins on PATH), systemPath (false: PATH is the
 * stand-ins' folder alone).
 */
export async function engineHost(t, engine, { signedOut = false, idleMs = 30_000, extraEnv = {}, home, programs = ['claude', 'codex'], systemPath = true } = {}) {
  const dir = tempHome();
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const bin = path.join(dir, 'bin');
  fs.mkdirSync(bin, { recursive: true });
  for (const program of programs) installStandIn(bin, program);
  if (signedOut) fs.writeFileSync(path.join(dir, `${engine}-signed-out`), '');
  const baseEnv = {
    ...process.env,
    PATH: systemPath ? `${bin}${path.delimiter}${process.env.PATH}` : bin,
    LARK_STANDIN_DIR: dir,
    LARK_SECRET_KEY: 'a-secret-the-engines-must-not-see',
    ...extraEnv,
  };
  delete baseEnv.LARK_HOST_ENGINES;
  const host = await startTestHost(t, { home, keepHome: Boolean(home), engines: { baseEnv, idleMs, graceMs: 1500, searchInstallers: false } });
  const c = await pair(host);
  await c.call('engine.set', { engine });
  if (!signedOut && programs.includes(engine)) await waitFor(async () => (await c.call('engine.status')).active === engine, 10_000, `${engine} active`);
  return { host, c, dir, bin, baseEnv };
}

/** Every line a stand-in appended to its record: {args, env, cwd} per start, {stdin} per input line. */
export function received(dir, engine) {
  try {
    return fs.readFileSync(path.join(dir, `${engine}-received.jsonl`), 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
  } catch {
    return [];
  }
}

/** Sends a message to a thread of the house bot (a new one unless given). */
export async function say(c, body, threadID) {
  const id = threadID ?? (await c.call('thread.new', { botProfileID: 'lark' })).thread.id;
  await c.call('message.send', { threadID: id, clientMessageID: crypto.randomUUID(), body });
  return id;
}

/** Answers the approval the thread waits for; resolves with the request answered. */
export async function answer(c, threadID, decision, edits) {
  await waitForState(c, threadID, 'approval_required');
  const { request } = await c.call('approval.get', { threadID });
  await c.call('approval.respond', { threadID, requestID: request.requestID, nonce: request.nonce, decision, ...(edits ? { edits } : {}) });
  return request;
}

/** The thread once settled in `state`, with its events. */
export async function settled(c, threadID, state, ms = 10_000) {
  const snap = await waitForState(c, threadID, state, ms);
  return { snap, events: await allEvents(c, threadID) };
}

export { waitFor, waitForState, allEvents };
