// Starting and stopping one host: builds the store, service, pairing and features in its
// home, serves the HTTP app and the event sockets on 127.0.0.1, writes admin.token once it
// listens, and on close stops the work in flight, removes the token and writes state.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { Store } from './store.js';
import { initialState, upgradeState } from './seed.js';
import { Service } from './service.js';
import { Pairing } from './pairing.js';
import { Documents } from './documents.js';
import { FaultPlan } from './faults.js';
import { keyDirectory, loadSealingKey, Sealer, randomToken, takeSecretKey } from './secrets.js';
import { writeFileAtomic } from './home.js';
import { registerFeatures } from './features.js';
import { allowedOrigins, RequestChecks } from './requests.js';
import { createApp } from './app.js';
import { EventSockets } from './sockets.js';
import { Engines, scriptedOnly } from './engines/index.js';

export { allowedOrigins };

/** The store, service, pairing and features of a host in `home`, before it listens. */
function openHome(home, { secretKey, keyDir, log, now, stepMs, scheduleMs, engineStepMs, engineOptions, plan, address, adminToken }) {
  fs.mkdirSync(home, { recursive: true, mode: 0o700 });
  const sealer = new Sealer(loadSealingKey(home, secretKey, { keyDir, log }).key);
  const store = new Store(path.join(home, 'state.json'), initialState, upgradeState);
  store.load();
  const documents = new Documents(path.join(home, 'documents'));
  const shared = () => {
    const files = store.state.connectors.find((c) => c.id === 'files');
    return files?.enabled ? [...(files.folders ?? [])] : [];
  };
  const engines = engineOptions.scripted ? null : new Engines({ home, workFolder: () => documents.root, sharedFolders: shared, ...engineOptions });
  const service = new Service({ store, now, stepMs, documents, engines });
  const pairing = new Pairing(store, { now });
  service.features = registerFeatures(service, {
    sealer,
    now,
    scheduleMs,
    engineStepMs,
    faults: plan,
    baseURL: () => address.baseURL,
    tokensToHide: () => [adminToken, ...(secretKey ? [secretKey] : [])],
  });
  return { store, service, pairing };
}

function listen(server, port) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => {
      server.off('error', reject);
      resolve(server.address().port);
    });
  });
}

function removeToken(tokenFile, adminToken) {
  try {
    if (fs.readFileSync(tokenFile, 'utf8') === adminToken) fs.unlinkSync(tokenFile);
  } catch {
    // Already gone.
  }
}

/** The HTTP server of one host: the app for requests, the event sockets for upgrades. */
function serve({ service, pairing, plan, adminToken, address, corsOrigins }) {
  const checks = new RequestChecks({ origins: allowedOrigins(corsOrigins), pairing, address });
  const events = new EventSockets({ service, plan, checks });
  const features = service.features;
  const app = createApp({ service, pairing, features, plan, checks, adminToken, address, closeDeviceSockets: (id) => events.closeDevice(id) });
  const server = http.createServer(app);
  server.on('upgrade', events.onUpgrade);
  server.on('clientError', (_err, socket) => socket.destroy());
  return { server, events };
}

/** Stops the work in flight, removes admin.token, ends every connection, then writes state. */
async function stop({ service, store, server, events, tokenFile, adminToken }) {
  service.features.stop();
  service.shutdown();
  removeToken(tokenFile, adminToken);
  events.close();
  await new Promise((resolve) => {
    server.close(() => resolve());
    server.closeAllConnections();
  });
  await store.close();
}

/**
 * Starts a host on 127.0.0.1 at `port` (0 picks a free one) with its home at `home`.
 * Resolves once it listens and admin.token is written. Without `secretKey` it takes
 * LARK_SECRET_KEY out of the environment; without either it keeps its own key in `keyDir`.
 * `log` gets the lines worth telling whoever runs the host. `engines`: {scripted: true} for
 * the scripted agent whatever is installed (the default under LARK_HOST_ENGINES=scripted),
 * else options of the real engines (baseEnv, idleMs, graceMs).
 */
export async function startHost({
  home,
  port = 7421,
  secretKey = takeSecretKey(),
  keyDir = keyDirectory(),
  log = (line) => console.log(line),
  faults = null,
  corsOrigins = process.env.LARK_HOST_CORS_ORIGINS,
  stepMs,
  now = Date.now,
  scheduleMs,
  engineStepMs,
  engines: engineOptions = { scripted: scriptedOnly() },
} = {}) {
  if (!home) throw new Error('startHost needs a home directory');
  const plan = new FaultPlan(faults);
  const adminToken = randomToken(32);
  const address = { port: 0, baseURL: '' }; // Known once the server listens.
  const { store, service, pairing } = openHome(home, { secretKey, keyDir, log, now, stepMs, scheduleMs, engineStepMs, engineOptions, plan, address, adminToken });
  const { server, events } = serve({ service, pairing, plan, adminToken, address, corsOrigins });
  address.port = await listen(server, port);
  address.baseURL = `http://127.0.0.1:${address.port}/`;
  const tokenFile = path.join(home, 'admin.token');
  writeFileAtomic(tokenFile, adminToken, 0o600);
  service.start();
  service.features.start();
  await store.flush();

  let closing = null;
  const close = () => {
    closing ??= stop({ service, store, server, events, tokenFile, adminToken });
    return closing;
  };
  return { port: address.port, baseURL: address.baseURL, adminToken, home, service, pairing, store, close };
}
