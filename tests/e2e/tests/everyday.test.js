// Everyday work in the workspace: files students cannot open are marked with the reason,
// the students' answer folders are shown locked, and a generated page can become the
// folder's index.html so the folder address finds it.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { launchBrowser, newContext, screenshots } from '../lib/browser.js';
import { startFakeAi } from '../lib/fake_ai.js';
import { ACCOUNTS, startServer } from '../lib/server.js';
import { logInContext } from '../lib/session.js';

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

async function post(context, path, data) {
  const r = await context.request.post(`${server.url}${path}`, data);
  const body = await r.json();
  assert.equal(body.success, true, JSON.stringify(body));
  return body;
}

const file = (name, text = 'x') => ({ name, mimeType: 'text/plain', buffer: Buffer.from(text) });
const row = (page, name) => page.locator('#file-rows tr', { hasText: name });

test('files students cannot open say why, and the answer folders are locked', async () => {
  const errors = [];
  const context = await newContext(browser, errors);
  await logInContext(context, server, ACCOUNTS.zhang);
  await post(context, '/api/teacher/folder', { data: { path: '', name: '单元测验' } });
  await post(context, '/api/teacher/upload', { multipart: { path: '单元测验', files: file('.env', 'KEY=1') } });
  await post(context, '/api/teacher/upload', { multipart: { path: '单元测验', files: file('index.html', '<p>ok</p>') } });
  await post(context, '/api/teacher/upload', { multipart: { path: '', files: file('student.json', '[]') } });
  // A student's answer creates the activity's data folder.
  const submit = await context.request.post(`${server.url}/api/submit`, { data: { teacher: 'zhang', activity_id: '单元测验', student_id: 'S1', answer: 'A' } });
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
  const context = await newContext(browser, errors);
  await logInContext(context, server, ACCOUNTS.teach);
  await post(context, '/api/ai/config', { data: { config: { text_model: { api_key: fake.key, base_url: fake.baseUrl, model: 'fake-quiz-model', available_models: ['fake-quiz-model'] } } } });
  await post(context, '/api/teacher/folder', { data: { path: '', name: '首页课' } });
  await post(context, '/api/teacher/folder', { data: { path: '', name: '按钮课' } });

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
