// Secrets stay where they belong: the real shell (WebKitWebDriver under Xvfb)
// is paired with two development hosts whose every token begins with a
// canary tag (the one Lark starts on this computer and one it is given a link
// to), the person types canary secrets into Settings, and after the flows a
// person goes through (pairing, Home, a streamed chat with an approval, every
// Settings page, connectors and accounts, a link from a second launch, the
// quick ask, removing a host, quitting) no canary is found, raw or encoded, in anything Lark or the hosts
// wrote. The secrets Lark makes itself (each host's device key and credential,
// the local host's sealing key) are read back from the key ring and searched
// for as well. The places searched: the shell's output, the hosts' logs, the
// page's console and storage, and every file under the test's home, sealed host
// data and key ring included.

import { spawn, execFile, type ChildProcess } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { closeSync, existsSync, lstatSync, mkdirSync, mkdtempSync, openSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, relative } from 'node:path';
import { promisify } from 'node:util';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { ROOT, cleanEnv, offerOf } from './pairing-fixtures';
import {
  APP_ID, clickTrayItem, freePort, launchAgain, launchShell, pageReader, portOpen, sh, startWindowManager,
  waitForNoInstance, type Browser, type Session,
} from './shell-harness';
import { waitFor } from '../../scripts/lib/wait.mjs';

const run = promisify(execFile);
const HOST_ENTRY = join(ROOT, 'host', 'src', 'index.js');
const HOST_CTL = join(ROOT, 'host', 'bin', 'lark-host-ctl.js');

// The tag every host token begins with, and the secrets the person types: the
// typed ones carry characters that change under URL encoding.
const TAG = `LkCanary${randomBytes(6).toString('hex')}`;
const TYPED = {
  'connector token': `TypedConnector+${randomBytes(5).toString('hex')}/tok=`,
  'account client secret': `TypedAccount+${randomBytes(5).toString('hex')}/sec=`,
  'app client secret': `TypedAppClient+${randomBytes(5).toString('hex')}/sec=`,
};
const CANARIES: Record<string, string> = { 'host token tag': TAG, ...TYPED };

interface Needle {
  canary: string;
  form: string;
  bytes: Buffer;
}

/**
 * The forms a secret can take on its way to a file: as is (UTF-8 and the
 * UTF-16 that WebKit's storage keeps), URL-encoded, and inside standard or
 * URL-safe base64 text at each of the three byte alignments.
 */
function needlesFor(name: string, canary: string): Needle[] {
  const texts: [string, string][] = [['raw', canary]];
  if (encodeURIComponent(canary) !== canary) texts.push(['url-encoded', encodeURIComponent(canary)]);
  for (let lead = 0; lead < 3; lead++) {
    const bytes = Buffer.concat([Buffer.alloc(lead), Buffer.from(canary)]);
    const whole = bytes.subarray(0, bytes.length - (bytes.length % 3));
    // Characters that also depend on the bytes before the canary are left out.
    const text = whole.toString('base64').slice([0, 2, 3][lead]);
    texts.push([`base64 (offset ${lead})`, text]);
    const urlSafe = text.replace(/\+/g, '-').replace(/\//g, '_');
    if (urlSafe !== text) texts.push([`base64url (offset ${lead})`, urlSafe]);
  }
  const out: Needle[] = [];
  for (const [form, text] of texts) {
    out.push({ canary: name, form, bytes: Buffer.from(text, 'utf8') });
    out.push({ canary: name, form: `${form}, UTF-16`, bytes: Buffer.from(text, 'utf16le') });
  }
  return out;
}

const NEEDLES = Object.entries(CANARIES).flatMap(([name, canary]) => needlesFor(name, canary));

/** Adds a secret Lark made itself (read back from the key ring) to the search. */
function addCanary(name: string, value: string): void {
  CANARIES[name] = value;
  NEEDLES.push(...needlesFor(name, value));
}

/** A secret the shell keeps in the key ring, by its user name there; '' when there is none. */
async function keyRingSecret(user: string): Promise<string> {
  const { stdout } = await run('secret-tool', ['lookup', 'service', APP_ID, 'user', user]).catch(() => ({ stdout: '' }));
  return stdout.trim();
}

/** Puts the key ring's secrets for the paired hosts and the local host's sealing key into the search. */
async function addKeyRingSecrets(environmentIDs: string[]): Promise<void> {
  const sealing = await keyRingSecret('host:secret-key');
  expect(sealing, 'the local host sealing key in the key ring').not.toBe('');
  addCanary('local host sealing key', sealing);
  for (const id of environmentIDs) {
    const text = await keyRingSecret(`pairing:${id}`);
    expect(text, `the key ring entry of ${id}`).not.toBe('');
    let secrets: Record<string, unknown> = {};
    try {
      secrets = JSON.parse(text) as Record<string, unknown>;
    } catch {
      secrets = { secret: text };
    }
    for (const [field, value] of Object.entries(secrets)) {
      if (typeof value === 'string' && value.length >= 16) addCanary(`${field} of ${id}`, value);
    }
  }
}

function hitsIn(where: string, data: Buffer): string[] {
  return NEEDLES.filter((n) => data.includes(n.bytes)).map((n) => `${where}: ${n.canary} (${n.form})`);
}

/** Every regular file under `dir`, symbolic links not followed. */
function filesUnder(dir: string): string[] {
  if (!existsSync(dir)) return [];
  const out: string[] = [];
  for (const entry of readdirSync(dir)) {
    const path = join(dir, entry);
    const info = lstatSync(path);
    if (info.isDirectory()) out.push(...filesUnder(path));
    else if (info.isFile()) out.push(path);
  }
  return out;
}

interface LoggedHost {
  home: string;
  env: NodeJS.ProcessEnv;
  child: ChildProcess;
  stop(): Promise<void>;
}

/** A development host whose standard output and error go to `log`. */
async function startLoggedHost(home: string, keyDir: string, log: string): Promise<LoggedHost> {
  mkdirSync(home, { recursive: true });
  writeFileSync(join(home, 'config.json'), JSON.stringify({ port: await freePort() }));
  const env = cleanEnv({ LARK_HOST_DIR: home, LARK_HOST_KEY_DIR: keyDir, LARK_HOST_CANARY: TAG });
  delete env.VALE_HOST_DIR;
  const out = openSync(log, 'a');
  const child = spawn(process.execPath, [HOST_ENTRY], { env, stdio: ['ignore', out, out] });
  closeSync(out);
  await waitFor('the second host to write admin.token', async () => {
    if (child.exitCode !== null) throw new Error(`the second host ended: ${readFileSync(log, 'utf8')}`);
    return existsSync(join(home, 'admin.token'));
  });
  return {
    home,
    env,
    child,
    async stop() {
      if (child.exitCode !== null) return;
      const ended = new Promise((done) => child.once('exit', done));
      child.kill('SIGTERM');
      await ended;
    },
  };
}

let wm: ChildProcess;
let work: string;
let session: Session | undefined;
let browser: Browser;
let second: LoggedHost | undefined;
let localPort = 0;

/** The processes started with `home` as their host home (LARK_HOST_DIR), by their environment. */
function hostProcesses(home: string): number[] {
  const wanted = `LARK_HOST_DIR=${home}`;
  return readdirSync('/proc').filter((entry) => /^\d+$/.test(entry)).map(Number).filter((pid) => {
    try {
      return readFileSync(`/proc/${pid}/environ`, 'latin1').split('\0').includes(wanted);
    } catch {
      return false; // ended meanwhile, or not ours to read
    }
  });
}

const dirs = () => ({
  app: join(work, 'app'),
  logs: join(work, 'logs'),
  localHost: join(work, 'local-host'),
  secondHost: join(work, 'second-host'),
  secondKeys: join(work, 'second-host-keys'),
  bin: join(work, 'bin'),
});

const page = pageReader(() => browser);
const { text, exists } = page;

async function click(selector: string): Promise<void> {
  expect(await page.click(selector), `an element ${selector} to click`).toBe(true);
}

/** Clicks a control with this action, or one made for the moment when the page does not draw it. */
async function clickAction(action: string, id?: string): Promise<void> {
  await browser.execute((name: string, which: string | null) => {
    const button = document.createElement('button');
    button.dataset.action = name;
    if (which !== null) button.dataset.id = which;
    document.body.append(button);
    button.click();
    button.remove();
  }, action, id ?? null);
}

/** Fills a form's fields by name and presses its submit button. */
async function submitForm(form: string, fields: Record<string, string>): Promise<void> {
  await waitFor(`the form ${form}`, () => exists(form));
  await browser.execute((f: string, values: Record<string, string>) => {
    const el = document.querySelector<HTMLFormElement>(f)!;
    for (const [name, value] of Object.entries(values)) {
      const input = el.querySelector<HTMLInputElement>(`[name="${name}"]`)!;
      input.value = value;
      input.dispatchEvent(new Event('input', { bubbles: true }));
    }
    el.querySelector<HTMLButtonElement>('button[type="submit"]')!.click();
  }, form, fields);
}

async function openSettings(tab: string): Promise<void> {
  if (!(await exists('.sheet'))) await click('button.icon-btn[data-action="settings"]');
  await waitFor('the settings sheet', () => exists('.sheet'));
  await click(`.sheet [data-action="settings-tab"][data-id="${tab}"]`);
  await waitFor(`the ${tab} tab`, () => exists(`.sheet .tab.on[data-id="${tab}"]`));
}

async function closeSettings(): Promise<void> {
  if (await exists('.sheet')) await click('.sheet-head [data-action="close-overlay"]');
  await waitFor('the sheet to close', async () => !(await exists('.sheet')));
}

/** The composer is in the page and takes messages (the host online, a bot to write to). */
const composerReady = () => browser.execute(() => {
  const area = document.getElementById('composer-input') as HTMLTextAreaElement | null;
  return area !== null && !area.disabled;
});

async function send(message: string): Promise<void> {
  await waitFor('the composer', composerReady, 30_000);
  await browser.execute((m: string) => {
    const area = document.getElementById('composer-input') as HTMLTextAreaElement;
    area.focus();
    area.value = m;
    area.dispatchEvent(new InputEvent('input', { bubbles: true }));
  }, message);
  await browser.keys('Enter');
}

const lastReply = async () =>
  (await browser.execute(() => Array.from(document.querySelectorAll('#messages-inner .msg.assistant .md')).map((e) => e.textContent ?? ''))).at(-1) ?? '';
const untilReply = (fragment: string) =>
  waitFor(`a reply containing "${fragment}"`, async () => (await lastReply()).includes(fragment), 30_000);

const stored = () =>
  browser.execute(() => ({
    hosts: JSON.parse(localStorage.getItem('lark.windows.hosts') ?? '[]') as { environmentID: string }[],
    active: JSON.parse(localStorage.getItem('lark.windows.active') ?? 'null') as string | null,
  }));

const online = async () => ((await text('.host-chip')) ?? '').includes('ONLINE');

/** Records everything the page writes to its console, and uncaught errors, from now on. */
async function hookConsole(): Promise<void> {
  await browser.execute(() => {
    const w = window as unknown as { __consoleSeen: string[] };
    w.__consoleSeen = [];
    const show = (v: unknown) => {
      if (v instanceof Error) return `${v.name}: ${v.message}\n${v.stack ?? ''}`;
      if (typeof v === 'string') return v;
      try {
        return JSON.stringify(v);
      } catch {
        return String(v);
      }
    };
    for (const level of ['log', 'info', 'warn', 'error', 'debug', 'trace'] as const) {
      const original = console[level].bind(console);
      console[level] = (...args: unknown[]) => {
        w.__consoleSeen.push(`${level}: ${args.map(show).join(' ')}`);
        original(...args);
      };
    }
    window.addEventListener('error', (e) => w.__consoleSeen.push(`uncaught: ${show(e.error ?? e.message)}`));
    window.addEventListener('unhandledrejection', (e) => w.__consoleSeen.push(`unhandled: ${show(e.reason)}`));
  });
}

/** What the page can see of its own storage and console, gathered before the window goes. */
let pageRecords = '';

beforeAll(async () => {
  wm = await startWindowManager();
  work = mkdtempSync(join(tmpdir(), 'lark-canary-'));
  const d = dirs();
  for (const dir of [d.app, d.logs, d.localHost, d.bin]) mkdirSync(dir, { recursive: true });
  localPort = await freePort();
  writeFileSync(join(d.localHost, 'config.json'), JSON.stringify({ port: localPort }));
  // The opener first on the shell's PATH records what it was asked to open.
  writeFileSync(join(d.bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$*" >> '${join(d.logs, 'opened.txt')}'\n`, { mode: 0o755 });
  second = await startLoggedHost(d.secondHost, d.secondKeys, join(d.logs, 'second-host.log'));

  session = await launchShell([], {
    home: d.app,
    output: join(d.logs, 'shell.log'),
    env: {
      HOME: d.app,
      PATH: `${d.bin}:${process.env.PATH ?? ''}`,
      LARK_HOST_DIR: d.localHost,
      // The host the shell starts inherits this.
      LARK_HOST_CANARY: TAG,
    },
  });
  browser = session.browser;
  await hookConsole();
  await waitFor('the local host to be paired and online', online, 60_000);
}, 150_000);

afterAll(async () => {
  await session?.close();
  await second?.stop();
  wm?.kill();
  if (work) rmSync(work, { recursive: true, force: true });
});

describe('secrets through the flows a person uses', () => {
  it('the hosts hand out tagged tokens, and the scan finds a token inside a pairing link', async () => {
    const admin = readFileSync(join(dirs().localHost, 'admin.token'), 'utf8');
    expect(admin.startsWith(TAG)).toBe(true);
    // The pairing link carries its code in base64 JSON: the base64 needles must see it.
    const { stdout } = await run(process.execPath, [HOST_CTL, 'pair'], { env: second!.env });
    const link = stdout.trim();
    expect(String(offerOf(link).code).startsWith(TAG)).toBe(true);
    expect(link.includes(TAG)).toBe(false);
    expect(hitsIn('link', Buffer.from(link)).length).toBeGreaterThan(0);
    // WebKit keeps local storage as UTF-16.
    expect(hitsIn('storage', Buffer.from(`{"k":"${admin}"}`, 'utf16le')).length).toBeGreaterThan(0);
    for (const [name, canary] of Object.entries(TYPED)) {
      expect(hitsIn('typed', Buffer.from(Buffer.from(`{"secret":"${canary}"}`).toString('base64url'))), name).not.toEqual([]);
      expect(hitsIn('typed', Buffer.from(`x=${encodeURIComponent(canary)}`)), name).not.toEqual([]);
    }
  });

  it('pairs a second host from a pasted link and chats with it: a streamed answer and an approval', async () => {
    const { stdout } = await run(process.execPath, [HOST_CTL, 'pair'], { env: second!.env });
    const link = stdout.trim();
    await openSettings('general');
    await clickAction('add-host');
    await waitFor('the pairing field', () => exists('#pair-input'));
    await browser.execute((t: string) => {
      const field = document.getElementById('pair-input') as HTMLInputElement;
      field.value = t;
      field.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertFromPaste', data: t }));
      (document.querySelector('#pair-form button[type="submit"]') as HTMLButtonElement).click();
    }, link);
    await waitFor('the second host to be active', async () => (await stored()).active === offerOf(link).environmentID, 30_000);
    await waitFor('the second host online', online, 30_000);

    await send('Hello Lark');
    await untilReply('scripted assistant');
    await waitFor('the run to end', async () => ((await text('.conv-title .micro')) ?? '').includes('DONE'), 30_000);
    await send('send the minutes to bob@example.com');
    await waitFor('the approval card', () => exists('.approval [data-action="approve"]'), 30_000);
    await click('.approval [data-action="approve"]');
    await untilReply('Sent to');
  });

  it('every Settings page, with secrets typed into connectors and accounts', async () => {
    for (const tab of ['general', 'ai', 'connectors', 'skills', 'workflows', 'permissions']) await openSettings(tab);

    await openSettings('connectors');
    await clickAction('edit-connector');
    await submitForm('#connector-form', { name: 'Canary wiki', url: 'https://mcp.example.com/mcp', token: TYPED['connector token'] });
    await waitFor('the connector editor to close', async () => !(await exists('#connector-form')), 15_000);

    await clickAction('account-setup', 'google');
    await submitForm('#account-form', { clientId: '123456789012-canary.apps.googleusercontent.com', clientSecret: TYPED['account client secret'] });
    await waitFor('the account editor to close', async () => !(await exists('#account-form')), 15_000);

    const openedLog = join(dirs().logs, 'opened.txt');
    const openedCount = () => (existsSync(openedLog) ? readFileSync(openedLog, 'utf8').split('\n').filter(Boolean).length : 0);
    const before = openedCount();
    await openSettings('connectors');
    await click('.sheet [data-action="connector-sign-in"][data-id="wiki"]');
    await submitForm('#app-client-form', { clientId: 'lark-canary-client', clientSecret: TYPED['app client secret'] });
    await waitFor('the sign-in address at the opener', async () => openedCount() > before, 15_000);
    const address = readFileSync(openedLog, 'utf8').split('\n').filter(Boolean)[before];
    expect((await fetch(address)).status).toBe(200);
    await waitFor('the connector signed in', () => exists('.sheet [data-action="connector-sign-out"][data-id="wiki"]'), 15_000);
    await closeSettings();
  });

  it('a link from a second launch, the quick ask, then the second host removed and Lark quit', async () => {
    // The link reaches the running shell through a second launch; the saved host is paired again.
    const { stdout } = await run(process.execPath, [HOST_CTL, 'pair'], { env: second!.env });
    expect(await launchAgain([stdout.trim()], session!.env)).toEqual({ code: 0, signal: null });
    await waitFor('the confirmation', () => exists('#overlay button[data-action="confirm-pair-link"]'), 15_000);
    await click('#overlay button[data-action="confirm-pair-link"]');
    await waitFor('the confirmation to close', async () => !(await exists('#overlay button[data-action="confirm-pair-link"]')), 15_000);
    // The host was online before the link: only after the pairing ends (its toast) does
    // "online" speak of the new credential. Until then the composer may be rebuilt, disabled.
    await waitFor('the pairing to end', async () => ((await text('#toast')) ?? '').startsWith('Paired with '), 30_000);
    await waitFor('the second host online again', online, 30_000);
    await waitFor('the composer', composerReady, 30_000);

    await sh('xdotool', ['key', 'ctrl+alt+space']);
    await waitFor('the focus in the composer', async () =>
      (await browser.execute(() => document.activeElement?.id ?? '')) === 'composer-input');
    await send('What is on today?');
    await untilReply('What is on today?');

    pageRecords = await browser.execute(() => {
      const storage: Record<string, string | null> = {};
      for (let i = 0; i < localStorage.length; i++) {
        const key = localStorage.key(i)!;
        storage[key] = localStorage.getItem(key);
      }
      const w = window as unknown as { __consoleSeen?: string[] };
      return JSON.stringify({ storage, console: w.__consoleSeen ?? ['(console hook missing)'] });
    });
    expect(pageRecords).toContain('lark.windows.hosts');

    const environmentID = (await stored()).active!;
    // The device keys Lark made and the local host's sealing key are secrets too.
    await addKeyRingSecrets((await stored()).hosts.map((h) => h.environmentID));
    expect(Object.keys(CANARIES).some((name) => name.startsWith('devicePrivateKey'))).toBe(true);
    await openSettings('general');
    await click(`.sheet [data-action="unpair"][data-id="${environmentID}"]`);
    await waitFor('the host to be forgotten', async () => !(await stored()).hosts.some((h) => h.environmentID === environmentID));

    await clickTrayItem('Quit Lark');
    await waitForNoInstance();
    await session!.close();
    session = undefined;
    await second!.stop();
    await waitFor('the local host to end', async () => !(await portOpen(localPort)), 15_000);
    // Its last write comes after its port closed: the scan waits for its process to end.
    await waitFor('the local host process to end', () => hostProcesses(dirs().localHost).length === 0, 15_000);
    // The host's data is there to be searched, sealed: what the person typed reached it.
    expect(readFileSync(join(dirs().secondHost, 'state.json'), 'utf8')).toContain('Canary wiki');
  });

  it('no canary anywhere: output, logs, console, storage, profile, host data and key ring', async () => {
    const hits = hitsIn('page storage and console', Buffer.from(pageRecords));
    const keyring = process.env.XDG_DATA_HOME ? join(process.env.XDG_DATA_HOME, 'keyrings') : '';
    const files = [...filesUnder(work), ...filesUnder(keyring)];
    // The scan covers what the run wrote: the logs, WebKit's storage and both hosts' state.
    const names = files.map((f) => relative(work, f));
    for (const wanted of ['logs/shell.log', 'logs/second-host.log', 'second-host/state.json', 'local-host/state.json']) {
      expect(names, wanted).toContain(wanted);
    }
    expect(names.some((n) => n.startsWith('app/data/'))).toBe(true);
    for (const file of files) {
      if (statSync(file).size > 0) hits.push(...hitsIn(relative(work, file), readFileSync(file)));
    }
    expect(hits).toEqual([]);
  });
});
