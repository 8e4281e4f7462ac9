// Cold first run: the time from starting Lark on a fresh profile (no host
// saved, a new host home) to Home showing the local host online. Each run
// starts the real shell under WebKitWebDriver, so run it inside the private
// desktop session:
//
//   LARK_BIN=build/src/shell/lark bash scripts/with-desktop.sh node bench/firstrun/run.mjs [runs]
//
// The shell must be built with the automation switch (-DLARK_AUTOMATION=ON,
// as scripts/test.sh configures build/); without it the session never starts.
//
// The clock starts at the shell process's start time (from /proc) and stops
// when the document first shows Home with the host chip online, both read on
// the same wall clock; the page checks every 5 ms. Also reported: when the
// document began loading, and when the local host's port answered.

import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, readlinkSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { freePort, openShell, portOpen } from '../../scripts/lib/shell-driver.mjs';
import { waitFor } from '../../scripts/lib/wait.mjs';

const runs = Number(process.argv[2] ?? 5);
const bin = resolve(process.env.LARK_BIN ?? 'build/src/shell/lark');
const ticks = Number(execFileSync('getconf', ['CLK_TCK']).toString().trim());
const bootTime = Number(/^btime (\d+)$/m.exec(readFileSync('/proc/stat', 'utf8'))[1]);

/** Wall-clock start of a process in ms, from /proc (10 ms resolution). */
function processStart(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (bootTime + Number(fields[19]) / ticks) * 1000;
}

function shellPid() {
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readlinkSync(`/proc/${entry}/exe`) === bin) return Number(entry);
    } catch {
      // Not ours to read, or gone.
    }
  }
  return undefined;
}

async function oneRun() {
  const profile = mkdtempSync(join(tmpdir(), 'lark-bench-profile-'));
  const hostHome = mkdtempSync(join(tmpdir(), 'lark-bench-host-'));
  const hostPort = await freePort();
  writeFileSync(join(hostHome, 'config.json'), JSON.stringify({ port: hostPort }));
  const env = {
    ...process.env,
    XDG_CONFIG_HOME: join(profile, 'config'),
    XDG_DATA_HOME: join(profile, 'data'),
    XDG_CACHE_HOME: join(profile, 'cache'),
    LARK_HOST_DIR: hostHome,
    BROWSER: 'true',
  };
  delete env.WEBKIT_INSPECTOR_SERVER;
  let shell;
  try {
    shell = await openShell({ bin, env });
    const { browser } = shell;
    const pid = await waitFor('the shell process', async () => shellPid(), 60_000, 20);
    const started = processStart(pid);
    let hostUp;
    const watchHost = (async () => {
      await waitFor('the local host port', () => portOpen(hostPort), 60_000, 20);
      hostUp = Date.now();
    })();
    await waitFor('the document', async () => (await browser.execute(() => document.readyState)) !== 'loading', 60_000, 20);
    await browser.execute(() => {
      const w = window;
      if (w.__homeAt) return;
      const check = () => {
        const welcome = document.getElementById('welcome');
        const chip = document.querySelector('.host-chip');
        if (welcome?.style.display === 'none' && chip?.textContent?.includes('ONLINE')) {
          w.__homeAt = Date.now();
          clearInterval(w.__homeTimer);
        }
      };
      w.__homeTimer = setInterval(check, 5);
      check();
    });
    const homeAt = await waitFor('Home of the local host', () => browser.execute(() => window.__homeAt ?? 0), 60_000, 20);
    const loadAt = await browser.execute(() => performance.timeOrigin);
    await watchHost;
    return { total: homeAt - started, document: loadAt - started, host: hostUp - started };
  } finally {
    await shell?.close();
    await waitFor('the shell to end', async () => shellPid() === undefined, 15_000, 20).catch(() => undefined);
    await waitFor('the local host to end', async () => !(await portOpen(hostPort)), 15_000, 20).catch(() => undefined);
    rmSync(profile, { recursive: true, force: true });
    rmSync(hostHome, { recursive: true, force: true });
  }
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

const results = [];
for (let i = 0; i < runs; i++) {
  const r = await oneRun();
  results.push(r);
  console.log(`run ${i + 1}: Home online after ${Math.round(r.total)} ms (document began ${Math.round(r.document)} ms, host port open ${Math.round(r.host)} ms)`);
}
console.log(
  `median of ${runs}: ${Math.round(median(results.map((r) => r.total)))} ms to Home; ` +
    `${Math.round(median(results.map((r) => r.document)))} ms to the document; ` +
    `${Math.round(median(results.map((r) => r.host)))} ms to the host port`,
);
