// What the document keeps in the web view's local storage. Every value is
// JSON text; a missing, empty or damaged value reads as its default, and a
// failing storage never stops the document.

export const StorageKeys = {
  hosts: 'lark.windows.hosts',
  active: 'lark.windows.active',
  theme: 'lark.appearance.theme',
  fontScale: 'lark.appearance.fontScale',
  advanced: 'lark.windows.advanced',
  gettingStarted: 'lark.gettingStarted.done',
  installOnQuit: 'lark.updates.installOnQuit',
  notifiedUpdate: 'lark.updates.notified',
  /** Followed by the environment id. */
  cache: 'lark.windows.cache.',
} as const;

export function cacheKey(environmentID: string): string {
  return StorageKeys.cache + environmentID;
}

/** The parsed value of a key, or `fallback` when it is missing, empty, not JSON or unreadable. */
export function readStored<T>(key: string, fallback: T): T {
  try {
    const text = localStorage.getItem(key);
    if (text === null || text === '') return fallback;
    return JSON.parse(text) as T;
  } catch {
    return fallback;
  }
}

/** Stores the JSON text of `value`; a full or unavailable storage is ignored. */
export function writeStored(key: string, value: unknown): void {
  try {
    localStorage.setItem(key, JSON.stringify(value));
  } catch {
    // The document runs on with what it has in memory.
  }
}

export function removeStored(key: string): void {
  try {
    localStorage.removeItem(key);
  } catch {
    // As for writes.
  }
}

const LEGACY_PREFIX = 'vale.';
const PREFIX = 'lark.';

/**
 * Copies every "vale." key to its "lark." name once, when only the legacy host
 * list exists. Existing keys are never overwritten; legacy keys stay.
 */
export function migrateLegacyKeys(): void {
  try {
    if (localStorage.getItem(StorageKeys.hosts) !== null) return;
    if (localStorage.getItem(LEGACY_PREFIX + 'windows.hosts') === null) return;
    const legacy: string[] = [];
    for (let i = 0; i < localStorage.length; i++) {
      const key = localStorage.key(i);
      if (key !== null && key.startsWith(LEGACY_PREFIX)) legacy.push(key);
    }
    for (const key of legacy) {
      const target = PREFIX + key.slice(LEGACY_PREFIX.length);
      if (localStorage.getItem(target) !== null) continue;
      const value = localStorage.getItem(key);
      if (value !== null) localStorage.setItem(target, value);
    }
  } catch {
    // A failing storage ends the migration silently.
  }
}
