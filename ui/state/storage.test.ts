import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { chooseFontScale, clampFontScale } from './preferences';
import { migrateLegacyKeys, readStored, StorageKeys, writeStored } from './storage';
import { resetState, state } from './state';
import { showToast } from './toast';

function storageSnapshot(): Record<string, string> {
  const out: Record<string, string> = {};
  for (let i = 0; i < localStorage.length; i++) {
    const key = localStorage.key(i)!;
    out[key] = localStorage.getItem(key)!;
  }
  return out;
}

beforeEach(() => {
  localStorage.clear();
  resetState();
});

afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('readStored and writeStored', () => {
  it.each([
    ['missing', null, 'fallback'],
    ['empty', '', 'fallback'],
    ['not JSON', '{oops', 'fallback'],
    ['JSON string', '"lark-night"', 'lark-night'],
    ['JSON null', 'null', null],
  ])('a %s value reads as %j', (_name, raw, expected) => {
    if (raw !== null) localStorage.setItem('k', raw);
    expect(readStored('k', 'fallback')).toBe(expected);
  });

  it('a failing storage reads defaults and skips writes', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('quota');
    });
    expect(readStored(StorageKeys.theme, 'lark-day')).toBe('lark-day');
    expect(() => writeStored(StorageKeys.theme, 'x')).not.toThrow();
  });
});

describe('legacy migration', () => {
  it('copies every legacy key once when only the legacy host list exists', () => {
    localStorage.setItem('vale.windows.hosts', '[{"environmentID":"e"}]');
    localStorage.setItem('vale.windows.cache.e', '{"threads":[]}');
    localStorage.setItem('vale.devvault.e', '{"credential":"c"}');
    localStorage.setItem('vale.appearance.theme', '"halcyon"');
    localStorage.setItem('lark.appearance.theme', '"graphite"');
    localStorage.setItem('other.key', '1');
    migrateLegacyKeys();
    expect(storageSnapshot()).toEqual({
      'vale.windows.hosts': '[{"environmentID":"e"}]',
      'vale.windows.cache.e': '{"threads":[]}',
      'vale.devvault.e': '{"credential":"c"}',
      'vale.appearance.theme': '"halcyon"',
      'lark.windows.hosts': '[{"environmentID":"e"}]',
      'lark.windows.cache.e': '{"threads":[]}',
      'lark.devvault.e': '{"credential":"c"}',
      'lark.appearance.theme': '"graphite"',
      'other.key': '1',
    });
  });

  it.each([
    ['both host lists present', { 'vale.windows.hosts': '[]', 'lark.windows.hosts': '[1]', 'vale.appearance.theme': '"x"' }],
    ['no legacy host list', { 'vale.appearance.theme': '"x"' }],
  ])('with %s nothing is migrated', (_name, fixture) => {
    for (const [k, v] of Object.entries(fixture)) localStorage.setItem(k, v);
    migrateLegacyKeys();
    expect(storageSnapshot()).toEqual(fixture);
  });

  it('a storage failure ends the migration silently', () => {
    localStorage.setItem('vale.windows.hosts', '[]');
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('quota');
    });
    expect(() => migrateLegacyKeys()).not.toThrow();
  });
});

describe('font scale', () => {
  it.each([
    [2, 1.3],
    [0.5, 0.8],
    [1.1, 1.1],
    [0.8, 0.8],
    [1.3, 1.3],
    ['1.2', 1],
    [Number.NaN, 1],
    [null, 1],
    ['big', 1],
  ])('%j is clamped to %s', (input, expected) => {
    expect(clampFontScale(input)).toBe(expected);
  });

  it('a live change stores the value without asking for a render', () => {
    const raf = vi.spyOn(window, 'requestAnimationFrame');
    chooseFontScale(1.25, true);
    expect(state.fontScale).toBe(1.25);
    expect(readStored(StorageKeys.fontScale, 0)).toBe(1.25);
    expect(raf).not.toHaveBeenCalled();
    chooseFontScale(9);
    expect(state.fontScale).toBe(1.3);
    expect(raf).toHaveBeenCalledTimes(1);
  });
});

describe('toasts', () => {
  it('a newer toast replaces an older one and keeps its own full time', () => {
    vi.useFakeTimers();
    showToast('first');
    const first = state.toast!.id;
    vi.advanceTimersByTime(2000);
    showToast('second');
    expect(state.toast).toMatchObject({ text: 'second', tone: 'info' });
    expect(state.toast!.id).toBe(first + 1);
    vi.advanceTimersByTime(1500); // the first toast's timer fires here
    expect(state.toast?.text).toBe('second');
    vi.advanceTimersByTime(1999);
    expect(state.toast?.text).toBe('second');
    vi.advanceTimersByTime(1);
    expect(state.toast).toBeNull();
  });

  it.each([
    ['info', 3500],
    ['error', 6000],
  ] as const)('a %s toast lasts %i ms', (tone, ms) => {
    vi.useFakeTimers();
    showToast('x', tone);
    vi.advanceTimersByTime(ms - 1);
    expect(state.toast?.tone).toBe(tone);
    vi.advanceTimersByTime(1);
    expect(state.toast).toBeNull();
  });
});
