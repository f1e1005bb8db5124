// The copier copies what a page really loads and tells the truth about offline use. An
// origin on 127.0.0.1 serves a lesson whose external script fetches JSON and sets pictures
// from code, whose frame holds part of the lesson, whose picture far down loads only when
// scrolled to, whose font sits in an imported sheet, and whose large video poster is over the
// per-file cap; and a page that only its script builds. Each copy is then opened with the
// origin stopped and every request but the program's own refused.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';
import { launchBrowser, screenshots } from '../lib/browser.js';
import { startServer, ACCOUNTS } from '../lib/server.js';
import { loggedInContext } from '../lib/session.js';

const here = path.dirname(fileURLToPath(import.meta.url));
// A program folder made for a test has no tools/ beside it: the driver is named.
const NODE_MODULES = path.resolve(here, '..', '..', '..', 'tools', 'headless-fetch', 'node_modules');

// A 2 x 2 PNG, and one padded past 1 MB (the cap these tests set).
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAEElEQVR4nGMwTpsJRAwQCgAf7gTJ/qZDUgAAAABJRU5ErkJggg==', 'base64');
const HUGE = Buffer.concat([PNG, Buffer.alloc(1536 * 1024)]);
const FONT = fs.readFileSync('/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf');

const LESSON = `<!DOCTYPE html>
<html lang="zh-CN"><head><meta charset="utf-8"><title>月相</title>
<link rel="stylesheet" href="css/site.css">
<script src="js/lesson.js" defer></script>
</head><body><main>
<h1>月相的变化</h1>
<p>月亮被太阳照亮的一面朝向地球的部分每天都在变化。</p>
<img id="phase" alt="月相图" width="40" height="40">
<p id="more">…</p>
<iframe id="frame" src="frame.html" title="月相小练习" width="300" height="120"></iframe>
<img id="huge" src="img/huge.png" alt="大图" width="40" height="40">
<div style="height:3000px"></div>
<img id="lazy" data-src="img/lazy.png" alt="晚些出现的图" width="40" height="40">
</main></body></html>
`;

const LESSON_JS = `
fetch('data/more.json').then((r) => r.json()).then((d) => {
  document.getElementById('more').textContent = d.text;
  const late = new Image();
  late.src = d.picture;
  document.body.appendChild(late);
});
document.getElementById('phase').src = 'img/eclipse.png';
const io = new IntersectionObserver((entries) => entries.forEach((e) => {
  if (!e.isIntersecting) return;
  e.target.src = e.target.dataset.src;
  io.unobserve(e.target);
}));
io.observe(document.getElementById('lazy'));
`;

const FRAME = `<!DOCTYPE html><html><head><meta charset="utf-8"><title>练习</title></head>
<body><p id="task">说出今天的月相</p><img id="frame-pic" src="img/frame.png" alt="" width="20" height="20"></body></html>`;

// Shorter than the plain request accepts: only the browser sees the page.
const APP = `<!DOCTYPE html><html><head><meta charset="utf-8"><title>app</title></head><body><div id="app"></div>
<script>fetch('content.json').then((r) => r.json()).then((c) => {
  document.getElementById('app').innerHTML = '<h1 id="built">' + c.title + '</h1>' + c.paragraphs.map((p) => '<p>' + p + '</p>').join('');
});</script></body></html>`;

const ROUTES = {
  '/lesson/index.html': ['text/html; charset=utf-8', LESSON],
  '/lesson/css/site.css': ['text/css', '@import "fonts.css";\nh1{font-family:Lesson,sans-serif}'],
  '/lesson/css/fonts.css': ['text/css', '@font-face{font-family:Lesson;src:url(../fonts/lesson.ttf) format("truetype")}'],
  '/lesson/fonts/lesson.ttf': ['font/ttf', FONT],
  '/lesson/js/lesson.js': ['text/javascript', LESSON_JS],
  '/lesson/data/more.json': ['application/json', JSON.stringify({ text: '满月时整个亮面朝向地球', picture: 'img/phase-late.png' })],
  '/lesson/img/eclipse.png': ['image/png', PNG],
  '/lesson/img/phase-late.png': ['image/png', PNG],
  '/lesson/img/lazy.png': ['image/png', PNG],
  '/lesson/img/frame.png': ['image/png', PNG],
  '/lesson/img/huge.png': ['image/png', HUGE],
  '/lesson/frame.html': ['text/html; charset=utf-8', FRAME],
  '/app/index.html': ['text/html; charset=utf-8', APP],
  '/app/content.json': ['application/json', JSON.stringify({ title: '脚本生成的课文', paragraphs: Array.from({ length: 20 }, (_, i) => `第 ${i + 1} 段：月亮绕地球转一圈大约要二十七天。`) })],
};

let origin;
let originUrl;
let server;
let browser;

before(async () => {
  origin = http.createServer((req, res) => {
    const route = ROUTES[req.url.split('?')[0]];
    if (!route) { res.writeHead(404); res.end('missing'); return; }
    res.writeHead(200, { 'Content-Type': route[0], 'Content-Length': Buffer.byteLength(route[1]) });
    res.end(route[1]);
  });
  await new Promise((r) => origin.listen(0, '127.0.0.1', r));
  originUrl = `http://127.0.0.1:${origin.address().port}`;
  server = await startServer({
    env: { TV_FETCH_ALLOW: '127.0.0.1', TV_NODE_MODULES: NODE_MODULES, TV_WEB2LOCAL_MAX_FILE_MB: '1' },
  });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.stop();
  if (origin) { origin.closeAllConnections(); await new Promise((r) => origin.close(r)); }
});

// A page of the copy with every request outside the program refused and listed.
async function openOffline(context, folder) {
  const page = await context.newPage();
  const outside = [];
  await page.route('**/*', (route) => {
    const url = route.request().url();
    if (url.startsWith(server.url)) return route.continue();
    outside.push(url);
    return route.abort();
  });
  await page.goto(`${server.url}/${encodeURIComponent('我的课件')}/teach/${folder}/index.html`);
  return { page, outside };
}

test('copies of a lesson and of a script-built page load offline, and the report names what is missing', { timeout: 400000 }, async () => {
  const errors = [];
  const context = await loggedInContext(browser, server, ACCOUNTS.teach, errors);
  context.setDefaultTimeout(30000);

  // The lesson, copied from the page with its default options.
  const page = await context.newPage();
  await page.goto(`${server.url}/web2local.html`);
  assert.equal(await page.locator('#opt-download_external').isChecked(), true, 'downloads are on by default');
  await page.fill('#url', `${originUrl}/lesson/index.html`);
  await page.fill('#save-path', 'lesson');
  const answered = page.waitForResponse((r) => r.url().endsWith('/api/web2local/convert'), { timeout: 300000 });
  await page.click('#convert');
  const body = await (await answered).json();
  assert.equal(body.success, true, JSON.stringify(body));
  await page.locator('#result').waitFor({ state: 'visible' });

  // Everything the page loaded is in the copy and in the list of written files.
  for (const name of ['index.html', 'frame.html', 'data/more.json', 'img/eclipse.png', 'img/phase-late.png', 'img/lazy.png']) {
    assert.ok(body.files.includes(name), `${name} in ${body.files}`);
  }
  // The one file over the cap is what the report names, in the log, the answer and the page.
  const logs = body.logs.join('\n');
  assert.doesNotMatch(logs, /断网也能使用/, logs);
  assert.match(logs, /断网时以下内容无法显示:\n {4}- lesson\/img\/huge\.png \(副本中没有这个文件，原地址 http:\/\/127\.0\.0\.1:\d+\/lesson\/img\/huge\.png\)/, logs);
  assert.equal(body.offline.checked, true);
  assert.equal(body.offline.ready, false);
  assert.deepEqual(body.offline.problems.map((p) => p.address), ['lesson/img/huge.png']);
  assert.match(await page.locator('#offline-verdict').textContent(), /断网时以下内容无法显示/);
  assert.match(await page.locator('#offline-problems').textContent(), /lesson\/img\/huge\.png/);
  // No folder of the server in what the teacher sees.
  assert.ok(!JSON.stringify(body).includes(server.folder), 'a server path in the answer');
  await page.evaluate(() => { document.getElementById('toasts')?.replaceChildren(); window.scrollTo(0, 0); });
  await screenshots(page, 'web2local-report');

  // The page built by its script, copied through the API.
  const appAnswer = await context.request.post(`${server.url}/api/web2local/convert`, {
    data: { url: `${originUrl}/app/index.html`, savePath: 'app', download_external: true }, timeout: 300000,
  });
  const app = await appAnswer.json();
  assert.equal(appAnswer.status(), 200, JSON.stringify(app));
  const appLogs = app.logs.join('\n');
  assert.match(appLogs, /Playwright 成功/, appLogs);
  assert.match(appLogs, /\[报告\] ✓ 页面不再引用外部资源，断网也能使用/, appLogs);
  assert.deepEqual(app.offline, { checked: true, ready: true, problems: [] });
  assert.ok(app.files.includes('content.json'), app.files);

  // Offline: the origin is gone.
  origin.closeAllConnections();
  await new Promise((r) => origin.close(r));
  origin = null;
  for (const folder of ['lesson', 'app']) {
    const trust = await context.request.post(`${server.url}/api/teacher/folder-trust`, { data: { path: folder, trusted: true } });
    assert.equal((await trust.json()).success, true);
  }

  const lesson = await openOffline(context, 'lesson');
  const copy = lesson.page;
  await copy.locator('#more', { hasText: '满月时整个亮面朝向地球' }).waitFor();
  const shows = (sel) => copy.locator(sel).evaluate((img) => img.complete && img.naturalWidth > 0);
  await copy.waitForFunction(() => document.getElementById('phase').complete && document.getElementById('phase').naturalWidth > 0);
  assert.ok(await shows('#phase'), 'the picture set from code shows');
  await copy.waitForFunction(() => [...document.images].some((i) => i.src.endsWith('img/phase-late.png') && i.naturalWidth > 0));
  const frame = copy.frameLocator('#frame');
  await frame.locator('#task', { hasText: '说出今天的月相' }).waitFor();
  assert.ok(await frame.locator('#frame-pic').evaluate((img) => img.complete && img.naturalWidth > 0), 'the frame\'s picture shows');
  await copy.locator('#lazy').scrollIntoViewIfNeeded();
  await copy.waitForFunction(() => document.getElementById('lazy').naturalWidth > 0);
  await copy.evaluate(() => document.fonts.ready);
  assert.ok(await copy.evaluate(() => document.fonts.check('16px Lesson')), 'the imported sheet\'s font loaded');
  assert.equal(await shows('#huge'), false, 'the file over the cap is missing, as reported');
  assert.deepEqual(lesson.outside, []);

  const built = await openOffline(context, 'app');
  await built.page.locator('#built', { hasText: '脚本生成的课文' }).first().waitFor();
  assert.deepEqual(built.outside, []);

  // The only console error is the missing picture the report named.
  const unexpected = errors.filter((e) => !/404|Failed to load resource/.test(e));
  assert.deepEqual(unexpected, []);
  await context.close();
});
