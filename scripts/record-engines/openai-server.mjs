// A stand-in for the OpenAI Responses API on loopback, for recording Codex's app server:
// each request is answered from a script chosen by the person's message ("scenario X"),
// streamed as server-sent events over HTTP or as messages over a WebSocket (Codex tries
// the WebSocket first). No model runs; nothing leaves this computer.
import http from 'node:http';
import { createRequire } from 'node:module';

const require = createRequire(new URL('../../host/package.json', import.meta.url));
const { WebSocketServer } = require('ws');

const textOf = (item) => (item?.content ?? []).map((c) => c.text ?? '').join('');

/** The events of one response: a message, or a call of the code-mode `exec` tool. */
function events(request, script) {
  const id = `resp_rec${Math.random().toString(36).slice(2, 8)}`;
  const out = [{ type: 'response.created', response: { id } }];
  if (script.code) {
    const item = { type: 'custom_tool_call', id: 'ctc_rec1', call_id: 'call_rec1', name: 'exec', input: script.code };
    out.push({ type: 'response.output_item.added', output_index: 0, item: { ...item, input: '' } });
    out.push({ type: 'response.output_item.done', output_index: 0, item });
  } else {
    const item = { type: 'message', id: 'msg_rec1', role: 'assistant', content: [] };
    out.push({ type: 'response.output_item.added', output_index: 0, item });
    out.push({ type: 'response.content_part.added', item_id: 'msg_rec1', output_index: 0, content_index: 0, part: { type: 'output_text', text: '' } });
    for (const piece of script.text.match(/\S+\s*/g) ?? []) out.push({ type: 'response.output_text.delta', item_id: 'msg_rec1', output_index: 0, content_index: 0, delta: piece });
    out.push({ type: 'response.output_item.done', output_index: 0, item: { ...item, content: [{ type: 'output_text', text: script.text, annotations: [] }] } });
  }
  out.push({ type: 'response.completed', response: { id, model: request.model, usage: { input_tokens: 10, input_tokens_details: { cached_tokens: 0 }, output_tokens: 5, output_tokens_details: { reasoning_tokens: 0 }, total_tokens: 15 } } });
  return out;
}

/** What the model "says" to a request, from the scenario and whether a tool has answered. */
function script(request) {
  const input = request.input ?? [];
  const users = input.filter((i) => i.type === 'message' && i.role === 'user').map(textOf);
  const scenario = [...users].reverse().map((t) => /^scenario (\w[\w-]*)/.exec(t)?.[1]).find(Boolean) ?? 'plain';
  const last = input.at(-1);
  const hadTool = /_output$/.test(last?.type ?? '');
  if (hadTool) return { text: 'Done: I looked.' };
  if (scenario === 'read') return { code: 'const r = await tools.exec_command({ cmd: "cat notes.md" });\ntext(r.output);\n' };
  if (scenario === 'command' || scenario === 'wait') return { code: 'const r = await tools.exec_command({ cmd: "touch made.txt" });\ntext(r.output);\n' };
  if (scenario === 'patch') return { code: 'await tools.apply_patch("*** Begin Patch\\n*** Add File: made.md\\n+made\\n*** End Patch\\n");\n' };
  return { text: 'Hello, I am Codex.' };
}

export function startServer({ key = 'test-key' } = {}) {
  const log = [];
  const authorized = (req) => req.headers.authorization === `Bearer ${key}`;
  const refusal = JSON.stringify({ error: { message: 'Incorrect API key provided.', type: 'invalid_request_error', param: null, code: 'invalid_api_key' } });
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (c) => (body += c));
    req.on('end', () => {
      log.push({ method: req.method, url: req.url });
      if (!authorized(req)) {
        res.writeHead(401, { 'content-type': 'application/json' });
        res.end(refusal);
        return;
      }
      if (req.method === 'GET' && req.url.startsWith('/v1/models')) {
        res.writeHead(200, { 'content-type': 'application/json' });
        res.end(JSON.stringify({ models: [] }));
        return;
      }
      if (req.method !== 'POST' || !req.url.startsWith('/v1/responses')) {
        res.writeHead(404, { 'content-type': 'application/json' });
        res.end('{"error":{"message":"not here"}}');
        return;
      }
      const request = JSON.parse(body || '{}');
      res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache' });
      for (const e of events(request, script(request))) res.write(`event: ${e.type}\ndata: ${JSON.stringify(e)}\n\n`);
      res.end();
    });
  });
  const sockets = new WebSocketServer({ noServer: true });
  server.on('upgrade', (req, socket, head) => {
    log.push({ method: 'WS', url: req.url });
    if (!authorized(req)) {
      socket.end(`HTTP/1.1 401 Unauthorized\r\ncontent-type: application/json\r\ncontent-length: ${refusal.length}\r\n\r\n${refusal}`);
      return;
    }
    sockets.handleUpgrade(req, socket, head, (ws) => {
      ws.on('message', (data) => {
        const request = JSON.parse(String(data));
        log.push({ method: 'WS', type: request.type });
        if (request.type !== 'response.create') return;
        for (const e of events(request, script(request))) ws.send(JSON.stringify(e));
      });
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, port: server.address().port, log })));
}
