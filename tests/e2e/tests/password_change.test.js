// A teacher who logged in with the initial password meets a change form that cannot be
// dismissed; the data API refuses everything else until the password is changed, and the
// workspace opens right after.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { launchBrowser, newContext, screenshots, horizontalOverflow, NARROW } from '../lib/browser.js';
import { startServer } from '../lib/server.js';
import { sealSession, teacherSession } from '../lib/session.js';

let server;
let browser;

const NEWBIE = { username: 'newbie', name: '新老师', password: '860297', role: 'teacher', subject: '英语' };

before(async () => {
  server = await startServer();
  browser = await launchBrowser();
  // An account made with the initial password (the server reads the file afresh each time).
  const file = path.join(server.folder, 'web', 'data', 'accounts.json');
  const accounts = JSON.parse(fs.readFileSync(file, 'utf8'));
  accounts.teachers.push({ ...NEWBIE, phone: '', email: '', organization: '', user_key: '', createdAt: '2025-01-01T08:00:00', updatedAt: '2025-01-01T08:00:00' });
  fs.writeFileSync(file, JSON.stringify(accounts, null, 2));
  fs.mkdirSync(path.join(server.folder, '我的课件', 'newbie'), { recursive: true });
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

test('a login with the initial password is held to the password change', async () => {
  const errors = [];
  const context = await newContext(browser, errors);
  // The session a login with the initial password makes (see docs/session-cookie.md).
  await context.addCookies([{
    name: 'session',
    value: sealSession(server.secret, { ...teacherSession(NEWBIE), must_change_password: true }),
    url: server.url, httpOnly: true, sameSite: 'Lax',
  }]);
  const page = await context.newPage();
  await page.goto(`${server.url}/teacher.html`);

  const dialog = page.locator('#password-dialog');
  await dialog.waitFor();
  assert.equal(await page.evaluate(() => document.activeElement.id), 'pw-old');
  await screenshots(page, 'password-change');
  await page.setViewportSize(NARROW);
  assert.ok(await horizontalOverflow(page) <= 0);
  await page.setViewportSize({ width: 1280, height: 860 });

  // Escape does not let the teacher past it.
  await page.keyboard.press('Escape');
  assert.equal(await dialog.evaluate((d) => d.open), true);

  // Meanwhile the data API answers nothing but the change.
  const refused = await context.request.get(`${server.url}/api/teacher/files`);
  assert.equal(refused.status(), 403);
  assert.equal((await refused.json()).message, '请先修改初始密码');
  // The workspace's own first calls were refused the same way.
  for (;;) {
    const i = errors.findIndex((e) => e.includes('status of 403'));
    if (i < 0) break;
    errors.splice(i, 1);
  }

  // The server's refusal is shown as it wrote it.
  await page.fill('#pw-old', '860297');
  await page.fill('#pw-new', 'my-own-pw');
  await page.fill('#pw-confirm', 'my-own-p');
  await page.press('#pw-confirm', 'Enter');
  await page.locator('#pw-error', { hasText: '两次输入的新密码不一致' }).waitFor();
  await screenshots(page, 'password-change-error');

  await page.fill('#pw-confirm', 'my-own-pw');
  await page.click('#pw-submit');
  await page.locator('.toast-success', { hasText: '密码修改成功' }).waitFor();
  await dialog.waitFor({ state: 'detached' });
  await page.locator('#breadcrumb [aria-current]').waitFor();
  const files = await context.request.get(`${server.url}/api/teacher/files`);
  assert.equal(files.status(), 200);

  // A reload stays in the workspace: the re-issued session carries no mark.
  await page.reload();
  await page.locator('#breadcrumb [aria-current]').waitFor();
  assert.equal(await page.locator('#password-dialog').count(), 0);
  await context.close();
  assert.deepEqual(errors, []);
});

test('the change form can be left only by logging out', async () => {
  const errors = [];
  const context = await newContext(browser, errors);
  await context.addCookies([{
    name: 'session',
    value: sealSession(server.secret, { ...teacherSession({ ...NEWBIE, username: 'zhang' }), must_change_password: true }),
    url: server.url, httpOnly: true, sameSite: 'Lax',
  }]);
  const page = await context.newPage();
  await page.goto(`${server.url}/teacher.html`);
  await page.locator('#password-dialog').waitFor();
  await page.click('#pw-logout');
  await page.waitForURL((u) => u.pathname === '/' || u.pathname.endsWith('login.html'));
  const after = await context.request.get(`${server.url}/api/current`);
  assert.equal(after.status(), 401);
  await context.close();
  for (;;) {
    const i = errors.findIndex((e) => e.includes('status of 403') || e.includes('status of 401'));
    if (i < 0) break;
    errors.splice(i, 1);
  }
  assert.deepEqual(errors, []);
});
