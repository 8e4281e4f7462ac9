// A stand-in for the Anthropic Messages API on loopback, for recording Claude Code's streams:
// each request is answered from a script chosen by the first user message ("scenario X"),
// streamed as server-sent events. No model runs; nothing leaves this computer.
import http from 'node:http';

const sse = (res, event, data) => res.write(`event: ${event}\ndata: ${JSON.stringify(data)}\n\n`);

function streamText(res, model, text) {
  sse(res, 'message_start', { type: 'message_start', message: { id: 'msg_rec', type: 'message', role: 'assistant', model, content: [], stop_reason: null, usage: { input_tokens: 10, output_tokens: 1 } } });
  sse(res, 'content_block_start', { type: 'content_block_start', index: 0, content_block: { type: 'text', text: '' } });
  for (const piece of text.match(/\S+\s*/g) ?? []) sse(res, 'content_block_delta', { type: 'content_block_delta', index: 0, delta: { type: 'text_delta', text: piece } });
  sse(res, 'content_block_stop', { type: 'content_block_stop', index: 0 });
  sse(res, 'message_delta', { type: 'message_delta', delta: { stop_reason: 'end_turn' }, usage: { output_tokens: 5 } });
  sse(res, 'message_stop', { type: 'message_stop' });
  res.end();
}

function streamTool(res, model, name, input) {
  sse(res, 'message_start', { type: 'message_start', message: { id: 'msg_rec', type: 'message', role: 'assistant', model, content: [], stop_reason: null, usage: { input_tokens: 10, output_tokens: 1 } } });
  sse(res, 'content_block_start', { type: 'content_block_start', index: 0, content_block: { type: 'tool_use', id: 'toolu_rec1', name, input: {} } });
  sse(res, 'content_block_delta', { type: 'content_block_delta', index: 0, delta: { type: 'input_json_delta', partial_json: JSON.stringify(input) } });
  sse(res, 'content_block_stop', { type: 'content_block_stop', index: 0 });
  sse(res, 'message_delta', { type: 'message_delta', delta: { stop_reason: 'tool_use' }, usage: { output_tokens: 5 } });
  sse(res, 'message_stop', { type: 'message_stop' });
  res.end();
}

const text = (content) => (typeof content === 'string' ? content : (content ?? []).map((c) => c.text ?? '').join(''));

export function startServer({ key = 'test-key', work = process.cwd() } = {}) {
  const log = [];
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (c) => (body += c));
    req.on('end', () => {
      log.push({ method: req.method, url: req.url });
      if (req.headers['x-api-key'] !== key && req.headers.authorization !== `Bearer ${key}`) {
        res.writeHead(401, { 'content-type': 'application/json' });
        res.end(JSON.stringify({ type: 'error', error: { type: 'authentication_error', message: 'invalid x-api-key' } }));
        return;
      }
      if (!req.url.startsWith('/v1/messages') || req.url.includes('count_tokens')) {
        res.writeHead(200, { 'content-type': 'application/json' });
        res.end(JSON.stringify({ input_tokens: 10 }));
        return;
      }
      const request = JSON.parse(body || '{}');
      const messages = request.messages ?? [];
      const firstUser = text(messages.find((m) => m.role === 'user')?.content);
      const scenario = /scenario (\w[\w-]*)/.exec(firstUser)?.[1] ?? 'plain';
      const last = messages.at(-1);
      const hadTool = Array.isArray(last?.content) && last.content.some((c) => c.type === 'tool_result');
      if (!request.stream) {
        res.writeHead(200, { 'content-type': 'application/json' });
        res.end(JSON.stringify({ id: 'msg_rec', type: 'message', role: 'assistant', model: request.model, content: [{ type: 'text', text: 'Recorded chat' }], stop_reason: 'end_turn', usage: { input_tokens: 1, output_tokens: 1 } }));
        return;
      }
      res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache' });
      if (scenario === 'read' && !hadTool) return streamTool(res, request.model, 'Read', { file_path: `${work}/notes.md` });
      if ((scenario === 'bash' || scenario === 'wait') && !hadTool) return streamTool(res, request.model, 'Bash', { command: 'touch made.txt', description: 'Make a file' });
      if (hadTool) return streamText(res, request.model, 'Done: I looked.');
      return streamText(res, request.model, 'Hello, I am Claude.');
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, port: server.address().port, log })));
}
