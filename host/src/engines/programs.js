// Finding and starting the engines' programs. Every argument is a value the host made; the
// person's words only ever travel on standard input. On Windows npm installs `.cmd`
// launchers, which only cmd.exe can start: they run through it, hidden, with arguments
// that cannot carry a quote, `&`, `|`, `<`, `>`, `^` or `%`.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const isWindows = process.platform === 'win32';

/** The npm package and command of each engine. */
export const ENGINE_PROGRAMS = {
  claude: { command: 'claude', npmPackage: '@anthropic-ai/claude-code' },
  codex: { command: 'codex', npmPackage: '@openai/codex' },
};

/** Folders the engines' own installers use, after PATH: their native installers and npm's global bin. */
function installerFolders(env) {
  const home = os.homedir();
  const folders = [path.join(home, '.claude', 'local'), path.join(home, '.local', 'bin'), path.join(home, '.npm-global', 'bin')];
  if (isWindows) {
    if (env.APPDATA) folders.push(path.join(env.APPDATA, 'npm'));
    if (env.LOCALAPPDATA) folders.push(path.join(env.LOCALAPPDATA, 'Programs', 'claude'));
  } else {
    folders.push('/usr/local/bin', path.join(home, '.volta', 'bin'));
  }
  return folders;
}

function isFile(file) {
  try {
    const st = fs.statSync(file);
    if (!st.isFile()) return false;
    if (!isWindows) fs.accessSync(file, fs.constants.X_OK);
    return true;
  } catch {
    return false;
  }
}

/**
 * The full path of `command`: first in `extraFolders` (the host's own install folder), then
 * on PATH (with PATHEXT on Windows), then in the installers' folders; null when not found.
 */
export function locate(command, { env = process.env, extraFolders = [], searchInstallers = true } = {}) {
  const pathVar = env.PATH ?? env.Path ?? '';
  const folders = [...extraFolders, ...pathVar.split(path.delimiter).filter(Boolean)];
  if (searchInstallers) folders.push(...installerFolders(env));
  const extensions = isWindows ? (env.PATHEXT ?? '.COM;.EXE;.BAT;.CMD').split(';').filter(Boolean) : [''];
  for (const folder of folders) {
    for (const ext of extensions) {
      const file = path.join(folder, command + ext.toLowerCase());
      if (isFile(file)) return file;
    }
  }
  return null;
}

const UNSAFE_FOR_CMD = /["&|<>^%\r\n]/;

/**
 * How to start `file` with `args`: directly, or through cmd.exe for a Windows launcher
 * script. Throws when an argument could be read by cmd.exe as more than a value.
 */
export function launchForm(file, args) {
  if (isWindows && /\.(cmd|bat)$/i.test(file)) {
    for (const arg of [file, ...args]) {
      if (UNSAFE_FOR_CMD.test(arg)) throw new Error(`Refusing to pass ${JSON.stringify(arg)} through cmd.exe.`);
    }
    const line = [file, ...args].map((a) => (/\s/.test(a) ? `"${a}"` : a)).join(' ');
    return { file: process.env.ComSpec ?? 'cmd.exe', args: ['/d', '/s', '/c', `"${line}"`], verbatim: true };
  }
  return { file, args, verbatim: false };
}

/**
 * The environment an engine runs in: the host's own, less anything that would hand it the
 * host's secrets or make it think it runs inside another engine, plus `extra`.
 */
export function engineEnvironment(base = process.env, extra = {}) {
  const env = {};
  for (const [key, value] of Object.entries(base)) {
    if (/^LARK_(SECRET_KEY|HOST_KEY_DIR|HOST_CANARY|HOST_FAULTS)$/.test(key) || key === 'VALE_SECRET_KEY') continue;
    if (key === 'CLAUDECODE' || key === 'CLAUDE_CODE_ENTRYPOINT') continue;
    env[key] = value;
  }
  return { ...env, ...extra };
}

/** Starts a long-running engine process with piped standard streams; never a shell. */
export function startProgram(file, args, { cwd, env }) {
  const form = launchForm(file, args);
  return spawn(form.file, form.args, {
    cwd,
    env,
    stdio: ['pipe', 'pipe', 'pipe'],
    windowsHide: true,
    windowsVerbatimArguments: form.verbatim,
    // Its own process group, so that ending a run ends whatever the engine started.
    detached: !isWindows,
  });
}

/** Ends a process and, on POSIX, its group: the engine's children go with it. */
export function endProcess(child, signal = 'SIGTERM') {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  try {
    if (!isWindows && child.pid) process.kill(-child.pid, signal);
    else child.kill(signal);
  } catch {
    try {
      child.kill(signal);
    } catch {
      // Already gone.
    }
  }
}

/**
 * Runs a short command to its end (at most `timeoutMs`); answers {code, stdout, stderr},
 * code null when it could not start or was ended for taking too long.
 */
export function runShort(file, args, { env, cwd, timeoutMs = 10_000, maxBytes = 64 * 1024, onStart = () => {} } = {}) {
  return new Promise((resolve) => {
    let child;
    try {
      child = startProgram(file, args, { env, cwd });
    } catch (err) {
      resolve({ code: null, stdout: '', stderr: err.message });
      return;
    }
    onStart(child);
    let stdout = '';
    let stderr = '';
    const keep = (text, chunk) => (text.length < maxBytes ? text + chunk.toString('utf8').slice(0, maxBytes - text.length) : text);
    child.stdout.on('data', (c) => (stdout = keep(stdout, c)));
    child.stderr.on('data', (c) => (stderr = keep(stderr, c)));
    child.stdin.on('error', () => {});
    child.stdin.end();
    const timer = setTimeout(() => endProcess(child, 'SIGKILL'), timeoutMs);
    child.on('error', (err) => {
      clearTimeout(timer);
      resolve({ code: null, stdout, stderr: stderr || err.message });
    });
    child.on('close', (code) => {
      clearTimeout(timer);
      resolve({ code, stdout, stderr });
    });
  });
}
