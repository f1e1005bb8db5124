// Copying a web page into the courseware: a teacher names a page on a fake origin (on
// 127.0.0.1, allowed for this test only), watches the conversion log grow, sees the files
// written and opens the local copy; an address the guard refuses is answered with a clear
// message naming it.
import assert from 'node:assert/strict';
import http from 'node:http';
import { after, before, test } from 'node:test';
import { launchBrowser, screenshots, horizontalOverflow, takeRefusal, NARROW, WIDE } from '../lib/browser.js';
import { ACCOUNTS, startServer } from '../lib/server.js';
import { loggedInContext } from '../lib/session.js';

const PAGE = `<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>光合作用</title>
<style>h1{color:#166534}</style>
<script>window.dataLayer=[];</script></head>
<body><h1>光合作用</h1>
${Array.from({ length: 20 }, (_, i) => `<p>第 ${i + 1} 段：植物利用光能把二氧化碳和水合成有机物。</p>`).join('\n')}
<noscript>请启用脚本</noscript>
</body></html>`;

let origin;
let originUrl;
let server;
let browser;

before(async () => {
  origin = http.createServer((req, res) => {
    // A little slow, so the log is seen while the conversion runs.
    setTimeout(() => {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end(PAGE);
    }, 1500);
  });
  await new Promise((r) => origin.listen(0, '127.0.0.1', r));
  originUrl = `http://127.0.0.1:${origin.address().port}`;
  server = await startServer({ env: { TV_FETCH_ALLOW: '127.0.0.1', TV_NODE: '/nonexistent/node' } });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.stop();
  await new Promise((r) => (origin ? origin.close(r) : r()));
});

test('a teacher copies a web page into a courseware folder and opens the copy', async () => {
  const errors = [];
  const context = await loggedInContext(browser, server, ACCOUNTS.zhang, errors);
  const page = await context.newPage();

  // Reached from the workspace's navigation.
  await page.goto(`${server.url}/teacher.html`);
  await page.getByRole('navigation', { name: '主导航' }).getByRole('button', { name: '更多工具' }).click();
  await page.getByRole('navigation', { name: '主导航' }).getByRole('link', { name: '复制网页' }).click();
  await page.waitForURL(/web2local\.html$/);
  await page.locator('#url').waitFor();
  await screenshots(page, 'web2local-empty');

  await page.fill('#url', `${originUrl}/lesson.html`);
  await page.fill('#save-path', '生物/光合作用');
  await page.check('#opt-extract_inline');
  await page.click('#convert');
  // The log grows while the server is still fetching.
  await page.locator('#log', { hasText: '网页转换工具 — 转为本地运行' }).waitFor();
  assert.equal(await page.locator('#result').isVisible(), false);
  assert.equal(await page.locator('#convert').isDisabled(), true);

  await page.locator('#result').waitFor({ state: 'visible', timeout: 30000 });
  const files = await page.locator('#files li').allTextContents();
  for (const name of ['index.html', 'style.css', 'app.js']) assert.ok(files.includes(name), `${name} in ${files}`);
  await page.locator('#log', { hasText: '转换完成！' }).waitFor();
  await page.evaluate(() => { document.getElementById('toasts')?.replaceChildren(); window.scrollTo(0, 0); });
  await screenshots(page, 'web2local-done');
  await page.setViewportSize(NARROW);
  assert.ok(await horizontalOverflow(page) <= 0, 'the page is wider than a phone');
  await page.setViewportSize(WIDE);

  const [copy] = await Promise.all([context.waitForEvent('page'), page.click('#open-copy')]);
  await copy.waitForLoadState();
  assert.match(decodeURIComponent(copy.url()), /\/我的课件\/zhang\/生物\/光合作用\/index\.html$/);
  assert.equal(await copy.locator('h1').textContent(), '光合作用');
  assert.equal(await copy.locator('noscript').count(), 0);
  await copy.close();
  await context.close();
  assert.deepEqual(errors, []);
});

test('an address inside the school network is refused with its address named', async () => {
  const errors = [];
  const context = await loggedInContext(browser, server, ACCOUNTS.zhang, errors);
  const page = await context.newPage();
  await page.goto(`${server.url}/web2local.html`);
  // 127.0.0.2 is not on the allow-list: refused before any connection is made.
  await page.fill('#url', 'http://127.0.0.2:9/admin');
  await page.click('#convert');
  const message = page.locator('#convert-error');
  await message.waitFor({ state: 'visible' });
  assert.match(await message.textContent(), /拒绝访问内网地址.*127\.0\.0\.2/);
  await takeRefusal(errors, 500);
  // The log up to the refusal is shown.
  await page.locator('#log', { hasText: '普通请求失败: 拒绝访问内网地址' }).waitFor();
  await page.evaluate(() => window.scrollTo(0, 0));
  await screenshots(page, 'web2local-refused');
  await context.close();
  assert.deepEqual(errors, []);
});
