// An OpenAI-compatible chat provider on 127.0.0.1 for the generation scenario. It answers
// POST <base>/chat/completions with a complete quiz page that follows the page contract
// (teacher and activity from the address, answers posted to /api/submit), wrapped in a
// Markdown fence as models often do. A streaming request gets server-sent events in small
// pieces over a few seconds, so the page's live progress has something to show.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const fixtures = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'fixtures');
export const QUIZ_PAGE = fs.readFileSync(path.join(fixtures, 'quiz.html'), 'utf8');

export async function startFakeAi({ key = 'sk-e2e-test-1234', pieces = 24, pieceDelayMs = 120 } = {}) {
  const requests = [];
  const server = http.createServer((req, res) => {
    let raw = '';
    req.setEncoding('utf8');
    req.on('data', (c) => { raw += c; });
    req.on('end', async () => {
      let body = null;
      try { body = JSON.parse(raw); } catch { /* answered below */ }
      requests.push({ url: req.url, auth: req.headers.authorization, body });
      if (req.method !== 'POST' || !req.url.endsWith('/chat/completions') || !body) {
        res.writeHead(404, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify({ error: { message: 'not found' } }));
        return;
      }
      if (req.headers.authorization !== `Bearer ${key}`) {
        res.writeHead(401, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify({ error: { message: 'invalid api key' } }));
        return;
      }
      const answer = `好的，下面是页面代码：\n\`\`\`html\n${QUIZ_PAGE}\`\`\`\n`;
      if (!body.stream) {
        res.writeHead(200, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify({
          id: 'chatcmpl-e2e', object: 'chat.completion', model: body.model,
          choices: [{ index: 0, message: { role: 'assistant', content: answer }, finish_reason: 'stop' }],
          usage: { prompt_tokens: 1000, completion_tokens: 900, total_tokens: 1900 },
        }));
        return;
      }
      res.writeHead(200, { 'Content-Type': 'text/event-stream; charset=utf-8', 'Cache-Control': 'no-cache' });
      const chars = [...answer];
      const size = Math.ceil(chars.length / pieces);
      for (let i = 0; i < chars.length; i += size) {
        const delta = chars.slice(i, i + size).join('');
        res.write(`data: ${JSON.stringify({ id: 'chatcmpl-e2e', object: 'chat.completion.chunk', model: body.model, choices: [{ index: 0, delta: { content: delta }, finish_reason: null }] })}\n\n`);
        await new Promise((r) => setTimeout(r, pieceDelayMs));
      }
      res.write(`data: ${JSON.stringify({ id: 'chatcmpl-e2e', object: 'chat.completion.chunk', choices: [{ index: 0, delta: {}, finish_reason: 'stop' }] })}\n\n`);
      res.end('data: [DONE]\n\n');
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    baseUrl: `http://127.0.0.1:${port}/v1`,
    key,
    requests,
    stop: () => new Promise((resolve) => { server.closeAllConnections?.(); server.close(() => resolve()); }),
  };
}
