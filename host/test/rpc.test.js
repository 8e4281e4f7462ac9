import crypto from 'node:crypto';
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { startTestHost, pair, waitForState } from './helpers.js';

describe('rpc envelope and authentication', () => {
  test('credential and device id are checked on every call', async (t) => {
    const host = await startTestHost(t);
    const a = await pair(host, 'A');
    const b = await pair(host, 'B');
    const body = JSON.stringify({ id: crypto.randomUUID(), protocolVersion: 1, method: 'thread.list', parameters: {} });
    const cases = [
      ['no headers', {}, 401],
      ['credential without device', { authorization: a.headers.authorization }, 401],
      ['device without credential', { 'x-harp-device-id': a.deviceID }, 401],
      ["another device's credential", { authorization: b.headers.authorization, 'x-harp-device-id': a.deviceID }, 401],
      ['unknown device', { authorization: a.headers.authorization, 'x-harp-device-id': 'dev_nobody' }, 401],
      ['lower-case bearer', { authorization: 'bearer ' + a.credential, 'x-harp-device-id': a.deviceID }, 200],
      ['matching pair', { authorization: a.headers.authorization, 'x-harp-device-id': a.deviceID }, 200],
    ];
    for (const [name, headers, status] of cases) {
      const res = await fetch(host.baseURL + 'v1/rpc', { method: 'POST', headers: { 'content-type': 'application/json', ...headers }, body });
      assert.equal(res.status, status, name);
    }
  });

  test('bad envelopes and parameters give error answers, not results', async (t) => {
    const host = await startTestHost(t);
    const c = await pair(host);
    const post = async (body) => (await fetch(host.baseURL + 'v1/rpc', { method: 'POST', headers: c.headers, body })).json();
    const env = (method, parameters) => JSON.stringify({ id: 'r1', protocolVersion: 1, method, parameters });
    const cases = [
      ['unknown method', env('thread.explode', {}), 'unknown_method'],
      ['protocol 2', JSON.stringify({ id: 'r1', protocolVersion: 2, method: 'thread.list', parameters: {} }), 'unsupported_protocol'],
      ['parameters not an object', env('thread.list', [1]), 'invalid_params'],
      ['missing threadID', env('thread.getSnapshot', {}), 'invalid_params'],
      ['threadID of the wrong type', env('thread.getSnapshot', { threadID: 7 }), 'invalid_params'],
      ['unknown thread', env('thread.getSnapshot', { threadID: 'th_none' }), 'not_found'],
      ['unknown bot', env('thread.start', { botProfileID: 'nobody' }), 'not_found'],
      ['negative cursor', env('thread.events', { threadID: 'x', afterSequence: -1 }), 'invalid_params'],
      ['limit zero', env('thread.events', { threadID: 'x', afterSequence: 0, limit: 0 }), 'invalid_params'],
      ['empty message', env('message.send', { threadID: 'x', clientMessageID: 'c', body: '   ' }), 'invalid_params'],
      ['bad decision', env('approval.respond', { threadID: 'x', requestID: 'r', nonce: 'n', decision: 'maybe' }), 'invalid_params'],
    ];
    for (const [name, body, code] of cases) {
      const answer = await post(body);
      assert.equal(answer.error?.code, code, name);
      assert.equal(typeof answer.error.message, 'string');
      assert.equal(answer.result, undefined, name);
    }
    const notJson = await fetch(host.baseURL + 'v1/rpc', { method: 'POST', headers: c.headers, body: '{nope' });
    assert.equal(notJson.status, 400);
    const huge = await fetch(host.baseURL + 'v1/rpc', { method: 'POST', headers: c.headers, body: env('message.send', { threadID: 'x', body: 'a'.repeat(2 * 1024 * 1024) }) });
    assert.equal(huge.status, 413, 'a body over 1 MiB is refused');
    // A call without parameters is fine.
    const bare = await post(JSON.stringify({ id: 'r2', protocolVersion: 1, method: 'bot.list' }));
    assert.ok(Array.isArray(bare.result.bots));
  });

  test('requests addressed to another host name are refused', async (t) => {
    const host = await startTestHost(t);
    const c = await pair(host);
    const { request } = await import('node:http');
    const status = await new Promise((resolve, reject) => {
      const req = request({ host: '127.0.0.1', port: host.port, path: '/v1/rpc', method: 'POST', headers: { ...c.headers, host: 'evil.example:' + host.port } }, (res) => {
        res.resume();
        resolve(res.statusCode);
      });
      req.on('error', reject);
      req.end(JSON.stringify({ id: 'x', protocolVersion: 1, method: 'thread.list', parameters: {} }));
    });
    assert.equal(status, 421);
  });
});

describe('methods answer what the client reads', () => {
  test('environment, bots and threads', async (t) => {
    const host = await startTestHost(t);
    const c = await pair(host);
    const caps = await c.call('environment.getCapabilities');
    assert.deepEqual(caps.supportedProtocolVersions, [1]);
    assert.deepEqual([...caps.environment.capabilities].sort(), ['accounts', 'connectors', 'delete', 'email-alerts', 'engine-connect', 'engines', 'labs', 'new-chat', 'speed', 'support-report']);
    assert.equal(caps.environment.id, c.answer.environmentID);
    assert.equal(typeof caps.environment.name, 'string');

    const { bots, teams } = await c.call('bot.list');
    for (const bot of bots) for (const key of ['id', 'name', 'engine', 'provider']) assert.equal(typeof bot[key], 'string', key);
    assert.equal(bots.filter((b) => b.engine === 'lark').length, 1, 'one house bot');
    assert.ok(bots.some((b) => b.engine === 'echo' && b.name === 'demo'));
    assert.ok(bots.filter((b) => b.engine !== 'lark' && b.engine !== 'echo').length >= 2);
    for (const team of teams) assert.ok(team.memberProfileIDs.every((id) => bots.some((b) => b.id === id)));

    const { thread } = await c.call('thread.start', { botProfileID: 'scout', initialMessage: 'Compare two notes' });
    for (const [key, type] of [['id', 'string'], ['title', 'string'], ['state', 'string'], ['updatedAt', 'number'], ['lastEventSequence', 'number']]) {
      assert.equal(typeof thread[key], type, key);
    }
    assert.deepEqual(thread.botProfileIDs, ['scout']);
    const snap = await waitForState(c, thread.id, 'done');
    assert.equal(snap.lastEventSequence, snap.thread.lastEventSequence);
    const roles = snap.messages.map((m) => m.kind ?? m.role);
    assert.deepEqual(roles, ['user', 'reasoning', 'tool_call', 'assistant']);
    assert.ok(snap.messages.find((m) => m.kind === 'tool_call').detail);
    const { threads } = await c.call('thread.list');
    assert.equal(threads[0].id, thread.id);
  });

  test('thread.start keeps one main chat per bot; thread.new always makes a fresh one', async (t) => {
    const host = await startTestHost(t);
    const c = await pair(host);
    const first = (await c.call('thread.start', { botProfileID: 'lark' })).thread;
    const again = (await c.call('thread.start', { botProfileID: 'lark', initialMessage: 'hi' })).thread;
    assert.equal(again.id, first.id);
    const fresh = (await c.call('thread.new', { botProfileID: 'lark' })).thread;
    assert.notEqual(fresh.id, first.id);
    assert.equal(fresh.state, 'idle');
    const other = (await c.call('thread.start', { botProfileID: 'tinker' })).thread;
    assert.notEqual(other.id, first.id);
  });

  test('delete removes threads and messages', async (t) => {
    const host = await startTestHost(t);
    const c = await pair(host);
    const { thread } = await c.call('thread.start', { botProfileID: 'demo', initialMessage: 'echo me' });
    const snap = await waitForState(c, thread.id, 'done');
    const userMessage = snap.messages.find((m) => m.role === 'user');
    await c.call('message.delete', { threadID: thread.id, messageID: userMessage.id });
    const after = await c.call('thread.getSnapshot', { threadID: thread.id });
    assert.ok(!after.messages.some((m) => m.id === userMessage.id));
    const page = await c.call('thread.events', { threadID: thread.id, afterSequence: snap.lastEventSequence });
    assert.deepEqual(page.events.map((e) => [e.kind, e.content.messageID]), [['message.removed', userMessage.id]]);
    await assert.rejects(c.call('message.delete', { threadID: thread.id, messageID: userMessage.id }), { code: 'not_found' });

    await c.call('thread.delete', { threadID: thread.id });
    assert.ok(!(await c.call('thread.list')).threads.some((x) => x.id === thread.id));
    await assert.rejects(c.call('thread.getSnapshot', { threadID: thread.id }), { code: 'not_found' });
  });
});
