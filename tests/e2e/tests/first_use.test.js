// What a new teacher and a student meet first: the address and QR code students can
// really open (the server's LAN address, never 127.0.0.1), a folder address that opens the
// folder's page, Chinese pages for missing and refused files, and no links to pages that
// are not there. The tests only connect to loopback: LAN addresses are compared, not opened.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { newContext, screenshots } from '../lib/browser.js';
import { browser, server, withProgramAndBrowser } from '../lib/program_and_browser.js';
import { ACCOUNTS, startServer } from '../lib/server.js';
import { loggedInContext, postOk, logInThroughForm } from '../lib/session.js';

withProgramAndBrowser();

const COURSEWARE = encodeURIComponent('我的课件');

async function teacherContext(errors, account = ACCOUNTS.zhang) {
  const context = await loggedInContext(browser, server, account, errors);
  return context;
}

async function lessonWithPage(context, folder) {
  await postOk(context, server, '/api/teacher/folder', { data: { path: '', name: folder } });
  await postOk(context, server, '/api/teacher/upload', {
    multipart: { path: folder, files: { name: 'index.html', mimeType: 'text/html', buffer: Buffer.from('<!DOCTYPE html><html lang="zh"><title>第一课</title><h1>第一课</h1></html>') } },
  });
}

async function openLesson(page) {
  await page.goto(`${server.url}/teacher.html`);
  await page.locator('#file-rows button.link-btn', { hasText: '我的第一课' }).click();
}

test('the QR code and address of a folder use the server LAN address, with a picker when there are several', async () => {
  const errors = [];
  const context = await teacherContext(errors);
  await lessonWithPage(context, '我的第一课');
  const route = await (await context.request.get(`${server.url}/api/server-addresses`)).json();
  assert.equal(route.success, true);
  assert.equal(route.http_port, server.port);
  const first = route.addresses[0].http_url;

  const page = await context.newPage();
  await openLesson(page);
  const address = page.locator('#details .qr-block a.address');
  await address.waitFor();
  const expected = `${first}/${COURSEWARE}/zhang/${encodeURIComponent('我的第一课')}/index.html`;
  assert.equal(await address.getAttribute('href'), expected);
  assert.ok(!(await address.textContent()).includes('127.0.0.1') || route.loopback_only);
  const qr = await page.locator('#details .qr-block img').getAttribute('src');
  assert.equal(new URL(qr, server.url).searchParams.get('text'), expected);
  // Only loopback: the address is shown with a warning that students cannot open it.
  assert.equal(await page.locator('#details .qr-block .notice').count(), route.loopback_only ? 1 : 0);
  await screenshots(page, 'first-use-address');

  // Two networks: the page offers both and remembers the choice. The answer is made up
  // here, so nothing ever connects to these addresses.
  await page.route('**/api/server-addresses', (r) => r.fulfill({
    contentType: 'application/json',
    body: JSON.stringify({ success: true, http_port: 8080, https_port: 8443, loopback_only: false, addresses: [
      { ip: '10.1.2.3', http_url: 'http://10.1.2.3:8080', https_url: 'https://10.1.2.3:8443' },
      { ip: '172.16.5.9', http_url: 'http://172.16.5.9:8080', https_url: 'https://172.16.5.9:8443' },
    ] }),
  }));
  await openLesson(page);
  await address.waitFor();
  assert.ok((await address.getAttribute('href')).startsWith('http://10.1.2.3:8080/'));
  await page.locator('#details .qr-block select').selectOption({ label: '172.16.5.9' });
  assert.ok((await address.getAttribute('href')).startsWith('http://172.16.5.9:8080/'));
  assert.match(await page.locator('#details .qr-block img').getAttribute('src'), /172\.16\.5\.9/);
  await openLesson(page);
  await address.waitFor();
  assert.ok((await address.getAttribute('href')).startsWith('http://172.16.5.9:8080/'));

  // Loopback only: the address is kept, with the warning.
  await page.unroute('**/api/server-addresses');
  await page.route('**/api/server-addresses', (r) => r.fulfill({
    contentType: 'application/json',
    body: JSON.stringify({ success: true, http_port: 8080, https_port: 0, loopback_only: true, addresses: [
      { ip: '127.0.0.1', http_url: 'http://127.0.0.1:8080', https_url: '' },
    ] }),
  }));
  await openLesson(page);
  await page.locator('#details .qr-block .notice', { hasText: '没有连接局域网' }).waitFor();
  await context.close();
  assert.deepEqual(errors, []);
});

test('a folder address opens its index.html', async () => {
  const errors = [];
  const context = await teacherContext(errors);
  await lessonWithPage(context, '跳转课');
  const page = await context.newPage();
  const folder = `${server.url}/${COURSEWARE}/zhang/${encodeURIComponent('跳转课')}/`;
  const response = await page.goto(folder);
  assert.equal(response.status(), 200);
  assert.equal(page.url(), `${folder}index.html`);
  assert.equal(await page.locator('h1').textContent(), '第一课');
  await context.close();
  assert.deepEqual(errors, []);
});

test('a student typing a wrong address or opening a refused file gets a Chinese page', async () => {
  const errors = [];
  const context = await teacherContext(errors);
  await postOk(context, server, '/api/teacher/folder', { data: { path: '', name: '拒绝' } });
  await postOk(context, server, '/api/teacher/upload', { multipart: { path: '拒绝', files: { name: '.env', mimeType: 'text/plain', buffer: Buffer.from('KEY=1') } } });
  const student = await newContext(browser, errors);
  const page = await student.newPage();
  for (const [path, status, title] of [
    ['/no-such-page.html', 404, '找不到这个页面'],
    [`/${COURSEWARE}/zhang/nothing.html`, 404, '找不到这个页面'],
    [`/${COURSEWARE}/zhang/${encodeURIComponent('拒绝')}/.env`, 403, '不能打开这个文件'],
  ]) {
    const response = await page.goto(`${server.url}${path}`);
    assert.equal(response.status(), status, path);
    assert.equal(await page.locator('h1').textContent(), title);
    assert.equal(await page.locator('html').getAttribute('lang'), 'zh-CN');
    await page.getByRole('link', { name: '回到首页' }).waitFor();
  }
  await screenshots(page, 'error-page');
  // Scripts asking for JSON keep the JSON answer.
  const api = await page.evaluate(async () => (await fetch('/no-such-page.html', { headers: { Accept: 'application/json' } })).text());
  assert.equal(api, '{"success":false,"message":"文件不存在"}');
  await student.close();
  await context.close();
  // The refused documents themselves are the only console lines.
  assert.ok(errors.every((e) => /status of 40[34]/.test(e)), JSON.stringify(errors));
});

test('the login page shows no links to pages that are not there yet', async () => {
  const errors = [];
  const context = await newContext(browser, errors);
  const page = await context.newPage();
  await page.goto(`${server.url}/`);
  for (const name of ['学生入口', '游客浏览公开课件']) {
    const link = page.getByRole('link', { name });
    if (await link.count()) {
      // Shown only once the page answers.
      const href = await link.getAttribute('href');
      const r = await context.request.get(new URL(href, `${server.url}/`).href);
      assert.equal(r.status(), 200, `${name} links to ${href}, which does not exist`);
    }
  }
  await context.close();
  assert.deepEqual(errors, []);
});

test('the first start names the default account on the console and on the login page', async () => {
  const fresh = await startServer({ freshAccounts: true });
  try {
    assert.match(fresh.log(), /首次启动：已创建默认教师账号[\s\S]*用户名: teach[\s\S]*初始密码: 860297[\s\S]*首次登录后会要求修改密码/);
    const errors = [];
    const context = await newContext(browser, errors);
    const page = await context.newPage();
    await page.goto(`${fresh.url}/`);
    const hint = page.locator('#first-login-hint');
    await hint.waitFor();
    assert.match(await hint.textContent(), /默认账号 teach，初始密码 860297/);
    await screenshots(page, 'login-first-start');
    await context.close();
    assert.deepEqual(errors, []);
  } finally {
    await fresh.stop();
  }
  // Accounts of their own: no hint.
  const errors = [];
  const context = await newContext(browser, errors);
  const page = await context.newPage();
  await page.goto(`${server.url}/`);
  await page.locator('#captcha-refresh img').waitFor();
  assert.equal(await page.locator('#first-login-hint').isVisible(), false);
  await context.close();
});

test('login marks every empty field and says how many attempts are left', async () => {
  const errors = [];
  const context = await newContext(browser, errors);
  const page = await context.newPage();
  await page.goto(`${server.url}/`);
  await page.locator('#captcha-refresh img').waitFor();
  await page.click('#login-button');
  await page.locator('#form-message', { hasText: '请输入用户名、密码、验证码' }).waitFor();
  for (const [id, text] of [['username', '请输入用户名'], ['password', '请输入密码'], ['captcha', '请输入验证码']]) {
    assert.equal(await page.getAttribute(`#${id}`, 'aria-invalid'), 'true', id);
    assert.equal(await page.textContent(`#${id}-error`), text);
  }
  assert.equal(await page.evaluate(() => document.activeElement.id), 'username');
  // Typing clears a field's mark.
  await page.fill('#username', 'teach');
  assert.equal(await page.getAttribute('#username', 'aria-invalid'), null);
  await screenshots(page, 'login-empty-fields');

  // The server's count of attempts before the lock-out is shown with its message.
  await page.route('**/api/login/teacher', (r) => r.fulfill({
    contentType: 'application/json',
    body: JSON.stringify({ success: false, message: '用户名或密码错误', remaining_attempts: 2 }),
  }));
  await page.fill('#password', 'wrong');
  await page.fill('#captcha', '3456');
  await page.click('#login-button');
  await page.locator('#form-message', { hasText: '用户名或密码错误 还可以再试 2 次' }).waitFor();
  await context.close();
  assert.deepEqual(errors, []);
});

test('an ended session says so, returns to the page and restores the open form', async () => {
  const errors = [];
  const context = await teacherContext(errors);
  const page = await context.newPage();
  await page.goto(`${server.url}/teacher.html`);
  await page.locator('#breadcrumb [aria-current]').waitFor();
  await page.click('#btn-new-folder');
  await page.fill('#folder-name', '期末复习');
  await page.fill('#folder-description', '第三单元的错题');
  // The session ends meanwhile (a restart without SECRET_KEY, say).
  await context.clearCookies();
  await page.click('#folder-submit');
  await page.waitForURL((u) => u.pathname === '/' && u.searchParams.has('next'));
  await page.locator('#session-note', { hasText: '登录已过期，请重新登录' }).waitFor();
  const next = new URL(page.url()).searchParams.get('next');
  assert.equal(next, '/teacher.html');
  // The login itself (the captcha is for people) is stood in for by its answer.
  await logInThroughForm(page, context, server, ACCOUNTS.zhang);
  await page.waitForURL(`${server.url}/teacher.html`);
  await page.locator('#folder-dialog[open]').waitFor();
  assert.equal(await page.inputValue('#folder-name'), '期末复习');
  assert.equal(await page.inputValue('#folder-description'), '第三单元的错题');
  await page.locator('.toast', { hasText: '已恢复登录前填写的内容' }).waitFor();
  await context.close();
  // The refused call is the one console line.
  assert.ok(errors.every((e) => /status of 401/.test(e)), JSON.stringify(errors));
});
