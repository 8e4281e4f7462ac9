// The RPC client bound to one paired host. Every call is one POST of a JSON
// envelope to "v1/rpc"; each open thread has one WebSocket at "v1/events".
// The transports under it are transport.ts.

import type { SocketHandle, Transport } from './transport';
import type {
  Account,
  ApprovalDecision,
  ApprovalRequest,
  BotList,
  CapabilitiesResult,
  Connector,
  ConnectorChange,
  Diagnostics,
  DocumentEntry,
  EngineID,
  EngineSetup,
  EngineStatus,
  EventPage,
  HostDocument,
  LabsStatus,
  Skill,
  SkillInput,
  Thread,
  ThreadSnapshot,
  TrustAction,
  TrustLevel,
  Workflow,
} from './types';

// ---------------------------------------------------------------------------
// Errors

/** A non-success HTTP status; 401 means this device is no longer authorised. */
export class HttpError extends Error {
  override name = 'HttpError';
  constructor(public readonly status: number) {
    super(
      status === 401
        ? 'This device is no longer authorized by the host.'
        : `Host returned HTTP ${status}.`,
    );
  }
}

/** An error object answered by the host. */
export class RemoteError extends Error {
  override name = 'RemoteError';
  constructor(
    public readonly code: string,
    message: string,
  ) {
    super(message);
  }
}

// ---------------------------------------------------------------------------
// Addresses

/** Resolves a relative path under a base address, keeping the base's own path. */
export function joinAddress(base: string, path: string): string {
  const withSlash = base.endsWith('/') ? base : `${base}/`;
  return new URL(path, withSlash).href;
}

/** The event socket's address for a thread, after a cursor. */
export function eventSocketAddress(base: string, threadID: string, after: number): string {
  const url = new URL(joinAddress(base, 'v1/events'));
  url.protocol = url.protocol === 'https:' ? 'wss:' : 'ws:';
  url.searchParams.set('thread_id', threadID);
  url.searchParams.set('after', String(after));
  return url.href;
}

/** Removes members whose value is undefined, so absent parameters are not sent. */
function present<T extends Record<string, unknown>>(params: T): Partial<T> {
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(params)) if (value !== undefined) out[key] = value;
  return out as Partial<T>;
}

function isPresent(value: string | null | undefined): value is string {
  return value !== undefined && value !== null && value !== '';
}

export interface HostConnection {
  baseURL: string;
  token: string;
  deviceID: string;
}

export type StartThreadResult = { thread: Thread };

/** The RPC client bound to one paired host. Holds no state besides its connection. */
export class HostClient {
  constructor(
    readonly connection: HostConnection,
    readonly transport: Transport,
  ) {}

  private headers(): Record<string, string> {
    return {
      Authorization: `Bearer ${this.connection.token}`,
      'X-Harp-Device-ID': this.connection.deviceID,
    };
  }

  /** One request; returns the answer's `result`. */
  async call<T = unknown>(method: string, parameters: Record<string, unknown> = {}): Promise<T> {
    const envelope = { id: crypto.randomUUID(), protocolVersion: 1, method, parameters };
    const response = await this.transport.fetch(joinAddress(this.connection.baseURL, 'v1/rpc'), {
      method: 'POST',
      headers: { ...this.headers(), 'content-type': 'application/json' },
      body: JSON.stringify(envelope),
    });
    if (!response.ok) throw new HttpError(response.status);
    const answer = (await response.json()) as { result?: unknown; error?: { code?: unknown; message?: unknown } | null };
    if (answer && answer.error !== undefined && answer.error !== null) {
      throw new RemoteError(String(answer.error.code ?? ''), String(answer.error.message ?? ''));
    }
    return (answer ? answer.result : undefined) as T;
  }

  capabilities(): Promise<CapabilitiesResult> {
    return this.call('environment.getCapabilities');
  }

  listBots(): Promise<BotList> {
    return this.call('bot.list');
  }

  async listThreads(): Promise<Thread[]> {
    return (await this.call<{ threads: Thread[] } | null>('thread.list'))?.threads ?? [];
  }

  startThread(botProfileID: string, initialMessage?: string | null, skillID?: string | null): Promise<StartThreadResult> {
    return this.call('thread.start', {
      botProfileID,
      ...(isPresent(initialMessage) ? { initialMessage } : {}),
      ...(isPresent(skillID) ? { skillID } : {}),
    });
  }

  snapshot(threadID: string): Promise<ThreadSnapshot> {
    return this.call('thread.getSnapshot', { threadID });
  }

  events(threadID: string, afterSequence: number): Promise<EventPage> {
    return this.call('thread.events', { threadID, afterSequence, limit: 200 });
  }

  async send(threadID: string, body: string, skillID?: string | null): Promise<void> {
    await this.call('message.send', {
      threadID,
      clientMessageID: crypto.randomUUID(),
      body,
      ...(isPresent(skillID) ? { skillID } : {}),
    });
  }

  async interrupt(threadID: string, runID: string): Promise<void> {
    await this.call('run.interrupt', { threadID, runID });
  }

  async stop(threadID: string, runID: string): Promise<void> {
    await this.call('run.stop', { threadID, runID });
  }

  async pendingApproval(threadID: string): Promise<ApprovalRequest | null> {
    const result = await this.call<{ request?: ApprovalRequest | null } | null>('approval.get', { threadID });
    return result?.request ?? null;
  }

  async respondToApproval(
    threadID: string,
    requestID: string,
    nonce: string,
    decision: ApprovalDecision,
    editedValue?: string | null,
  ): Promise<void> {
    await this.call('approval.respond', {
      threadID,
      requestID,
      nonce,
      decision,
      ...(editedValue !== undefined && editedValue !== null ? { edits: { value: editedValue } } : {}),
    });
  }

  async connectors(): Promise<Connector[]> {
    return (await this.call<{ connectors: Connector[] } | null>('connector.list'))?.connectors ?? [];
  }

  updateConnector(change: ConnectorChange): Promise<{ connector?: Connector }> {
    return this.call('connector.update', present({ ...change }));
  }

  trust(): Promise<{ actions: TrustAction[] }> {
    return this.call('trust.list');
  }

  async setTrust(key: string, level: TrustLevel): Promise<void> {
    await this.call('trust.set', { key, level });
  }

  async skills(): Promise<Skill[]> {
    return (await this.call<{ skills: Skill[] } | null>('skill.list'))?.skills ?? [];
  }

  /** Saves a skill; resolves to the skill as the host stored it (unchecked: the caller normalises it). */
  async saveSkill(skill: SkillInput): Promise<unknown> {
    const { id, name, blurb, prompt, category, tools, trust } = skill;
    const answer = await this.call<{ skill?: unknown } | null>('skill.save', {
      skill: { name, blurb, prompt, category, tools, trust, ...(isPresent(id) ? { id } : {}) },
    });
    return answer?.skill;
  }

  async deleteSkill(id: string): Promise<void> {
    await this.call('skill.delete', { id });
  }

  labsStatus(): Promise<LabsStatus> {
    return this.call('labs.status');
  }

  async labsEmailAlerts(enabled: boolean): Promise<void> {
    await this.call('labs.emailAlerts', { enabled });
  }

  supportReport(): Promise<{ file: string }> {
    return this.call('support.report');
  }

  async labsMorningBrief(enabled: boolean, time?: string | null): Promise<void> {
    await this.call('labs.morningBrief', { enabled, ...(isPresent(time) ? { time } : {}) });
  }

  async workflows(): Promise<Workflow[]> {
    return (await this.call<{ workflows: Workflow[] } | null>('workflow.list'))?.workflows ?? [];
  }

  async saveWorkflow(workflow: Workflow): Promise<void> {
    await this.call('workflow.save', { workflow: present({ ...workflow }) });
  }

  async deleteWorkflow(id: string): Promise<void> {
    await this.call('workflow.delete', { id });
  }

  runWorkflow(id: string): Promise<{ threadID: string }> {
    return this.call('workflow.run', { id });
  }

  engineStatus(): Promise<EngineStatus> {
    return this.call('engine.status');
  }

  setEngine(engine: 'auto' | EngineID): Promise<EngineStatus> {
    return this.call('engine.set', { engine });
  }

  async setSpeed(speed: 'fast' | 'smart'): Promise<void> {
    await this.call('engine.speed', { speed });
  }

  connectEngine(engine: EngineID): Promise<{ setup: EngineSetup }> {
    return this.call('engine.connect', { engine });
  }

  async cancelEngine(engine: EngineID): Promise<void> {
    await this.call('engine.cancel', { engine });
  }

  async deleteThread(threadID: string): Promise<void> {
    await this.call('thread.delete', { threadID });
  }

  async deleteMessage(threadID: string, messageID: string): Promise<void> {
    await this.call('message.delete', { threadID, messageID });
  }

  newThread(botProfileID: string): Promise<StartThreadResult> {
    return this.call('thread.new', { botProfileID });
  }

  async accounts(): Promise<Account[]> {
    return (await this.call<{ accounts: Account[] } | null>('account.list'))?.accounts ?? [];
  }

  /** `fields` are the account form's fields, each as text. */
  async configureAccount(provider: string, fields: Record<string, string>): Promise<void> {
    await this.call('account.configure', { ...fields, provider });
  }

  connectorSignIn(
    id: string,
    extra: { clientId?: string; clientSecret?: string } = {},
  ): Promise<{ connected?: boolean; url?: string }> {
    return this.call('connector.signIn', present({ ...extra, id }));
  }

  async connectorSignOut(id: string): Promise<void> {
    await this.call('connector.signOut', { id });
  }

  accountSignIn(provider: string, personal = false): Promise<{ url: string }> {
    return this.call('account.signIn', { provider, ...(personal ? { personal: true } : {}) });
  }

  async accountSignOut(provider: string): Promise<void> {
    await this.call('account.signOut', { provider });
  }

  diagnostics(): Promise<Diagnostics> {
    return this.call('diagnostics.get');
  }

  async documents(): Promise<DocumentEntry[]> {
    return (await this.call<{ documents: DocumentEntry[] } | null>('document.list'))?.documents ?? [];
  }

  async readDocument(path: string): Promise<HostDocument> {
    return (await this.call<{ document: HostDocument }>('document.read', { path })).document;
  }

  /** Opens the event socket of a thread after a cursor. The client sends nothing on it. */
  openEventSocket(threadID: string, cursor: number): Promise<SocketHandle> {
    return this.transport.connectSocket(
      eventSocketAddress(this.connection.baseURL, threadID, cursor),
      this.headers(),
    );
  }
}
