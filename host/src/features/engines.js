// AI engines (Claude Code, Codex): which one answers, the speed setting, and connecting one.
// With real engines (engines/) their state is detected and a connect installs and signs in
// for real; with the scripted agent forced, a pretend connect walks "installing" →
// "signing_in" → "done", one step per engineStepMs.
import { oneOf } from '../params.js';
import { ENGINE_IDS, ENGINE_NAMES } from '../engines/index.js';


const ready = (e) => e.installed && e.signedIn !== false;

/** The engine that answers: the preferred one when it is ready, else the first ready one, else null. */
export function activeEngine({ preferred, entries }) {
  if (preferred !== 'auto' && ready(entries[preferred])) return preferred;
  return ENGINE_IDS.find((e) => ready(entries[e])) ?? null;
}

/** The status the client reads; `found` holds the detected engines (null when pretending). */
function engineStatus(settings, found) {
  const { preferred, speed, entries } = settings;
  const known = found ?? entries;
  return {
    active: activeEngine({ preferred, entries: known }),
    preferred,
    speed,
    engines: ENGINE_IDS.map((e) => {
      const out = { id: e, name: ENGINE_NAMES[e], installed: Boolean(known[e].installed), signedIn: Boolean(known[e].signedIn) };
      if (found?.[e].version) out.version = found[e].version;
      if (entries[e].setup) out.setup = { ...entries[e].setup };
      return out;
    }),
  };
}

/** Connects in flight on the person's real engines: install, then sign in, step by step. */
class RealSetups {
  constructor({ state, changed, engines }) {
    this.state = state;
    this.changed = changed;
    this.engines = engines;
  }

  set(e, setup) {
    this.state().engines.entries[e].setup = setup;
    this.changed();
  }

  connect(e) {
    const entry = this.state().engines.entries[e];
    const step = entry.setup?.step;
    if (step && step !== 'done' && step !== 'failed') return { setup: { ...entry.setup } };
    this.set(e, { step: 'checking' });
    this.engines.connect(e, (setup) => this.set(e, setup)).catch((err) => this.set(e, { step: 'failed', error: `Setup failed: ${err.message}` }));
    return { setup: { ...this.state().engines.entries[e].setup } };
  }

  cancel(e) {
    if (this.engines.cancel(e)) this.set(e, { step: 'failed', error: 'Setup was cancelled.' });
  }

  recover() {
    Setups.prototype.recover.call(this);
    void this.engines.check();
  }

  stop() {
    this.engines.stop();
  }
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
  const real = ctx.service.engines;
  const setups = real ? new RealSetups({ ...ctx, engines: real }) : new Setups(ctx);
  const engines = () => state().engines;
  const status = () => engineStatus(engines(), real ? real.status() : null);

  define('engine.status', status);
  define('engine.set', (p) => {
    engines().preferred = oneOf(p, 'engine', ['auto', ...ENGINE_IDS]);
    changed();
    return status();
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
