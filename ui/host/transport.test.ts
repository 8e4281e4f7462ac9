import { afterEach, describe, expect, it, vi } from 'vitest';
import { fakeShell, type FakeShell } from '../platform/fake-shell';

async function loadTransport(shell?: FakeShell): Promise<typeof import('./transport')> {
  vi.resetModules();
  if (shell) window.__LARK__ = shell;
  else delete window.__LARK__;
  return import('./transport');
}

afterEach(() => {
  delete window.__LARK__;
  vi.unstubAllGlobals();
});

describe('shell transport', () => {
  it('sends HTTP through the shell with header pairs and reads its reply', async () => {
    const shell = fakeShell({
      'http:fetch': { status: 201, statusText: 'Created', url: 'x', headers: [], body: '{"result":{"ok":1}}' },
    });
    const { createTransport } = await loadTransport(shell);
    const response = await createTransport().fetch('http://127.0.0.1:9/v1/rpc', {
      method: 'POST',
      headers: { a: '1', b: '2' },
      body: '{}',
    });
    expect(shell.calls).toEqual([
      { name: 'http:fetch', args: { method: 'POST', url: 'http://127.0.0.1:9/v1/rpc', headers: [['a', '1'], ['b', '2']], body: '{}' } },
    ]);
    expect(response.ok).toBe(true);
    expect(response.status).toBe(201);
    expect(await response.json()).toEqual({ result: { ok: 1 } });
  });

  it.each([
    [199, false],
    [200, true],
    [299, true],
    [300, false],
    [401, false],
  ])('status %i is ok: %s', async (status, ok) => {
    const { createTransport } = await loadTransport(fakeShell({ 'http:fetch': { status, statusText: '', url: '', headers: [], body: '' } }));
    expect((await createTransport().fetch('http://127.0.0.1:1/', { method: 'GET', headers: {} })).ok).toBe(ok);
  });

  it('passes only its own socket messages on, including those sent before the id was known', async () => {
    const shell = fakeShell();
    shell.replies['ws:connect'] = () => {
      // The host speaks before the connect reply reaches the document.
      shell.emit('ws:message', { id: 7, kind: 'text', data: 'early' });
      shell.emit('ws:message', { id: 8, kind: 'text', data: 'other socket' });
      return 7;
    };
    shell.replies['ws:close'] = null;
    const { createTransport } = await loadTransport(shell);
    const socket = await createTransport().connectSocket('ws://127.0.0.1:9/v1/events?after=0', { Authorization: 'Bearer t' });
    expect(shell.calls[0]).toEqual({
      name: 'ws:connect',
      args: { url: 'ws://127.0.0.1:9/v1/events?after=0', headers: [['Authorization', 'Bearer t']] },
    });
    const got: string[] = [];
    socket.onMessage((t) => got.push(t));
    shell.emit('ws:message', { id: 7, kind: 'text', data: 'late' });
    shell.emit('ws:message', { id: 9, kind: 'text', data: 'not mine' });
    expect(got).toEqual(['early', 'late']);
  });

  it('ends on a close from the host and stops listening', async () => {
    const shell = fakeShell({ 'ws:connect': 3 });
    const { createTransport } = await loadTransport(shell);
    const socket = await createTransport().connectSocket('ws://127.0.0.1:9/', {});
    let closed = 0;
    socket.onClose(() => closed++);
    shell.emit('ws:message', { id: 3, kind: 'close', code: 1001, reason: 'bye' });
    expect(closed).toBe(1);
    expect(shell.listenerCount('ws:message')).toBe(0);
  });

  it('close asks the shell to disconnect, ignores its failure and tells listeners at once', async () => {
    const shell = fakeShell({ 'ws:connect': 4 });
    shell.failures['ws:close'] = 'no such socket';
    const { createTransport } = await loadTransport(shell);
    const socket = await createTransport().connectSocket('ws://127.0.0.1:9/', {});
    let closed = 0;
    socket.onClose(() => closed++);
    socket.close();
    expect(closed).toBe(1);
    expect(shell.calls.at(-1)).toEqual({ name: 'ws:close', args: { id: 4 } });
    await new Promise((r) => setTimeout(r, 0));
    expect(shell.listenerCount('ws:message')).toBe(0);
  });

  it('a refused connect fails with the shell text and leaves no listener', async () => {
    const shell = fakeShell();
    shell.failures['ws:connect'] = 'connection refused';
    const { createTransport } = await loadTransport(shell);
    await expect(createTransport().connectSocket('ws://127.0.0.1:9/', {})).rejects.toBe('connection refused');
    expect(shell.listenerCount('ws:message')).toBe(0);
  });
});

class FakeWebSocket extends EventTarget {
  static last: FakeWebSocket | null = null;
  closed = false;
  constructor(public url: string) {
    super();
    FakeWebSocket.last = this;
  }
  close() {
    this.closed = true;
    this.dispatchEvent(new Event('close'));
  }
}

describe('browser transport', () => {
  it('puts the credential and device id into the query and passes messages as text', async () => {
    vi.stubGlobal('WebSocket', FakeWebSocket);
    const { createTransport } = await loadTransport();
    const pending = createTransport().connectSocket('ws://127.0.0.1:9/v1/events?thread_id=t1&after=3', {
      Authorization: 'Bearer secret-token',
      'X-Harp-Device-ID': 'dev-1',
    });
    const ws = FakeWebSocket.last!;
    const url = new URL(ws.url);
    expect(Object.fromEntries(url.searchParams)).toEqual({ thread_id: 't1', after: '3', access_token: 'secret-token', device_id: 'dev-1' });
    ws.dispatchEvent(new MessageEvent('message', { data: 'before open' }));
    ws.dispatchEvent(new Event('open'));
    const socket = await pending;
    const got: string[] = [];
    socket.onMessage((t) => got.push(t));
    ws.dispatchEvent(new MessageEvent('message', { data: '{"sequence":4}' }));
    expect(got).toEqual(['before open', '{"sequence":4}']);
    let closed = false;
    socket.onClose(() => (closed = true));
    socket.close();
    expect(ws.closed).toBe(true);
    expect(closed).toBe(true);
  });

  it('without headers sends an empty device id and no token', async () => {
    vi.stubGlobal('WebSocket', FakeWebSocket);
    const { createTransport } = await loadTransport();
    void createTransport().connectSocket('ws://127.0.0.1:9/v1/events', {}).catch(() => {});
    const url = new URL(FakeWebSocket.last!.url);
    expect(url.searchParams.has('access_token')).toBe(false);
    expect(url.searchParams.get('device_id')).toBe('');
  });

  it('an error before opening fails with "WebSocket failed"', async () => {
    vi.stubGlobal('WebSocket', FakeWebSocket);
    const { createTransport } = await loadTransport();
    const pending = createTransport().connectSocket('ws://127.0.0.1:9/', {});
    FakeWebSocket.last!.dispatchEvent(new Event('error'));
    await expect(pending).rejects.toThrow('WebSocket failed');
  });
});
