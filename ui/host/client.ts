// The RPC client bound to one paired host, and the transports under it.
// Every call is one POST of a JSON envelope to "v1/rpc"; each open thread has
// one WebSocket at "v1/events".

import { invoke, isDesktopShell, listen } from '../platform/bridge';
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
// Transport

export interface TransportRequest {
  method: string;
  headers: Record<string, string>;
  body?: string | null;
}

export interface TransportResponse {
  ok: boolean;
  status: number;
  json(): Promise<unknown>;
}

export interface SocketHandle {
  /** Adds a listener for each text message; queued messages are delivered to the first one. */
  onMessage(listener: (text: string) => void): void;
  /** Adds a listener for the end of the connection; called at once when it already ended. */
  onClose(listener: () => void): void;
  close(): void;
}

export interface Transport {
  fetch(address: string, request: TransportRequest): Promise<TransportResponse>;
  /** Resolves once the socket is open. */
  connectSocket(address: string, headers: Record<string, string>): Promise<SocketHandle>;
}

/**
 * The buffering both transports share: messages that arrive before any
 * listener are queued and handed over in order to the first listener.
 */
export class BufferedSocket implements SocketHandle {
  private queue: string[] = [];
  private messageListeners: ((text: string) => void)[] = [];
  private closeListeners: (() => void)[] = [];
  private ended = false;

  constructor(private readonly closer: () => void) {}

  /** Called by the transport for each incoming text message. */
  deliver(text: string): void {
    if (this.ended) return;
    if (this.messageListeners.length === 0) {
      this.queue.push(text);
      return;
    }
    for (const listener of [...this.messageListeners]) listener(text);
  }

  /** Called by the transport when the connection is over. */
  end(): void {
    if (this.ended) return;
    this.ended = true;
    const listeners = this.closeListeners;
    this.closeListeners = [];
    for (const listener of listeners) listener();
  }

  get isClosed(): boolean {
    return this.ended;
  }

  onMessage(listener: (text: string) => void): void {
    this.messageListeners.push(listener);
    if (this.messageListeners.length === 1 && this.queue.length > 0) {
      const queued = this.queue;
      this.queue = [];
      for (const text of queued) listener(text);
    }
  }

  onClose(listener: () => void): void {
    if (this.ended) {
      listener();
      return;
    }
    this.closeListeners.push(listener);
  }

  close(): void {
    if (this.ended) return;
    try {
      this.closer();
    } catch {
      // The connection is over for this side whatever the far end says.
    }
    this.end();
  }
}

interface ShellFetchReply {
  status: number;
  statusText: string;
  url: string;
  headers: [string, string][];
  body: string;
}

type ShellSocketMessage =
  | { id: number; kind: 'text'; data: string }
  | { id: number; kind: 'close'; code: number; reason: string }
  | { id: number; kind: 'error'; message: string };

/** HTTP and sockets made by the shell process on the document's behalf. */
export function shellTransport(): Transport {
  return {
    async fetch(address, request) {
      const reply = await invoke<ShellFetchReply>('http:fetch', {
        method: request.method,
        url: address,
        headers: Object.entries(request.headers),
        body: request.body ?? null,
      });
      return {
        ok: reply.status >= 200 && reply.status < 300,
        status: reply.status,
        json: async () => JSON.parse(reply.body) as unknown,
      };
    },
    async connectSocket(address, headers) {
      // Subscribe before connecting so no early message is missed; messages for
      // other sockets are told apart by id once it is known.
      let socketID: number | null = null;
      const early: ShellSocketMessage[] = [];
      let socket: BufferedSocket | null = null;
      const handle = (message: ShellSocketMessage) => {
        if (!socket) return;
        if (message.kind === 'text') socket.deliver(String(message.data));
        else {
          unlisten();
          socket.end();
        }
      };
      const unlisten = listen('ws:message', (payload) => {
        const message = payload as ShellSocketMessage;
        if (!message || typeof message !== 'object') return;
        if (socketID === null) early.push(message);
        else if (message.id === socketID) handle(message);
      });
      try {
        socketID = await invoke<number>('ws:connect', { url: address, headers: Object.entries(headers) });
      } catch (error) {
        unlisten();
        throw error;
      }
      const id = socketID;
      socket = new BufferedSocket(() => {
        unlisten();
        invoke('ws:close', { id }).catch(() => {});
      });
      for (const message of early) if (message.id === id) handle(message);
      return socket;
    },
  };
}

/** The page's own fetch and WebSocket (development in a plain browser). */
export function browserTransport(): Transport {
  return {
    async fetch(address, request) {
      const response = await fetch(address, {
        method: request.method,
        headers: request.headers,
        body: request.body ?? null,
      });
      return { ok: response.ok, status: response.status, json: () => response.json() as Promise<unknown> };
    },
    connectSocket(address, headers) {
      // A browser socket cannot carry headers: the credential and the device
      // id travel as query parameters instead.
      const url = new URL(address);
      const authorization = headers['Authorization'];
      if (authorization !== undefined) url.searchParams.set('access_token', authorization.replace(/^Bearer /, ''));
      url.searchParams.set('device_id', headers['X-Harp-Device-ID'] ?? '');
      return new Promise((resolve, reject) => {
        let ws: WebSocket;
        try {
          ws = new WebSocket(url.href);
        } catch {
          reject(new Error('WebSocket failed'));
          return;
        }
        let opened = false;
        const socket = new BufferedSocket(() => ws.close());
        ws.addEventListener('open', () => {
          opened = true;
          resolve(socket);
        });
        ws.addEventListener('message', (event: MessageEvent) => {
          socket.deliver(typeof event.data === 'string' ? event.data : String(event.data));
        });
        ws.addEventListener('error', () => {
          if (!opened) reject(new Error('WebSocket failed'));
        });
        ws.addEventListener('close', () => {
          if (!opened) reject(new Error('WebSocket failed'));
          socket.end();
        });
      });
    },
  };
}

/** The transport for where the document runs. */
export function createTransport(): Transport {
  return isDesktopShell ? shellTransport() : browserTransport();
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

  async saveSkill(skill: SkillInput): Promise<void> {
    const { id, name, blurb, prompt, category, tools, trust } = skill;
    await this.call('skill.save', {
      skill: { name, blurb, prompt, category, tools, trust, ...(isPresent(id) ? { id } : {}) },
    });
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
