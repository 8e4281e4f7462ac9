// The person's own engine in the real shell window (WebKitWebDriver under Xvfb): a stand-in
// `claude` (host/standins/claude.js, replaying Claude Code's recorded streams) is first on
// the PATH of the host Lark starts, so the AI engine tab, a question on Home, an approval
// edited before it is allowed, and Stop all go through the host's real engine driver.

import type { ChildProcess } from 'node:child_process';
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { delimiter, join, resolve } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { waitFor } from '../../scripts/lib/wait.mjs';
import { launchWithLocalHost, shellChat, startWindowManager, type Browser, type Session } from './shell-harness';

let wm: ChildProcess;
let session: Session;
let browser: Browser;
let standIn: string;

// The engine answers more slowly than the scripted assistant.
const { texts: text, exists, click, send, untilReply, untilRun } = shellChat(() => browser, 30_000);
/** A line the stand-in was given: a message, an answer to a permission request, an interrupt. */
interface Given {
  type: string;
  message?: unknown;
  request?: { subtype?: string };
  response?: { response?: unknown };
}
/** Every line the stand-in was given on its standard input. */
const given = (): Given[] =>
  readFileSync(join(standIn, 'claude-received.jsonl'), 'utf8').split('\n').filter(Boolean)
    .map((l) => JSON.parse(l) as { stdin?: Given }).flatMap((r) => (r.stdin ? [r.stdin] : []));

beforeAll(async () => {
  wm = await startWindowManager();
  standIn = mkdtempSync(join(tmpdir(), 'lark-engine-standin-'));
  const bin = join(standIn, 'bin');
  mkdirSync(bin);
  writeFileSync(join(bin, 'claude'), `#!/bin/sh\nexec "${process.execPath}" "${resolve('host/standins/claude.js')}" "$@"\n`);
  chmodSync(join(bin, 'claude'), 0o755);
  session = await launchWithLocalHost({
    env: { PATH: `${bin}${delimiter}${process.env.PATH}`, LARK_STANDIN_DIR: standIn, LARK_HOST_ENGINES: 'real' },
  });
  browser = session.browser;
}, 120_000);

afterAll(async () => {
  await session?.close();
  wm?.kill();
  if (standIn) rmSync(standIn, { recursive: true, force: true });
});

describe('the person\'s own engine in the shell', () => {
  it('the AI engine tab shows Claude Code in use', async () => {
    await click('[data-action="settings"]');
    await waitFor('the settings', () => exists('#settings-tab-ai'));
    await click('#settings-tab-ai');
    await waitFor('Claude Code in use', async () => ((await text('[data-engine="claude"] .pill'))[0] ?? '') === 'IN USE', 20_000);
    expect((await text('[data-engine="codex"] .pill'))[0]).toBe('NOT INSTALLED');
    await browser.keys('Escape');
    await waitFor('the settings closed', async () => !(await exists('#settings-tab-ai')));
  });

  it('a question on Home streams the engine\'s reply', async () => {
    await send('scenario plain');
    await untilReply('Hello, I am Claude.');
    expect(given()[0]).toEqual({ type: 'user', message: { role: 'user', content: 'scenario plain' }, parent_tool_use_id: null, session_id: '' });
  });

  it('a tool request shows the approval card; "Edit" then approve sends the edited command', async () => {
    await untilRun('DONE');
    await send('scenario bash');
    await waitFor('the approval card', () => exists('.approval .approval-card'), 30_000);
    await click('.approval [data-action="edit-approval"]');
    await waitFor('the edit box', () => exists('#approval-edit'));
    const box = await browser.$('#approval-edit');
    expect(await box.getValue()).toBe('touch made.txt');
    await box.clearValue();
    await box.setValue('touch edited.txt');
    await click('.approval [data-action="approve-edited"]');
    await untilReply('Done: I looked.');
    const allowed = given().filter((l) => l.type === 'control_response').map((l) => l.response?.response);
    expect(allowed).toEqual([{ behavior: 'allow', updatedInput: { command: 'touch edited.txt', description: 'Make a file' } }]);
  });

  it('"Stop" interrupts the engine', async () => {
    await untilRun('DONE');
    await send('scenario silent');
    await waitFor('the Stop button', () => exists('[data-action="stop"]'), 30_000);
    await click('[data-action="stop"]');
    await waitFor('the engine told to stop', async () => given().some((l) => l.type === 'control_request' && l.request?.subtype === 'interrupt'), 20_000);
    await waitFor('the run stopped', async () => !(await exists('[data-action="stop"]')), 20_000);
  });
});
