// Page generation end to end: the administrator points the text model at a local fake
// provider through the AI settings page; a teacher generates a page, watches its progress
// and gets its link and QR code; a student opens the generated page and submits; the data
// viewer shows the answer. Skipped, with a note, when the program has no AI endpoints.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { launchBrowser, newContext, screenshots, horizontalOverflow, NARROW, WIDE } from '../lib/browser.js';
import { startFakeAi } from '../lib/fake_ai.js';
import { ACCOUNTS, startServer } from '../lib/server.js';
import { loggedInContext } from '../lib/session.js';

const FOLDER = 'AI测验';
let server;
let browser;
let fake;
let hasAi = false;

before(async () => {
  fake = await startFakeAi();
  server = await startServer();
  browser = await launchBrowser();
  const r = await fetch(`${server.url}/api/ai/config`);
  hasAi = r.status === 200;
});

after(async () => {
  await browser?.close();
  await server?.stop();
  await fake?.stop();
});

test('a teacher sees the AI settings read-only', async (t) => {
  if (!hasAi) { t.skip('the program has no AI endpoints'); return; }
  const errors = [];
  const context = await loggedInContext(browser, server, ACCOUNTS.zhang, errors);
  const page = await context.newPage();
  await page.goto(`${server.url}/ai_config.html`);
  await page.getByText('只有管理员可以查看和修改 AI 设置').waitFor();
  assert.equal(await page.locator('input[type=password]').count(), 0);
  await context.close();
  assert.deepEqual(errors, []);
});

test('settings, generation with live progress, the generated page in a student\'s hands', async (t) => {
  if (!hasAi) { t.skip('the program has no AI endpoints'); return; }
  const errors = [];
  const admin = await loggedInContext(browser, server, ACCOUNTS.teach, errors);
  const page = await admin.newPage();

  // The settings: the text model's key, address and model.
  await page.goto(`${server.url}/ai_config.html`);
  await page.locator('#text_model-key').waitFor();
  await page.fill('#text_model-key', fake.key);
  await page.fill('#text_model-base', fake.baseUrl);
  await page.fill('#text_model-model', 'fake-quiz-model');
  await page.fill('#text_model-list', 'fake-quiz-model, other-model');
  await page.click('#save');
  await page.locator('.toast-success', { hasText: '配置已保存' }).waitFor();
  // The message sits above the action bar, not over the button just pressed.
  const toastBox = await page.locator('.toast-success', { hasText: '配置已保存' }).boundingBox();
  const saveBox = await page.locator('#save').boundingBox();
  assert.ok(toastBox.y + toastBox.height <= saveBox.y || toastBox.x + toastBox.width <= saveBox.x,
    `the message covers the save button: ${JSON.stringify({ toastBox, saveBox })}`);
  // The key comes back masked; the field stays empty and keeps it.
  await page.waitForFunction(() => (document.getElementById('text_model-key')?.placeholder || '').includes('***1234'));
  assert.equal(await page.inputValue('#text_model-key'), '');
  await screenshots(page, 'ai-config');
  await page.setViewportSize(NARROW);
  assert.ok(await horizontalOverflow(page) <= 0, 'the AI settings page is wider than a phone');
  await page.setViewportSize(WIDE);
  // Saving again without typing a key keeps the stored one.
  await page.evaluate(() => document.getElementById('toasts').replaceChildren());
  await page.click('#save');
  await page.locator('.toast-success', { hasText: '配置已保存' }).waitFor();
  const cfg = await (await admin.request.get(`${server.url}/api/ai/config`)).json();
  assert.equal(cfg.config.text_model.api_key, '***1234');
  assert.equal(cfg.config.text_model.base_url, fake.baseUrl);

  // Generation into a new activity folder.
  await admin.request.post(`${server.url}/api/teacher/folder`, { data: { path: '', name: FOLDER, template: 'data_collection' } });
  await page.goto(`${server.url}/teacher.html#path=${encodeURIComponent(FOLDER)}`);
  await page.locator('#breadcrumb [aria-current]', { hasText: FOLDER }).waitFor();
  await page.click('#btn-generate');
  const dialog = page.locator('#generate-dialog');
  await dialog.locator('#gen-prompt').waitFor();
  assert.equal(await dialog.locator('#gen-target').inputValue(), FOLDER);
  await dialog.getByRole('button', { name: '单选题练习' }).click();
  await dialog.locator('#gen-file').fill('quiz');
  await screenshots(page, 'generate-form');
  await dialog.locator('#gen-submit').click();

  // While the model writes: characters counted up and the text arriving.
  await page.waitForFunction(() => {
    const stats = document.querySelectorAll('#generate-dialog .gen-stats b');
    return stats.length === 2 && Number(stats[1].textContent) > 0;
  }, null, { timeout: 20000 });
  assert.match(await dialog.locator('pre').textContent(), /\S/);
  await screenshots(page, 'generate-progress');

  const open = dialog.locator('#gen-open');
  await open.waitFor({ timeout: 60000 });
  const address = await open.getAttribute('href');
  assert.equal(decodeURIComponent(new URL(address).pathname), `/我的课件/teach/${FOLDER}/quiz_model.html`);
  await page.waitForFunction(() => {
    const i = document.querySelector('#generate-dialog .qr-block img');
    return i && i.complete && i.naturalWidth > 100;
  });
  await screenshots(page, 'generate-done');
  // The provider got the teacher's request inside the page prompt, with the model chosen.
  const call = fake.requests.find((r) => r.body && r.body.messages);
  assert.equal(call.body.model, 'fake-quiz-model');
  assert.match(call.body.messages[1].content, /单选题练习页面/);

  // The new page is in the list.
  await page.locator('#generate-dialog [data-close]').first().click();
  await page.locator('#file-rows a', { hasText: 'quiz_model.html' }).waitFor();

  // A student opens the generated page and submits.
  const student = await newContext(browser, errors, { viewport: NARROW, isMobile: true, hasTouch: true });
  const quiz = await student.newPage();
  await quiz.goto(address);
  await quiz.fill('#student_id', 'S101');
  await quiz.check('input[name=q1][value=杜甫]');
  await quiz.check('input[name=q2][value=秋天]');
  await quiz.click('#submit');
  await quiz.locator('#result', { hasText: '提交成功' }).waitFor();
  await student.close();

  await page.goto(`${server.url}/data_viewer.html?teacher=teach&activity_id=${encodeURIComponent(FOLDER)}`);
  await page.locator('#records tbody tr', { hasText: 'S101' }).waitFor({ timeout: 20000 });
  assert.match(await page.locator('#records tbody tr', { hasText: 'S101' }).textContent(), /杜甫/);
  await admin.close();
  assert.deepEqual(errors, []);
});
