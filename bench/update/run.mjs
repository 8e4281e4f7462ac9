// Update benchmark: the time from "Restart to update" (the update_install
// command the button sends, with B already downloaded and verified) to the
// first window of the new version, for a per-user bundle install. Each round
// installs version A into a fresh home with its install.sh, starts it under
// WebKitWebDriver, waits for its local host to be online, lets it download B
// from a local HTTPS release server, then restarts it into B and waits for
// B's window to be mapped. Also reported: when A ended, when B started and
// when B's start-up confirmed the update (the restarter's watch ends).
//
// Uses the two test builds of scripts/update-test-builds.sh (made on first
// use, kept under build/update-e2e/). Run it inside the private desktop:
//
//   bash scripts/with-desktop.sh node bench/update/run.mjs [rounds]

import { execFileSync } from 'node:child_process';
import { existsSync, lstatSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, rmSync, writeFileSync } from 'node:fs';
import { createServer as createHttpsServer } from 'node:https';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { freePort, openShell } from '../../scripts/lib/shell-driver.mjs';
import { waitFor } from '../../scripts/lib/wait.mjs';

const rounds = Number(process.argv[2] ?? 5);
const repo = resolve(new URL('../..', import.meta.url).pathname);

const sh = (cmd, args, opts = {}) => execFileSync(cmd, args, { encoding: 'utf8', maxBuffer: 64 << 20, ...opts });

/** The process running `program`, if any. */
function pidOf(program) {
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readlinkSync(`/proc/${entry}/exe`) === program) return Number(entry);
    } catch {
      // Not ours to read, or gone.
    }
  }
  return undefined;
}

const windowOf = (pid) => {
  try {
    return sh('xdotool', ['search', '--onlyvisible', '--pid', String(pid)]).trim() !== '';
  } catch {
    return false;
  }
};

const isLink = (path) => {
  try {
    return lstatSync(path).isSymbolicLink();
  } catch {
    return false;
  }
};

// The builds, and A and B released with the release tool.
const builds = sh('bash', ['scripts/update-test-builds.sh'], { cwd: repo, stdio: ['ignore', 'pipe', 'inherit'] })
  .trim().split('\n').at(-1);
const port = Number(readFileSync(join(builds, 'port'), 'utf8'));
const [versionA, versionB] = readFileSync(join(builds, 'versions'), 'utf8').trim().split(' ');
const work = mkdtempSync(join(tmpdir(), 'lark-update-bench-'));
for (const [tree, version] of [['src-a', versionA], ['src-b', versionB]]) {
  sh('bash', ['scripts/release.sh', '--version', version, '--key', join(builds, 'keys', 'lark.key'),
    '--base-url', `https://127.0.0.1:${port}`, '--out', join(work, version), '--build-dir', 'build'],
  { cwd: join(builds, tree), stdio: 'ignore' });
}
mkdirSync(join(work, 'unpacked'));
sh('tar', ['-xzf', join(work, versionA, `lark-${versionA}-linux-x86_64.tar.gz`), '-C', join(work, 'unpacked')]);

const served = join(work, versionB);
const server = createHttpsServer({
  key: readFileSync(join(builds, 'tls', 'server.key')), cert: readFileSync(join(builds, 'tls', 'server.pem')),
}, (req, res) => {
  const file = join(served, decodeURIComponent(new URL(req.url ?? '/', 'https://x').pathname.slice(1)));
  if (!existsSync(file)) return void res.writeHead(404).end();
  res.writeHead(200).end(readFileSync(file));
});
await new Promise((done) => server.listen(port, '127.0.0.1', done));

async function oneRound() {
  const home = mkdtempSync(join(tmpdir(), 'lark-update-bench-home-'));
  const env = {
    ...process.env, HOME: home, XDG_DATA_HOME: join(home, 'data'), XDG_CONFIG_HOME: join(home, 'config'),
    XDG_CACHE_HOME: join(home, 'cache'), LARK_HOST_DIR: join(home, 'host'), BROWSER: 'true',
  };
  delete env.WEBKIT_INSPECTOR_SERVER;
  sh('bash', [join(work, 'unpacked', `lark-${versionA}`, 'install.sh')], { env, stdio: 'ignore' });
  mkdirSync(env.LARK_HOST_DIR);
  writeFileSync(join(env.LARK_HOST_DIR, 'config.json'), JSON.stringify({ port: await freePort() }));
  const root = join(home, 'data', 'lark');
  const programB = join(root, 'versions', versionB, 'lark');
  let shell;
  let pidB;
  try {
    shell = await openShell({ bin: join(root, 'current', 'lark'), env });
    const { browser } = shell;
    await waitFor('the document', async () => (await browser.execute(() => document.readyState)) === 'complete', 60_000, 20);
    // Lark as it usually is when an update arrives: its local host up and paired. (A quit while
    // the host is still starting waits for that start to give up first.)
    await waitFor('the local host online', async () =>
      (await browser.execute(() => document.querySelector('.host-chip')?.textContent ?? '')).includes('ONLINE'), 60_000, 100);
    const invoke = (name) => browser.executeAsync((n, done) => {
      window.__LARK__.invoke(n).then((v) => done({ ok: true, v }), (v) => done({ ok: false, v }));
    }, name);
    const checked = await invoke('update_check');
    if (!checked.ok || checked.v?.version !== versionB) throw new Error(`the check did not find ${versionB}: ${JSON.stringify(checked)}`);

    const pidA = pidOf(join(root, 'versions', versionA, 'lark'));
    const t0 = Date.now();
    // Not waited for: the program ends on success.
    browser.execute(() => void window.__LARK__.invoke('update_install')).catch(() => undefined);
    let ended;
    const watchA = waitFor('A to end', async () => !existsSync(`/proc/${pidA}/exe`) || /\) Z /.test(readFileSync(`/proc/${pidA}/stat`, 'utf8')), 60_000, 5)
      .then(() => { ended = Date.now() - t0; });
    pidB = await waitFor('B to start', async () => pidOf(programB), 60_000, 5);
    const started = Date.now() - t0;
    await waitFor("B's window", async () => windowOf(pidB), 60_000, 5);
    const shown = Date.now() - t0;
    await waitFor('B to confirm its start', async () => !isLink(join(root, 'previous')), 60_000, 5);
    const confirmed = Date.now() - t0;
    await watchA;
    return { ended, started, shown, confirmed };
  } finally {
    await shell?.close();
    pidB ??= pidOf(programB);
    if (pidB) {
      try { process.kill(pidB, 'SIGTERM'); } catch { /* already gone */ }
      await waitFor('B to end', async () => pidOf(programB) === undefined, 15_000, 20).catch(() => undefined);
    }
    rmSync(home, { recursive: true, force: true });
  }
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

try {
  const results = [];
  for (let i = 0; i < rounds; i++) {
    const r = await oneRound();
    results.push(r);
    console.log(`round ${i + 1}: B's window ${r.shown} ms after "Restart to update" ` +
      `(A ended at ${r.ended} ms, B started at ${r.started} ms, confirmed at ${r.confirmed} ms)`);
  }
  console.log(`restart to update to B's first window: median ${median(results.map((r) => r.shown))} ms of ${rounds} rounds ` +
    `(confirmed: median ${median(results.map((r) => r.confirmed))} ms)`);
} finally {
  server.close();
  rmSync(work, { recursive: true, force: true });
}
