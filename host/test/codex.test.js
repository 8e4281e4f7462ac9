// Codex driven through its app server, against the stand-in `codex` replaying the real
// server's recordings (fixtures/recorded/codex-*) and, for faults, the streams in
// fixtures/codex: one row a scenario, with what the client sees and what the server was given.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { answer, engineHost, received, say, settled, waitForState, waitFor } from './engines/harness.js';
import { tempHome } from './helpers.js';

const lines = (dir) => received(dir, 'codex').filter((r) => r.stdin).map((r) => r.stdin);
const calls = (dir, method) => lines(dir).filter((l) => l.method === method);
const decisions = (dir) => lines(dir).filter((l) => l.method === undefined && l.result?.decision).map((l) => l.result.decision);
const texts = (snap, role) => snap.messages.filter((m) => m.role === role).map((m) => m.text);

describe('Codex turns', () => {
  const rows = [
    {
      name: 'a plain reply: one server, a thread for the Lark thread, deltas into one message',
      say: 'scenario plain',
      state: 'done',
      check({ snap, dir, host }) {
        assert.deepEqual(texts(snap, 'assistant'), ['Hello, I am Codex.']);
        const starts = received(dir, 'codex').filter((r) => r.args?.[0] === 'app-server');
        assert.equal(starts.length, 1);
        assert.equal(starts[0].env.LARK_SECRET_KEY, null);
        assert.equal(starts[0].cwd, fs.realpathSync(`${host.home}/documents`));
        assert.deepEqual(lines(dir).slice(0, 2).map((l) => l.method), ['initialize', 'initialized']);
        assert.deepEqual(calls(dir, 'thread/start')[0].params, { cwd: `${host.home}/documents`, approvalPolicy: 'untrusted', sandbox: 'workspace-write' });
        assert.deepEqual(calls(dir, 'turn/start')[0].params.input, [{ type: 'text', text: 'scenario plain', text_elements: [] }]);
        assert.deepEqual(calls(dir, 'turn/start')[0].params.sandboxPolicy, { type: 'workspaceWrite', writableRoots: [], networkAccess: false });
      },
    },
    {
      name: 'a command that only reads is a read, which the default trust allows; its output is shown',
      say: 'scenario read',
      state: 'done',
      check({ snap, events, dir }) {
        assert.equal(events.filter((e) => e.kind === 'approval.requested').length, 0);
        assert.deepEqual(decisions(dir), ['accept']);
        assert.match(snap.messages.find((m) => m.kind === 'tool_call').detail, /Buy milk/);
        assert.deepEqual(texts(snap, 'assistant'), ['Done: I looked.']);
      },
    },
    {
      name: 'a command approved runs, its output shown as an excerpt',
      say: 'scenario command',
      act: (c, id) => answer(c, id, 'approve_once'),
      state: 'done',
      check({ snap, dir, request }) {
        assert.equal(request.detail.risk, 'command');
        assert.equal(request.detail.editable, undefined, 'Codex takes no edited command');
        assert.match(request.detail.preview, /^\$ touch made\.txt\n/, 'the command the model wrote, not its shell wrapper');
        assert.deepEqual(decisions(dir), ['accept']);
        assert.ok(snap.messages.some((m) => m.kind === 'tool_call' && /touch made\.txt/.test(m.detail)));
        assert.deepEqual(texts(snap, 'assistant'), ['Done: I looked.']);
      },
    },
    {
      name: 'a denied command cancels the turn and the run ends as stopped',
      say: 'scenario command',
      act: (c, id) => answer(c, id, 'deny'),
      state: 'stopped',
      check({ dir }) {
        assert.deepEqual(decisions(dir), ['cancel']);
      },
    },
    {
      name: 'an interrupt while an approval waits interrupts the turn',
      say: 'scenario command',
      async act(c, id) {
        const snap = await waitForState(c, id, 'approval_required');
        await c.call('run.interrupt', { threadID: id, runID: snap.activeRunID });
      },
      state: 'waiting_for_user',
      async check({ dir }) {
        await waitFor(() => calls(dir, 'turn/interrupt').length === 1, 5000, 'turn/interrupt');
        assert.equal(calls(dir, 'turn/interrupt')[0].params.threadId, calls(dir, 'turn/start')[0].params.threadId);
      },
    },
    ...['signed-out', 'bad-key'].map((scenario) => ({
      name: `${scenario}: the first refusal fails the run saying how to sign in, and stops Codex retrying`,
      say: `scenario ${scenario}`,
      state: 'failed',
      async check({ snap, c, dir }) {
        assert.match(snap.messages.at(-1).text, /Codex says you are signed out.*"codex login"/);
        assert.equal((await c.call('engine.status')).engines.find((e) => e.id === 'codex').signedIn, false);
        // The recording goes on retrying for over ten seconds, past the wait for the run to
        // settle: the host ends it at the first 401 and interrupts Codex's turn.
        await waitFor(() => calls(dir, 'turn/interrupt').length === 1, 5000, 'turn/interrupt');
        assert.equal(calls(dir, 'turn/interrupt')[0].params.threadId, calls(dir, 'turn/start')[0].params.threadId);
      },
    })),
    {
      name: 'lines that do not parse are skipped',
      say: 'scenario garbage',
      state: 'done',
      check({ snap }) {
        assert.deepEqual(texts(snap, 'assistant'), ['Still fine.']);
      },
    },
    {
      name: 'a server that dies fails the run with what it last wrote',
      say: 'scenario dies',
      state: 'failed',
      check({ snap }) {
        assert.match(snap.messages.at(-1).text, /exit code 2.*thread main panicked/);
      },
    },
    {
      name: 'a server that goes quiet and ignores its interrupt is let go, and the run fails',
      say: 'scenario silent',
      state: 'failed',
      check({ snap, dir }) {
        assert.match(snap.messages.at(-1).text, /wrote nothing for ten minutes/);
        assert.equal(calls(dir, 'turn/interrupt').length, 1);
      },
    },
    {
      name: 'a second approval request for the same step is declined without asking',
      say: 'scenario twice',
      act: (c, id) => answer(c, id, 'approve_once'),
      state: 'done',
      check({ snap, events, dir }) {
        assert.equal(events.filter((e) => e.kind === 'approval.requested').length, 1);
        assert.deepEqual(decisions(dir), ['accept', 'decline']);
        assert.ok(texts(snap, 'assistant').includes('Not allowed twice.'));
      },
    },
  ];

  for (const row of rows) {
    test(row.name, async (t) => {
      const { c, dir, host } = await engineHost(t, 'codex', { idleMs: row.say === 'scenario silent' ? 300 : 30_000 });
      const id = await say(c, row.say);
      const request = await row.act?.(c, id);
      const { snap, events } = await settled(c, id, row.state);
      await row.check({ snap, events, dir, c, id, request, host });
    });
  }
});

describe('Codex threads', () => {
  test('a Lark thread keeps its Codex thread across a restart; a lost one is started again', async (t) => {
    const home = tempHome();
    const first = await engineHost(t, 'codex', { home });
    const id = await say(first.c, 'scenario plain');
    await settled(first.c, id, 'done');
    await say(first.c, 'scenario plain', id);
    await waitFor(() => calls(first.dir, 'turn/start').length === 2, 5000, 'the second turn');
    await settled(first.c, id, 'done');
    const codexThread = calls(first.dir, 'turn/start')[0].params.threadId;
    assert.equal(calls(first.dir, 'thread/start').length, 1, 'one Codex thread for the Lark thread');
    assert.equal(calls(first.dir, 'turn/start')[1].params.threadId, codexThread);
    await first.host.close();

    // The same home, a new host (and a new server): the thread is resumed by id.
    const again = await engineHost(t, 'codex', { home, extraEnv: { LARK_STANDIN_DIR: first.dir } });
    await say(again.c, 'scenario plain', id);
    await waitFor(() => calls(first.dir, 'thread/resume').length === 1, 5000, 'thread/resume');
    await settled(again.c, id, 'done');
    assert.equal(calls(first.dir, 'thread/resume')[0].params.threadId, codexThread);

    // The server lost it: a new Codex thread, and the person is told.
    fs.rmSync(`${first.dir}/codex-threads`);
    await again.host.close();
    const third = await engineHost(t, 'codex', { home, extraEnv: { LARK_STANDIN_DIR: first.dir } });
    await say(third.c, 'scenario plain', id);
    await waitFor(() => calls(first.dir, 'thread/start').length === 2, 5000, 'a new Codex thread');
    const { snap } = await settled(third.c, id, 'done');
    assert.ok(snap.messages.some((m) => m.text === 'Codex no longer has the earlier conversation, so this starts a new one.'));
    await third.host.close();
    fs.rmSync(home, { recursive: true, force: true });
  });

  test('Codex may write in the folders Files shares, and in none once Files is off', async (t) => {
    const { c, dir } = await engineHost(t, 'codex');
    const shared = fs.mkdtempSync(path.join(dir, 'shared-'));
    await c.call('connector.update', { id: 'files', addFolder: shared });
    const id = await say(c, 'scenario plain');
    const { snap } = await settled(c, id, 'done');
    assert.deepEqual(texts(snap, 'assistant'), ['Hello, I am Codex.']);
    assert.deepEqual(calls(dir, 'thread/start')[0].params.config, { sandbox_workspace_write: { writable_roots: [shared] } });
    assert.deepEqual(calls(dir, 'turn/start')[0].params.sandboxPolicy, { type: 'workspaceWrite', writableRoots: [shared], networkAccess: false });

    // The same Codex thread, still held by the server: the next turn carries the change.
    await c.call('connector.update', { id: 'files', enabled: false });
    await say(c, 'scenario plain', id);
    await waitFor(() => calls(dir, 'turn/start').length === 2, 5000, 'the second turn');
    await settled(c, id, 'done');
    assert.deepEqual(calls(dir, 'turn/start')[1].params.sandboxPolicy.writableRoots, []);
  });
});
