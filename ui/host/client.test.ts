import { describe, expect, it } from 'vitest';
import { eventSocketAddress, HostClient, HttpError, joinAddress, RemoteError } from './client';
import { BufferedSocket, type Transport, type TransportRequest } from './transport';

interface Sent {
  address: string;
  request: TransportRequest;
  envelope: { id: string; protocolVersion: number; method: string; parameters: Record<string, unknown> };
}

/** A transport that records each request and answers with a fixed status and body. */
function recordingTransport(status = 200, body: unknown = { result: {} }) {
  const sent: Sent[] = [];
  const transport: Transport = {
    async fetch(address, request) {
      sent.push({ address, request, envelope: JSON.parse(request.body ?? 'null') });
      return {
        ok: status >= 200 && status < 300,
        status,
        json: async () => (typeof body === 'string' ? JSON.parse(body) : body),
      };
    },
    async connectSocket() {
      throw new Error('not used');
    },
  };
  return { sent, transport };
}

const connection = { baseURL: 'http://127.0.0.1:7777/', token: 'tok-123', deviceID: 'dev-9' };
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

describe('HostClient operations', () => {
  // Every row of the operation table: what is called, the method sent and the
  // exact parameters (absent ones left out).
  const rows: [string, (c: HostClient) => Promise<unknown>, string, Record<string, unknown>][] = [
    ['capabilities', (c) => c.capabilities(), 'environment.getCapabilities', {}],
    ['listBots', (c) => c.listBots(), 'bot.list', {}],
    ['listThreads', (c) => c.listThreads(), 'thread.list', {}],
    ['startThread full', (c) => c.startThread('b1', 'hi', 'plan-day'), 'thread.start', { botProfileID: 'b1', initialMessage: 'hi', skillID: 'plan-day' }],
    ['startThread empty message', (c) => c.startThread('b1', '', null), 'thread.start', { botProfileID: 'b1' }],
    ['startThread no skill', (c) => c.startThread('b1', 'hi'), 'thread.start', { botProfileID: 'b1', initialMessage: 'hi' }],
    ['snapshot', (c) => c.snapshot('t1'), 'thread.getSnapshot', { threadID: 't1' }],
    ['events', (c) => c.events('t1', 0), 'thread.events', { threadID: 't1', afterSequence: 0, limit: 200 }],
    ['interrupt', (c) => c.interrupt('t1', 'r1'), 'run.interrupt', { threadID: 't1', runID: 'r1' }],
    ['stop', (c) => c.stop('t1', 'r1'), 'run.stop', { threadID: 't1', runID: 'r1' }],
    ['pendingApproval', (c) => c.pendingApproval('t1'), 'approval.get', { threadID: 't1' }],
    ['respondToApproval plain', (c) => c.respondToApproval('t1', 'q1', 'n1', 'deny'), 'approval.respond', { threadID: 't1', requestID: 'q1', nonce: 'n1', decision: 'deny' }],
    ['respondToApproval edited', (c) => c.respondToApproval('t1', 'q1', 'n1', 'approve_once', 'new text'), 'approval.respond', { threadID: 't1', requestID: 'q1', nonce: 'n1', decision: 'approve_once', edits: { value: 'new text' } }],
    ['connectors', (c) => c.connectors(), 'connector.list', {}],
    ['updateConnector toggle', (c) => c.updateConnector({ id: 'mail', enabled: false }), 'connector.update', { id: 'mail', enabled: false }],
    ['updateConnector folder', (c) => c.updateConnector({ id: 'files', addFolder: '/home/me/docs' }), 'connector.update', { id: 'files', addFolder: '/home/me/docs' }],
    ['trust', (c) => c.trust(), 'trust.list', {}],
    ['setTrust', (c) => c.setTrust('send-mail', 'daily'), 'trust.set', { key: 'send-mail', level: 'daily' }],
    ['skills', (c) => c.skills(), 'skill.list', {}],
    ['saveSkill new', (c) => c.saveSkill({ name: 'N', blurb: 'B', prompt: 'P', category: 'tasks', tools: ['mail'], trust: null }), 'skill.save', { skill: { name: 'N', blurb: 'B', prompt: 'P', category: 'tasks', tools: ['mail'], trust: null } }],
    ['saveSkill existing', (c) => c.saveSkill({ id: 's1', name: 'N', blurb: 'B', prompt: 'P', category: 'tasks', tools: [], trust: 'ask' }), 'skill.save', { skill: { id: 's1', name: 'N', blurb: 'B', prompt: 'P', category: 'tasks', tools: [], trust: 'ask' } }],
    ['deleteSkill', (c) => c.deleteSkill('s1'), 'skill.delete', { id: 's1' }],
    ['labsStatus', (c) => c.labsStatus(), 'labs.status', {}],
    ['labsEmailAlerts', (c) => c.labsEmailAlerts(true), 'labs.emailAlerts', { enabled: true }],
    ['supportReport', (c) => c.supportReport(), 'support.report', {}],
    ['labsMorningBrief with time', (c) => c.labsMorningBrief(true, '07:30'), 'labs.morningBrief', { enabled: true, time: '07:30' }],
    ['labsMorningBrief without time', (c) => c.labsMorningBrief(false), 'labs.morningBrief', { enabled: false }],
    ['workflows', (c) => c.workflows(), 'workflow.list', {}],
    ['saveWorkflow new', (c) => c.saveWorkflow({ name: 'W', enabled: true, steps: [{ skillID: null, prompt: 'x' }], schedule: null }), 'workflow.save', { workflow: { name: 'W', enabled: true, steps: [{ skillID: null, prompt: 'x' }], schedule: null } }],
    ['deleteWorkflow', (c) => c.deleteWorkflow('w1'), 'workflow.delete', { id: 'w1' }],
    ['runWorkflow', (c) => c.runWorkflow('w1'), 'workflow.run', { id: 'w1' }],
    ['engineStatus', (c) => c.engineStatus(), 'engine.status', {}],
    ['setEngine', (c) => c.setEngine('auto'), 'engine.set', { engine: 'auto' }],
    ['setSpeed', (c) => c.setSpeed('smart'), 'engine.speed', { speed: 'smart' }],
    ['connectEngine', (c) => c.connectEngine('codex'), 'engine.connect', { engine: 'codex' }],
    ['cancelEngine', (c) => c.cancelEngine('claude'), 'engine.cancel', { engine: 'claude' }],
    ['deleteThread', (c) => c.deleteThread('t1'), 'thread.delete', { threadID: 't1' }],
    ['deleteMessage', (c) => c.deleteMessage('t1', 'm1'), 'message.delete', { threadID: 't1', messageID: 'm1' }],
    ['newThread', (c) => c.newThread('b1'), 'thread.new', { botProfileID: 'b1' }],
    ['accounts', (c) => c.accounts(), 'account.list', {}],
    ['configureAccount', (c) => c.configureAccount('microsoft', { clientId: 'abc', tenant: 'organizations' }), 'account.configure', { provider: 'microsoft', clientId: 'abc', tenant: 'organizations' }],
    ['connectorSignIn bare', (c) => c.connectorSignIn('gmail'), 'connector.signIn', { id: 'gmail' }],
    ['connectorSignIn client', (c) => c.connectorSignIn('gmail', { clientId: 'cid', clientSecret: 'sec' }), 'connector.signIn', { id: 'gmail', clientId: 'cid', clientSecret: 'sec' }],
    ['connectorSignOut', (c) => c.connectorSignOut('gmail'), 'connector.signOut', { id: 'gmail' }],
    ['accountSignIn', (c) => c.accountSignIn('google'), 'account.signIn', { provider: 'google' }],
    ['accountSignIn personal', (c) => c.accountSignIn('microsoft', true), 'account.signIn', { provider: 'microsoft', personal: true }],
    ['accountSignOut', (c) => c.accountSignOut('slack'), 'account.signOut', { provider: 'slack' }],
    ['diagnostics', (c) => c.diagnostics(), 'diagnostics.get', {}],
    ['documents', (c) => c.documents(), 'document.list', {}],
    ['readDocument', (c) => c.readDocument('notes/a.md'), 'document.read', { path: 'notes/a.md' }],
  ];

  it.each(rows)('%s sends its method and exact parameters', async (_name, op, method, parameters) => {
    const { sent, transport } = recordingTransport();
    await op(new HostClient(connection, transport));
    expect(sent).toHaveLength(1);
    const [{ address, request, envelope }] = sent;
    expect(address).toBe('http://127.0.0.1:7777/v1/rpc');
    expect(request.method).toBe('POST');
    expect(request.headers).toEqual({
      Authorization: 'Bearer tok-123',
      'X-Harp-Device-ID': 'dev-9',
      'content-type': 'application/json',
    });
    expect(Object.keys(envelope)).toEqual(['id', 'protocolVersion', 'method', 'parameters']);
    expect(envelope.id).toMatch(UUID);
    expect(envelope.protocolVersion).toBe(1);
    expect(envelope.method).toBe(method);
    expect(envelope.parameters).toStrictEqual(parameters);
  });

  it('send carries a fresh client message id per message and leaves an absent skill out', async () => {
    const { sent, transport } = recordingTransport();
    const client = new HostClient(connection, transport);
    await client.send('t1', 'hello');
    await client.send('t1', 'again', 'proofread');
    const [a, b] = sent.map((s) => s.envelope);
    expect(a.method).toBe('message.send');
    expect(Object.keys(a.parameters)).toEqual(['threadID', 'clientMessageID', 'body']);
    expect(b.parameters).toMatchObject({ threadID: 't1', body: 'again', skillID: 'proofread' });
    expect(a.parameters.clientMessageID).toMatch(UUID);
    expect(a.parameters.clientMessageID).not.toBe(b.parameters.clientMessageID);
    expect(a.id).not.toBe(b.id);
  });

  it.each([
    ['listThreads', (c: HostClient) => c.listThreads(), { threads: [{ id: 't' }] }, [{ id: 't' }]],
    ['pendingApproval with request', (c: HostClient) => c.pendingApproval('t'), { request: { requestID: 'q' } }, { requestID: 'q' }],
    ['pendingApproval null', (c: HostClient) => c.pendingApproval('t'), { request: null }, null],
    ['pendingApproval absent', (c: HostClient) => c.pendingApproval('t'), {}, null],
    ['readDocument', (c: HostClient) => c.readDocument('a'), { document: { name: 'a', path: 'a', text: 'x' } }, { name: 'a', path: 'a', text: 'x' }],
  ])('%s reads the right member of the result', async (_name, op, result, expected) => {
    const { transport } = recordingTransport(200, { result });
    expect(await op(new HostClient(connection, transport))).toStrictEqual(expected);
  });
});

describe('HostClient errors', () => {
  it('an answer without a result gives nothing', async () => {
    const { transport } = recordingTransport(200, {});
    expect(await new HostClient(connection, transport).call('x.y')).toBeUndefined();
  });

  it.each([
    [401, 'This device is no longer authorized by the host.'],
    [500, 'Host returned HTTP 500.'],
    [404, 'Host returned HTTP 404.'],
  ])('HTTP %i raises HttpError with its message', async (status, message) => {
    const { transport } = recordingTransport(status, { result: {} });
    const error = await new HostClient(connection, transport).listBots().catch((e: unknown) => e);
    expect(error).toBeInstanceOf(HttpError);
    expect(error).toMatchObject({ name: 'HttpError', status, message });
  });

  it('an error member wins over a result', async () => {
    const { transport } = recordingTransport(200, { result: { bots: [] }, error: { code: 'needs_client', message: 'Add a client id.' } });
    const error = await new HostClient(connection, transport).listBots().catch((e: unknown) => e);
    expect(error).toBeInstanceOf(RemoteError);
    expect(error).toMatchObject({ name: 'RemoteError', code: 'needs_client', message: 'Add a client id.' });
  });

  it('a null error member is no error', async () => {
    const { transport } = recordingTransport(200, { result: { threads: [] }, error: null });
    await expect(new HostClient(connection, transport).listThreads()).resolves.toEqual([]);
  });

  it('an answer that is not JSON fails with the parse error', async () => {
    const { transport } = recordingTransport(200, '<html>');
    await expect(new HostClient(connection, transport).listBots()).rejects.toBeInstanceOf(SyntaxError);
  });

  it('a transport failing with plain text passes the text through', async () => {
    const transport: Transport = {
      fetch: () => Promise.reject('connection refused'),
      connectSocket: () => Promise.reject('no'),
    };
    await expect(new HostClient(connection, transport).listBots()).rejects.toBe('connection refused');
  });
});

describe('addresses', () => {
  it.each([
    ['http://127.0.0.1:7777', 'v1/rpc', 'http://127.0.0.1:7777/v1/rpc'],
    ['http://127.0.0.1:7777/', 'v1/rpc', 'http://127.0.0.1:7777/v1/rpc'],
    ['https://host.example/lark', 'v1/rpc', 'https://host.example/lark/v1/rpc'],
    ['https://host.example/lark/', 'v1/rpc', 'https://host.example/lark/v1/rpc'],
    ['https://host.example/a/b', 'v1/events', 'https://host.example/a/b/v1/events'],
  ])('%s joined with %s', (base, path, expected) => {
    expect(joinAddress(base, path)).toBe(expected);
  });

  it.each([
    ['http://127.0.0.1:7777/', 't1', 0, 'ws://127.0.0.1:7777/v1/events?thread_id=t1&after=0'],
    ['https://host.example/lark', 't 2', 41, 'wss://host.example/lark/v1/events?thread_id=t+2&after=41'],
  ])('event socket for %s', (base, thread, after, expected) => {
    expect(eventSocketAddress(base, thread, after)).toBe(expected);
  });

  it('opens the event socket with the credential and device headers only', async () => {
    const calls: [string, Record<string, string>][] = [];
    const transport: Transport = {
      fetch: () => Promise.reject(new Error('unused')),
      connectSocket: async (address, headers) => {
        calls.push([address, headers]);
        return new BufferedSocket(() => {});
      },
    };
    await new HostClient(connection, transport).openEventSocket('t1', 7);
    expect(calls).toEqual([
      ['ws://127.0.0.1:7777/v1/events?thread_id=t1&after=7', { Authorization: 'Bearer tok-123', 'X-Harp-Device-ID': 'dev-9' }],
    ]);
  });
});

describe('BufferedSocket', () => {
  it('queues messages until the first listener, then delivers in order to every listener', () => {
    const socket = new BufferedSocket(() => {});
    socket.deliver('a');
    socket.deliver('b');
    const first: string[] = [];
    const second: string[] = [];
    socket.onMessage((t) => first.push(t));
    expect(first).toEqual(['a', 'b']);
    socket.onMessage((t) => second.push(t));
    socket.deliver('c');
    expect(first).toEqual(['a', 'b', 'c']);
    expect(second).toEqual(['c']);
  });

  it('tells close listeners once, and at once when registered after the end', () => {
    let closed = 0;
    let closerCalls = 0;
    const socket = new BufferedSocket(() => closerCalls++);
    socket.onClose(() => closed++);
    socket.close();
    socket.close();
    socket.end();
    expect(closed).toBe(1);
    expect(closerCalls).toBe(1);
    let late = 0;
    socket.onClose(() => late++);
    expect(late).toBe(1);
    socket.deliver('after end');
    const got: string[] = [];
    socket.onMessage((t) => got.push(t));
    expect(got).toEqual([]);
  });

  it('ignores a failing closer and still tells close listeners', () => {
    let closed = false;
    const socket = new BufferedSocket(() => {
      throw new Error('gone');
    });
    socket.onClose(() => (closed = true));
    expect(() => socket.close()).not.toThrow();
    expect(closed).toBe(true);
  });
});
