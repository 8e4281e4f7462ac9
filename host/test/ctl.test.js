import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { fileURLToPath } from 'node:url';
import { startTestHost, decodeLink, exchange, client, tempHome } from './helpers.js';
import { runCtl, printable } from '../src/ctl.js';

const BIN = fileURLToPath(new URL('../bin/lark-host-ctl.js', import.meta.url));

async function ctl(env, ...argv) {
  const out = [];
  const err = [];
  const code = await runCtl(argv, { env, out: (s) => out.push(s), err: (s) => err.push(s) });
  return { code, out: out.join('\n'), err: err.join('\n') };
}

describe('lark-host-ctl', () => {
  test('pair, devices and revoke against the running host of a home', async (t) => {
    const host = await startTestHost(t);
    fs.writeFileSync(path.join(host.home, 'config.json'), JSON.stringify({ port: host.port }));
    const env = { LARK_HOST_DIR: host.home };

    const paired = await ctl(env, 'pair');
    assert.equal(paired.code, 0);
    const offer = decodeLink(paired.out.trim());
    assert.equal(offer.baseURL, host.baseURL);
    const answer = await (await exchange(offer, { deviceName: 'Phone\u001b[31m' })).json();
    const phone = client(host, answer);

    const listed = await ctl(env, 'devices');
    assert.equal(listed.code, 0);
    assert.match(listed.out, new RegExp(`${answer.deviceID}\\s+Phone\\?\\[31m\\s+.*active`));
    assert.ok(!listed.out.includes('\u001b'), 'device names cannot send terminal escapes');

    const revoked = await ctl(env, 'revoke', answer.deviceID);
    assert.equal(revoked.code, 0);
    assert.equal((await phone.raw('thread.list')).status, 401);
    assert.match((await ctl(env, 'devices')).out, /revoked/);
    assert.equal((await ctl(env, 'revoke', 'dev_nobody')).code, 1);
  });

  test('errors are plain sentences with a failing exit code', async () => {
    const home = tempHome();
    const cases = [
      ['no token', {}, ['pair'], 1, /No admin.token/],
      ['unknown command', {}, ['frobnicate'], 2, /Unknown command/],
      ['bad ttl', {}, ['pair', '--ttl', 'x'], 1, /Usage/],
      ['revoke without a device', {}, ['revoke'], 1, /Usage/],
    ];
    for (const [name, , argv, code, message] of cases) {
      const r = await ctl({ LARK_HOST_DIR: home }, ...argv);
      assert.equal(r.code, code, name);
      assert.match(r.err, message, name);
    }
    fs.writeFileSync(path.join(home, 'admin.token'), 'x');
    fs.writeFileSync(path.join(home, 'config.json'), '{"port": 1}');
    const down = await ctl({ LARK_HOST_DIR: home }, 'devices');
    assert.equal(down.code, 1);
    assert.match(down.err, /not running/);
    fs.rmSync(home, { recursive: true });
  });

  test('runs as the package bin', async (t) => {
    const host = await startTestHost(t);
    fs.writeFileSync(path.join(host.home, 'config.json'), JSON.stringify({ port: host.port }));
    const env = { ...process.env, LARK_HOST_DIR: host.home };
    const { stdout } = await promisify(execFile)(BIN, ['pair', '--ttl', '60'], { env });
    assert.match(stdout, /^lark:\/\/pair\?payload=/);
    const page = await promisify(execFile)(BIN, ['pair', '--page', 'http://127.0.0.1:1420/'], { env });
    const fragment = new URL(page.stdout.trim()).hash.slice(1);
    assert.equal(decodeLink(new URLSearchParams(fragment).get('pair')).baseURL, host.baseURL);
  });

  test('printable keeps ordinary names', () => {
    assert.equal(printable('Ana’s laptop'), 'Ana’s laptop');
    assert.equal(printable('a\nb\u202ec'), 'a?b?c');
  });
});
