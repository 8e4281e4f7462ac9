// The person's engines as the host finds them, and connecting one: installed (found and
// answering --version), signed in (from its own status command), installed with npm into
// the host's folder, signed in with its own sign-in, cancelled.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { engineHost, installStandIn, waitFor } from './engines/harness.js';
import { startTestHost, pair } from './helpers.js';
import { parseSignedIn, parseVersion } from '../src/engines/detect.js';
import { engineEnvironment, launchForm } from '../src/engines/programs.js';

const entry = async (c, id) => (await c.call('engine.status')).engines.find((e) => e.id === id);

/** Follows a connect to its end; answers every step seen. */
async function connect(c, engine) {
  const steps = [(await c.call('engine.connect', { engine })).setup.step];
  const last = await waitFor(async () => {
    const setup = (await entry(c, engine)).setup;
    if (setup && steps.at(-1) !== setup.step) steps.push(setup.step);
    return setup && (setup.step === 'done' || setup.step === 'failed') ? setup : null;
  }, 10_000, `${engine} setup to end`);
  return { steps, last };
}

/** A stand-in npm that "installs" the stand-in claude where --prefix says, or fails. */
function fakeNpm(bin, { fails = false } = {}) {
  const claude = path.join(bin, 'claude-installed');
  installStandIn(path.dirname(claude), 'claude');
  fs.renameSync(path.join(bin, 'claude'), claude);
  const script = fails
    ? '#!/bin/sh\necho "npm error network request failed" >&2\nexit 1\n'
    : `#!/bin/sh\nprintf '%s\\n' "$*" >> "$LARK_STANDIN_DIR/npm-args"\n/bin/mkdir -p "$3/node_modules/.bin"\n/bin/cp "${claude}" "$3/node_modules/.bin/claude"\n`;
  fs.writeFileSync(path.join(bin, 'npm'), script, { mode: 0o755 });
}

describe('finding the engines', () => {
  test('version and sign-in from the engines\' own answers', () => {
    assert.equal(parseVersion('2.1.349 (Claude Code)\n'), '2.1.349');
    assert.equal(parseVersion('codex-cli 0.177.3'), '0.177.3');
    const cases = [
      ['claude', { code: 0, stdout: '{"loggedIn":true}' }, true],
      ['claude', { code: 1, stdout: '{"loggedIn":false}' }, false],
      ['claude', { code: 0, stdout: '{"loggedIn":false}' }, false],
      ['claude', { code: 0, stdout: 'Logged in' }, true],
      ['codex', { code: 0, stdout: 'Logged in using ChatGPT' }, true],
      ['codex', { code: 1, stdout: '' }, false],
      ['codex', { code: null, stdout: '' }, null],
    ];
    for (const [engine, answer, signedIn] of cases) assert.equal(parseSignedIn(engine, answer), signedIn, JSON.stringify(answer));
  });

  test('the status shows what is installed and signed in; diagnostics show the versions', async (t) => {
    const { c } = await engineHost(t, 'codex', { signedOut: true, programs: ['claude', 'codex'] });
    await waitFor(async () => (await c.call('engine.status')).engines.every((e) => e.installed), 10_000, 'both found');
    const status = await c.call('engine.status');
    assert.equal(status.active, 'claude', 'the preferred engine is signed out, so the first ready one answers');
    assert.deepEqual(status.engines.map((e) => [e.id, e.installed, e.signedIn, e.version]), [['claude', true, true, '2.1.349'], ['codex', true, false, '0.177.3']]);
    assert.equal((await c.call('diagnostics.get')).appVersion.endsWith('(Claude Code 2.1.349, Codex 0.177.3)'), true);
  });

  test('nothing found: no engine, and the scripted agent answers', async (t) => {
    const { c } = await engineHost(t, 'claude', { programs: [] });
    await new Promise((r) => setTimeout(r, 200));
    const status = await c.call('engine.status');
    assert.equal(status.active, null);
    assert.deepEqual(status.engines.map((e) => e.installed), [false, false]);
  });

  test('the engines\' environment and launch', () => {
    const env = engineEnvironment({ PATH: '/bin', LARK_SECRET_KEY: 'k', LARK_HOST_KEY_DIR: '/k', CLAUDECODE: '1', HOME: '/h' }, { CLAUDE_CODE_MAX_RETRIES: '2' });
    assert.deepEqual(env, { PATH: '/bin', HOME: '/h', CLAUDE_CODE_MAX_RETRIES: '2' });
    assert.deepEqual(launchForm('/usr/bin/claude', ['-p', '--model', 'sonnet']), { file: '/usr/bin/claude', args: ['-p', '--model', 'sonnet'], verbatim: false });
  });
});

describe('connecting an engine through the host', () => {
  test('signed out: its own sign-in runs, then the engine is ready', async (t) => {
    const { c, dir } = await engineHost(t, 'claude', { signedOut: true });
    await waitFor(async () => (await entry(c, 'claude')).installed, 10_000, 'claude found');
    const { steps, last } = await connect(c, 'claude');
    assert.deepEqual([steps.includes('signing_in'), last.step], [true, 'done']);
    assert.ok(fs.readFileSync(path.join(dir, 'claude-received.jsonl'), 'utf8').includes('"args":["auth","login"]'));
    assert.equal((await c.call('engine.status')).active, 'claude');
  });

  test('cancel ends a sign-in that waits', async (t) => {
    const { c } = await engineHost(t, 'claude', { signedOut: true, extraEnv: { LARK_STANDIN_LOGIN_MS: '60000' } });
    await c.call('engine.connect', { engine: 'claude' });
    await waitFor(async () => (await entry(c, 'claude')).setup?.step === 'signing_in', 10_000, 'signing in');
    await c.call('engine.cancel', { engine: 'claude' });
    assert.deepEqual((await entry(c, 'claude')).setup, { step: 'failed', error: 'Setup was cancelled.' });
  });

  test('missing: installed with npm into the host\'s own folder, then ready', async (t) => {
    const { c, dir, bin, host } = await engineHost(t, 'claude', { programs: [], systemPath: false });
    fakeNpm(bin);
    const { steps, last } = await connect(c, 'claude');
    assert.deepEqual([steps.includes('installing'), last.step], [true, 'done'], JSON.stringify(last));
    const [args] = fs.readFileSync(path.join(dir, 'npm-args'), 'utf8').trim().split('\n');
    assert.equal(args, `install --prefix ${path.join(host.home, 'engines')} --no-audit --no-fund --loglevel error @anthropic-ai/claude-code`);
    assert.equal((await c.call('engine.status')).active, 'claude');
  });

  test('no npm, or npm fails: a failure naming the command to run by hand', async (t) => {
    for (const npm of ['absent', 'fails']) {
      const { c, bin } = await engineHost(t, 'claude', { programs: [], systemPath: false });
      if (npm === 'fails') fakeNpm(bin, { fails: true });
      const { last } = await connect(c, 'claude');
      assert.equal(last.step, 'failed');
      assert.match(last.error, /npm install -g @anthropic-ai\/claude-code/, npm);
      if (npm === 'fails') assert.match(last.error, /network request failed/);
    }
  });

  test('with the scripted agent forced, connecting is the walk-through it always was', async (t) => {
    const host = await startTestHost(t, { engineStepMs: 10 });
    const c = await pair(host);
    const { steps, last } = await connect(c, 'codex');
    assert.deepEqual([steps[0], last.step], ['installing', 'done']);
  });
});
