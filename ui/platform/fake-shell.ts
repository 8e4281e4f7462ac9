// A stand-in for the shell's injected bridge, for unit tests: it records each
// command, answers from a table, and lets a test emit shell events.

import type { ShellBridge } from './bridge';

export type Args = Record<string, unknown> | undefined;
export type Reply = unknown;

export interface FakeShell extends ShellBridge {
  calls: { name: string; args: Record<string, unknown> | undefined }[];
  replies: Record<string, Reply>;
  /** Commands that fail, with the shell's plain-text message. */
  failures: Record<string, string>;
  emit(event: string, payload: unknown): void;
  listenerCount(event: string): number;
}

export function fakeShell(replies: Record<string, Reply> = {}): FakeShell {
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const shell: FakeShell = {
    calls: [],
    replies,
    failures: {},
    invoke(name, args) {
      shell.calls.push({ name, args });
      if (name in shell.failures) return Promise.reject(shell.failures[name]);
      if (!(name in shell.replies)) return Promise.reject(`Command ${name} not found`);
      const reply = shell.replies[name];
      return Promise.resolve(typeof reply === 'function' ? (reply as (a: unknown) => unknown)(args) : reply);
    },
    listen(event, handler) {
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      set.add(handler);
      return () => set.delete(handler);
    },
    emit(event, payload) {
      for (const handler of [...(listeners.get(event) ?? [])]) handler(payload);
    },
    listenerCount(event) {
      return listeners.get(event)?.size ?? 0;
    },
  };
  return shell;
}
