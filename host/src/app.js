// The HTTP app: checks each request's host name and origin, answers preflights, reads
// JSON bodies with a size limit, and routes each endpoint to pairing (offers, devices,
// exchange), the service (v1/rpc) or the sign-in pages. It holds no operations itself.
import { HttpFailure } from './pairing.js';
import { RpcError } from './params.js';
import { safeEqual } from './secrets.js';
import { sleep } from './requests.js';
import { HOST_VERSION } from './version.js';

const MAX_BODY = 1024 * 1024;
const PUBLIC_PATHS = new Set(['/v1/rpc', '/v1/pairing/exchange']);
const CORS_REFUSED = { error: { code: 'cors', message: 'Origin not allowed.' } };
const INTERNAL = { error: { code: 'internal', message: 'The host hit an internal error.' } };
const ADMIN_REQUIRED = { error: { code: 'unauthorized', message: 'Admin token required.' } };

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

function send(res, status, body, extraHeaders = {}) {
  const text = typeof body === 'string' ? body : JSON.stringify(body);
  res.writeHead(status, {
    'content-type': typeof body === 'string' ? 'text/plain; charset=utf-8' : 'application/json',
    'cache-control': 'no-store',
    'x-content-type-options': 'nosniff',
    ...extraHeaders,
  });
  res.end(text);
}

function preflight(res, origin, isPublic, cors) {
  if (origin !== 'allowed' || !isPublic) return send(res, 403, CORS_REFUSED);
  res.writeHead(204, {
    ...cors,
    'access-control-allow-methods': 'POST, OPTIONS',
    'access-control-allow-headers': 'authorization, content-type, x-harp-device-id',
    'access-control-max-age': '600',
  });
  return res.end();
}

function sendPage(res, page) {
  res.writeHead(page.status, {
    'content-type': 'text/html; charset=utf-8',
    'cache-control': 'no-store',
    'content-security-policy': "default-src 'none'; style-src 'unsafe-inline'",
    'x-content-type-options': 'nosniff',
  });
  return res.end(page.html);
}

// A request the host refuses on its merits keeps its status; anything else is a 500.
function sendFailure(res, err, cors) {
  if (err instanceof HttpFailure || err instanceof JsonBodyError) {
    const close = err.status === 413 ? { connection: 'close' } : {};
    return send(res, err.status, { error: { code: 'rejected', message: err.message } }, { ...cors, ...close });
  }
  console.error('lark-host: request failed:', err);
  return send(res, 500, INTERNAL, cors);
}

/** What is wrong with an RPC envelope, as an error to answer, or null when it is sound. */
function envelopeProblem(envelope) {
  if (!envelope || typeof envelope !== 'object' || Array.isArray(envelope)) {
    return { code: 'bad_request', message: 'The request is not an envelope object.' };
  }
  if (envelope.protocolVersion !== 1) return { code: 'unsupported_protocol', message: 'Only protocol version 1 is supported.' };
  if (typeof envelope.method !== 'string') return { code: 'bad_request', message: '"method" must be text.' };
  const params = envelope.parameters ?? {};
  if (typeof params !== 'object' || Array.isArray(params)) return { code: 'invalid_params', message: '"parameters" must be an object.' };
  return null;
}

async function callMethod(service, envelope, device) {
  try {
    const result = await service.call(envelope.method, envelope.parameters ?? {}, device);
    return { result: result ?? null };
  } catch (err) {
    if (err instanceof RpcError) return { error: { code: err.code, message: err.message } };
    console.error(`lark-host: ${envelope.method} failed:`, err);
    return INTERNAL;
  }
}

async function rpc({ service, plan, checks }, { req, res, cors }) {
  const device = checks.authenticate(req);
  if (!device) return send(res, 401, { error: { code: 'unauthorized', message: 'This device is not authorised.' } }, cors);
  if (plan.hit('http500')) return send(res, 500, { error: { code: 'injected', message: 'Injected failure.' } }, cors);
  const envelope = await readJson(req);
  if (plan.hit('malformed')) {
    res.writeHead(200, { 'content-type': 'application/json', ...cors });
    return res.end('{"result": {"trunc');
  }
  const id = envelope && typeof envelope.id === 'string' ? envelope.id : null;
  const problem = envelopeProblem(envelope);
  const body = problem ? { error: problem } : await callMethod(service, envelope, device);
  return send(res, 200, id === null ? body : { id, ...body }, cors);
}

async function createOffer({ pairing, address }, { req, res }) {
  const body = await readJson(req, { emptyIs: {} });
  const ttl = body && typeof body === 'object' ? body.ttlSeconds : undefined;
  const { url: link } = pairing.createOffer(address.baseURL, ttl);
  return send(res, 200, { url: link });
}

async function revokeDevice({ pairing, closeDeviceSockets }, { req, res }) {
  const body = await readJson(req);
  const device = pairing.revoke(body?.device);
  closeDeviceSockets(device.id);
  return send(res, 200, { device: pairing.devices().find((d) => d.id === device.id) });
}

async function exchange({ pairing, address }, { req, res, cors }) {
  const body = await readJson(req);
  return send(res, 200, pairing.exchange(body, address.baseURL), cors);
}

/** "METHOD /path" → handler(host, request); admin endpoints want the admin token first. */
function routeTable() {
  const admin = (handler) => (host, r) => (safeEqual(String(r.req.headers['x-lark-admin'] ?? ''), host.adminToken)
    ? handler(host, r)
    : send(r.res, 401, ADMIN_REQUIRED));
  return new Map([
    ['GET /', (_host, { res }) => send(res, 200, { name: 'Lark development host', version: HOST_VERSION })],
    ['POST /admin/offers', admin(createOffer)],
    ['GET /admin/devices', admin(({ pairing }, { res }) => send(res, 200, { devices: pairing.devices() }))],
    ['POST /admin/devices/revoke', admin(revokeDevice)],
    ['POST /v1/pairing/exchange', exchange],
    ['POST /v1/rpc', rpc],
  ]);
}

const ROUTES = routeTable();

function route(host, r) {
  const { req, res, url, cors } = r;
  const handler = ROUTES.get(`${req.method} ${url.pathname}`);
  if (handler) return handler(host, r);
  if (url.pathname.startsWith('/signin/') && req.method === 'GET') {
    return sendPage(res, host.features.signInPage(url.pathname.slice('/signin/'.length), url.searchParams));
  }
  return send(res, 404, { error: { code: 'not_found', message: 'No such endpoint.' } }, cors);
}

async function handle(host, req, res) {
  const url = new URL(req.url ?? '/', 'http://127.0.0.1');
  if (!host.checks.hostOk(req)) return send(res, 421, { error: { code: 'wrong_host', message: 'This host only answers for 127.0.0.1 and localhost.' } });
  const origin = host.checks.originCheck(req);
  const isPublic = PUBLIC_PATHS.has(url.pathname);
  const cors = origin === 'allowed' && isPublic ? { 'access-control-allow-origin': req.headers.origin, vary: 'Origin' } : {};
  if (req.method === 'OPTIONS') return preflight(res, origin, isPublic, cors);
  // A page from any other origin may not act here, even with a request that needs no preflight.
  if (origin === 'refused' || (origin === 'allowed' && !isPublic && !url.pathname.startsWith('/signin/'))) {
    return send(res, 403, CORS_REFUSED);
  }
  if (host.plan.latency > 0) await sleep(host.plan.latency);
  try {
    return await route(host, { req, res, url, cors });
  } catch (err) {
    return sendFailure(res, err, cors);
  }
}

/**
 * The request listener of one host, given its service, pairing, features, fault plan,
 * request checks, admin token, address (`baseURL` is read when a link is made) and
 * `closeDeviceSockets(id)`, run when the admin revokes a device.
 */
export function createApp(host) {
  return (req, res) => {
    handle(host, req, res).catch((err) => {
      console.error('lark-host: request failed:', err);
      if (!res.headersSent) send(res, 500, INTERNAL);
      else res.destroy();
    });
  };
}
