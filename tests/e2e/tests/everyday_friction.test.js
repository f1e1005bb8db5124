// Everyday friction, tried as a new teacher, an administrator and a guest would: a page's QR
// code one click away (and in view on a phone), a task panel that follows the tree, one set of
// flag names, the key for the AI data addresses made on request, plain words where SMS or AI
// is not set up, a captcha that can be read and swapped, the school's initial password named.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { newContext, screenshots, horizontalOverflow, takeRefusal, NARROW, WIDE } from '../lib/browser.js';
import { browser, server, withProgramAndBrowser } from '../lib/program_and_browser.js';
import { ACCOUNTS } from '../lib/server.js';
import { loggedInContext, postOk, sealSession, teacherSession } from '../lib/session.js';

// A text key only: the image card's own key is missing, which it used to say in jargon.
withProgramAndBrowser({ env: { AI_MASTER_KEY: 'sk-e2e-master-0000' } });

const file = (name, text) => ({ name, mimeType: 'text/html', buffer: Buffer.from(text) });
const accounts = () => JSON.parse(fs.readFileSync(path.join(server.folder, 'web', 'data', 'accounts.json'), 'utf8'));
const keyOf = (username) => accounts().teachers.find((t) => t.username === username).user_key;

test('a click on a page row shows its QR code; on a phone the details come into view', async () => {
  const errors = [];
  const context = await loggedInContext(browser, server, ACCOUNTS.zhang, errors);
  await postOk(context, server, '/api/teacher/folder', { data: { path: '', name: '扫码练习' } });
  await postOk(context, server, '/api/teacher/upload', { multipart: { path: '扫码练习', files: file('quiz.html', '<title>小测</title><p>1+1=?</p>') } });
  const page = await context.newPage();
  for (const viewport of [WIDE, NARROW]) {
    await page.setViewportSize(viewport);
    await page.goto('about:blank');
    await page.goto(`${server.url}/teacher.html#path=${encodeURIComponent('扫码练习')}`);
    const quiz = page.locator('#file-rows tr', { hasText: 'quiz.html' });
    await quiz.waitFor();
    await page.evaluate(() => window.scrollTo(0, 0));
    // Not on the name (a link that opens the page): anywhere else in the row.
    const cell = await quiz.locator('td').nth(1).boundingBox();
    await page.mouse.click(cell.x + cell.width - 3, cell.y + 3);
    const qr = page.locator('#details .qr-block');
    await qr.waitFor();
    assert.match(await page.locator('#details').textContent(), /quiz\.html/);
    assert.equal(await quiz.locator('input[type=checkbox]').isChecked(), true);
    if (viewport === NARROW) {
      await page.waitForFunction(() => {
        const r = document.querySelector('#details .qr-block img').getBoundingClientRect();
        return r.top >= 0 && r.top < window.innerHeight;
      }, null, { timeout: 5000 });
    }
  }
  await screenshots(page, 'friction-row-qr');
  await context.close();
  assert.deepEqual(errors, []);
});

test('the task panel follows the tree: a new folder appears without 刷新', async () => {
  const errors = [];
  const context = await loggedInContext(browser, server, ACCOUNTS.zhang, errors);
  const page = await context.newPage();
  await page.goto(`${server.url}/teacher.html`);
  await page.locator('#task-rows tr[data-task="扫码练习"]').waitFor();
  await page.click('#btn-new-folder');
  await page.fill('#folder-name', '新的任务');
  await page.click('#folder-submit');
  await page.locator('#task-rows tr[data-task="新的任务"]').waitFor({ timeout: 5000 });
  // The workspace and the sharing page name the flags alike.
  const taskHeads = await page.locator('#task-table thead th').allTextContents();
  await page.goto(`${server.url}/pubshare.html`);
  await page.locator('#mine-rows tr').first().waitFor();
  const shareHeads = await page.locator('.flag-table thead th').allTextContents();
  assert.deepEqual(taskHeads.slice(1, 4), ['公开', '私有学生可见', '班级学生可见']);
  assert.deepEqual(shareHeads.slice(1), ['公开', '共享给教师', '私有学生可见']);
  await context.close();
  assert.deepEqual(errors, []);
});

test('after the forced password change no refusal is left standing and the tasks are listed', async () => {
  const newbie = { username: 'newbie', name: '新老师', password: '860297', role: 'teacher', subject: '英语' };
  const file = path.join(server.folder, 'web', 'data', 'accounts.json');
  const all = JSON.parse(fs.readFileSync(file, 'utf8'));
  all.teachers.push({ ...newbie, phone: '', email: '', organization: '', user_key: '', createdAt: '2025-01-01T08:00:00', updatedAt: '2025-01-01T08:00:00' });
  fs.writeFileSync(file, JSON.stringify(all, null, 2));
  fs.mkdirSync(path.join(server.folder, '我的课件', 'newbie', '第一课'), { recursive: true });
  const errors = [];
  const context = await newContext(browser, errors);
  await context.addCookies([{
    name: 'session', value: sealSession(server.secret, { ...teacherSession(newbie), must_change_password: true }),
    url: server.url, httpOnly: true, sameSite: 'Lax',
  }]);
  const page = await context.newPage();
  await page.goto(`${server.url}/teacher.html`);
  await page.locator('#password-dialog').waitFor();
  await page.fill('#pw-old', '860297');
  await page.fill('#pw-new', 'newbie-own-1');
  await page.fill('#pw-confirm', 'newbie-own-2');
  await page.click('#pw-submit');
  const mismatch = page.locator('#pw-error', { hasText: '不一致' });
  await mismatch.waitFor();
  assert.equal(await mismatch.evaluate((e) => getComputedStyle(e).color), 'rgb(220, 38, 38)');
  await page.fill('#pw-confirm', 'newbie-own-1');
  await page.click('#pw-submit');
  await page.locator('.toast-success', { hasText: '密码修改成功' }).waitFor();
  await page.locator('#task-rows tr[data-task="第一课"]').waitFor({ timeout: 5000 });
  assert.equal(await page.locator('.toast-error', { hasText: '修改初始密码' }).count(), 0);
  await context.close();
  // The refused calls before the change are the browser's own log lines, not the page's.
  assert.deepEqual(errors.filter((e) => !e.includes('status of 403')), []);
});

test('without an SMS gateway the login page names the way that works and the SMS pages say why', async () => {
  const errors = [];
  const context = await newContext(browser, errors);
  const page = await context.newPage();
  for (const viewport of [WIDE, NARROW]) {
    await page.setViewportSize(viewport);
    await page.goto(`${server.url}/login.html`);
    await page.locator('#no-sms-note', { hasText: '请联系管理员重置密码' }).waitFor();
    assert.equal(await page.locator('a[href="register.html"], a[href="recover.html"]').count(), 0);
  }
  for (const [page_, words] of [['register.html', '不能在这里自助注册'], ['recover.html', '请联系管理员重置密码']]) {
    await page.goto(`${server.url}/${page_}`);
    const notice = page.locator('#sms-missing', { hasText: '没有配置短信服务' });
    await notice.waitFor();
    assert.match(await notice.textContent(), new RegExp(words));
    assert.equal(await page.locator('form:visible').count(), 0);
    assert.ok(await horizontalOverflow(page) <= 0);
    await screenshots(page, `friction-${page_.replace('.html', '')}-no-sms`);
  }
  await context.close();
  assert.deepEqual(errors, []);
});

test('the captcha is shown at full size with a 看不清，换一张 link, on a phone too', async () => {
  const errors = [];
  const context = await newContext(browser, errors);
  const page = await context.newPage();
  for (const viewport of [WIDE, NARROW]) {
    await page.setViewportSize(viewport);
    await page.goto(`${server.url}/login.html`);
    const img = page.locator('#captcha-refresh img');
    await img.waitFor();
    const first = await img.getAttribute('src');
    const box = await page.locator('#captcha-refresh').boundingBox();
    assert.ok(box.width >= 160 && box.height >= 60, JSON.stringify(box));
    const next = page.getByRole('button', { name: '看不清，换一张' });
    assert.ok(await next.isVisible());
    assert.ok((await next.boundingBox()).height >= 40);
    await next.click();
    await page.waitForFunction((old) => {
      const i = document.querySelector('#captcha-refresh img');
      return i && i.src !== old;
    }, first);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'captcha');
    assert.ok(await horizontalOverflow(page) <= 0);
  }
  await screenshots(page, 'friction-captcha');
  await context.close();
  assert.deepEqual(errors, []);
});

test('the key for the AI data addresses is made on the profile and replaced in 编辑教师, each after a warning', async () => {
  const errors = [];
  const context = await loggedInContext(browser, server, ACCOUNTS.zhang, errors);
  await postOk(context, server, '/api/teacher/folder', { data: { path: '', name: '数据任务' } });
  const page = await context.newPage();
  await page.goto(`${server.url}/deepseek.html`);
  await page.locator('#make-key').click();
  await page.waitForURL(/profile\.html/);
  await page.locator('#new-key', { hasText: '生成密钥' }).click();
  const warning = page.locator('dialog[open]', { hasText: '不用登录' });
  await warning.waitFor();
  await warning.getByRole('button', { name: '生成密钥' }).click();
  await page.locator('.toast-success', { hasText: '已生成新的专属密钥' }).waitFor();
  const made = keyOf('zhang');
  assert.match(made, /^[0-9a-f]{32}$/);
  await page.locator('#user-key', { hasText: made }).waitFor();
  assert.equal(await page.locator('#new-key').textContent(), '更换密钥');
  await page.goto(`${server.url}/deepseek.html`);
  assert.match(await page.locator('#content input').first().inputValue(), new RegExp(`/api/data/${made}/`));
  await context.close();

  const admin = await loggedInContext(browser, server, ACCOUNTS.teach, errors);
  const adminPage = await admin.newPage();
  await adminPage.goto(`${server.url}/admin_management.html`);
  await adminPage.locator('#panel-teachers tr', { hasText: 'zhang' }).getByRole('button', { name: '编辑' }).click();
  await adminPage.locator('#teacher-key-state', { hasText: '已设置' }).waitFor();
  await adminPage.click('#teacher-key-button');
  const replace = adminPage.locator('dialog[open]', { hasText: '旧密钥的数据地址立即失效' });
  await replace.waitFor();
  await replace.getByRole('button', { name: '更换密钥' }).click();
  await adminPage.locator('.toast-success', { hasText: '已生成新的专属密钥' }).waitFor();
  const replaced = keyOf('zhang');
  assert.notEqual(replaced, made);
  await adminPage.locator('#teacher-key-state', { hasText: replaced.slice(-4) }).waitFor();
  const old = await admin.request.get(`${server.url}/api/deepseek-info?user_key=${made}`);
  assert.equal(old.status(), 404);
  await admin.close();
  assert.deepEqual(errors, []);
});

test('image generation without a key says so in plain words with the way to AI 设置', async () => {
  const errors = [];
  const context = await loggedInContext(browser, server, ACCOUNTS.teach, errors);
  const page = await context.newPage();
  await page.goto(`${server.url}/larkspanai.html`);
  await page.fill('#img-prompt', '一只熊猫');
  await page.fill('#img-folder', '图片');
  await page.fill('#img-name', '熊猫');
  await page.click('#img-go');
  const error = page.locator('#img-error');
  await error.locator('a[href="ai_config.html"]').waitFor();
  assert.match(await error.textContent(), /尚未配置 AI 密钥/);
  assert.doesNotMatch(await error.textContent(), /api_key/);
  await takeRefusal(errors, 500);
  await context.close();
  assert.deepEqual(errors, []);
});

test('the private students page names the initial password; a saved name shows in the top bar at once', async () => {
  const errors = [];
  const context = await loggedInContext(browser, server, ACCOUNTS.zhang, errors);
  const page = await context.newPage();
  await page.goto(`${server.url}/private_students.html`);
  await page.locator('#initial-password', { hasText: '860297' }).waitFor();
  assert.match(await page.locator('#page > p.muted').first().textContent(), /首次登录时必须改成自己的密码/);

  await page.goto(`${server.url}/profile.html`);
  await page.locator('#username', { hasText: 'zhang' }).waitFor();
  await page.fill('#name', '张明老师');
  await page.click('#save-profile');
  await page.locator('.topbar .name', { hasText: '张明老师' }).waitFor({ timeout: 5000 });
  await context.close();
  assert.deepEqual(errors, []);
});
