// The person's own AI engines, for real: which are installed and signed in, the turns the
// house bot's runs hand them, and connecting one (installing its npm package into the
// host's folder, then its own sign-in). Tests and CI set LARK_HOST_ENGINES=scripted, so
// the scripted agent answers whatever is installed on the machine.
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { Detector, ENGINE_IDS } from './detect.js';
import { ENGINE_PROGRAMS, engineEnvironment, endProcess, locate, runShort, startProgram } from './programs.js';
import { runClaudeTurn } from './claude.js';
import { CodexServer } from './codex.js';

export const ENGINE_NAMES = { claude: 'Claude Code', codex: 'Codex' };
const SIGN_IN_COMMANDS = { claude: ['auth', 'login'], codex: ['login'] };
export const IDLE_MS = 10 * 60 * 1000;

/** True when the environment asks for the scripted agent whatever is installed. */
export function scriptedOnly(env = process.env) {
  return env.LARK_HOST_ENGINES === 'scripted';
}

export function signedOutText(engine) {
  const command = engine === 'claude' ? 'claude auth login' : 'codex login';
  return `${ENGINE_NAMES[engine]} says you are signed out. Sign in again from Settings → AI engine, or run "${command}" in a terminal, then try again.`;
}

export class Engines {
  /**
   * @param {object} opts
   *   home: the host's home (engines installed by the host live in its "engines" folder);
   *   workFolder(): the documents folder the engines work in; sharedFolders(): folders the
   *   Files connector shares; baseEnv: the environment the engines start from; idleMs.
   */
  constructor({ home, workFolder, sharedFolders = () => [], baseEnv = process.env, idleMs = IDLE_MS, graceMs = 5000, searchInstallers = true }) {
    this.installDir = path.join(home, 'engines');
    this.workFolder = workFolder;
    this.sharedFolders = sharedFolders;
    this.baseEnv = baseEnv;
    this.idleMs = idleMs;
    this.graceMs = graceMs;
    this.detector = new Detector({ env: () => this.env(), folders: () => [path.join(this.installDir, 'node_modules', '.bin')], searchInstallers });
    this.runs = new Map(); // threadID -> {interrupt, done}
    this.draining = new Map(); // threadID -> Promise of a turn still ending
    this.setups = new Map(); // engine -> {child}
    this.codex = new CodexServer({
      file: () => this.detector.current().codex.path,
      env: () => this.env(),
      cwd: () => this.cwd(),
      graceMs,
    });
  }

  env() {
    // Retries bounded: a bad credential fails in seconds, not after minutes of retrying.
    return engineEnvironment(this.baseEnv, { CLAUDE_CODE_MAX_RETRIES: '2' });
  }

  cwd() {
    const folder = this.workFolder();
    fs.mkdirSync(folder, { recursive: true });
    return folder;
  }

  /** installed, signedIn and version of each engine, as last checked. */
  status() {
    return this.detector.current();
  }

  check() {
    return this.detector.check();
  }

  /** Runs one turn of `engine` on a thread; resolves with its outcome. */
  async turn(engine, { threadID, record, text, speed, turn }) {
    await this.draining.get(threadID);
    // Stopped while an earlier turn of the thread was still ending.
    if (turn.ended) return { state: 'stopped' };
    const sessions = (record.engineSessions ??= {});
    const found = this.detector.current()[engine];
    if (!found.path) return { state: 'failed', error: `${ENGINE_NAMES[engine]} is no longer installed on this computer.` };
    const run = engine === 'claude'
      ? this.claudeTurn({ file: found.path, sessions, text, speed, turn })
      : this.codexTurn({ sessions, text, turn });
    this.runs.set(threadID, run);
    const outcome = await run.done;
    if (this.runs.get(threadID) === run) this.runs.delete(threadID);
    if (outcome.signedOut) this.detector.markSignedOut(engine);
    return outcome;
  }

  claudeTurn({ file, sessions, text, speed, turn }) {
    const folders = this.sharedFolders();
    const start = (resume) => {
      const session = resume ? { id: sessions.claude, resume: true, folders } : { id: crypto.randomUUID(), resume: false, folders };
      return runClaudeTurn({
        file, text, speed, session, cwd: this.cwd(), env: this.env(), turn, idleMs: this.idleMs, graceMs: this.graceMs,
        onSession: (id) => (sessions.claude = id),
      });
    };
    let current = start(Boolean(sessions.claude));
    const done = current.done.then((outcome) => {
      if (!outcome.missingSession) return outcome;
      // The engine no longer has the conversation (its files were cleared): begin a new one.
      turn.notice('Claude Code no longer has the earlier conversation, so this starts a new one.');
      delete sessions.claude;
      current = start(false);
      return current.done;
    });
    return { done, interrupt: (state) => current.interrupt(state) };
  }

  codexTurn({ sessions, text, turn }) {
    let inner = null;
    let wanted = null;
    const done = (async () => {
      try {
        await this.codex.start();
        const roots = this.sharedFolders();
        const opened = await this.codex.openThread({ codexThreadID: sessions.codex, cwd: this.cwd(), roots });
        if (opened.fresh) turn.notice('Codex no longer has the earlier conversation, so this starts a new one.');
        sessions.codex = opened.id;
        if (wanted) return { state: wanted };
        inner = this.codex.runTurn({ codexThreadID: opened.id, text, turn, idleMs: this.idleMs, roots });
        return await inner.done;
      } catch (err) {
        return { state: 'failed', signedOut: Boolean(err.signedOut), error: String(err.message) };
      }
    })();
    return {
      done,
      interrupt: (state) => {
        wanted ??= state;
        inner?.interrupt(state);
      },
    };
  }

  /** Ends a thread's turn early; the run is already ended for the person, the engine follows. */
  interrupt(threadID, state) {
    const run = this.runs.get(threadID);
    if (!run) return;
    run.interrupt(state);
    this.draining.set(threadID, run.done.then(() => {}, () => {}).finally(() => this.draining.delete(threadID)));
  }

  /**
   * Connects an engine: installs it with npm into the host's folder when it is missing,
   * then starts its own sign-in; `onStep(setup)` is told each step.
   */
  async connect(engine, onStep) {
    if (this.setups.has(engine)) return;
    const setup = { child: null, cancelled: false };
    this.setups.set(engine, setup);
    try {
      let found = await this.detector.refresh(engine, true);
      if (!found.installed) {
        onStep({ step: 'installing' });
        const failure = await this.install(engine, setup);
        if (setup.cancelled) return;
        if (failure) return onStep({ step: 'failed', error: failure });
        this.detector.forget(engine);
        found = await this.detector.refresh(engine, true);
        if (!found.installed) return onStep({ step: 'failed', error: `${ENGINE_NAMES[engine]} was installed but does not start. ${manualInstall(engine)}` });
      }
      if (!found.signedIn) {
        onStep({ step: 'signing_in' });
        const code = await this.signIn(engine, found.path, setup);
        if (setup.cancelled) return;
        found = await this.detector.refresh(engine, true);
        if (!found.signedIn) {
          return onStep({ step: 'failed', error: code === 0 ? `${ENGINE_NAMES[engine]} still reports signed out. Try again.` : `${ENGINE_NAMES[engine]} sign-in did not finish. Try again, or run "${[ENGINE_PROGRAMS[engine].command, ...SIGN_IN_COMMANDS[engine]].join(' ')}" in a terminal.` });
        }
      }
      onStep({ step: 'done' });
    } finally {
      this.setups.delete(engine);
    }
  }

  async install(engine, setup) {
    const npm = locate('npm', { env: this.env(), searchInstallers: false });
    if (!npm) return `npm was not found on this computer. ${manualInstall(engine)}`;
    fs.mkdirSync(this.installDir, { recursive: true });
    const args = ['install', '--prefix', this.installDir, '--no-audit', '--no-fund', '--loglevel', 'error', ENGINE_PROGRAMS[engine].npmPackage];
    const result = await runShort(npm, args, { env: this.env(), cwd: this.installDir, timeoutMs: 10 * 60 * 1000, onStart: (child) => (setup.child = child) });
    if (result.code === 0) return null;
    const why = (result.stderr || result.stdout).trim().split('\n').slice(-2).join(' ').slice(0, 300);
    return `Couldn't install ${ENGINE_NAMES[engine]}${why ? `: ${why}` : ''}. ${manualInstall(engine)}`;
  }

  /** Runs the engine's own sign-in (it opens the browser) until it exits; answers its exit code. */
  signIn(engine, file, setup) {
    return new Promise((resolve) => {
      let child;
      try {
        child = startProgram(file, SIGN_IN_COMMANDS[engine], { cwd: this.cwd(), env: this.env() });
      } catch {
        resolve(null);
        return;
      }
      setup.child = child;
      child.stdout.resume();
      child.stderr.resume();
      child.stdin.on('error', () => {});
      child.on('error', () => resolve(null));
      child.on('close', (code) => resolve(code));
    });
  }

  /** Ends a connect in flight; true when there was one. */
  cancel(engine) {
    const setup = this.setups.get(engine);
    if (!setup) return false;
    setup.cancelled = true;
    endProcess(setup.child, 'SIGTERM');
    return true;
  }

  stop() {
    for (const run of this.runs.values()) run.interrupt('stopped');
    for (const engine of this.setups.keys()) this.cancel(engine);
    this.codex.stop();
  }
}

function manualInstall(engine) {
  return `Install it by hand with "npm install -g ${ENGINE_PROGRAMS[engine].npmPackage}", then check again.`;
}

export { ENGINE_IDS };
