// The person's own engine in the real shell window (WebKitWebDriver under Xvfb): a stand-in
// `claude` (host/standins/claude.js, replaying Claude Code's recorded streams) is first on
// the PATH of the host Lark starts, so the AI engine tab, a question on Home, an approval
// edited before it is allowed, and Stop all go through the host's real engine driver.

import type { ChildProcess } from 'node:child_process';
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { delimiter, join, resolve } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { freePort } from './pairing-fixtures';
import { waitFor } from '../../scripts/lib/wait.mjs';
import { launchShell, startWindowManager, type Browser, type Session } from './shell-harness';

let wm: ChildProcess;
let session: Session;
let browser: Browser;
let hostHome: string;
let standIn: string;
const savedHostDir = process.env.LARK_HOST_DIR;

const text = (selector: string) =>
  browser.execute((s: string) => Array.from(document.querySelectorAll(s)).map((e) => e.textContent ?? ''), selector);
const lastReply = async () => (await text('#messages-inner .msg.assistant .md')).at(-1) ?? '';
const untilReply = (fragment: string) =>
  waitFor(`a reply containing "${fragment}"`, async () => (await lastReply()).includes(fragment), 30_000);
const click = (selector: string) =>
  browser.execute((s: string) => (document.querySelector(s) as HTMLElement | null)?.click(), selector);
const exists = (selector: string) => browser.execute((s: string) => document.querySelector(s) !== null, selector);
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

async function send(message: string): Promise<void> {
  const area = await browser.$('#composer-input');
  await area.click();
  await area.setValue(message);
  await browser.keys('Enter');
}

beforeAll(async () => {
  wm = await startWindowManager();
  hostHome = mkdtempSync(join(tmpdir(), 'lark-engine-host-'));
  writeFileSync(join(hostHome, 'config.json'), JSON.stringify({ port: await freePort() }));
  standIn = mkdtempSync(join(tmpdir(), 'lark-engine-standin-'));
  const bin = join(standIn, 'bin');
  mkdirSync(bin);
  writeFileSync(join(bin, 'claude'), `#!/bin/sh\nexec "${process.execPath}" "${resolve('host/standins/claude.js')}" "$@"\n`);
  chmodSync(join(bin, 'claude'), 0o755);
  process.env.LARK_HOST_DIR = hostHome;
  session = await launchShell([], {
    env: { PATH: `${bin}${delimiter}${process.env.PATH}`, LARK_STANDIN_DIR: standIn, LARK_HOST_ENGINES: 'real' },
  });
  browser = session.browser;
  await waitFor('the local host to be paired and online', async () => ((await text('.host-chip'))[0] ?? '').includes('ONLINE'), 60_000);
}, 120_000);

afterAll(async () => {
  await session?.close();
  wm?.kill();
  if (savedHostDir === undefined) delete process.env.LARK_HOST_DIR;
  else process.env.LARK_HOST_DIR = savedHostDir;
  if (hostHome) rmSync(hostHome, { recursive: true, force: true });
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
    await waitFor('the run to end', async () => ((await text('.conv-title .micro'))[0] ?? '').includes('DONE'), 20_000);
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
    await waitFor('the run to end', async () => ((await text('.conv-title .micro'))[0] ?? '').includes('DONE'), 20_000);
    await send('scenario silent');
    await waitFor('the Stop button', () => exists('[data-action="stop"]'), 30_000);
    await click('[data-action="stop"]');
    await waitFor('the engine told to stop', async () => given().some((l) => l.type === 'control_request' && l.request?.subtype === 'interrupt'), 20_000);
    await waitFor('the run stopped', async () => !(await exists('[data-action="stop"]')), 20_000);
  });
});
