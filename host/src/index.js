#!/usr/bin/env node
// Entry point: finds the home and port, starts the host, and ends cleanly on signals.
import { hostHomeDir, readHostPort } from './home.js';
import { parseFaults } from './faults.js';
import { startHost } from './server.js';
import { setTokenTag, takeSecretKey } from './secrets.js';

function faultsOrExit() {
  try {
    return parseFaults(process.env.LARK_HOST_FAULTS);
  } catch (err) {
    console.error(`lark-host: ${err.message}`);
    process.exit(2);
  }
}

/**
 * Ends the host cleanly on SIGTERM or SIGINT: pending state is written, then exit 0 (1 when
 * stopping fails). Signals are handled from the start: one that arrives while starting ends
 * the host as soon as the returned function is given the started host. A second signal while
 * stopping ends the process at once (exit 1), for a stop that hangs on a stalled disk.
 */
function stopOnSignals() {
  let host = null;
  let pending = null;
  let stopping = false;
  const stop = (signal) => {
    if (stopping) {
      console.error(`lark-host: ${signal} while stopping; ending without waiting.`);
      process.exit(1);
    }
    if (!host) {
      pending ??= signal;
      return;
    }
    stopping = true;
    host.close().then(
      () => process.exit(0),
      (err) => {
        console.error(`lark-host: error while stopping on ${signal}:`, err.message);
        process.exit(1);
      },
    );
  };
  process.on('SIGTERM', () => stop('SIGTERM'));
  process.on('SIGINT', () => stop('SIGINT'));
  return (started) => {
    host = started;
    if (pending) stop(pending);
  };
}

function tagTokensOrExit() {
  try {
    setTokenTag(process.env.LARK_HOST_CANARY ?? '');
  } catch (err) {
    console.error(`lark-host: ${err.message}`);
    process.exit(2);
  }
}

async function startOrExit(options) {
  try {
    return await startHost(options);
  } catch (err) {
    if (err.code === 'EADDRINUSE') console.error(`lark-host: port ${options.port} on 127.0.0.1 is already in use.`);
    else console.error('lark-host: could not start:', err.message);
    process.exit(1);
  }
}

async function main() {
  // First of all, so that nothing the host starts later can inherit the key.
  const secretKey = takeSecretKey();
  const home = hostHomeDir();
  const port = readHostPort(home);
  const faults = faultsOrExit();
  tagTokensOrExit();
  const started = stopOnSignals();
  const host = await startOrExit({ home, port, faults, secretKey });
  console.log(`lark-host: listening on ${host.baseURL} (home ${home})${faults ? ' with injected faults' : ''}`);
  started(host);
}

void main();
