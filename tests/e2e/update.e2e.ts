// Self-update of a per-user bundle install in the real shell (WebKitWebDriver
// under Xvfb). Two test builds, A and the same sources one patch version up
// (B), trust a certificate authority and a release key made for them
// (scripts/update-test-builds.sh makes and keeps both builds). A is installed
// by its install.sh into a fresh profile; releases are published with
// scripts/release.sh to an HTTPS server of this file on the port the builds
// look at. Refused releases leave A running; B arrives by "Restart to update"
// and by quitting with the update pending.

import { spawn, spawnSync, type ChildProcess, type SpawnSyncOptions } from 'node:child_process';
import {
  cpSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, rmSync, writeFileSync,
} from 'node:fs';
import { createServer, type Server } from 'node:https';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { notificationsIn, pythonWithGio, startNotificationService } from './notification-fixtures';
import {
  appPid, clickTrayItem, freePort, launchShell, mainWindowShown, startWindowManager, waitForNoInstance, type Browser,
  type Session,
} from './shell-harness';
import { waitFor } from '../../scripts/lib/wait.mjs';

const repo = process.cwd();
const RESTART_BODY = 'Restart Lark to update now, or it updates the next time you quit.';

interface Ran { status: number | null; stdout: string; stderr: string }

function run(cmd: string, args: string[], opts: SpawnSyncOptions = {}): Ran {
  const r = spawnSync(cmd, args, { cwd: repo, encoding: 'utf8', timeout: 170_000, maxBuffer: 64 << 20, ...opts });
  return { status: r.status, stdout: String(r.stdout ?? ''), stderr: String(r.stderr ?? '') };
}

function ok(cmd: string, args: string[], opts: SpawnSyncOptions = {}): string {
  const r = run(cmd, args, opts);
  if (r.status !== 0) throw new Error(`${cmd} ${args.join(' ')} exited ${r.status}:\n${r.stdout}\n${r.stderr}`);
  return r.stdout;
}

let builds: string;
let port: number;
let versionA: string;
let versionB: string;
let work: string;
let wm: ChildProcess;
let notifier: ChildProcess | undefined;
let server: Server;
let served = '';
const notified = () => notificationsIn(join(work, 'notified.jsonl'));
const bundleOf = (version: string) => `lark-${version}-linux-x86_64.tar.gz`;

/** Serves the files of `folder` (by name, no subfolders) from now on. */
function publish(folder: string): void {
  served = folder;
}

/** A person's install of A: a profile of its own, A put in place by install.sh. */
interface Install {
  home: string;
  root: string;
  env: NodeJS.ProcessEnv;
  hostHome: string;
  program: string;
}

async function installA(name: string): Promise<Install> {
  const home = join(work, name);
  const env: NodeJS.ProcessEnv = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: join(home, 'data'),
    XDG_CONFIG_HOME: join(home, 'config'),
    XDG_CACHE_HOME: join(home, 'cache'),
  };
  for (const k of ['XDG_CURRENT_DESKTOP', 'DESKTOP_SESSION', 'WEBKIT_INSPECTOR_SERVER']) delete env[k];
  mkdirSync(home);
  ok('bash', [join(work, 'unpacked-a', `lark-${versionA}`, 'install.sh')], { env });
  const hostHome = join(home, 'host');
  mkdirSync(hostHome);
  writeFileSync(join(hostHome, 'config.json'), JSON.stringify({ port: await freePort() }));
  const root = join(home, 'data', 'lark');
  return { home, root, env: { ...env, LARK_HOST_DIR: hostHome }, hostHome, program: join(root, 'current', 'lark') };
}

const launch = (at: Install) => launchShell([], { home: at.home, env: at.env, binary: at.program });
const current = (at: Install) => readlinkSync(join(at.root, 'current'));
const versions = (at: Install) => readdirSync(join(at.root, 'versions')).filter((n) => !n.startsWith('.')).sort();
const awaitsStart = (at: Install) => isLink(join(at.root, 'previous'));
const downloads = (at: Install) => {
  const dir = join(at.home, 'data', 'io.fernwick.windows', 'updates');
  return existsSync(dir) ? readdirSync(dir) : [];
};

function isLink(path: string): boolean {
  try {
    readlinkSync(path);
    return true;
  } catch {
    return false;
  }
}

/** The program file of the running instance (the owner of the app's bus name). */
async function runningProgram(): Promise<string | undefined> {
  const pid = await appPid();
  if (!pid) return undefined;
  try {
    return readlinkSync(`/proc/${pid}/exe`);
  } catch {
    return undefined;
  }
}

function page(browser: Browser) {
  const text = (selector: string) =>
    browser.execute((s: string) => document.querySelector(s)?.textContent?.trim() ?? null, selector);
  const exists = (selector: string) => browser.execute((s: string) => document.querySelector(s) !== null, selector);
  const click = async (selector: string) => {
    const found = await browser.execute((s: string) => {
      const target = document.querySelector<HTMLElement>(s);
      target?.click();
      return target !== null;
    }, selector);
    expect(found, `an element ${selector} to click`).toBe(true);
  };
  const openSettings = async () => {
    if (!(await exists('.sheet'))) await click('button.icon-btn[data-action="settings"]');
    await waitFor('the settings sheet', () => exists('.sheet'));
    await click('.sheet [data-action="settings-tab"][data-id="general"]');
    await waitFor('the general tab', () => exists('.sheet .tab.on[data-id="general"]'));
  };
  const closeSettings = async () => {
    if (await exists('.sheet')) await click('.sheet-head [data-action="close-overlay"]');
    await waitFor('the sheet to close', async () => !(await exists('.sheet')));
  };
  const online = () =>
    waitFor('the local host to be paired and online', async () => ((await text('.host-chip')) ?? '').includes('ONLINE'), 60_000);
  const pairedHosts = () => browser.execute(() => localStorage.getItem('lark.windows.hosts'));
  const threadIds = () => browser.execute(() =>
    Array.from(document.querySelectorAll('[data-action="open-thread"]')).map((e) => e.getAttribute('data-id') ?? ''));
  /** "Check for updates" in Settings; the line under "Lark <version>" once it has changed and the check is over. */
  const checkForUpdates = async () => {
    await openSettings();
    const before = await text('.update-line');
    await click('[data-action="check-updates"]');
    return waitFor('the check to end', async () => {
      // Read together: the line shows the default text while the check runs.
      const { line, checking } = await browser.execute(() => ({
        line: document.querySelector('.update-line')?.textContent?.trim() ?? null,
        checking: document.querySelector('[data-action="check-updates"][disabled]') !== null,
      }));
      return !checking && line !== before ? line : undefined;
    }, 30_000);
  };
  /** The version Settings names in its updates section. */
  const settingsVersion = async () => {
    await openSettings();
    const names = await browser.execute(() =>
      Array.from(document.querySelectorAll('.sheet .set-text strong')).map((e) => e.textContent ?? ''));
    return names.find((n) => /^Lark \d/.test(n));
  };
  const showHome = () => browser.execute(() => (document.querySelector('[data-action="go-home"]') as HTMLElement | null)?.click());
  return {
    text, exists, click, openSettings, closeSettings, online, pairedHosts, threadIds, checkForUpdates, settingsVersion, showHome,
  };
}

beforeAll(async () => {
  // The two builds: made once and kept under build/ while their sources stay the same.
  const made = run('bash', ['scripts/update-test-builds.sh'], { timeout: 3_600_000, stdio: ['ignore', 'pipe', 'inherit'] });
  if (made.status !== 0) throw new Error(`scripts/update-test-builds.sh failed:\n${made.stdout}`);
  builds = made.stdout.trim().split('\n').at(-1)!;
  port = Number(readFileSync(join(builds, 'port'), 'utf8'));
  [versionA, versionB] = readFileSync(join(builds, 'versions'), 'utf8').trim().split(' ');

  work = mkdtempSync(join(tmpdir(), 'lark-update-e2e-'));
  wm = await startWindowManager();
  const python = pythonWithGio();
  if (python) notifier = await startNotificationService(python, join(work, 'notified.jsonl'));

  const tls = join(builds, 'tls');
  server = createServer({ key: readFileSync(join(tls, 'server.key')), cert: readFileSync(join(tls, 'server.pem')) }, (req, res) => {
    const name = decodeURIComponent(new URL(req.url ?? '/', 'https://127.0.0.1').pathname.slice(1));
    const file = join(served, name);
    if (!served || name.includes('/') || !existsSync(file)) {
      res.writeHead(404).end();
      return;
    }
    const body = readFileSync(file);
    res.writeHead(200, { 'Content-Type': name.endsWith('.json') ? 'application/json' : 'application/octet-stream',
      'Content-Length': body.length }).end(body);
  });
  await new Promise<void>((done, fail) => {
    server.once('error', fail);
    server.listen(port, '127.0.0.1', () => done());
  });

  // Each version released as a person publishes one, from its own tree (both at once).
  const baseUrl = `https://127.0.0.1:${port}`;
  const release = (tree: string, version: string, notes: string) => new Promise<void>((done, fail) => {
    const args = ['scripts/release.sh', '--version', version, '--key', join(builds, 'keys', 'lark.key'), '--base-url', baseUrl,
      '--out', join(work, `release-${version}`), '--notes', notes, '--build-dir', 'build', '--test-build'];
    const child = spawn('bash', args, { cwd: join(builds, tree), stdio: ['ignore', 'ignore', 'pipe'] });
    let stderr = '';
    child.stderr?.on('data', (d) => { stderr += String(d); });
    child.once('exit', (code) => (code === 0 ? done() : fail(new Error(`release.sh ${version} exited ${code}:\n${stderr}`))));
  });
  await Promise.all([release('src-a', versionA, `Lark ${versionA}`), release('src-b', versionB, 'Faster start.\nAnd more.')]);
  mkdirSync(join(work, 'unpacked-a'));
  ok('tar', ['-xzf', join(work, `release-${versionA}`, bundleOf(versionA)), '-C', join(work, 'unpacked-a')]);
}, 3_700_000);

afterAll(async () => {
  server?.close();
  notifier?.kill();
  wm?.kill();
  if (work) rmSync(work, { recursive: true, force: true });
});

describe('self-update of a bundle install', () => {
  let first: Install;
  let session: Session | undefined;
  let browser: Browser;

  afterAll(async () => {
    await session?.close();
  });

  it('refuses a tampered package, another key and a relabelled older build, and keeps running A', async () => {
    first = await installA('first');
    session = await launch(first);
    browser = session.browser;
    const { checkForUpdates, exists, online } = page(browser);
    // Lark pairs with the host it starts on this computer first.
    await online();

    const releaseB = join(work, `release-${versionB}`);
    const bundleB = bundleOf(versionB);
    const copyOf = (from: string, name: string) => {
      const to = join(work, name);
      cpSync(from, to, { recursive: true });
      return to;
    };
    interface Manifest { version: string; platforms: Record<string, { signature: string; url: string }> }
    const setManifest = (folder: string, change: (m: Manifest) => void) => {
      const file = join(folder, 'latest.json');
      const manifest = JSON.parse(readFileSync(file, 'utf8')) as Manifest;
      change(manifest);
      writeFileSync(file, JSON.stringify(manifest));
    };

    // One byte of B changed after it was signed.
    const tampered = copyOf(releaseB, 'tampered');
    const bytes = readFileSync(join(tampered, bundleB));
    bytes[bytes.length >> 1] ^= 0xff;
    writeFileSync(join(tampered, bundleB), bytes);

    // B signed, as release.sh signs, by a key the build does not trust.
    const wrongKey = copyOf(releaseB, 'wrong-key');
    ok('bash', ['scripts/release.sh', 'keygen', join(work, 'other-keys')]);
    ok('minisign', ['-S', '-s', join(work, 'other-keys', 'lark.key'), '-m', join(wrongKey, bundleB),
      '-x', join(wrongKey, `${bundleB}.minisig`), '-t', `lark ${versionB} ${bundleB}`]);
    setManifest(wrongKey, (m) => {
      m.platforms['linux-x86_64'].signature = readFileSync(join(wrongKey, `${bundleB}.minisig`)).toString('base64');
    });

    // A's own signed release, offered as a newer version.
    const relabelled = copyOf(join(work, `release-${versionA}`), 'relabelled');
    setManifest(relabelled, (m) => { m.version = '9.9.9'; });

    const cases: [string, string, string][] = [
      ['a tampered package', tampered, 'The signature verification failed'],
      ['another key', wrongKey, 'The signature verification failed: the package was signed with a different key'],
      ['a relabelled older build', relabelled, `The update's signature is for version ${versionA}, not 9.9.9.`],
    ];
    for (const [name, folder, message] of cases) {
      publish(folder);
      expect(await checkForUpdates(), name).toBe(message);
      expect(await exists('.banner.update'), name).toBe(false);
      // Nothing kept (the watch's own check may still be at work on a download of its own).
      await waitFor(`no download kept after ${name}`, async () => downloads(first).length === 0);
    }
    expect(current(first)).toBe(`versions/${versionA}`);
    expect(versions(first)).toEqual([versionA]);
    expect(awaitsStart(first)).toBe(false);
    expect(await runningProgram()).toBe(join(first.root, 'versions', versionA, 'lark'));
    expect(notified()).toEqual([]);
  });

  it('shows B with one notification, and "Restart to update" brings Lark back as B with the same host and chats', async () => {
    const { closeSettings, text, click, pairedHosts, threadIds, checkForUpdates, showHome } = page(browser);
    await closeSettings();
    const area = await browser.$('#composer-input');
    await area.click();
    await area.setValue('Hello from A');
    await browser.keys('Enter');
    await waitFor('the reply', async () =>
      ((await text('#messages-inner .msg.assistant .md')) ?? '').includes('scripted assistant'), 20_000);
    const hosts = await pairedHosts();
    expect(hosts).toBeTruthy();

    publish(join(work, `release-${versionB}`));
    await checkForUpdates();
    await closeSettings();
    await showHome();
    await waitFor('the update banner', async () => (await text('.banner.update .banner-text')) === `Lark ${versionB} is ready: Faster start.`);
    await waitFor('the notification', async () => notified().length >= 1);
    expect(notified()).toEqual([{ app: 'Lark', summary: `Lark ${versionB} is ready`, body: RESTART_BODY }]);
    const threads = await waitFor('the chat on Home', async () => {
      const ids = await threadIds();
      return ids.length > 0 ? ids : undefined;
    });

    await click('.banner.update [data-action="install-update"]');
    // A ends; its restarter starts B, whose start-up confirms the update.
    await waitFor('B to run and confirm its start', async () =>
      !awaitsStart(first) && (await runningProgram()) === join(first.root, 'versions', versionB, 'lark') &&
      (await mainWindowShown()), 60_000);
    expect(current(first)).toBe(`versions/${versionB}`);
    expect(versions(first)).toEqual([versionA, versionB].sort());
    expect(readFileSync(join(first.home, 'data', 'io.fernwick.windows', 'highest-installed-version'), 'utf8')).toBe(`${versionB}\n`);
    expect(downloads(first)).toEqual([]);

    // B as the person sees it: quit from the tray, then opened under WebDriver.
    await clickTrayItem('Quit Lark');
    await waitForNoInstance();
    await session!.close();
    session = await launch(first);
    browser = session.browser;
    const b = page(browser);
    await b.online();
    expect(await b.pairedHosts()).toBe(hosts);
    await waitFor('the chat from A', async () => (await b.threadIds()).includes(threads[0]));
    expect(await b.settingsVersion()).toBe(`Lark ${versionB}`);
    // B is the newest: nothing more to offer, and no second notification.
    expect(await b.checkForUpdates()).toBe('Lark is up to date.');
    expect(notified()).toHaveLength(1);
  });
});

describe('install at quit', () => {
  it('quitting with B pending installs it, and B\'s first start confirms it', async () => {
    const second = await installA('second');
    publish(join(work, `release-${versionB}`));
    const session = await launch(second);
    try {
      const p = page(session.browser);
      await p.online();
      expect(await p.settingsVersion()).toBe(`Lark ${versionA}`);
      await p.checkForUpdates();
      await p.closeSettings();
      await waitFor('the update banner', async () => p.exists('.banner.update'));
      expect(downloads(second)).toHaveLength(1);

      await clickTrayItem('Quit Lark');
      await waitForNoInstance();
      expect(current(second)).toBe(`versions/${versionB}`);
      expect(readlinkSync(join(second.root, 'previous'))).toBe(`versions/${versionA}`);
      expect(downloads(second)).toEqual([]);
    } finally {
      await session.close();
    }

    // Started again as a person would: this first start watches a copy of itself until it confirms.
    const started = spawn(join(second.home, '.local', 'bin', 'lark'), [], { env: second.env, stdio: 'ignore' });
    const watcherEnded = new Promise<number | null>((done) => started.once('exit', (code) => done(code)));
    await waitFor('B to run and confirm its start', async () =>
      !awaitsStart(second) && (await runningProgram()) === join(second.root, 'versions', versionB, 'lark') &&
      (await mainWindowShown()), 60_000);
    expect(await watcherEnded).toBe(0);
    expect(versions(second)).toEqual([versionA, versionB].sort());
    await clickTrayItem('Quit Lark');
    await waitForNoInstance();
    expect(basename(current(second))).toBe(versionB);
  });
});

describe('a version that does not start', () => {
  it('is put back to A by the restarter and then refused with the reason, not offered again', async () => {
    const third = await installA('third');
    publish(join(work, `release-${versionB}`));
    // A watch too short for any start-up to confirm: B counts as failed.
    let session = await launchShell([], {
      home: third.home, env: { ...third.env, LARK_UPDATE_START_DEADLINE_MS: '1' }, binary: third.program,
    });
    try {
      const p = page(session.browser);
      await p.online();
      await p.checkForUpdates();
      await p.closeSettings();
      await p.showHome();
      await waitFor('the update banner', async () => p.exists('.banner.update [data-action="install-update"]'));
      const firstA = await appPid();
      await p.click('.banner.update [data-action="install-update"]');
      await waitFor('A to be put back and started again', async () => {
        const pid = await appPid();
        return pid !== undefined && pid !== firstA && !awaitsStart(third) && current(third) === `versions/${versionA}` &&
          (await runningProgram()) === join(third.root, 'versions', versionA, 'lark') && (await mainWindowShown());
      }, 60_000);
      expect(versions(third)).toEqual([versionA]);
      expect(readFileSync(join(third.root, 'failed-to-start'), 'utf8')).toBe(`${versionB}\n`);
      await clickTrayItem('Quit Lark');
      await waitForNoInstance();
    } finally {
      await session.close();
    }

    session = await launch(third);
    try {
      const p = page(session.browser);
      await p.online();
      expect(await p.checkForUpdates()).toBe(`Lark ${versionB} did not start on this computer and Lark ${versionA} was put back, ` +
        `so ${versionB} is not installed again. A later release will be.`);
      expect(await p.exists('.banner.update')).toBe(false);
      expect(downloads(third)).toEqual([]);
      expect(current(third)).toBe(`versions/${versionA}`);
    } finally {
      await session.close();
    }
  });
});
