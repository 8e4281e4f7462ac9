// A host for unit tests of the session logic: a Transport that answers RPC
// calls from a table of methods, records them, and can hold answers back or
// fail with an HTTP status.

import type { Transport } from '../host/transport';
import type { BotProfile, Environment, HostRecord, Thread } from '../host/types';
import type { FormFields } from './actions';

export type Handler = (parameters: Record<string, unknown>) => unknown;

export interface FakeHost {
  transport: Transport;
  /** Method name → result (or a function of the parameters giving it). Throwing gives an error answer. */
  methods: Record<string, unknown>;
  calls: { baseURL: string; method: string; parameters: Record<string, unknown>; token: string }[];
  /** When set, every call answers with this HTTP status. */
  status: number | null;
  /** When set, every call fails as an unreachable host does. */
  down: boolean;
  /** While set (for every call, or for calls to the addresses it accepts), answers wait until `release`. */
  hold: boolean | ((baseURL: string) => boolean);
  release(): void;
  count(method: string): number;
}

export function fakeHost(methods: Record<string, unknown> = {}): FakeHost {
  let waiting: (() => void)[] = [];
  const host: FakeHost = {
    methods,
    calls: [],
    status: null,
    down: false,
    hold: false,
    release() {
      const w = waiting;
      waiting = [];
      for (const go of w) go();
    },
    count(method) {
      return host.calls.filter((c) => c.method === method).length;
    },
    transport: {
      async fetch(address, request) {
        const envelope = JSON.parse(request.body ?? '{}') as { method: string; parameters: Record<string, unknown> };
        host.calls.push({
          baseURL: address.replace(/v1\/rpc$/, ''),
          method: envelope.method,
          parameters: envelope.parameters,
          token: request.headers.Authorization ?? '',
        });
        const base = address.replace(/v1\/rpc$/, '');
        const held = typeof host.hold === 'function' ? host.hold(base) : host.hold;
        if (held) await new Promise<void>((resolve) => waiting.push(resolve));
        if (host.down) throw 'Could not connect to the host.';
        if (host.status !== null) {
          const status = host.status;
          return { ok: false, status, json: async () => ({}) };
        }
        const entry = host.methods[envelope.method];
        let answer: unknown;
        try {
          const result = typeof entry === 'function' ? (entry as Handler)(envelope.parameters) : entry;
          answer = { result };
        } catch (error) {
          answer = { error: { code: 'failed', message: error instanceof Error ? error.message : String(error) } };
        }
        return { ok: true, status: 200, json: async () => JSON.parse(JSON.stringify(answer)) as unknown };
      },
      async connectSocket() {
        throw new Error('No sockets in this fake.');
      },
    },
  };
  return host;
}

export function env(id: string, capabilities: string[] = []): Environment {
  return { id, name: `Host ${id}`, capabilities };
}

export function bot(id: string, name: string, engine = 'claude', provider = 'anthropic'): BotProfile {
  return { id, name, engine, provider };
}

export function thread(id: string, state: string, extra: Partial<Thread> = {}): Thread {
  return { id, title: `Thread ${id}`, state, updatedAt: 1_000, lastEventSequence: 0, botProfileIDs: ['b1'], ...extra };
}

export function record(environmentID: string, baseURL = `http://127.0.0.1:7000/${environmentID}/`): HostRecord {
  return {
    environmentID,
    environmentName: `Host ${environmentID}`,
    baseURL,
    fingerprint: 'fp',
    deviceID: `dev-${environmentID}`,
    scopes: ['environment:read'],
    pairedAt: 1,
  };
}

/** The three refresh methods of a healthy host. */
export function healthyMethods(environmentID: string, threads: Thread[] = [], extra: Partial<Environment> = {}) {
  return {
    'environment.getCapabilities': { environment: { ...env(environmentID), ...extra }, supportedProtocolVersions: [1] },
    'bot.list': { bots: [bot('b1', 'Lark', 'lark')], teams: [] },
    'thread.list': () => ({ threads }),
  };
}

/** A form's content as the input layer reads it: each field's value or values, the form's data-id and its masked fields. */
export function formFields(values: Record<string, string | readonly string[]>, id = '', secrets: readonly string[] = []): FormFields {
  const read: Record<string, readonly string[]> = {};
  for (const [name, value] of Object.entries(values)) read[name] = typeof value === 'string' ? [value] : value;
  return { id, values: read, secrets };
}
