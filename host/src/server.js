// The HTTP app: routes, checks input and authentication, and hands every operation to
// the service. Also the event socket and the injected faults of test runs.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { WebSocketServer } from 'ws';
import { Store } from './store.js';
import { initialState, upgradeState } from './seed.js';
import { Service } from './service.js';
import { Pairing, HttpFailure } from './pairing.js';
import { Documents } from './documents.js';
import { FaultPlan } from './faults.js';
import { RpcError } from './params.js';
import { loadSealingKey, Sealer, randomToken, safeEqual } from './secrets.js';
import { writeFileAtomic } from './home.js';
import { registerFeatures } from './features.js';

const MAX_BODY = 1024 * 1024;
const DEV_ORIGINS = ['http://127.0.0.1:1420', 'http://localhost:1420'];
const PING_MS = 30_000;

/** Origins allowed cross-origin: the document's development server and LARK_HOST_CORS_ORIGINS. */
export function allowedOrigins(extra = '') {
  const list = new Set(DEV_ORIGINS);
  for (const item of String(extra ?? '').split(',')) {
    const origin = item.trim().replace(/\/$/, '');
    if (origin) list.add(origin);
  }
  return list;
}

class JsonBodyError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    const onData = (chunk) => {
      size += chunk.length;
      if (size > MAX_BODY) {
        // Stop keeping the body, let the rest drain, and answer 413 on a closing connection.
        req.off('data', onData);
        req.resume();
        reject(new JsonBodyError(413, 'Request body too large.'));
        return;
      }
      chunks.push(chunk);
    };
    req.on('data', onData);
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    req.on('error', reject);
  });
}

async function readJson(req, { emptyIs } = {}) {
  const text = await readBody(req);
  if (emptyIs !== undefined && text.trim() === '') return emptyIs;
  try {
    return JSON.parse(text);
  } catch {
    throw new JsonBodyError(400, 'The body is not valid JSON.');
  }
}

function bearer(header) {
  if (typeof header !== 'string') return null;
  const m = /^Bearer\s+(\S+)\s*$/i.exec(header);
  return m ? m[1] : null;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/**
 * Starts a host on 127.0.0.1 at `port` (0 picks a free one) with its home at `home`.
 * Resolves once it listens and admin.token is written.
 */
export async function startHost({
  home,
  port = 7421,
  secretKey = process.env.LARK_SECRET_KEY,
  faults = null,
  corsOrigins = process.env.LARK_HOST_CORS_ORIGINS,
  stepMs,
  now = Date.now,
  scheduleMs,
  engineStepMs,
} = {}) {
  if (!home) throw new Error('startHost needs a home directory');
  fs.mkdirSync(home, { recursive: true, mode: 0o700 });
  const sealer = new Sealer(loadSealingKey(home, secretKey).key);
  const store = new Store(path.join(home, 'state.json'), initialState, upgradeState);
  store.load();
  const documents = new Documents(path.join(home, 'documents'));
  const service = new Service({ store, now, stepMs, documents });
  const pairing = new Pairing(store, { now });
  const plan = new FaultPlan(faults);
  const origins = allowedOrigins(corsOrigins);
  const adminToken = randomToken(32);
  const sockets = new Set();
  let baseURL = '';

  const features = registerFeatures(service, {
    sealer,
    home,
    now,
    scheduleMs,
    engineStepMs,
    faults: plan,
    baseURL: () => baseURL,
    tokensToHide: () => [adminToken, ...(secretKey ? [secretKey] : [])],
  });
  service.features = features;

  const hostOk = (req) => {
    // Refuse requests addressed to another name: a DNS-rebound page would carry its own.
    const h = String(req.headers.host ?? '').toLowerCase();
    const m = /^(127\.0\.0\.1|localhost|\[::1\])(:(\d+))?$/.exec(h);
    return m !== null && (!m[3] || Number(m[3]) === actualPort);
  };

  /**
   * "allowed" for a listed origin, "refused" for any other web page (http, https or the
   * opaque "null"), "none" otherwise: no Origin, or the desktop app's own scheme.
   */
  const originCheck = (req) => {
    const origin = req.headers.origin;
    if (origin === undefined) return 'none';
    if (origins.has(origin)) return 'allowed';
    if (origin === 'null' || /^https?:/i.test(origin)) return 'refused';
    return 'none';
  };

  const send = (res, status, body, extraHeaders = {}) => {
    const text = typeof body === 'string' ? body : JSON.stringify(body);
    res.writeHead(status, {
      'content-type': typeof body === 'string' ? 'text/plain; charset=utf-8' : 'application/json',
      'cache-control': 'no-store',
      'x-content-type-options': 'nosniff',
      ...extraHeaders,
    });
    res.end(text);
  };

  const corsHeaders = (req, allowed) => allowed ? {
    'access-control-allow-origin': req.headers.origin,
    vary: 'Origin',
  } : {};

  const authenticate = (req, query) => {
    const credential = bearer(req.headers.authorization) ?? query?.get('access_token') ?? null;
    const deviceID = req.headers['x-harp-device-id'] ?? query?.get('device_id') ?? null;
    return pairing.authenticate(typeof deviceID === 'string' ? deviceID : null, credential);
  };

  const adminOk = (req) => safeEqual(String(req.headers['x-lark-admin'] ?? ''), adminToken);

  async function handle(req, res) {
    const url = new URL(req.url ?? '/', 'http://127.0.0.1');
    if (!hostOk(req)) return send(res, 421, { error: { code: 'wrong_host', message: 'This host only answers for 127.0.0.1 and localhost.' } });
    const origin = originCheck(req);
    const isPublic = url.pathname === '/v1/rpc' || url.pathname === '/v1/pairing/exchange';
    const cors = corsHeaders(req, origin === 'allowed' && isPublic);

    if (req.method === 'OPTIONS') {
      if (origin !== 'allowed' || !isPublic) return send(res, 403, { error: { code: 'cors', message: 'Origin not allowed.' } });
      res.writeHead(204, {
        ...cors,
        'access-control-allow-methods': 'POST, OPTIONS',
        'access-control-allow-headers': 'authorization, content-type, x-harp-device-id',
        'access-control-max-age': '600',
      });
      return res.end();
    }
    // A page from any other origin may not act here, even with a request that needs no preflight.
    if (origin === 'refused' || (origin === 'allowed' && !isPublic && !url.pathname.startsWith('/signin/'))) {
      return send(res, 403, { error: { code: 'cors', message: 'Origin not allowed.' } });
    }
    if (plan.latency > 0) await sleep(plan.latency);

    try {
      if (url.pathname === '/' && req.method === 'GET') {
        return send(res, 200, { name: 'Lark development host', version: '0.4.6' });
      }
      if (url.pathname === '/admin/offers' && req.method === 'POST') {
        if (!adminOk(req)) return send(res, 401, { error: { code: 'unauthorized', message: 'Admin token required.' } });
        const body = await readJson(req, { emptyIs: {} });
        const ttl = body && typeof body === 'object' ? body.ttlSeconds : undefined;
        const { url: link } = pairing.createOffer(baseURL, ttl);
        return send(res, 200, { url: link });
      }
      if (url.pathname === '/admin/devices' && req.method === 'GET') {
        if (!adminOk(req)) return send(res, 401, { error: { code: 'unauthorized', message: 'Admin token required.' } });
        return send(res, 200, { devices: pairing.devices() });
      }
      if (url.pathname === '/admin/devices/revoke' && req.method === 'POST') {
        if (!adminOk(req)) return send(res, 401, { error: { code: 'unauthorized', message: 'Admin token required.' } });
        const body = await readJson(req);
        const device = pairing.revoke(body?.device);
        closeDeviceSockets(device.id);
        return send(res, 200, { device: pairing.devices().find((d) => d.id === device.id) });
      }
      if (url.pathname === '/v1/pairing/exchange' && req.method === 'POST') {
        const body = await readJson(req);
        return send(res, 200, pairing.exchange(body, baseURL), cors);
      }
      if (url.pathname === '/v1/rpc' && req.method === 'POST') return await rpc(req, res, cors);
      if (url.pathname.startsWith('/signin/') && req.method === 'GET') {
        const page = features.signInPage(url.pathname.slice('/signin/'.length), url.searchParams);
        res.writeHead(page.status, {
          'content-type': 'text/html; charset=utf-8',
          'cache-control': 'no-store',
          'content-security-policy': "default-src 'none'; style-src 'unsafe-inline'",
          'x-content-type-options': 'nosniff',
        });
        return res.end(page.html);
      }
      return send(res, 404, { error: { code: 'not_found', message: 'No such endpoint.' } }, cors);
    } catch (err) {
      if (err instanceof HttpFailure || err instanceof JsonBodyError) {
        const close = err.status === 413 ? { connection: 'close' } : {};
        return send(res, err.status, { error: { code: 'rejected', message: err.message } }, { ...cors, ...close });
      }
      console.error('lark-host: request failed:', err);
      return send(res, 500, { error: { code: 'internal', message: 'The host hit an internal error.' } }, cors);
    }
  }

  async function rpc(req, res, cors) {
    const device = authenticate(req);
    if (!device) return send(res, 401, { error: { code: 'unauthorized', message: 'This device is not authorised.' } }, cors);
    if (plan.hit('http500')) return send(res, 500, { error: { code: 'injected', message: 'Injected failure.' } }, cors);
    const envelope = await readJson(req);
    if (plan.hit('malformed')) {
      res.writeHead(200, { 'content-type': 'application/json', ...cors });
      return res.end('{"result": {"trunc');
    }
    const id = envelope && typeof envelope.id === 'string' ? envelope.id : null;
    const answer = (body) => send(res, 200, id === null ? body : { id, ...body }, cors);
    if (!envelope || typeof envelope !== 'object' || Array.isArray(envelope)) {
      return answer({ error: { code: 'bad_request', message: 'The request is not an envelope object.' } });
    }
    if (envelope.protocolVersion !== 1) {
      return answer({ error: { code: 'unsupported_protocol', message: 'Only protocol version 1 is supported.' } });
    }
    if (typeof envelope.method !== 'string') return answer({ error: { code: 'bad_request', message: '"method" must be text.' } });
    const params = envelope.parameters ?? {};
    if (typeof params !== 'object' || Array.isArray(params)) {
      return answer({ error: { code: 'invalid_params', message: '"parameters" must be an object.' } });
    }
    try {
      const result = await service.call(envelope.method, params, device);
      return answer({ result: result ?? null });
    } catch (err) {
      if (err instanceof RpcError) return answer({ error: { code: err.code, message: err.message } });
      console.error(`lark-host: ${envelope.method} failed:`, err);
      return answer({ error: { code: 'internal', message: 'The host hit an internal error.' } });
    }
  }

  // Event socket ----------------------------------------------------------------
  const wss = new WebSocketServer({ noServer: true, maxPayload: 64 * 1024 });

  const refuse = (socket, status, text) => {
    socket.write(`HTTP/1.1 ${status} ${text}\r\nConnection: close\r\nContent-Type: text/plain\r\nContent-Length: ${Buffer.byteLength(text)}\r\n\r\n${text}`);
    socket.destroy();
  };

  function closeDeviceSockets(deviceID) {
    for (const ws of sockets) if (ws.deviceID === deviceID) ws.close(1008, 'Device revoked');
  }

  async function upgrade(req, socket, head) {
    socket.on('error', () => socket.destroy());
    const url = new URL(req.url ?? '/', 'http://127.0.0.1');
    if (!hostOk(req)) return refuse(socket, 421, 'Misdirected Request');
    if (url.pathname !== '/v1/events') return refuse(socket, 404, 'Not Found');
    if (originCheck(req) === 'refused') return refuse(socket, 403, 'Forbidden');
    const device = authenticate(req, url.searchParams);
    if (!device) return refuse(socket, 401, 'Unauthorized');
    const threadID = url.searchParams.get('thread_id') ?? '';
    const afterText = url.searchParams.get('after') ?? '0';
    if (!/^\d{1,15}$/.test(afterText)) return refuse(socket, 400, 'Bad Request');
    if (!service.log.has(threadID)) return refuse(socket, 404, 'Not Found');
    if (plan.latency > 0) await sleep(plan.latency);
    if (!service.log.has(threadID) || socket.destroyed) return refuse(socket, 404, 'Not Found');
    wss.handleUpgrade(req, socket, head, (ws) => follow(ws, device, threadID, Number(afterText)));
  }

  function follow(ws, device, threadID, after) {
    ws.deviceID = device.id;
    ws.alive = true;
    sockets.add(ws);
    ws.on('error', () => ws.terminate());
    ws.on('pong', () => {
      ws.alive = true;
    });
    let held = null;
    let heldTimer = null;
    const flushHeld = () => {
      clearTimeout(heldTimer);
      heldTimer = null;
      if (held && ws.readyState === ws.OPEN) ws.send(held);
      held = null;
    };
    const deliver = (event) => {
      if (ws.readyState !== ws.OPEN) return;
      const text = JSON.stringify(event);
      if (plan.hit('gap')) return;
      if (plan.hit('reorder') && !held) {
        held = text;
        heldTimer = setTimeout(flushHeld, 200);
        return;
      }
      ws.send(text);
      if (plan.hit('dup')) ws.send(text);
      if (held) flushHeld();
      if (plan.hit('drop')) ws.close(1011, 'Injected drop');
    };
    // Backlog and subscription happen in one turn, so no event falls between them.
    const { events } = service.log.page(threadID, after, Number.MAX_SAFE_INTEGER);
    for (const event of events) deliver(event);
    const unsubscribe = service.log.subscribe(threadID, (event) => {
      if (event === null) ws.close(1000, 'Thread deleted');
      else deliver(event);
    });
    ws.on('close', () => {
      unsubscribe();
      clearTimeout(heldTimer);
      sockets.delete(ws);
    });
  }

  const pinger = setInterval(() => {
    for (const ws of sockets) {
      if (!ws.alive) {
        ws.terminate();
        continue;
      }
      ws.alive = false;
      try {
        ws.ping();
      } catch {
        ws.terminate(); // Already closing.
      }
    }
  }, PING_MS);
  pinger.unref();

  const server = http.createServer((req, res) => {
    handle(req, res).catch((err) => {
      console.error('lark-host: request failed:', err);
      if (!res.headersSent) send(res, 500, { error: { code: 'internal', message: 'The host hit an internal error.' } });
      else res.destroy();
    });
  });
  server.on('upgrade', (req, socket, head) => {
    upgrade(req, socket, head).catch(() => socket.destroy());
  });
  server.on('clientError', (_err, socket) => socket.destroy());

  let actualPort = 0;
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => {
      server.off('error', reject);
      resolve();
    });
  });
  actualPort = server.address().port;
  baseURL = `http://127.0.0.1:${actualPort}/`;
  const tokenFile = path.join(home, 'admin.token');
  writeFileAtomic(tokenFile, adminToken, 0o600);
  service.start();
  features.start();
  await store.flush();

  let closing = null;
  const close = () => {
    closing ??= (async () => {
      clearInterval(pinger);
      features.stop();
      service.shutdown();
      try {
        if (fs.readFileSync(tokenFile, 'utf8') === adminToken) fs.unlinkSync(tokenFile);
      } catch {
        // Already gone.
      }
      for (const ws of sockets) ws.terminate();
      await new Promise((resolve) => {
        server.close(() => resolve());
        server.closeAllConnections();
      });
      await store.close();
    })();
    return closing;
  };

  return { port: actualPort, baseURL, adminToken, home, service, pairing, store, close };
}
