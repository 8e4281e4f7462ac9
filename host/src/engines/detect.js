// Whether each engine is installed (its program found and answering its version command)
// and signed in (from its own status command). The client polls the status during setup,
// so answers are cached for a few seconds and refreshed in the background.
import { ENGINE_PROGRAMS, locate, runShort } from './programs.js';

export const ENGINE_IDS = ['claude', 'codex'];
const FRESH_MS = 5000;

/** The version printed by `<engine> --version`: "2.1.349 (Claude Code)" → "2.1.349". */
export function parseVersion(text) {
  return /\d+\.\d+(\.\d+)?([-+][\w.]+)?/.exec(text)?.[0] ?? null;
}

/**
 * Signed in or not from the engine's status command. `claude auth status` prints JSON with
 * `loggedIn` and exits 1 when signed out; `codex login status` exits 1 when signed out.
 */
export function parseSignedIn(engine, { code, stdout }) {
  if (code === null) return null;
  if (engine === 'claude') {
    try {
      const status = JSON.parse(stdout);
      if (typeof status.loggedIn === 'boolean') return status.loggedIn && code === 0;
    } catch {
      // Older versions print text; the exit code still tells.
    }
  }
  return code === 0;
}

const STATUS_ARGS = { claude: ['auth', 'status'], codex: ['login', 'status'] };

export class Detector {
  /**
   * @param {object} opts
   *   env(): the engines' environment; folders(): extra folders searched first (the host's
   *   own install folder); now(): ms; searchInstallers: also look where the engines'
   *   installers put them (off in tests, so a machine's own engines stay out of them).
   */
  constructor({ env, folders = () => [], now = Date.now, searchInstallers = true }) {
    this.env = env;
    this.folders = folders;
    this.searchInstallers = searchInstallers;
    this.now = now;
    this.found = new Map(); // engine -> {at, entry}
    this.pending = new Map(); // engine -> Promise
  }

  /** The last known state of each engine (installed false until first checked); starts a refresh when stale. */
  current() {
    const out = {};
    for (const id of ENGINE_IDS) {
      const known = this.found.get(id);
      if (!known || this.now() - known.at > FRESH_MS) void this.refresh(id);
      out[id] = known?.entry ?? { installed: false, signedIn: false, version: null, path: null };
    }
    return out;
  }

  /** Checks every engine now; resolves with the fresh entries. */
  async check() {
    await Promise.all(ENGINE_IDS.map((id) => this.refresh(id, true)));
    return this.current();
  }

  /** Forgets what is known of an engine (it was installed or signed out meanwhile). */
  forget(id) {
    this.found.delete(id);
  }

  /** Marks an engine signed out now, as a run learned it. */
  markSignedOut(id) {
    const known = this.found.get(id);
    if (known) known.entry = { ...known.entry, signedIn: false };
  }

  refresh(id, force = false) {
    if (this.pending.has(id)) return this.pending.get(id);
    const known = this.found.get(id);
    if (!force && known && this.now() - known.at <= FRESH_MS) return Promise.resolve(known.entry);
    const work = this.probe(id).then((entry) => {
      this.found.set(id, { at: this.now(), entry });
      return entry;
    }).finally(() => this.pending.delete(id));
    this.pending.set(id, work);
    return work;
  }

  async probe(id) {
    const env = this.env();
    const file = locate(ENGINE_PROGRAMS[id].command, { env, extraFolders: this.folders(), searchInstallers: this.searchInstallers });
    if (!file) return { installed: false, signedIn: false, version: null, path: null };
    const version = await runShort(file, ['--version'], { env, timeoutMs: 15_000 });
    if (version.code !== 0) return { installed: false, signedIn: false, version: null, path: file };
    const status = await runShort(file, STATUS_ARGS[id], { env, timeoutMs: 15_000 });
    return { installed: true, signedIn: parseSignedIn(id, status) === true, version: parseVersion(version.stdout), path: file };
  }
}
