// A page copied with its resources keeps working when the sites it came from are gone: the
// program converts a page whose style sheets, font, pictures and script lie on a "CDN"
// (127.0.0.3) and whose script loads a JSON file by a computed path from its own site
// (127.0.0.2); then both are stopped and the local copy is opened in the browser.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';
import { launchBrowser, screenshots } from '../lib/browser.js';
import { startServer, ACCOUNTS } from '../lib/server.js';
import { loggedInContext } from '../lib/session.js';

// A 2 x 2 PNG.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAEElEQVR4nGMwTpsJRAwQCgAf7gTJ/qZDUgAAAABJRU5ErkJggg==', 'base64');
const FONT = fs.readFileSync('/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf');

function startOrigin(address, routes) {
  return new Promise((resolve) => {
    const server = http.createServer((req, res) => {
      const route = routes()[req.url.split('?')[0]];
      if (!route) { res.writeHead(404); res.end('missing'); return; }
      res.writeHead(200, { 'Content-Type': route.type });
      res.end(route.body);
    });
    server.listen(0, address, () => {
      const { port } = server.address();
      resolve({ base: `http://${address}:${port}`, stop: () => new Promise((r) => { server.closeAllConnections(); server.close(r); }) });
    });
  });
}

let site;
let cdn;
let server;
let browser;

before(async () => {
  cdn = await startOrigin('127.0.0.3', () => ({
    '/css/site.css': { type: 'text/css', body: '@import url("theme.css");\nh1{font-family:Offline,sans-serif;color:#1a237e}\nbody{background:url(../img/bg.png) repeat}' },
    '/css/theme.css': { type: 'text/css', body: '@font-face{font-family:Offline;src:url(../fonts/offline.ttf) format("truetype")}\nmain{max-width:40rem;margin:2rem auto;background:#fff;padding:1rem}' },
    '/fonts/offline.ttf': { type: 'font/ttf', body: FONT },
    '/img/pic.png': { type: 'image/png', body: PNG },
    '/img/pic@2x.png': { type: 'image/png', body: PNG },
    '/img/bg.png': { type: 'image/png', body: PNG },
    '/js/lib.js': { type: 'text/javascript', body: 'window.libLoaded = true;' },
  }));
  site = await startOrigin('127.0.0.2', () => ({
    '/lesson/index.html': { type: 'text/html; charset=utf-8', body: lessonPage(cdn.base) },
    '/lesson/data/quiz.json': { type: 'application/json', body: JSON.stringify({ question: '3 + 4 = ?' }) },
  }));
  // The copy is checked offline in the headless browser: a test's program folder names its
  // driver, having no tools/ beside it.
  const nodeModules = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..', '..', 'tools', 'headless-fetch', 'node_modules');
  server = await startServer({ env: { TV_FETCH_ALLOW: '127.0.0.2,127.0.0.3', TV_NODE_MODULES: nodeModules } });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.stop();
  await site?.stop();
  await cdn?.stop();
});

function lessonPage(c) {
  return `<!DOCTYPE html>
<html lang="zh-CN"><head><meta charset="utf-8"><title>离线练习</title>
<link rel="stylesheet" href="${c}/css/site.css">
<script src="${c}/js/lib.js"></script>
</head><body><main>
<h1 id="title">离线练习</h1>
<img id="pic" src="${c}/img/pic.png" srcset="${c}/img/pic.png 1x, ${c}/img/pic@2x.png 2x" alt="示意图" width="40" height="40">
<p id="lib">…</p>
<p id="quiz">…</p>
</main>
<script>
document.getElementById('lib').textContent = window.libLoaded ? '脚本库已加载' : '脚本库缺失';
fetch(new URL('data/quiz.json', location.href)).then((r) => r.json()).then((q) => {
  document.getElementById('quiz').textContent = '题目: ' + q.question;
});
</script>
</body></html>
`;
}

test('a converted page renders and runs with its origins stopped', async () => {
  const errors = [];
  const context = await loggedInContext(browser, server, ACCOUNTS.teach, errors);
  const answer = await context.request.post(`${server.url}/api/web2local/convert`, {
    data: { url: `${site.base}/lesson/index.html`, savePath: 'offline', download_external: true },
    timeout: 120000,
  });
  const body = await answer.json();
  assert.equal(answer.status(), 200, JSON.stringify(body));
  assert.equal(body.success, true);
  const logs = body.logs.join('\n');
  assert.match(logs, /\[报告\] ✓ 页面不再引用外部资源/, logs);

  // Fonts and fetch() are cross-origin requests from a sandboxed page; the administrator
  // trusts the copied folder so the page runs as the site, as a teacher's own pages do.
  const trust = await context.request.post(`${server.url}/api/teacher/folder-trust`, { data: { path: 'offline', trusted: true } });
  assert.equal((await trust.json()).success, true);

  await site.stop();
  await cdn.stop();
  site = null;
  cdn = null;

  const page = await context.newPage();
  const outside = [];
  page.on('request', (req) => { if (/127\.0\.0\.[23]/.test(req.url())) outside.push(req.url()); });
  await page.goto(`${server.url}/${encodeURIComponent('我的课件')}/teach/offline/index.html`);
  await page.locator('#quiz', { hasText: '题目: 3 + 4 = ?' }).waitFor();
  await page.locator('#lib', { hasText: '脚本库已加载' }).waitFor();
  assert.ok(await page.locator('#pic').evaluate((img) => img.complete && img.naturalWidth > 0), 'the picture shows');
  await page.evaluate(() => document.fonts.ready);
  assert.ok(await page.evaluate(() => document.fonts.check('16px Offline')), 'the font loaded');
  assert.equal(await page.locator('h1').evaluate((h) => getComputedStyle(h).color), 'rgb(26, 35, 126)');
  await screenshots(page, 'web2local-offline');
  assert.deepEqual(outside, []);
  assert.deepEqual(errors, []);
  await context.close();
});
