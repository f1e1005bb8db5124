// Opened courseware in Chromium against the real program: a private student browses the
// folders the teacher opened and answers a page that the teacher then sees; a guest browses a
// public folder; a teacher browses a colleague's shared folder and switches the own flags.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';
import { launchBrowser, newContext, screenshots, horizontalOverflow, takeRefusal, NARROW } from '../lib/browser.js';
import { ACCOUNTS, startServer } from '../lib/server.js';
import { loggedInContext } from '../lib/session.js';

const fixtures = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'fixtures');
let server;
let browser;

const courseware = (...parts) => path.join(server.folder, '我的课件', ...parts);

function folder(teacher, name, meta, files = {}) {
  fs.mkdirSync(courseware(teacher, name), { recursive: true });
  if (meta) fs.writeFileSync(courseware(teacher, name, '.task.json'), JSON.stringify(meta));
  for (const [file, text] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(courseware(teacher, name, file)), { recursive: true });
    fs.writeFileSync(courseware(teacher, name, file), text);
  }
}

const page = (title) => `<!DOCTYPE html><html lang="zh-CN"><meta charset="utf-8"><title>${title}</title><h1>${title}</h1><p>${title}的内容</p></html>`;

before(async () => {
  server = await startServer();
  browser = await launchBrowser();
  const quiz = fs.readFileSync(path.join(fixtures, 'quiz.html'), 'utf8');
  folder('zhang', '古诗单元', { name: '古诗单元', description: '本周的古诗练习', allowPrivateStudents: true },
    { 'index.html': quiz, '资料/背景.txt': '唐诗背景', '资料/.draft': 'x' });
  folder('zhang', '期末复习', { allowGlobalStudents: true }, { 'index.html': page('期末复习') });
  folder('zhang', '备课草稿', { public: false }, { 'index.html': page('草稿') });
  folder('zhang', '公开课', { public: true, description: '欢迎旁听' },
    { 'index.html': page('公开课'), '第二讲/index.html': page('第二讲'), '第二讲/练习.html': page('练习') });
  folder('teach', '语文共享', { allowOtherTeachers: true, description: '王老师的教案' },
    { 'index.html': page('语文共享'), '第一课/教案.html': page('教案') });
  folder('teach', '阅读', { public: true }, { 'index.html': page('阅读') });
  fs.writeFileSync(courseware('zhang', 'student.json'), JSON.stringify([
    { id: '3002', name: '小红', password: 'hong-pass-2', class: '一班' },
  ]));
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

test('a student opens a folder and a page, answers, and the teacher sees the answer', async () => {
  const errors = [];
  const context = await newContext(browser, errors, { viewport: NARROW, isMobile: true, hasTouch: true });
  const tab = await context.newPage();
  await tab.goto(`${server.url}/student.html`);
  await tab.fill('#teacher', 'zhang');
  await tab.fill('#student-id', '3002');
  await tab.fill('#password', 'hong-pass-2');
  await tab.press('#password', 'Enter');
  await tab.waitForURL(/student_home\.html$/);
  await tab.locator('#student-name', { hasText: '小红' }).waitFor();
  assert.match(await tab.textContent('#teacher-name'), /张老师/);
  const cards = tab.locator('.folder-card');
  await cards.first().waitFor();
  assert.deepEqual(await cards.locator('.title').allTextContents(), ['古诗单元', '期末复习'].sort());
  // Large touch targets for tablets.
  const box = await cards.first().boundingBox();
  assert.ok(box.height >= 56, `card height ${box.height}`);
  await screenshots(tab, 'student-home');

  await cards.filter({ hasText: '古诗单元' }).click();
  await tab.waitForURL(/student_home\.html\?path=/);
  await tab.locator('.item-link', { hasText: 'index.html' }).waitFor();
  assert.deepEqual(await tab.locator('.item-name').allTextContents(), ['资料', '古诗小测验']);
  await tab.locator('.crumbs a', { hasText: '我的课程' }).waitFor();
  await screenshots(tab, 'student-folder');
  // Into a subfolder and back by the breadcrumb; hidden names are not offered.
  await tab.locator('.item-link', { hasText: '资料' }).click();
  await tab.locator('.item-link', { hasText: '背景.txt' }).waitFor();
  assert.equal(await tab.locator('.item-link', { hasText: '.draft' }).count(), 0);
  await tab.locator('.crumbs a', { hasText: '古诗单元' }).click();
  await tab.locator('.item-link', { hasText: 'index.html' }).waitFor();

  // The page opens in a new tab; the student answers there.
  const [quiz] = await Promise.all([context.waitForEvent('page'), tab.locator('.item-link', { hasText: 'index.html' }).click()]);
  await quiz.locator('h1', { hasText: '古诗小测验' }).waitFor();
  await quiz.fill('#student_id', '3002');
  await quiz.check('input[name=q1][value=李白]');
  await quiz.check('input[name=q2][value=秋天]');
  await quiz.fill('#comment', '小红的回答');
  await quiz.click('#submit');
  await quiz.locator('#result', { hasText: '提交成功' }).waitFor();
  await quiz.close();

  // A folder that is not opened is refused in plain words.
  await tab.goto(`${server.url}/student_home.html?path=${encodeURIComponent('zhang/备课草稿')}`);
  await tab.locator('.notice-error', { hasText: '无权访问该文件夹' }).waitFor();
  await takeRefusal(errors, 403);
  assert.ok(await horizontalOverflow(tab) <= 0);

  // Log-out ends the student's login and returns to the entry.
  await tab.goto(`${server.url}/student_home.html`);
  await tab.locator('#logout').click();
  await tab.waitForURL(/student\.html$/);
  await tab.goto(`${server.url}/student_home.html`);
  await tab.waitForURL(/student\.html$/);
  await context.close();

  const teacher = await loggedInContext(browser, server, ACCOUNTS.zhang, errors);
  const viewer = await teacher.newPage();
  await viewer.goto(`${server.url}/data_viewer.html?teacher=zhang&activity_id=${encodeURIComponent('古诗单元')}`);
  const row = viewer.locator('#records tbody tr', { hasText: '3002' });
  await row.waitFor({ timeout: 20000 });
  assert.match(await row.textContent(), /小红的回答/);
  await teacher.close();
  assert.deepEqual(errors, []);
});

test('a guest browses a public folder from the public list', async () => {
  const errors = [];
  const context = await newContext(browser, errors);
  const tab = await context.newPage();
  await tab.goto(`${server.url}/`);
  await tab.click('a[href="public.html"]');
  const cards = tab.locator('.folder-card');
  await cards.filter({ hasText: '公开课' }).first().waitFor();
  // The inherited subfolder has its own card; closed folders none.
  await cards.filter({ hasText: '第二讲' }).waitFor();
  assert.equal(await cards.filter({ hasText: '备课草稿' }).count(), 0);
  await cards.filter({ hasText: '阅读' }).waitFor();
  // Teachers are named as they call themselves, not by their account names.
  await cards.filter({ hasText: '公开课' }).first().locator('.badge', { hasText: '老师：张老师' }).waitFor();
  assert.deepEqual(await tab.locator('#teacher-filter option').allTextContents(), ['全部老师', '王老师', '张老师']);
  await screenshots(tab, 'public');

  // Filter by teacher.
  await tab.selectOption('#teacher-filter', 'zhang');
  await tab.waitForFunction(() => ![...document.querySelectorAll('.folder-card')].some((c) => c.textContent.includes('阅读')));
  assert.match(tab.url(), /teacher=zhang/);

  await cards.filter({ hasText: '欢迎旁听' }).click();
  await tab.waitForURL(/public_browse\.html\?path=/);
  // The folder's own page is previewed; the listing has the subfolder first.
  await tab.locator('#preview iframe').waitFor();
  const frame = tab.frameLocator('#preview iframe');
  await frame.locator('h1', { hasText: '公开课' }).waitFor();
  // A page is listed by its own title, its file name in the small print.
  assert.deepEqual(await tab.locator('.item-name').allTextContents(), ['第二讲', '公开课']);
  assert.match(await tab.locator('.item-info').nth(1).textContent(), /^index\.html · /);
  await screenshots(tab, 'public-browse');

  await tab.locator('.item-link', { hasText: '第二讲' }).click();
  await tab.locator('.item-link', { hasText: '练习.html' }).waitFor();
  await tab.locator('.crumbs li', { hasText: '老师：张老师' }).waitFor();
  assert.deepEqual(await tab.locator('.crumbs li').allTextContents(), ['公开课件', '老师：张老师', '公开课', '第二讲']);
  const [opened] = await Promise.all([context.waitForEvent('page'), tab.locator('.item-link', { hasText: '练习.html' }).click()]);
  await opened.locator('h1', { hasText: '练习' }).waitFor();
  await opened.close();
  await tab.setViewportSize(NARROW);
  assert.ok(await horizontalOverflow(tab) <= 0);

  // A folder that is not public is refused in plain words.
  await tab.goto(`${server.url}/public_browse.html?path=${encodeURIComponent('zhang/备课草稿')}`);
  await tab.locator('.notice-error', { hasText: '文件夹未公开或无权访问' }).waitFor();
  await takeRefusal(errors, 403);
  await context.close();
  assert.deepEqual(errors, []);
});

test('a teacher browses a colleague\'s shared folder and switches the own flags in one place', async () => {
  const errors = [];
  const context = await loggedInContext(browser, server, ACCOUNTS.zhang, errors);
  const tab = await context.newPage();
  await tab.goto(`${server.url}/teacher.html`);
  await tab.click('nav a[href="pubshare.html"]');
  await tab.waitForURL(/pubshare\.html$/);
  assert.equal(await tab.locator('nav a[href="pubshare.html"]').getAttribute('aria-current'), 'page');
  await tab.locator('.folder-card', { hasText: '语文共享' }).first().waitFor();
  const row = tab.locator('#mine-rows tr[data-task="公开课"]');
  await row.waitFor();
  assert.equal(await row.getByLabel('公开课：公开').isChecked(), true);
  assert.equal(await tab.locator('#mine-rows tr[data-task="期末复习"]').getByLabel('期末复习：私有学生可见').isChecked(), true);
  await screenshots(tab, 'pubshare');

  // The own flags: sharing 备课草稿 with colleagues, then opening it to guests.
  const draft = tab.locator('#mine-rows tr[data-task="备课草稿"]');
  await draft.getByLabel('备课草稿：共享给教师').check();
  await tab.locator('.toast', { hasText: '已开启共享给教师' }).waitFor();
  await draft.getByLabel('备课草稿：公开').check();
  await tab.locator('.toast', { hasText: '已开启公开' }).waitFor();
  const meta = JSON.parse(fs.readFileSync(courseware('zhang', '备课草稿', '.task.json'), 'utf8'));
  assert.equal(meta.allowOtherTeachers, true);
  assert.equal(meta.public, true);
  // The public list follows at once.
  const list = await (await fetch(`${server.url}/api/public/folders?teacher=zhang`)).json();
  assert.ok(list.folders.some((f) => f.path === 'zhang/备课草稿'));

  // The colleague's folder, read-only, with its subfolder and pages.
  await tab.locator('.folder-card', { hasText: '语文共享' }).first().click();
  await tab.waitForURL(/pubshare\.html\?teacher=teach/);
  await tab.locator('.item-link', { hasText: '第一课' }).click();
  await tab.locator('.item-link', { hasText: '教案.html' }).waitFor();
  await screenshots(tab, 'pubshare-read');
  const [opened] = await Promise.all([context.waitForEvent('page'), tab.locator('.item-link', { hasText: '教案.html' }).click()]);
  await opened.locator('h1', { hasText: '教案' }).waitFor();
  await opened.close();
  await tab.setViewportSize(NARROW);
  assert.ok(await horizontalOverflow(tab) <= 0);
  await context.close();
  assert.deepEqual(errors, []);
});
