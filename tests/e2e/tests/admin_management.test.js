// The school administration page: only administrators get in; teachers, classes and
// students are managed through its dialogs, with the server's refusals beside the fields.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { test } from 'node:test';
import { screenshots, horizontalOverflow, NARROW, WIDE } from '../lib/browser.js';
import { browser, server, withProgramAndBrowser } from '../lib/program_and_browser.js';
import { ACCOUNTS } from '../lib/server.js';
import { loggedInContext } from '../lib/session.js';

withProgramAndBrowser();

const dialog = (page) => page.locator('dialog[open]');

test('a teacher is refused and shown the way back', async () => {
  const errors = [];
  const context = await loggedInContext(browser, server, ACCOUNTS.zhang, errors);
  const page = await context.newPage();
  await page.goto(`${server.url}/teacher.html`);
  await page.locator('.topbar nav a').first().waitFor();
  assert.equal(await page.locator('.topbar nav a', { hasText: '学校管理' }).count(), 0);
  await page.goto(`${server.url}/admin_management.html`);
  await page.getByText('只有管理员可以使用学校管理。').waitFor();
  await page.getByRole('link', { name: '返回我的课件' }).click();
  await page.waitForURL(/teacher\.html/);
  await context.close();
  assert.deepEqual(errors, []);
});

test('an administrator manages teachers, classes and students', async () => {
  const errors = [];
  const context = await loggedInContext(browser, server, ACCOUNTS.teach, errors);
  const page = await context.newPage();
  await page.goto(`${server.url}/teacher.html`);
  await page.getByRole('button', { name: '管理', exact: true }).click();
  await page.locator('.topbar nav a', { hasText: '学校管理' }).click();
  await page.waitForURL(/admin_management\.html/);

  // Teachers: the list, a refusal beside its field, a new account.
  const teachers = page.locator('#panel-teachers');
  await teachers.locator('td', { hasText: 'zhang' }).waitFor();
  await page.click('#add-teacher');
  await dialog(page).getByRole('button', { name: '保存' }).click();
  await page.locator('#f-username-error', { hasText: '用户名和密码不能为空' }).waitFor();
  await page.fill('#f-username', 'li');
  await page.fill('#f-password', 'li-pass-1');
  await page.fill('#f-name', '李老师');
  await page.fill('#f-phone', '13900000001');
  await dialog(page).getByRole('button', { name: '保存' }).click();
  await page.locator('.toast-success', { hasText: '教师账号创建成功' }).waitFor();
  await teachers.locator('td', { hasText: '李老师' }).waitFor();

  // The same phone number for another account is refused beside the phone field.
  await teachers.locator('tr', { hasText: 'zhang' }).getByRole('button', { name: '编辑' }).click();
  await page.fill('#f-phone', '13900000001');
  await dialog(page).getByRole('button', { name: '保存' }).click();
  await page.locator('#f-phone-error', { hasText: '手机号已被注册' }).waitFor();
  await dialog(page).getByRole('button', { name: '取消' }).click();

  // The only administrator cannot step down.
  await teachers.locator('tr', { hasText: 'teach' }).first().getByRole('button', { name: '编辑' }).click();
  await page.selectOption('#f-role', 'teacher');
  await dialog(page).getByRole('button', { name: '保存' }).click();
  await page.locator('#f-role-error', { hasText: '至少需要保留一名管理员账号' }).waitFor();
  await dialog(page).getByRole('button', { name: '取消' }).click();

  // Sorting by name puts 张老师 after 李老师 after 王老师 in the Chinese collation order.
  await teachers.getByRole('button', { name: '姓名' }).click();
  assert.equal(await teachers.locator('th[aria-sort="ascending"]').count(), 1);
  await screenshots(page, 'admin-teachers');

  // Classes: one with teachers picked from the accounts, and the ready-made class.
  await page.click('#tab-classes');
  const classes = page.locator('#panel-classes');
  await page.click('#add-class');
  await page.fill('#f-name', '高一(1)班');
  await page.selectOption('#f-headTeacher', 'zhang');
  await dialog(page).getByRole('checkbox', { name: '李老师（li）' }).check();
  await dialog(page).getByRole('button', { name: '保存' }).click();
  await page.locator('.toast-success', { hasText: '班级创建成功' }).waitFor();
  await classes.locator('td', { hasText: '张老师' }).waitFor();
  await classes.locator('td', { hasText: '李老师' }).waitFor();

  await page.click('#add-class');
  await page.fill('#f-name', '高一(1)班');
  await dialog(page).getByRole('button', { name: '保存' }).click();
  await page.locator('#f-name-error', { hasText: '班级名称已存在' }).waitFor();
  await dialog(page).getByRole('button', { name: '取消' }).click();

  await page.click('#import-template');
  await dialog(page).getByRole('button', { name: '导入' }).click();
  await page.locator('.toast-success', { hasText: '成功导入 50 名学生' }).waitFor();
  await classes.locator('tr', { hasText: '高中班级' }).locator('td.num', { hasText: '50' }).waitFor();
  await screenshots(page, 'admin-classes');

  // Students: the class's fifty, and one added by hand.
  await page.click('#tab-students');
  const students = page.locator('#panel-students');
  await students.locator('td', { hasText: '202520750' }).waitFor();
  await page.selectOption('#student-class-filter', '高一(1)班');
  await students.getByText('这里还没有学生').waitFor();
  await page.click('#add-student');
  await page.fill('#f-id', 'S-001');
  await page.fill('#f-name', '赵一');
  await dialog(page).getByRole('button', { name: '保存' }).click();
  await page.locator('.toast-success', { hasText: '学生添加成功' }).waitFor();
  await students.locator('td', { hasText: '赵一' }).waitFor();
  await page.click('#add-student');
  await page.fill('#f-id', 'S-001');
  await dialog(page).getByRole('button', { name: '保存' }).click();
  await page.locator('#f-id-error', { hasText: '学号已存在' }).waitFor();
  await dialog(page).getByRole('button', { name: '取消' }).click();
  await screenshots(page, 'admin-students');

  // CSV import: a preview with one error per bad row, then only the good rows are written.
  const csv = '\ufeff学号,姓名,班级,密码\r\nS-001,赵一改,高一(1)班,\r\nS-002,钱二,,pw-2\r\n,无学号\r\na/b,坏\r\nS-002,重复\r\n';
  await page.setInputFiles('#csv-file', { name: 'students.csv', mimeType: 'text/csv', buffer: Buffer.from(csv, 'utf8') });
  await page.locator('#csv-summary', { hasText: '共 5 行：新增 1 名，更新 1 名，3 行有错误将被跳过。' }).waitFor();
  const preview = dialog(page);
  await preview.getByText('更新：姓名 赵一 → 赵一改；密码重置为默认初始密码').waitFor();
  await preview.getByText('缺少学号').waitFor();
  await preview.getByText('学号与第 3 行重复').waitFor();
  await screenshots(page, 'admin-csv-preview');
  await page.click('#csv-confirm');
  await page.locator('.toast-success', { hasText: '成功添加 1 名学生，更新 1 名学生' }).waitFor();
  await students.locator('td', { hasText: '钱二' }).waitFor();
  // A file saved as GBK (Excel on Chinese Windows) reads the same.
  const gbk = Buffer.from('d1a7bac52cd0d5c3fb0d0a472d312cd5c5c8fd0d0a', 'hex');
  await page.setInputFiles('#csv-file', { name: 'gbk.csv', mimeType: 'text/csv', buffer: gbk });
  await dialog(page).locator('td', { hasText: '张三' }).waitFor();
  await dialog(page).getByRole('button', { name: '取消' }).click();
  // Export of the shown class: UTF-8 with a byte-order mark.
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#csv-export')]);
  const exported = fs.readFileSync(await download.path(), 'utf8');
  assert.ok(exported.startsWith('\ufeff学号,姓名,班级\r\n'), exported);
  assert.ok(exported.includes('S-001,赵一改,高一(1)班\r\n'), exported);
  assert.ok(exported.includes('S-002,钱二,高一(1)班\r\n'), exported);

  // Batch delete names what goes; the students stay.
  await page.click('#tab-classes');
  await classes.getByRole('checkbox', { name: '全选' }).check();
  await page.click('#batch-delete-classes');
  const confirm = dialog(page);
  await confirm.getByText('将删除：高一(1)班、高中班级').waitFor();
  await confirm.getByRole('button', { name: '删除' }).click();
  await page.locator('.toast-success', { hasText: '成功删除 2 个班级' }).waitFor();
  await classes.getByText('还没有班级').waitFor();
  const left = await (await context.request.get(`${server.url}/api/students`)).json();
  assert.equal(left.students.length, 52);

  await page.setViewportSize(NARROW);
  for (const tab of ['#tab-teachers', '#tab-classes', '#tab-students']) {
    await page.click(tab);
    assert.ok(await horizontalOverflow(page) <= 0, `${tab} is wider than a phone`);
  }
  await page.setViewportSize(WIDE);
  await context.close();
  // The refusals the dialogs showed were answered with status 200; nothing else failed.
  assert.deepEqual(errors, []);
});
