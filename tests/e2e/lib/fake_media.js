// An image and video provider for the workbench scenario: the image endpoint and the
// asynchronous video task interface (created, pending, running, then succeeded) on
// 127.0.0.1, and the results on a second loopback address, 127.0.0.2, standing for the
// provider's file host. Every request is recorded, so a test can check that the file host
// never received the key.
import http from 'node:http';

// A 2x2 PNG (red, green / blue, white).
export const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFElEQVR4nGP4z8DAAMIM/////w8AH+4F+7C4l8kAAAAASUVORK5CYII=',
  'base64');

function listen(server, host) {
  return new Promise((resolve) => server.listen(0, host, () => resolve(server.address().port)));
}

export async function startFakeMedia({ key = 'sk-media-e2e-4321', runningPolls = 3 } = {}) {
  const requests = [];
  const fileRequests = [];
  const files = http.createServer((req, res) => {
    fileRequests.push({ url: req.url, headers: req.headers });
    if (req.url.startsWith('/img/')) {
      res.writeHead(200, { 'Content-Type': 'image/png' });
      res.end(PNG);
    } else if (req.url.startsWith('/video/')) {
      res.writeHead(200, { 'Content-Type': 'video/mp4' });
      res.end(Buffer.alloc(2048, 7));
    } else {
      res.writeHead(404);
      res.end();
    }
  });
  const filePort = await listen(files, '127.0.0.2');
  const fileOrigin = `http://127.0.0.2:${filePort}`;
  let polls = 0;
  const api = http.createServer((req, res) => {
    let raw = '';
    req.on('data', (c) => { raw += c; });
    req.on('end', () => {
      requests.push({ method: req.method, url: req.url, auth: req.headers.authorization, body: raw });
      const json = (status, body) => {
        res.writeHead(status, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify(body));
      };
      if (req.headers.authorization !== `Bearer ${key}`) return json(401, { error: 'bad key' });
      if (req.method === 'POST' && req.url.endsWith('/images/generations')) {
        return json(200, { created: 1, data: [{ url: `${fileOrigin}/img/${Date.now()}.png` }] });
      }
      if (req.method === 'POST' && req.url.endsWith('/generation')) {
        polls = 0;
        return json(200, { output: { task_id: 'task-e2e', task_status: 'PENDING' } });
      }
      if (req.method === 'GET' && req.url === '/api/v1/tasks/task-e2e') {
        polls += 1;
        if (polls === 1) return json(200, { output: { task_status: 'PENDING' } });
        if (polls <= 1 + runningPolls) return json(200, { output: { task_status: 'RUNNING' } });
        return json(200, { output: { task_status: 'SUCCEEDED', video_url: `${fileOrigin}/video/out.mp4` } });
      }
      return json(404, { error: 'not found' });
    });
  });
  const apiPort = await listen(api, '127.0.0.1');
  const origin = `http://127.0.0.1:${apiPort}`;
  const stop = (s) => new Promise((resolve) => { s.closeAllConnections?.(); s.close(() => resolve()); });
  return {
    key,
    imageBase: `${origin}/v1`,
    videoBase: `${origin}/api/v1/services/aigc/video-generation/dashscope`,
    requests,
    fileRequests,
    stop: async () => { await stop(api); await stop(files); },
  };
}
