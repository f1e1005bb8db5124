// Private students, the student entry and guest list, the AI data page and the workspace's
// task panel, driven in Chromium against the real program.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { newContext, screenshots, horizontalOverflow, NARROW, WIDE } from '../lib/browser.js';
import { browser, server, withProgramAndBrowser } from '../lib/program_and_browser.js';
import { ACCOUNTS } from '../lib/server.js';
import { loggedInContext } from '../lib/session.js';

const courseware = (...parts) => path.join(server.folder, '我的课件', ...parts);
const studentsOnDisk = () => JSON.parse(fs.readFileSync(courseware('zhang', 'student.json'), 'utf8'));

function makeTask(name, meta) {
  fs.mkdirSync(courseware('zhang', name), { recursive: true });
  fs.writeFileSync(courseware('zhang', name, 'index.html'), `<!DOCTYPE html><meta charset="utf-8"><title>${name}</title><p>${name}</p>`);
  if (meta) fs.writeFileSync(courseware('zhang', name, '.task.json'), JSON.stringify(meta));
}

withProgramAndBrowser();

async function teacherPage(errors) {
  const context = await loggedInContext(browser, server, ACCOUNTS.zhang, errors);
  return { context, page: await context.newPage() };
}

test('a teacher adds, batch-imports, searches, resets and deletes private students', async () => {
  const errors = [];
  const { context, page } = await teacherPage(errors);
  await page.goto(`${server.url}/private_students.html`);
  await page.locator('.empty', { hasText: '还没有私有学生' }).waitFor();
  // Reached from the workspace's navigation.
  assert.equal(await page.locator('nav a[href="private_students.html"]').getAttribute('aria-current'), 'page');

  // One student through the dialog, Enter submits.
  await page.click('#btn-add');
  await page.fill('#f-id', '1001');
  await page.fill('#f-name', '张三');
  await page.fill('#f-class', '一班');
  await page.press('#f-name', 'Enter');
  await page.locator('#rows tr', { hasText: '张三' }).waitFor();

  // Pasted rows with a repeated number: two added, the repeat reported.
  await page.click('#btn-batch');
  await page.fill('#batch-text', '学号,姓名,班级\n1002,李四,一班\n1003,王五,二班\n1001,重复,一班');
  await page.locator('#batch-preview', { hasText: '将添加 3 名学生' }).waitFor();
  await page.click('#batch-save');
  await page.locator('#batch-errors', { hasText: '1001：学号已存在' }).waitFor();
  await page.click('#batch-dialog [data-close]');
  await page.locator('#count', { hasText: '共 3 名' }).waitFor();

  // A GBK file as Chinese Excel saves it.
  const gbk = Buffer.from('d1a7bac52cd0d5c3fb2cb0e0bcb60d0a323030312cd5d4c1f92cc8fdb0e00d0a', 'hex');
  await page.click('#btn-batch');
  await page.setInputFiles('#batch-file', { name: '名单.csv', mimeType: 'text/csv', buffer: gbk });
  await page.locator('#batch-preview', { hasText: '将添加 1 名学生' }).waitFor();
  assert.match(await page.inputValue('#batch-text'), /2001,赵六,三班/);
  await page.click('#batch-save');
  await page.locator('#rows tr', { hasText: '赵六' }).waitFor();
  assert.equal(studentsOnDisk().length, 4);
  assert.ok(studentsOnDisk().every((s) => s.password.startsWith('pbkdf2_sha256$')));

  await page.fill('#search', '二班');
  await page.locator('#count', { hasText: '显示 1 名' }).waitFor();
  assert.equal(await page.locator('#rows tr').count(), 1);
  await page.fill('#search', '');

  // Export: UTF-8 with BOM, no passwords.
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#btn-export')]);
  const csv = fs.readFileSync(await download.path(), 'utf8');
  assert.ok(csv.startsWith('\uFEFF学号,姓名,班级'));
  assert.match(csv, /1001,张三,一班/);
  assert.ok(!/pbkdf2/.test(csv));

  // Select two, reset their password, then delete them after the confirmation.
  await page.locator('#rows tr', { hasText: '李四' }).locator('input[type=checkbox]').check();
  await page.locator('#rows tr', { hasText: '王五' }).locator('input[type=checkbox]').check();
  await page.locator('#bulk-count', { hasText: '已选 2 名' }).waitFor();
  await screenshots(page, 'private-students');
  await page.click('#btn-reset');
  await page.fill('#reset-password', 'new-pass-9');
  await page.click('#reset-save');
  await page.locator('.toast', { hasText: '成功重置 2 名学生密码' }).waitFor();
  await page.click('#btn-delete');
  await page.locator('dialog[open] .btn-danger').click();
  await page.locator('.toast', { hasText: '成功删除 2 名学生' }).waitFor();
  await page.locator('#count', { hasText: '共 2 名' }).waitFor();

  await page.setViewportSize(NARROW);
  assert.ok(await horizontalOverflow(page) <= 0, 'the students page is wider than a phone');
  await context.close();
  assert.deepEqual(errors, []);
});

test('a student logs in with the default password, sets a new one and goes on to the own folders', async () => {
  makeTask('单元测验', { public: true, allowPrivateStudents: true });
  makeTask('草稿');
  fs.writeFileSync(courseware('zhang', 'student.json'), JSON.stringify([
    { id: '3001', name: '小明', password: '860297', class: '一班' },
  ]));
  const errors = [];
  const context = await newContext(browser, errors);
  const page = await context.newPage();
  await page.goto(`${server.url}/`);
  await page.click('a[href="student.html"]');
  await page.waitForURL(/student\.html$/);

  await page.fill('#teacher', 'zhang');
  await page.fill('#student-id', '3001');
  await page.fill('#password', 'wrong');
  await page.press('#password', 'Enter');
  await page.locator('#form-message', { hasText: '学号或密码错误' }).waitFor();
  await screenshots(page, 'student-login');

  await page.fill('#password', '860297');
  await page.press('#password', 'Enter');
  await page.locator('#password-dialog[open]').waitFor();
  await page.fill('#new-password', 'xiaoming-1');
  await page.fill('#new-password-2', 'xiaoming-1');
  await page.click('#password-save');
  await page.waitForURL(/student_home\.html$/);
  const stored = JSON.parse(fs.readFileSync(courseware('zhang', 'student.json'), 'utf8'))[0].password;
  assert.ok(stored.startsWith('pbkdf2_sha256$'));

  // Only the folder opened to students is offered.
  await page.locator('.folder-card', { hasText: '单元测验' }).waitFor();
  assert.equal(await page.locator('.folder-card', { hasText: '草稿' }).count(), 0);
  // The entry page sends a student still logged in straight on.
  await page.goto(`${server.url}/student.html`);
  await page.waitForURL(/student_home\.html$/);
  await page.setViewportSize(NARROW);
  assert.ok(await horizontalOverflow(page) <= 0);
  await context.close();
  assert.deepEqual(errors, []);
});

test('a guest reaches the public courseware from the login page, and the old task list still works', async () => {
  const errors = [];
  const context = await newContext(browser, errors, { viewport: NARROW });
  const page = await context.newPage();
  await page.goto(`${server.url}/`);
  await page.click('a[href="public.html"]');
  await page.locator('.folder-card', { hasText: '单元测验' }).waitFor();
  await page.goto(`${server.url}/student.html#guest`);
  await page.locator('#task-list a', { hasText: '单元测验' }).waitFor();
  assert.match(await page.textContent('#welcome'), /游客/);
  await screenshots(page, 'student-guest');
  await page.click('#back-button');
  await page.locator('#student-form').waitFor({ state: 'visible' });
  await context.close();
  assert.deepEqual(errors, []);
});

test('the AI data page explains a missing key, then gives both addresses with a warning', async () => {
  makeTask('问卷');
  const errors = [];
  const { context, page } = await teacherPage(errors);
  await page.goto(`${server.url}/deepseek.html`);
  await page.locator('#nokey-title').waitFor();
  assert.match(await page.textContent('#content'), /管理员/);
  await screenshots(page, 'deepseek-no-key');

  const file = path.join(server.folder, 'web', 'data', 'accounts.json');
  const accounts = JSON.parse(fs.readFileSync(file, 'utf8'));
  accounts.teachers.find((t) => t.username === 'zhang').user_key = 'zhang-key-123';
  fs.writeFileSync(file, JSON.stringify(accounts, null, 2));
  await page.goto(`${server.url}/deepseek.html?task=${encodeURIComponent('问卷')}`);
  await page.locator('#task').waitFor();
  assert.equal(await page.inputValue('#task'), '问卷');
  const values = await page.locator('.address-row input').evaluateAll((els) => els.map((e) => e.value));
  assert.equal(values.length, 2);
  assert.ok(values[0].endsWith(`/api/data/zhang-key-123/${encodeURIComponent('问卷')}/all`));
  assert.ok(values[1].endsWith('/alldata'));
  assert.match(await page.textContent('#warning'), /任何拿到这些地址的人/);
  // The address really answers, without a login.
  const r = await fetch(values[0]);
  assert.equal((await r.json()).success, true);
  await page.locator('.row button', { hasText: '查看已收集的条数' }).click();
  await page.locator('text=已收集 0 条提交').waitFor();
  await screenshots(page, 'deepseek');
  await page.setViewportSize(NARROW);
  assert.ok(await horizontalOverflow(page) <= 0);
  await context.close();
  assert.deepEqual(errors, []);
});

test('the task panel switches a flag in place and deletes a task after asking', async () => {
  makeTask('旧任务');
  const errors = [];
  const { context, page } = await teacherPage(errors);
  await page.setViewportSize(WIDE);
  await page.goto(`${server.url}/teacher.html`);
  const row = page.locator('#task-rows tr[data-task="草稿"]');
  await row.waitFor();
  // Reserved folders show no switches and no delete.
  fs.mkdirSync(courseware('zhang', 'data'), { recursive: true });
  await page.click('#task-refresh');
  await page.locator('#task-rows tr[data-task="data"]', { hasText: '系统文件夹' }).waitFor();

  await row.getByLabel('草稿：私有学生').check();
  await page.locator('.toast', { hasText: '已开启私有学生' }).waitFor();
  const meta = JSON.parse(fs.readFileSync(courseware('zhang', '草稿', '.task.json'), 'utf8'));
  assert.equal(meta.allowPrivateStudents, true);
  await screenshots(page, 'task-panel');

  const old = page.locator('#task-rows tr[data-task="旧任务"]');
  await old.locator('button', { hasText: '删除' }).click();
  await page.locator('dialog[open]', { hasText: '学生已提交的数据会保留' }).waitFor();
  await page.locator('dialog[open] button', { hasText: '取消' }).click();
  assert.ok(fs.existsSync(courseware('zhang', '旧任务')));
  await old.locator('button', { hasText: '删除' }).click();
  await page.locator('dialog[open] .btn-danger').click();
  await page.locator('.toast', { hasText: '任务删除成功' }).waitFor();
  await old.waitFor({ state: 'detached' });
  assert.ok(!fs.existsSync(courseware('zhang', '旧任务')));
  await page.setViewportSize(NARROW);
  assert.ok(await horizontalOverflow(page) <= 0);
  await context.close();
  assert.deepEqual(errors, []);
});
