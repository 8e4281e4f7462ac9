// The transports under the host client: HTTP requests and event sockets,
// made by the shell process inside the desktop app (the document's own origin
// cannot reach a host) and by the browser itself in development.

import { invoke, isDesktopShell, listen } from '../platform/bridge';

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
