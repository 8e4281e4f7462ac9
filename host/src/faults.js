// Fault injection for tests, from LARK_HOST_FAULTS ("latency=200,drop=0.1,seed=7").
// Off when the variable is unset or empty.

const KEYS = new Set(['latency', 'drop', 'dup', 'reorder', 'gap', 'http500', 'malformed', 'seed', 'enginefail']);

/** Parses the fault list; unknown keys and bad values are errors so a typo is not silently ignored. */
export function parseFaults(text) {
  const faults = { latency: 0, drop: 0, dup: 0, reorder: 0, gap: 0, http500: 0, malformed: 0, enginefail: 0, seed: null };
  if (!text || !text.trim()) return null;
  for (const part of text.split(',')) {
    const item = part.trim();
    if (!item) continue;
    const eq = item.indexOf('=');
    const key = eq < 0 ? item : item.slice(0, eq).trim();
    const value = eq < 0 ? '' : item.slice(eq + 1).trim();
    if (!KEYS.has(key)) throw new Error(`LARK_HOST_FAULTS: unknown fault "${key}"`);
    const number = Number(value);
    if (value === '' || !Number.isFinite(number)) throw new Error(`LARK_HOST_FAULTS: "${key}" needs a number`);
    if (key === 'latency') {
      if (number < 0) throw new Error('LARK_HOST_FAULTS: latency must not be negative');
    } else if (key === 'seed') {
      if (!Number.isInteger(number)) throw new Error('LARK_HOST_FAULTS: seed must be an integer');
    } else if (number < 0 || number > 1) {
      throw new Error(`LARK_HOST_FAULTS: "${key}" is a probability from 0 to 1`);
    }
    faults[key] = number;
  }
  return faults;
}

/** mulberry32: small, fast, and deterministic for a given seed. */
export function seededRandom(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

/** Decides each injected fault; a host without faults gets one that never fires. */
export class FaultPlan {
  constructor(faults) {
    this.faults = faults;
    this.random = faults && faults.seed !== null ? seededRandom(faults.seed) : Math.random;
  }

  get enabled() {
    return this.faults !== null;
  }

  /** True with the configured probability of `key`. */
  hit(key) {
    if (!this.faults) return false;
    const p = this.faults[key] ?? 0;
    return p > 0 && this.random() < p;
  }

  get latency() {
    return this.faults ? this.faults.latency : 0;
  }
}
