// Courseware pages run sandboxed: a page cannot act with the session of whoever opens it,
// yet it still submits its answers to the data API. An administrator can trust a folder
// from the workspace's folder panel, and its pages then run as part of the site.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';
import { launchBrowser, screenshots, horizontalOverflow } from '../lib/browser.js';
import { ACCOUNTS, startServer } from '../lib/server.js';
import { loggedInContext } from '../lib/session.js';

const fixtures = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'fixtures');
const FOLDER = '沙箱测验';
const SANDBOX = 'sandbox allow-scripts allow-forms allow-popups allow-modals allow-downloads';

let server;
let browser;

before(async () => {
  server = await startServer();
  browser = await launchBrowser();
  const folder = path.join(server.folder, '我的课件', 'teach', FOLDER);
  fs.mkdirSync(folder, { recursive: true });
  fs.copyFileSync(path.join(fixtures, 'quiz.html'), path.join(folder, 'quiz.html'));
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

const pageUrl = () => `${server.url}/${encodeURIComponent('我的课件')}/teach/${encodeURIComponent(FOLDER)}/quiz.html`;

// What a script in the page gets when it asks who is logged in.
async function sessionSeenByPage(page) {
  return page.evaluate(async () => {
    try {
      const r = await fetch('/api/current', { credentials: 'include' });
      const data = await r.json();
      return data.teacher || `status ${r.status}`;
    } catch (e) {
      return `refused: ${e.message}`;
    }
  });
}

test('a sandboxed page submits without the visitor\'s session; a trusted folder runs as the site', async () => {
  const errors = [];
  // The administrator opens the page in the browser they are logged in with.
  const admin = await loggedInContext(browser, server, ACCOUNTS.teach, errors);
  const quiz = await admin.newPage();
  const response = await quiz.goto(pageUrl());
  assert.equal(response.headers()['content-security-policy'], SANDBOX);
  assert.equal(await quiz.evaluate(() => self.origin), 'null', 'the page runs in an opaque origin');
  assert.match(await sessionSeenByPage(quiz), /^(refused|status 401)/);
  assert.equal(await quiz.evaluate(() => { try { return document.cookie; } catch { return 'blocked'; } }), 'blocked');

  // It still submits: a cross-origin call from origin "null", preflight included.
  await quiz.fill('#student_id', 'S042');
  await quiz.check('input[name=q1][value=李白]');
  await quiz.check('input[name=q2][value=秋天]');
  await quiz.click('#submit');
  await quiz.locator('#result', { hasText: '提交成功' }).waitFor();
  await screenshots(quiz, 'sandboxed-page');
  const listed = await (await fetch(`${server.url}/api/submissions?teacher=teach&activity_id=${encodeURIComponent(FOLDER)}`)).json();
  assert.equal(listed.submissions?.[0]?.student_id, 'S042', JSON.stringify(listed));

  // The administrator trusts the folder in the workspace's folder panel.
  const work = await admin.newPage();
  await work.goto(`${server.url}/teacher.html`);
  await work.locator('#file-rows button.link-btn', { hasText: FOLDER }).click();
  await work.locator('#breadcrumb [aria-current]', { hasText: FOLDER }).waitFor();
  const toggle = work.locator('#trust-toggle');
  await toggle.waitFor();
  assert.equal(await toggle.isChecked(), false);
  assert.match(await work.locator('#trust-hint').textContent(), /隔离环境/);
  await screenshots(work, 'workspace-folder-untrusted');
  await toggle.check();
  await work.locator('.toast-success', { hasText: '已设为受信任文件夹' }).waitFor();
  await work.locator('#trust-hint', { hasText: '以本站身份运行' }).waitFor();
  assert.equal(await horizontalOverflow(work), 0);
  await screenshots(work, 'workspace-folder-trusted');

  const trusted = await quiz.goto(pageUrl());
  assert.equal(trusted.headers()['content-security-policy'], undefined);
  assert.equal(await sessionSeenByPage(quiz), 'teach');

  // And back.
  await work.locator('#trust-toggle').uncheck();
  await work.locator('.toast-success', { hasText: '已取消受信任' }).waitFor();
  assert.equal((await quiz.goto(pageUrl())).headers()['content-security-policy'], SANDBOX);

  // A plain teacher sees what the setting means but cannot change it.
  const teacher = await loggedInContext(browser, server, ACCOUNTS.zhang, errors);
  const own = await teacher.newPage();
  await own.goto(`${server.url}/teacher.html`);
  await own.click('#btn-new-folder');
  await own.fill('#folder-name', '我的文件夹');
  await own.press('#folder-name', 'Enter');
  await own.locator('#file-rows button.link-btn', { hasText: '我的文件夹' }).click();
  await own.locator('#trust-hint').waitFor();
  assert.equal(await own.locator('#trust-toggle').count(), 0);

  assert.deepEqual(errors.filter((e) => !/401|Failed to fetch|CORS|Access-Control|net::ERR_FAILED/.test(e)), []);
  await admin.close();
  await teacher.close();
});
