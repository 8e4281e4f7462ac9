// AI engines (Claude Code, Codex): which one answers, the speed setting, and a pretend
// connect that walks "installing" → "signing_in" → "done", one step per engineStepMs.
import { oneOf } from '../params.js';

const ENGINE_IDS = ['claude', 'codex'];
const ENGINE_NAMES = { claude: 'Claude Code', codex: 'Codex' };

const ready = (e) => e.installed && e.signedIn !== false;

/** The engine that answers: the preferred one when it is ready, else the first ready one, else null. */
export function activeEngine({ preferred, entries }) {
  if (preferred !== 'auto' && ready(entries[preferred])) return preferred;
  return ENGINE_IDS.find((e) => ready(entries[e])) ?? null;
}

function engineStatus(settings) {
  const { preferred, speed, entries } = settings;
  return {
    active: activeEngine(settings),
    preferred,
    speed,
    engines: ENGINE_IDS.map((e) => {
      const out = { id: e, name: ENGINE_NAMES[e], installed: Boolean(entries[e].installed), signedIn: Boolean(entries[e].signedIn) };
      if (entries[e].setup) out.setup = { ...entries[e].setup };
      return out;
    }),
  };
}

/** Engine connects in flight: one timer per engine, walking its setup a step at a time. */
class Setups {
  constructor({ state, changed, faults, engineStepMs }) {
    this.state = state;
    this.changed = changed;
    this.faults = faults;
    this.stepMs = engineStepMs;
    this.timers = new Map();
  }

  set(e, setup) {
    this.state().engines.entries[e].setup = setup;
    this.changed();
  }

  connect(e) {
    const entry = this.state().engines.entries[e];
    if (ready(entry) && entry.signedIn) {
      this.set(e, { step: 'done' });
      return { setup: { step: 'done' } };
    }
    if (this.timers.has(e)) return { setup: { ...entry.setup } };
    this.set(e, { step: 'installing' });
    this.timers.set(e, setTimeout(() => this.advance(e, entry, 'signing_in'), this.stepMs));
    return { setup: { step: 'installing' } };
  }

  // One step of a connect: installed after the first, signed in (or failed) after the second.
  advance(e, entry, step) {
    if (step === 'signing_in') {
      entry.installed = true;
      this.set(e, { step: 'signing_in' });
      this.timers.set(e, setTimeout(() => this.advance(e, entry, 'end'), this.stepMs));
      return;
    }
    this.timers.delete(e);
    if (this.faults?.hit('enginefail')) {
      this.set(e, { step: 'failed', error: `${ENGINE_NAMES[e]} sign-in did not finish. Try again.` });
      return;
    }
    entry.signedIn = true;
    this.set(e, { step: 'done' });
  }

  cancel(e) {
    const timer = this.timers.get(e);
    if (!timer) return;
    clearTimeout(timer);
    this.timers.delete(e);
    this.set(e, { step: 'failed', error: 'Setup was cancelled.' });
  }

  /** Fails the setups a restart cut short: they cannot finish now. */
  recover() {
    for (const e of ENGINE_IDS) {
      const step = this.state().engines.entries[e].setup?.step;
      if (step && step !== 'done' && step !== 'failed') this.set(e, { step: 'failed', error: 'The host restarted during setup. Try again.' });
    }
  }

  stop() {
    for (const timer of this.timers.values()) clearTimeout(timer);
    this.timers.clear();
  }
}

/** Registers the engine.* methods; answers start (fails setups a restart cut short) and stop (ends setups in flight). */
export function registerEngines(define, ctx) {
  const { state, changed } = ctx;
  const setups = new Setups(ctx);
  const engines = () => state().engines;

  define('engine.status', () => engineStatus(engines()));
  define('engine.set', (p) => {
    engines().preferred = oneOf(p, 'engine', ['auto', ...ENGINE_IDS]);
    changed();
    return engineStatus(engines());
  });
  define('engine.speed', (p) => {
    engines().speed = oneOf(p, 'speed', ['fast', 'smart']);
    changed();
    return {};
  });
  define('engine.connect', (p) => setups.connect(oneOf(p, 'engine', ENGINE_IDS)));
  define('engine.cancel', (p) => {
    setups.cancel(oneOf(p, 'engine', ENGINE_IDS));
    return {};
  });

  return { start: () => setups.recover(), stop: () => setups.stop() };
}
