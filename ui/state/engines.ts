// The AI engines the host thinks with: reading their state, connecting one
// (through the host, or through a sign-in terminal the shell opens), following
// a setup to its end, and choosing the engine and the response speed.

import type { EngineEntry, EngineID, EngineStatus } from '../host/types';
import { openAiLogin } from '../platform/bridge';
import type { FeatureTables } from './actions';
import { errorMessage, isActiveClient, runtime, scheduleRender, state } from './state';
import { showToast } from './toast';

export const ENGINE_WATCH_MS = 5000;
/** After connecting through the host the setup moves quickly, so it is followed more closely. */
export const ENGINE_WATCH_AFTER_CONNECT_MS = 2000;
/** The watcher gives up after this many polls (20 minutes at 5000 ms). */
export const ENGINE_WATCH_MAX_POLLS = 240;

const ENGINE_IDS: readonly string[] = ['claude', 'codex'];

function isEngineID(value: string): value is EngineID {
  return ENGINE_IDS.includes(value);
}

/** "Claude Code", "Codex", or "no AI engine" for anything else. */
export function engineLabel(id: string | null | undefined): string {
  if (id === 'claude') return 'Claude Code';
  if (id === 'codex') return 'Codex';
  return 'no AI engine';
}

/** True while the engine's setup has a step that is neither "done" nor "failed". */
export function isEngineInSetup(entry: EngineEntry | null | undefined): boolean {
  const step = entry?.setup?.step;
  return !!step && step !== 'done' && step !== 'failed';
}

/** Installed, and not known to be signed out. */
export function isEngineReady(entry: EngineEntry | null | undefined): boolean {
  return !!entry && entry.installed && entry.signedIn !== false;
}

function hasCapability(name: string): boolean {
  return (state.environment?.capabilities ?? []).includes(name);
}

/** The first failed setup's error, when the setup failed with one. */
function failedSetupError(status: EngineStatus | null): string | null {
  for (const entry of status?.engines ?? []) {
    if (entry.setup?.step === 'failed' && entry.setup.error) return entry.setup.error;
  }
  return null;
}

/**
 * Reads and stores the engine status; returns it, or null without a message
 * when there is no client, no "engines" capability, a failure or a host switch.
 */
export async function checkEngines(quiet = false): Promise<EngineStatus | null> {
  const client = runtime.client;
  if (!client || !hasCapability('engines')) return null;
  try {
    const status = await client.engineStatus();
    if (!isActiveClient(client)) return null;
    const before = state.lark.engines?.active ?? null;
    state.lark.engines = status;
    if (quiet) {
      // Quiet checks speak only at the moment an engine first becomes active.
      if (!before && status.active) showToast(`${engineLabel(status.active)} is connected. Lark is ready.`);
    } else if (status.active) {
      showToast(`Lark is using ${engineLabel(status.active)}.`);
    } else {
      showToast('No AI engine found yet. Finish the sign-in in the terminal, then check again.', 'error');
    }
    scheduleRender();
    return status;
  } catch {
    return null;
  }
}

/** Ends the engine watcher, if one runs. */
export function stopEngineWatcher(): void {
  if (runtime.watchers.engine !== null) clearInterval(runtime.watchers.engine);
  runtime.watchers.engine = null;
}

/**
 * Follows an engine setup until an engine is active, a setup fails with an
 * error, or 240 polls have passed; one watcher at a time.
 */
export function watchEngineSetup(intervalMs = ENGINE_WATCH_MS): void {
  stopEngineWatcher();
  let polls = 0;
  const timer = setInterval(() => {
    void (async () => {
      const status = await checkEngines(true);
      // A newer watcher (or none) took over while this poll waited.
      if (runtime.watchers.engine !== timer) return;
      polls += 1;
      const settled =
        status !== null &&
        !status.engines.some(isEngineInSetup) &&
        (status.active !== null || failedSetupError(status) !== null);
      if (polls < ENGINE_WATCH_MAX_POLLS && !settled) return;
      stopEngineWatcher();
      const held = state.lark.engines;
      const error = held && !held.active ? failedSetupError(held) : null;
      if (error) showToast(error, 'error');
    })();
  }, intervalMs);
  runtime.watchers.engine = timer;
}

export async function connectAiEngine(engine: EngineID, terminal = false): Promise<void> {
  const client = runtime.client;
  if (!client) return;
  const label = engineLabel(engine);
  if (terminal || !hasCapability('engine-connect')) {
    try {
      await openAiLogin(engine);
      showToast(`${label} sign-in opened in a terminal. Lark notices when it's ready.`);
      watchEngineSetup(ENGINE_WATCH_MS);
    } catch (error) {
      // In a plain browser this is an error naming the desktop app; the shell fails with plain text.
      showToast(errorMessage(error, "Couldn't open the sign-in."), 'error');
    }
    return;
  }
  try {
    const { setup } = await client.connectEngine(engine);
    if (!isActiveClient(client)) return;
    const entry = state.lark.engines?.engines.find((e) => e.id === engine);
    if (entry) entry.setup = setup;
    scheduleRender();
    watchEngineSetup(ENGINE_WATCH_AFTER_CONNECT_MS);
  } catch (error) {
    if (!isActiveClient(client)) return;
    showToast(errorMessage(error, `Couldn't connect ${label}.`), 'error');
  }
}

export async function cancelAiEngine(engine: EngineID): Promise<void> {
  const client = runtime.client;
  if (!client) return;
  try {
    await client.cancelEngine(engine);
  } catch {
    // The status read next shows whether the setup still runs.
  }
  await checkEngines(true);
}

export async function chooseEngine(engine: 'auto' | EngineID): Promise<void> {
  const client = runtime.client;
  if (!client) return;
  try {
    const status = await client.setEngine(engine);
    if (!isActiveClient(client)) return;
    state.lark.engines = status;
    showToast(engine === 'auto' ? 'Lark will pick the engine for you.' : `Lark will use ${engineLabel(engine)}.`);
  } catch (error) {
    if (!isActiveClient(client)) return;
    showToast(errorMessage(error, "Couldn't change the engine."), 'error');
  }
  scheduleRender();
}

export async function chooseSpeed(speed: 'fast' | 'smart'): Promise<void> {
  const client = runtime.client;
  if (!client) return;
  try {
    await client.setSpeed(speed);
    if (!isActiveClient(client)) return;
    if (state.lark.engines) state.lark.engines.speed = speed;
    showToast(
      speed === 'fast' ? 'Fast: quicker replies for everyday work.' : 'Smart: Lark takes a bit longer and thinks harder.',
    );
  } catch (error) {
    if (!isActiveClient(client)) return;
    showToast(errorMessage(error, "Couldn't change the speed."), 'error');
  }
  scheduleRender();
}

export const engineFeature: FeatureTables = {
  actions: {
    'connect-ai': (id) => (isEngineID(id) ? connectAiEngine(id) : undefined),
    'connect-ai-terminal': (id) => (isEngineID(id) ? connectAiEngine(id, true) : undefined),
    'cancel-ai': (id) => (isEngineID(id) ? cancelAiEngine(id) : undefined),
    'check-engines': () => checkEngines(),
  },
  forms: {},
  changes: {
    engine: (value) => {
      if (value === 'auto' || isEngineID(value)) return chooseEngine(value);
      return undefined;
    },
    speed: (value) => {
      if (value === 'fast' || value === 'smart') return chooseSpeed(value);
      return undefined;
    },
  },
};
