import crypto from 'node:crypto';
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import net from 'node:net';
import { spawn } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { startTestHost, pair, client, tempHome, testKeyDir, waitFor, waitForState } from './helpers.js';
import { keyFileName } from '../src/secrets.js';
import { startHost } from '../src/server.js';

const INDEX = fileURLToPath(new URL('../src/index.js', import.meta.url));

describe('state across restarts', () => {
  test('devices, threads, events and pending approvals survive a restart', async (t) => {
    const home = tempHome();
    let host = await startHost({ home, port: 0, stepMs: 2 });
    t.after(async () => {
      await host.close();
      fs.rmSync(home, { recursive: true, force: true });
    });
    const c = await pair(host);
    const { thread } = await c.call('thread.start', { botProfileID: 'lark', initialMessage: 'hello' });
    const before = await waitForState(c, thread.id, 'done');
    const asking = (await c.call('thread.new', { botProfileID: 'lark' })).thread;
    await c.call('message.send', { threadID: asking.id, clientMessageID: crypto.randomUUID(), body: 'Send this to dee@example.com' });
    await waitForState(c, asking.id, 'approval_required');
    const request = (await c.call('approval.get', { threadID: asking.id })).request;
    await host.close();

    host = await startHost({ home, port: 0, stepMs: 2 });
    const again = client(host, c.answer);
    assert.deepEqual(await again.call('thread.getSnapshot', { threadID: thread.id }), before);
    const page = await again.call('thread.events', { threadID: thread.id, afterSequence: 0, limit: 1000 });
    assert.equal(page.events.length, before.lastEventSequence);
    assert.deepEqual((await again.call('approval.get', { threadID: asking.id })).request, request);
    await again.call('approval.respond', { threadID: asking.id, requestID: request.requestID, nonce: request.nonce, decision: 'approve_once' });
    await waitForState(again, asking.id, 'done');
  });

  test('a run cut short by a restart is marked failed, not left working', async (t) => {
    const home = tempHome();
    let host = await startHost({ home, port: 0, stepMs: 200 });
    t.after(async () => {
      await host.close();
      fs.rmSync(home, { recursive: true, force: true });
    });
    const c = await pair(host);
    const { thread } = await c.call('thread.start', { botProfileID: 'lark', initialMessage: 'test: stream 5000' });
    await host.close();
    host = await startHost({ home, port: 0, stepMs: 2 });
    const snap = await client(host, c.answer).call('thread.getSnapshot', { threadID: thread.id });
    assert.equal(snap.thread.state, 'failed');
    assert.equal(snap.activeRunID, undefined);
  });

  test('a damaged state.json is kept aside and the host still starts', async (t) => {
    const home = tempHome();
    fs.writeFileSync(path.join(home, 'state.json'), '{"devices": [');
    const host = await startTestHost(t, { home });
    assert.ok(fs.readdirSync(home).some((f) => f.startsWith('state.json.damaged-')));
    await pair(host);
  });

  test('state.json is written whole, with no temp files left behind', async (t) => {
    const home = tempHome();
    const host = await startTestHost(t, { home });
    const c = await pair(host);
    await c.call('thread.start', { botProfileID: 'lark', initialMessage: 'test: stream 300' });
    // Read the file repeatedly while it is being rewritten: every read parses.
    for (let i = 0; i < 50; i += 1) {
      JSON.parse(fs.readFileSync(path.join(home, 'state.json'), 'utf8'));
      await new Promise((r) => setTimeout(r, 2));
    }
    await host.store.flush();
    assert.deepEqual(fs.readdirSync(home).filter((f) => f.endsWith('.tmp')), []);
    assert.equal(fs.statSync(path.join(home, 'state.json')).mode & 0o777, 0o600);
  });
});

/** A port the system reports free just now. */
function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

/** Runs the host program in `home` on a free port given through config.json, as the shell does. */
async function runProgram(t, home, env = {}) {
  const port = await freePort();
  fs.writeFileSync(path.join(home, 'config.json'), JSON.stringify({ port }));
  const child = spawn(process.execPath, [INDEX], { env: { ...process.env, LARK_HOST_DIR: home, ...env }, stdio: 'ignore' });
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  t.after(() => child.kill('SIGKILL'));
  const tokenFile = path.join(home, 'admin.token');
  await waitFor(() => fs.existsSync(tokenFile), 5000, 'admin.token');
  const host = { port, baseURL: `http://127.0.0.1:${port}/`, adminToken: fs.readFileSync(tokenFile, 'utf8') };
  return { child, exited, host };
}

describe('the host program', () => {
  test('starts with no arguments on the config port, writes admin.token and ends on SIGTERM', async (t) => {
    const home = tempHome();
    t.after(() => fs.rmSync(home, { recursive: true, force: true }));
    const { child, exited, host } = await runProgram(t, home, { LARK_SECRET_KEY: Buffer.alloc(32, 7).toString('base64') });
    const res = await fetch(host.baseURL);
    assert.equal(res.status, 200);
    assert.ok(!fs.existsSync(path.join(home, 'secret.key')), 'the given key is used, none is made');
    assert.ok(!fs.existsSync(path.join(testKeyDir, keyFileName(home))), 'nor kept in the key folder');
    child.kill('SIGTERM');
    assert.deepEqual(await exited, { code: 0, signal: null });
    assert.ok(fs.existsSync(path.join(home, 'state.json')));
    assert.ok(!fs.existsSync(path.join(home, 'admin.token')));
  });

  test('a change it has answered is on disk when SIGTERM follows at once', async (t) => {
    const home = tempHome();
    t.after(() => fs.rmSync(home, { recursive: true, force: true }));
    const { child, exited, host } = await runProgram(t, home);
    const c = await pair(host);
    // Answered before its debounced write is due: only the stop's flush can save it.
    const { thread } = await c.call('thread.new', { botProfileID: 'lark' });
    child.kill('SIGTERM');
    assert.deepEqual(await exited, { code: 0, signal: null });
    const state = fs.readFileSync(path.join(home, 'state.json'), 'utf8');
    assert.ok(state.includes(thread.id), 'the new thread was written');
    assert.ok(state.includes(c.deviceID), 'the paired device was written');
  });
});
