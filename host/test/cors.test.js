import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { startTestHost, pair, openEvents } from './helpers.js';
import { allowedOrigins } from '../src/server.js';

describe('cross-origin access', () => {
  test('allowed origins: the development server and the environment list', () => {
    const list = allowedOrigins(' http://127.0.0.1:5173/ ,,https://dev.example ');
    assert.deepEqual([...list], ['http://127.0.0.1:1420', 'http://localhost:1420', 'http://127.0.0.1:5173', 'https://dev.example']);
  });

  test('preflight and requests by origin', async (t) => {
    const host = await startTestHost(t, { corsOrigins: 'http://127.0.0.1:5173' });
    const c = await pair(host);
    const preflight = (origin, route = 'v1/rpc') => fetch(host.baseURL + route, {
      method: 'OPTIONS',
      headers: { origin, 'access-control-request-method': 'POST', 'access-control-request-headers': 'authorization,content-type,x-harp-device-id' },
    });
    const cases = [
      ['http://127.0.0.1:1420', 'v1/rpc', 204],
      ['http://localhost:1420', 'v1/pairing/exchange', 204],
      ['http://127.0.0.1:5173', 'v1/rpc', 204],
      ['http://evil.example', 'v1/rpc', 403],
      ['http://localhost:1421', 'v1/rpc', 403],
      ['null', 'v1/rpc', 403],
      ['http://127.0.0.1:1420', 'admin/offers', 403],
    ];
    for (const [origin, route, status] of cases) {
      const res = await preflight(origin, route);
      assert.equal(res.status, status, `${origin} ${route}`);
      if (status === 204) {
        assert.equal(res.headers.get('access-control-allow-origin'), origin);
        assert.match(res.headers.get('access-control-allow-headers'), /x-harp-device-id/);
      } else {
        assert.equal(res.headers.get('access-control-allow-origin'), null);
      }
    }

    const body = JSON.stringify({ id: 'x', protocolVersion: 1, method: 'thread.list', parameters: {} });
    const allowed = await fetch(host.baseURL + 'v1/rpc', { method: 'POST', headers: { ...c.headers, origin: 'http://localhost:1420' }, body });
    assert.equal(allowed.status, 200);
    assert.equal(allowed.headers.get('access-control-allow-origin'), 'http://localhost:1420');
    // A page elsewhere cannot act even with a request that skips the preflight.
    const simple = await fetch(host.baseURL + 'v1/pairing/exchange', { method: 'POST', headers: { origin: 'http://evil.example', 'content-type': 'text/plain' }, body: '{}' });
    assert.equal(simple.status, 403);
    const admin = await fetch(host.baseURL + 'admin/offers', { method: 'POST', headers: { origin: 'http://127.0.0.1:1420', 'x-lark-admin': host.adminToken }, body: '{}' });
    assert.equal(admin.status, 403, 'admin endpoints are never cross-origin');
    // No Origin (the desktop shell's own requests) is not a cross-origin request.
    assert.equal((await fetch(host.baseURL + 'v1/rpc', { method: 'POST', headers: c.headers, body })).status, 200);
  });

  test('a page with no web origin of its own cannot use the admin token', async (t) => {
    const host = await startTestHost(t);
    // A local file or a sandboxed frame sends these; only a request with no Origin is the shell's own.
    for (const origin of ['file://', 'null', 'FILE://', 'file:///tmp/x.html', 'http://evil.example']) {
      const res = await fetch(host.baseURL + 'admin/offers', { method: 'POST', headers: { origin, 'x-lark-admin': host.adminToken, 'content-type': 'text/plain' }, body: '{}' });
      assert.equal(res.status, 403, origin);
      assert.equal((await res.json()).error.code, 'cors', origin);
      const list = await fetch(host.baseURL + 'admin/devices', { headers: { origin, 'x-lark-admin': host.adminToken } });
      assert.equal(list.status, 403, origin);
    }
    const own = await fetch(host.baseURL + 'admin/devices', { headers: { 'x-lark-admin': host.adminToken } });
    assert.equal(own.status, 200);
  });

  test('event sockets from a foreign page are refused', async (t) => {
    const host = await startTestHost(t);
    const c = await pair(host);
    const { thread } = await c.call('thread.new', { botProfileID: 'lark' });
    const { default: WebSocket } = await import('ws');
    const url = `${host.baseURL.replace('http:', 'ws:')}v1/events?thread_id=${thread.id}&after=0&access_token=${c.credential}&device_id=${c.deviceID}`;
    const status = (origin) => new Promise((resolve) => {
      const ws = new WebSocket(url, { origin });
      ws.once('open', () => {
        ws.close();
        resolve(101);
      });
      ws.once('unexpected-response', (_req, res) => resolve(res.statusCode));
      ws.once('error', () => {});
    });
    assert.equal(await status('http://evil.example'), 403);
    assert.equal(await status('http://127.0.0.1:1420'), 101);
    (await openEvents(host, c, thread.id)).ws.close();
  });
});
