// Driving the real shell from scripts and benchmarks: WebKitWebDriver on a
// free port starting the built program with --automation. The end-to-end tests
// have their own harness (tests/e2e/shell-harness.ts) with the same steps.

import { spawn } from 'node:child_process';
import { connect, createServer } from 'node:net';
import { remote } from 'webdriverio';
import { waitFor } from './wait.mjs';

/** A loopback port nothing listens on at the moment of asking. */
export function freePort() {
  return new Promise((done, fail) => {
    const server = createServer();
    server.once('error', fail);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => done(port));
    });
  });
}

/** Whether something accepts connections on this loopback port. */
export function portOpen(port) {
  return new Promise((done) => {
    const socket = connect({ host: '127.0.0.1', port });
    socket.once('connect', () => (socket.destroy(), done(true)));
    socket.once('error', () => done(false));
  });
}

/**
 * Starts WebKitWebDriver with `env` and, through it, `bin` with --automation
 * and `args`. Returns as soon as the session exists (the document may still
 * be loading); `close` ends the session and the driver.
 */
export async function openShell({ bin, env, args = [] }) {
  const port = await freePort();
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: 'ignore' });
  try {
    await waitFor('WebKitWebDriver', () => portOpen(port), 60_000, 20);
    const browser = await remote({
      hostname: '127.0.0.1',
      port,
      logLevel: 'error',
      connectionRetryTimeout: 30_000,
      connectionRetryCount: 0,
      capabilities: {
        browserName: 'Lark',
        'wdio:enforceWebDriverClassic': true,
        'webkitgtk:browserOptions': { binary: bin, args: ['--automation', ...args] },
      },
    });
    return {
      browser,
      async close() {
        await browser.deleteSession().catch(() => undefined);
        driver.kill();
      },
    };
  } catch (err) {
    driver.kill();
    throw err;
  }
}
