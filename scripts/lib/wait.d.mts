/** Resolves after `ms` milliseconds. Only for pacing and for a time that is itself the subject. */
export declare function sleep(ms: number): Promise<void>;

/** The values a probe gives while the wait goes on. */
type NotYet = undefined | null | false | 0 | '';

/**
 * Asks `probe` every `every` ms until it gives a truthy value, and answers that
 * value. A probe that throws counts as "not yet". After `ms` without one it
 * fails naming `what` and the probe's last error or last answer.
 */
export declare function waitFor<T>(what: string, probe: () => T | NotYet | Promise<T | NotYet>, ms?: number, every?: number): Promise<T>;
