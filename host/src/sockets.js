// Event sockets: the WebSocket upgrade of GET v1/events (checked and authenticated before
// the handshake), the backlog after the cursor then each new event, the injected faults
// of test runs, pings that drop dead peers, and closing a revoked device's sockets.
import { WebSocketServer } from 'ws';
import { sleep } from './requests.js';

const PING_MS = 30_000;
const REORDER_HOLD_MS = 200;

function refuse(socket, status, text) {
  socket.write(`HTTP/1.1 ${status} ${text}\r\nConnection: close\r\nContent-Type: text/plain\r\nContent-Length: ${Buffer.byteLength(text)}\r\n\r\n${text}`);
  socket.destroy();
}

// Each peer must answer a ping before the next round or it is dropped.
function pingAll(sockets) {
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
}

/** Sends events on `ws`, with the plan's gaps, reorders, duplicates and drops. */
function faultyDelivery(ws, plan) {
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
      heldTimer = setTimeout(flushHeld, REORDER_HOLD_MS);
      return;
    }
    ws.send(text);
    if (plan.hit('dup')) ws.send(text);
    if (held) flushHeld();
    if (plan.hit('drop')) ws.close(1011, 'Injected drop');
  };
  return { deliver, dispose: () => clearTimeout(heldTimer) };
}

/**
 * The event sockets of one host. `onUpgrade` serves the server's upgrade event,
 * `closeDevice(id)` ends a revoked device's sockets, `close()` stops pinging and ends them all.
 */
export class EventSockets {
  /** @param {object} opts service, plan (FaultPlan), checks (RequestChecks) */
  constructor({ service, plan, checks }) {
    this.service = service;
    this.plan = plan;
    this.checks = checks;
    this.sockets = new Set();
    this.wss = new WebSocketServer({ noServer: true, maxPayload: 64 * 1024 });
    this.pinger = setInterval(() => pingAll(this.sockets), PING_MS);
    this.pinger.unref();
    this.onUpgrade = (req, socket, head) => {
      this.upgrade(req, socket, head).catch(() => socket.destroy());
    };
  }

  async upgrade(req, socket, head) {
    socket.on('error', () => socket.destroy());
    const url = new URL(req.url ?? '/', 'http://127.0.0.1');
    if (!this.checks.hostOk(req)) return refuse(socket, 421, 'Misdirected Request');
    if (url.pathname !== '/v1/events') return refuse(socket, 404, 'Not Found');
    if (this.checks.originCheck(req) === 'refused') return refuse(socket, 403, 'Forbidden');
    const device = this.checks.authenticate(req, url.searchParams);
    if (!device) return refuse(socket, 401, 'Unauthorized');
    const threadID = url.searchParams.get('thread_id') ?? '';
    const afterText = url.searchParams.get('after') ?? '0';
    if (!/^\d{1,15}$/.test(afterText)) return refuse(socket, 400, 'Bad Request');
    if (!this.service.log.has(threadID)) return refuse(socket, 404, 'Not Found');
    if (this.plan.latency > 0) await sleep(this.plan.latency);
    if (!this.service.log.has(threadID) || socket.destroyed) return refuse(socket, 404, 'Not Found');
    this.wss.handleUpgrade(req, socket, head, (ws) => this.follow(ws, device, threadID, Number(afterText)));
  }

  follow(ws, device, threadID, after) {
    ws.deviceID = device.id;
    ws.alive = true;
    this.sockets.add(ws);
    ws.on('error', () => ws.terminate());
    ws.on('pong', () => {
      ws.alive = true;
    });
    const { deliver, dispose } = faultyDelivery(ws, this.plan);
    // Backlog and subscription happen in one turn, so no event falls between them.
    const { events } = this.service.log.page(threadID, after, Number.MAX_SAFE_INTEGER);
    for (const event of events) deliver(event);
    const unsubscribe = this.service.log.subscribe(threadID, (event) => {
      if (event === null) ws.close(1000, 'Thread deleted');
      else deliver(event);
    });
    ws.on('close', () => {
      unsubscribe();
      dispose();
      this.sockets.delete(ws);
    });
  }

  closeDevice(deviceID) {
    for (const ws of this.sockets) if (ws.deviceID === deviceID) ws.close(1008, 'Device revoked');
  }

  close() {
    clearInterval(this.pinger);
    for (const ws of this.sockets) ws.terminate();
  }
}
