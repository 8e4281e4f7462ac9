// Claude Code driven through its stream mode, against the stand-in `claude` replaying the
// real engine's recordings (fixtures/recorded) and, for what a real engine cannot be made
// to do (garbage, floods, dying, silence, asking twice), the streams in fixtures/claude:
// one row a scenario, with what the client sees (events, approvals, the run's end) and
// what the engine was given.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { answer, engineHost, received, say, settled, waitForState, waitFor } from './engines/harness.js';
import { claudeArgs, claudeToolRequest } from '../src/engines/claude.js';

const stdinOf = (dir) => received(dir, 'claude').filter((r) => r.stdin).map((r) => r.stdin);
const startsOf = (dir) => received(dir, 'claude').filter((r) => r.args && r.args[0] === '-p');
const answers = (dir) => stdinOf(dir).filter((l) => l.type === 'control_response').map((l) => l.response.response);
const texts = (snap, role) => snap.messages.filter((m) => m.role === role).map((m) => m.text);
const approvalsAsked = (events) => events.filter((e) => e.kind === 'approval.requested');

describe('Claude Code turns', () => {
  const rows = [
    {
      name: 'a plain reply streams into one message updated in place',
      say: 'scenario plain',
      state: 'done',
      check({ snap, events, dir }) {
        assert.deepEqual(texts(snap, 'assistant'), ['Hello, I am Claude.']);
        const id = snap.messages.find((m) => m.role === 'assistant').id;
        // Four deltas, four events; the log keeps the text once: older updates are paged
        // without their message, the newest carries the whole text.
        const mine = events.filter((e) => e.content.message?.id === id || e.content.messageID === id);
        assert.deepEqual(mine.map((e) => [e.kind, e.content.message?.text]), [['message.created', 'Hello, '], ['message.updated', undefined], ['message.updated', undefined], ['message.updated', 'Hello, I am Claude.']]);
        const [start] = startsOf(dir);
        const session = start.args[start.args.indexOf('--session-id') + 1];
        assert.match(session, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
        assert.deepEqual(start.args, claudeArgs({ speed: 'fast', session: { id: session, resume: false } }));
        assert.ok(start.args.includes('--permission-prompt-tool') && start.args.includes('--include-partial-messages'));
        assert.equal(start.env.LARK_SECRET_KEY, null, 'the host key is not passed on');
        assert.equal(start.env.CLAUDE_CODE_MAX_RETRIES, '2');
        assert.ok(!start.args.some((a) => a.includes('scenario')), 'the words go on standard input only');
        assert.deepEqual(stdinOf(dir)[0], { type: 'user', message: { role: 'user', content: 'scenario plain' }, parent_tool_use_id: null, session_id: '' });
      },
    },
    {
      name: 'a read-only tool is allowed by the default trust and shown with an excerpt',
      say: 'scenario read',
      state: 'done',
      check({ snap, events, dir }) {
        assert.equal(approvalsAsked(events).length, 0);
        const row = snap.messages.find((m) => m.kind === 'tool_call');
        assert.equal(row.text, 'Reading a file');
        assert.match(row.detail, /# Notes\n2\tBuy milk/);
        assert.deepEqual(texts(snap, 'assistant'), ['Done: I looked.']);
        assert.equal(answers(dir).length, 0);
      },
    },
    {
      name: 'a command approved once runs as asked',
      say: 'scenario bash',
      act: (c, id) => answer(c, id, 'approve_once'),
      state: 'done',
      check({ snap, events, dir, request }) {
        assert.deepEqual([request.detail.risk, request.detail.editable, request.detail.allowToday], ['command', { label: 'Command', value: 'touch made.txt' }, true]);
        assert.equal(approvalsAsked(events).length, 1);
        assert.deepEqual(answers(dir), [{ behavior: 'allow', updatedInput: { command: 'touch made.txt', description: 'Make a file' } }]);
        assert.match(snap.messages.find((m) => m.kind === 'tool_call').detail, /\$ touch made\.txt\n\n\(Bash completed with no output\)/);
        assert.deepEqual(texts(snap, 'assistant'), ['Done: I looked.']);
      },
    },
    {
      name: 'an edited command goes back whole, with the edit',
      say: 'scenario bash',
      act: (c, id) => answer(c, id, 'approve_once', { value: 'touch edited.txt' }),
      state: 'done',
      check({ snap, dir }) {
        assert.deepEqual(answers(dir), [{ behavior: 'allow', updatedInput: { command: 'touch edited.txt', description: 'Make a file' } }]);
        assert.match(snap.messages.find((m) => m.kind === 'tool_call').detail, /^\$ touch edited\.txt\n/, 'the row shows what ran');
      },
    },
    {
      name: 'a denied command ends the run as stopped',
      say: 'scenario bash',
      act: (c, id) => answer(c, id, 'deny'),
      state: 'stopped',
      check({ snap, dir }) {
        assert.deepEqual(answers(dir).map((a) => [a.behavior, a.interrupt]), [['deny', true]]);
        assert.ok(texts(snap, 'assistant').includes("Okay, I won't do that."));
      },
    },
    {
      name: 'a deleting command is a deletion, never allowed for the day',
      say: 'scenario delete',
      act: (c, id) => answer(c, id, 'deny'),
      state: 'stopped',
      check({ request }) {
        assert.deepEqual([request.detail.risk, request.detail.allowToday], ['delete', false]);
      },
    },
    {
      name: 'interrupting while an approval waits sends the engine its interrupt',
      say: 'scenario wait',
      async act(c, id) {
        const snap = await waitForState(c, id, 'approval_required');
        await c.call('run.interrupt', { threadID: id, runID: snap.activeRunID });
      },
      state: 'waiting_for_user',
      async check({ c, id, dir }) {
        await waitFor(() => stdinOf(dir).some((l) => l.request?.subtype === 'interrupt'), 5000, 'the interrupt');
        assert.equal(answers(dir).length, 0, 'the withdrawn request is not answered');
        assert.equal((await c.call('approval.get', { threadID: id })).request, null);
      },
    },
    {
      name: 'signed out: the run fails saying how to sign in, and the engine shows signed out',
      say: 'scenario signed-out',
      state: 'failed',
      async check({ snap, c }) {
        assert.match(snap.messages.at(-1).text, /signed out.*"claude auth login"/);
        assert.equal((await c.call('engine.status')).engines.find((e) => e.id === 'claude').signedIn, false);
      },
    },
    {
      name: 'a bad credential fails as signed out',
      say: 'scenario bad-key',
      state: 'failed',
      check({ snap }) {
        assert.match(snap.messages.at(-1).text, /Claude Code says you are signed out/);
      },
    },
    {
      name: 'lines that do not parse are skipped and counted',
      say: 'scenario garbage',
      state: 'done',
      async check({ snap, c }) {
        assert.deepEqual(texts(snap, 'assistant'), ['Still fine.']);
        assert.equal((await c.call('diagnostics.get')).engineLinesSkipped, 2);
      },
    },
    {
      name: 'a huge line is cut and the stream goes on',
      say: 'scenario flood',
      state: 'done',
      async check({ snap, c }) {
        assert.deepEqual(texts(snap, 'assistant'), ['After the flood.']);
        assert.equal((await c.call('diagnostics.get')).engineLinesSkipped, 1);
      },
    },
    {
      name: 'an engine that dies leaves the run failed with what it last wrote',
      say: 'scenario dies',
      state: 'failed',
      check({ snap }) {
        assert.match(snap.messages.at(-1).text, /exit code 3.*panic: the engine fell over/);
      },
    },
    {
      name: 'an engine that writes nothing is interrupted, then ended, and the run fails',
      say: 'scenario silent',
      state: 'failed',
      check({ snap, dir }) {
        assert.match(snap.messages.at(-1).text, /wrote nothing for ten minutes/);
        assert.ok(stdinOf(dir).some((l) => l.request?.subtype === 'interrupt'));
      },
    },
    {
      name: 'a second permission request for the same tool is never approved twice',
      say: 'scenario twice',
      act: (c, id) => answer(c, id, 'approve_once'),
      state: 'done',
      check({ snap, events, dir }) {
        assert.equal(approvalsAsked(events).length, 1);
        assert.deepEqual(answers(dir).map((a) => a.behavior), ['allow', 'deny']);
        assert.ok(texts(snap, 'assistant').includes('I was not allowed a second time.'));
      },
    },
  ];

  for (const row of rows) {
    test(row.name, async (t) => {
      const { c, dir } = await engineHost(t, 'claude', { idleMs: row.say === 'scenario silent' ? 300 : 30_000 });
      const id = await say(c, row.say);
      const request = await row.act?.(c, id);
      const { snap, events } = await settled(c, id, row.state);
      await row.check({ snap, events, dir, c, id, request });
    });
  }
});

describe('Claude Code sessions, speed, trust and neighbours', () => {
  test('the next message resumes the session; a session the engine lost starts a new one', async (t) => {
    const { c, dir } = await engineHost(t, 'claude');
    await c.call('engine.speed', { speed: 'smart' });
    const id = await say(c, 'scenario plain');
    await settled(c, id, 'done');
    await say(c, 'scenario plain', id);
    await waitFor(async () => startsOf(dir).length === 2 && (await c.call('thread.getSnapshot', { threadID: id })).thread.state === 'done', 10_000, 'the second turn');
    const [first, second] = startsOf(dir);
    const session = first.args[first.args.indexOf('--session-id') + 1];
    assert.equal(second.args[second.args.indexOf('--resume') + 1], session);
    assert.equal(first.args[first.args.indexOf('--model') + 1], 'opus');

    fs.rmSync(path.join(dir, 'sessions'));
    await say(c, 'scenario plain', id);
    await waitFor(() => startsOf(dir).length === 4, 10_000, 'the fresh start');
    const { snap } = await settled(c, id, 'done');
    assert.ok(snap.messages.some((m) => m.text === 'Claude Code no longer has the earlier conversation, so this starts a new one.'));
    const fresh = startsOf(dir)[3];
    assert.ok(fresh.args.includes('--session-id') && !fresh.args.includes(session));
  });

  test('the engine works in the documents folder, with the folders Files shares', async (t) => {
    const { c, dir, host } = await engineHost(t, 'claude');
    const shared = fs.mkdtempSync(path.join(dir, 'shared-'));
    await c.call('connector.update', { id: 'files', addFolder: shared });
    await settled(c, await say(c, 'scenario plain'), 'done');
    const [start] = startsOf(dir);
    assert.equal(start.cwd, fs.realpathSync(path.join(host.home, 'documents')));
    assert.deepEqual(start.args.slice(start.args.indexOf('--add-dir')), ['--add-dir', shared]);
    await c.call('connector.update', { id: 'files', enabled: false });
    await settled(c, await say(c, 'scenario plain'), 'done');
    assert.ok(!startsOf(dir)[1].args.includes('--add-dir'), 'Files turned off shares nothing');
  });

  test('trust set to allow answers the engine without asking', async (t) => {
    const { c, dir } = await engineHost(t, 'claude');
    await c.call('trust.set', { key: 'run_commands', level: 'allow' });
    const { snap, events } = await settled(c, await say(c, 'scenario bash'), 'done');
    assert.equal(approvalsAsked(events).length, 0);
    assert.ok(snap.messages.some((m) => m.text === 'Allowed by your permissions, so I went ahead without asking.'));
    assert.deepEqual(answers(dir).map((a) => a.behavior), ['allow']);
  });

  test('a run that fails leaves other threads untouched; stop ends a waiting run at once', async (t) => {
    const { c } = await engineHost(t, 'claude');
    const dying = await say(c, 'scenario dies');
    const fine = await say(c, 'scenario plain');
    const waiting = await say(c, 'scenario bash');
    await settled(c, dying, 'failed');
    assert.deepEqual(texts((await settled(c, fine, 'done')).snap, 'assistant'), ['Hello, I am Claude.']);
    const snap = await waitForState(c, waiting, 'approval_required');
    await c.call('run.stop', { threadID: waiting, runID: snap.activeRunID });
    await settled(c, waiting, 'stopped');
  });

  test('"test:" commands and other bots stay with the scripted agent', async (t) => {
    const { c, dir } = await engineHost(t, 'claude');
    const { snap } = await settled(c, await say(c, 'test: stream 3'), 'done');
    assert.equal(snap.messages.filter((m) => m.role === 'assistant').length, 1);
    const scout = (await c.call('thread.new', { botProfileID: 'scout' })).thread.id;
    await say(c, 'hello', scout);
    await settled(c, scout, 'done');
    assert.equal(startsOf(dir).length, 0);
  });
});

describe('reading a Claude Code tool request', () => {
  test('risk, texts and the editable field', () => {
    const cases = [
      ['Bash', { command: 'git status' }, 'command', 'command'],
      ['Bash', { command: 'rm -rf node_modules' }, 'delete', 'command'],
      ['Bash', { command: 'find . -name "*.tmp" -delete' }, 'delete', 'command'],
      ['Write', { file_path: '/w/a.md', content: 'x' }, 'write', 'file_path'],
      ['Edit', { file_path: '/w/a.md', old_string: 'a', new_string: 'b' }, 'write', undefined],
      ['WebFetch', { url: 'https://example.org/' }, 'web', 'url'],
      ['Glob', { pattern: '**/*.md' }, 'read', undefined],
      ['mcp__mail__send_email', { to: 'a@b.c' }, 'send', undefined],
      ['mcp__x__do', {}, 'command', undefined],
    ];
    for (const [tool, input, risk, field] of cases) {
      const ask = claudeToolRequest(tool, input);
      assert.equal(ask.risk, risk, tool);
      assert.equal(ask.editable?.field, field, tool);
      for (const key of ['title', 'preview', 'verb']) assert.equal(typeof ask[key], 'string', `${tool}.${key}`);
    }
  });
});
