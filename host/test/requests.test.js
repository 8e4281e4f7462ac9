import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { RequestChecks, allowedOrigins } from '../src/requests.js';

const PORT = 7421;

function checks(devices = {}) {
  const pairing = { authenticate: (id, credential) => (devices[id] === credential && credential ? { id } : null) };
  return new RequestChecks({ origins: allowedOrigins('https://dev.example'), pairing, address: { port: PORT } });
}

const req = (headers) => ({ headers });

describe('request checks', () => {
  test('answers only for the loopback names at its own port', () => {
    const cases = [
      [`127.0.0.1:${PORT}`, true],
      ['127.0.0.1', true],
      [`LOCALHOST:${PORT}`, true],
      [`[::1]:${PORT}`, true],
      ['127.0.0.1:7422', false],
      [`127.0.0.1.evil.example:${PORT}`, false],
      [`evil.example:${PORT}`, false],
      [`localhost:${PORT}x`, false],
      [undefined, false],
    ];
    for (const [host, ok] of cases) assert.equal(checks().hostOk(req({ host })), ok, String(host));
  });

  test('sorts origins into allowed, refused and none', () => {
    const cases = [
      [undefined, 'none'],
      ['http://localhost:1420', 'allowed'],
      ['https://dev.example', 'allowed'],
      ['https://dev.example.evil', 'refused'],
      ['HTTP://evil.example', 'refused'],
      ['null', 'refused'],
      ['tauri://localhost', 'none'],
    ];
    for (const [origin, kind] of cases) assert.equal(checks().originCheck(req({ origin })), kind, String(origin));
  });

  test('finds the device by headers, or by query for sockets', () => {
    const c = checks({ dev1: 'cred' });
    const q = (s) => new URLSearchParams(s);
    const cases = [
      [{ authorization: 'Bearer cred', 'x-harp-device-id': 'dev1' }, undefined, 'dev1'],
      [{ authorization: 'bearer   cred  ', 'x-harp-device-id': 'dev1' }, undefined, 'dev1'],
      [{}, q('access_token=cred&device_id=dev1'), 'dev1'],
      [{ authorization: 'Bearer cred', 'x-harp-device-id': 'dev1' }, q('access_token=wrong&device_id=dev2'), 'dev1'],
      [{ authorization: 'Basic cred', 'x-harp-device-id': 'dev1' }, undefined, null],
      [{ authorization: 'Bearer wrong', 'x-harp-device-id': 'dev1' }, undefined, null],
      [{ authorization: 'Bearer cred', 'x-harp-device-id': ['dev1', 'dev1'] }, undefined, null],
      [{ authorization: 'Bearer cred' }, undefined, null],
    ];
    for (const [headers, query, id] of cases) {
      assert.equal(c.authenticate(req(headers), query)?.id ?? null, id, JSON.stringify(headers) + ' ' + query);
    }
  });
});
