// Waiting in the end-to-end tests, the scripts and the benchmarks: one rule
// for all of them. A wait is on something a person could see or a program
// could count, never on the clock alone.

/** Resolves after `ms` milliseconds. Only for pacing and for a time that is itself the subject. */
export const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

/**
 * Asks `probe` every `every` ms until it gives a truthy value, and answers that
 * value. A probe that throws counts as "not yet". After `ms` without one it
 * fails naming `what` and the probe's last error or last answer.
 */
export async function waitFor(what, probe, ms = 15_000, every = 50) {
  const end = Date.now() + ms;
  let last = 'no answer yet';
  for (;;) {
    try {
      const value = await probe();
      if (value) return value;
      last = `last answer: ${describe(value)}`;
    } catch (err) {
      last = `last error: ${err instanceof Error ? err.message : String(err)}`;
    }
    if (Date.now() >= end) throw new Error(`timed out after ${ms} ms waiting for ${what} (${last})`);
    await sleep(Math.min(every, Math.max(0, end - Date.now())));
  }
}

function describe(value) {
  if (value === '') return 'an empty text';
  try {
    return JSON.stringify(value) ?? String(value);
  } catch {
    return String(value);
  }
}
