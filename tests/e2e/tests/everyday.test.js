// Everyday work in the workspace: files students cannot open are marked with the reason,
// the students' answer folders are shown locked, and a generated page can become the
// folder's index.html so the folder address finds it.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, test } from 'node:test';
import { launchBrowser, screenshots, horizontalOverflow, takeRefusal, NARROW } from '../lib/browser.js';
import { startFakeAi } from '../lib/fake_ai.js';
import { ACCOUNTS, startServer } from '../lib/server.js';
import { loggedInContext, postOk } from '../lib/session.js';

let server;
let browser;
let fake;

before(async () => {
  fake = await startFakeAi({ pieces: 4, pieceDelayMs: 50 });
  server = await startServer();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.stop();
  await fake?.stop();
});

const file = (name, text = 'x') => ({ name, mimeType: 'text/plain', buffer: Buffer.from(text) });
const row = (page, name) => page.locator('#file-rows tr', { hasText: name });

test('files students cannot open say why, and the answer folders are locked', async () => {
  const errors = [];
  const context = await loggedInContext(browser, server, ACCOUNTS.zhang, errors);
  await postOk(context, server, '/api/teacher/folder', { data: { path: '', name: '单元测验' } });
  await postOk(context, server, '/api/teacher/upload', { multipart: { path: '单元测验', files: file('.env', 'KEY=1') } });
  await postOk(context, server, '/api/teacher/upload', { multipart: { path: '单元测验', files: file('index.html', '<p>ok</p>') } });
  await postOk(context, server, '/api/teacher/upload', { multipart: { path: '', files: file('student.json', '[]') } });
  // A student's answer creates the activity's data folder, its file the uploads folder.
  const submit = await context.request.post(`${server.url}/api/submit`, {
    multipart: { data: JSON.stringify({ teacher: 'zhang', activity_id: '单元测验', student_id: 'S1', answer: 'A' }), files: file('drawing.png', 'PNG') },
  });
  assert.ok(submit.ok(), await submit.text());

  const page = await context.newPage();
  await page.goto(`${server.url}/teacher.html`);
  await row(page, 'student.json').locator('.not-served', { hasText: '学生名单文件' }).waitFor();
  const locked = page.locator('#file-rows tr.protected');
  await locked.first().waitFor();
  assert.deepEqual(await locked.evaluateAll((rows) => rows.map((r) => r.dataset.path).sort()), ['data', 'uploads']);
  assert.match(await locked.first().textContent(), /学生数据/);
  assert.equal(await locked.locator('input[type=checkbox]').count(), 0);
  assert.equal(await locked.getByRole('button', { name: /删除|重命名/ }).count(), 0);
  // "Select all" leaves the locked folder out.
  await page.check('#select-all');
  assert.equal(await page.locator('#bulk-count').textContent(), '已选择 2 项');
  await page.uncheck('#select-all');

  await page.locator('#file-rows button.link-btn', { hasText: '单元测验' }).click();
  await page.locator('#breadcrumb [aria-current]', { hasText: '单元测验' }).waitFor();
  await row(page, '.env').locator('.not-served', { hasText: '名称以“.”开头' }).waitFor();
  assert.equal(await row(page, 'index.html').locator('.not-served').count(), 0);
  await screenshots(page, 'workspace-marks');
  await context.close();
  assert.deepEqual(errors, []);
});

test('a generated page can be saved as the folder index so the folder address opens it', async () => {
  const errors = [];
  const context = await loggedInContext(browser, server, ACCOUNTS.teach, errors);
  await postOk(context, server, '/api/ai/config', { data: { config: { text_model: { api_key: fake.key, base_url: fake.baseUrl, model: 'fake-quiz-model', available_models: ['fake-quiz-model'] } } } });
  await postOk(context, server, '/api/teacher/folder', { data: { path: '', name: '首页课' } });
  await postOk(context, server, '/api/teacher/folder', { data: { path: '', name: '按钮课' } });

  let page;
  for (const [folder, inForm] of [['首页课', true], ['按钮课', false]]) {
    await page?.close();
    page = await context.newPage();
    await page.goto(`${server.url}/teacher.html#path=${encodeURIComponent(folder)}`);
    await page.locator('#breadcrumb [aria-current]', { hasText: folder }).waitFor();
    await page.click('#btn-generate');
    const dialog = page.locator('#generate-dialog');
    await dialog.getByRole('button', { name: '单选题练习' }).click();
    // The default name would become index_<model>.html, which a folder address never finds.
    const asIndex = dialog.locator('#gen-as-index');
    await asIndex.waitFor();
    if (inForm) await asIndex.check();
    await dialog.locator('#gen-submit').click();
    await dialog.locator('#gen-open').waitFor({ timeout: 60000 });
    if (!inForm) {
      await dialog.locator('#gen-make-index').click();
      await dialog.locator('#gen-make-index').waitFor({ state: 'detached' });
    }
    const href = await dialog.locator('#gen-open').getAttribute('href');
    assert.equal(decodeURIComponent(new URL(href).pathname), `/我的课件/teach/${folder}/index.html`);
    if (!inForm) await screenshots(page, 'generate-index');
    await page.locator('#generate-dialog [data-close]').first().click();
    await row(page, 'index.html').waitFor();
    const opened = await context.request.get(`${server.url}/${encodeURIComponent('我的课件')}/teach/${encodeURIComponent(folder)}/`, { maxRedirects: 0 });
    assert.equal(opened.status(), 302);
  }
  // A folder with an index.html offers nothing.
  await page.click('#btn-generate');
  await page.locator('#gen-prompt').waitFor();
  await page.waitForTimeout(500);
  assert.equal(await page.locator('#gen-as-index').isVisible(), false);
  await context.close();
  assert.deepEqual(errors, []);
});

test('uploads say the name a file was saved under, count failures and warn before leaving', async () => {
  const errors = [];
  const context = await loggedInContext(browser, server, ACCOUNTS.zhang, errors);
  const page = await context.newPage();
  await page.goto(`${server.url}/teacher.html`);
  await page.locator('#breadcrumb [aria-current]').waitFor();
  await page.setInputFiles('#file-input', [
    { name: '第一课 课件 (终稿).html', mimeType: 'text/html', buffer: Buffer.from('<p>1</p>') },
    { name: 'plain.txt', mimeType: 'text/plain', buffer: Buffer.from('p') },
  ]);
  await page.locator('.upload-item', { hasText: '已保存为 第一课_课件__终稿_.html' }).waitFor();
  await page.locator('.upload-item', { hasText: 'plain.txt' }).locator('.state', { hasText: /^完成$/ }).waitFor();
  // A refused upload is counted in the header next to its row, also after a later batch.
  await page.route('**/api/teacher/upload', (r) => r.fulfill({ status: 413, contentType: 'application/json', body: '{"success":false,"message":"上传内容过大，超过服务器允许的大小"}' }));
  await page.setInputFiles('#file-input', [{ name: 'big.bin', mimeType: 'application/octet-stream', buffer: Buffer.alloc(2048) }]);
  await page.locator('.upload-item', { hasText: 'big.bin' }).locator('.state', { hasText: '超过了服务器允许的上传大小（最大 1 GB）' }).waitFor();
  await page.locator('#upload-summary', { hasText: '完成 2 个，失败 1 个' }).waitFor();
  await takeRefusal(errors, 413);
  await page.unroute('**/api/teacher/upload');
  await page.setInputFiles('#file-input', [{ name: 'later.txt', mimeType: 'text/plain', buffer: Buffer.from('l') }]);
  await page.locator('#upload-summary', { hasText: '完成 3 个，失败 1 个' }).waitFor();
  await page.setViewportSize(NARROW);
  assert.ok(await horizontalOverflow(page) <= 0, 'a long upload name makes the page wider than a phone');
  await screenshots(page, 'workspace-uploads');

  // While an upload runs, leaving the page asks first.
  await page.route('**/api/teacher/upload', () => { /* never answered: the upload keeps running */ });
  await page.setInputFiles('#file-input', [{ name: 'slow.txt', mimeType: 'text/plain', buffer: Buffer.from('s') }]);
  await page.locator('.upload-item', { hasText: 'slow.txt' }).waitFor();
  let asked = false;
  page.once('dialog', (d) => { asked = d.type() === 'beforeunload'; d.dismiss(); });
  await page.reload({ timeout: 3000 }).catch(() => {});
  assert.ok(asked, 'no warning before leaving during an upload');
  await context.close();
  assert.deepEqual(errors, []);
});

test('without an AI key a teacher is told to ask the administrator, who gets a link to the settings', async () => {
  const fresh = await startServer();
  try {
    for (const [account, expected, link] of [[ACCOUNTS.zhang, '尚未配置 AI 密钥，请联系管理员配置 AI。', false], [ACCOUNTS.teach, '尚未配置 AI 密钥。', true]]) {
      const errors = [];
      const context = await loggedInContext(browser, fresh, account, errors, { viewport: NARROW });
      const page = await context.newPage();
      await page.goto(`${fresh.url}/teacher.html`);
      await page.locator('#breadcrumb [aria-current]').waitFor();
      await page.click('#btn-generate');
      await page.fill('#gen-prompt', '做一个问卷');
      await page.fill('#gen-target', '问卷');
      await page.click('#gen-submit');
      const error = page.locator('#gen-error');
      await error.waitFor();
      assert.match(await error.textContent(), new RegExp(`^${expected}`));
      assert.equal(await error.getByRole('link', { name: '去 AI 设置填写密钥' }).count(), link ? 1 : 0);
      // In sight above the dialog's footer, so the button does not seem dead.
      await page.waitForFunction(() => {
        const e = document.getElementById('gen-error').getBoundingClientRect();
        const foot = document.querySelector('#generate-dialog .dialog-foot').getBoundingClientRect();
        return e.top >= 0 && e.bottom <= foot.top;
      });
      await context.close();
      assert.ok(errors.every((e) => /status of (400|403|500|503)/.test(e)), JSON.stringify(errors));
    }
  } finally {
    await fresh.stop();
  }
});

test('the folder tree is one tab stop with arrow keys, and the page has a heading and a skip link', async () => {
  const errors = [];
  const context = await loggedInContext(browser, server, ACCOUNTS.zhang, errors);
  for (const name of ['树一', '树二', '树三']) await postOk(context, server, '/api/teacher/folder', { data: { path: '', name } });
  await postOk(context, server, '/api/teacher/folder', { data: { path: '树二', name: '树二下' } });
  const page = await context.newPage();
  await page.goto(`${server.url}/teacher.html`);
  await page.locator('#tree [role=treeitem][data-path="树三"]').waitFor();
  assert.equal(await page.locator('h1').count(), 1);
  // The skip link is the first stop and leads to the file list.
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.textContent), '跳到文件列表');
  await page.keyboard.press('Enter');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'files-card');

  // One tab stop for the whole tree.
  assert.equal(await page.locator('#tree [tabindex="0"]').count(), 1);
  assert.equal(await page.locator('#tree button:not([tabindex="-1"])').count(), 0);
  await page.locator('#tree [role=treeitem][tabindex="0"]').focus();
  const focused = () => page.evaluate(() => document.activeElement.querySelector('.label')?.textContent);
  assert.equal(await focused(), '我的课件');
  await page.keyboard.press('ArrowDown');
  const order = [await focused()];
  for (let i = 0; i < 40 && order[order.length - 1] !== '树二'; i++) { await page.keyboard.press('ArrowDown'); order.push(await focused()); }
  assert.equal(order[order.length - 1], '树二', JSON.stringify(order));
  // Up goes back one item, Down returns.
  await page.keyboard.press('ArrowUp');
  assert.equal(await focused(), order[order.length - 2]);
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowRight');
  await page.locator('#tree [role=treeitem][data-path="树二/树二下"]').waitFor();
  await page.keyboard.press('ArrowRight');
  assert.equal(await focused(), '树二下');
  await page.keyboard.press('ArrowLeft');
  assert.equal(await focused(), '树二');
  await page.keyboard.press('Enter');
  await page.locator('#breadcrumb [aria-current]', { hasText: '树二' }).waitFor();
  assert.equal(await page.locator('#tree [role=treeitem][aria-selected="true"]').getAttribute('data-path'), '树二');
  await screenshots(page, 'workspace-tree-keyboard');
  await context.close();
  assert.deepEqual(errors, []);
});

test('the data viewer charts only choices, hides technical columns, exports plain headers and finds renamed activities', async () => {
  const errors = [];
  const context = await loggedInContext(browser, server, ACCOUNTS.zhang, errors);
  // A page that names its activity in its code, in a folder renamed since.
  await postOk(context, server, '/api/teacher/folder', { data: { path: '', name: '单元测验（新）' } });
  await postOk(context, server, '/api/teacher/upload', { multipart: { path: '单元测验（新）', files: { name: 'index.html', mimeType: 'text/html', buffer: Buffer.from('<script>const activityId = "二年级 单元测验";</script>') } } });
  for (const [id, q1, comment] of [['S1', 'A', '很好'], ['S2', 'A', '题目有点难'], ['S3', 'B', '希望多练习']]) {
    const r = await context.request.post(`${server.url}/api/submit`, { data: { teacher: 'zhang', activity_id: '二年级 单元测验', student_id: id, q1, comment } });
    assert.ok(r.ok());
  }
  const page = await context.newPage();
  await page.goto(`${server.url}/teacher.html`);
  await page.locator('#file-rows button.link-btn', { hasText: '单元测验（新）' }).click();
  const link = page.locator('#details a', { hasText: '查看学生数据' });
  await page.waitForFunction(() => [...document.querySelectorAll('#details a')].some((a) => a.href.includes(encodeURIComponent('二年级 单元测验'))));
  await link.click();
  await page.locator('#records tbody tr', { hasText: 'S3' }).waitFor();

  // q1 repeats: charted. The comments never repeat: no chart.
  const charts = await page.locator('#summary h3').allTextContents();
  assert.deepEqual(charts, ['q1']);
  const heads = () => page.locator('#records thead th').allTextContents();
  assert.ok(!(await heads()).some((h) => ['教师', '活动', '任务名', '记录文件'].includes(h)));
  await page.check('#show-technical');
  assert.ok((await heads()).includes('记录文件'));
  assert.match(await page.locator('#records tbody tr').first().textContent(), /\d{4}-\d\d-\d\d \d\d:\d\d:\d\d/);
  await screenshots(page, 'data-viewer-choices');

  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#btn-export')]);
  const csv = fs.readFileSync(await download.path(), 'utf8').replace(/^\ufeff/, '');
  const [header, first] = csv.split('\r\n');
  assert.equal(header, '学号,q1,comment,提交时间,附件,教师,活动,任务名,记录文件');
  assert.match(first, /,\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,/);

  // A name that is no activity says so.
  await page.goto(`${server.url}/data_viewer.html?teacher=zhang&activity_id=${encodeURIComponent('不存在的活动')}`);
  await page.locator('#records-empty', { hasText: '没有名为“不存在的活动”的活动' }).waitFor();
  await context.close();
  assert.deepEqual(errors, []);
});

test('the rename dialog of an activity folder says what happens to the answers', async () => {
  const errors = [];
  const context = await loggedInContext(browser, server, ACCOUNTS.zhang, errors);
  await postOk(context, server, '/api/teacher/folder', { data: { path: '', name: '改名课' } });
  const page = await context.newPage();
  await page.goto(`${server.url}/teacher.html`);
  await page.locator('#file-rows tr', { hasText: '改名课' }).getByRole('button', { name: '重命名 改名课' }).click();
  await page.locator('#rename-note', { hasText: '仍按原活动名“改名课”保存' }).waitFor();
  await context.close();
  assert.deepEqual(errors, []);
});
