// Work that must not be lost: a rename and a submitted page generation come back after the
// session ends and the teacher logs in again (in the folder they were in); the AI settings
// can be kept in config.ini past a restart; an upload over the server's limit says the
// limit's value.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { screenshots, takeRefusal } from '../lib/browser.js';
import { browser, server, withProgramAndBrowser } from '../lib/program_and_browser.js';
import { ACCOUNTS } from '../lib/server.js';
import { loggedInContext, postOk, logInThroughForm } from '../lib/session.js';

withProgramAndBrowser({ env: { TV_MAX_BODY_BYTES: '1536' } });

// The session ends; the next call sends the page to the login page, where the teacher logs
// in again (the captcha is for people: its answer stands in for the login).
async function sessionEndsAndTeacherReturns(page, context, trigger) {
  await context.clearCookies();
  await trigger();
  await page.waitForURL((u) => u.pathname === '/' && u.searchParams.has('next'));
  const next = new URL(page.url()).searchParams.get('next');
  await logInThroughForm(page, context, server, ACCOUNTS.zhang);
  await page.waitForURL((u) => u.pathname === '/teacher.html');
  await page.unroute('**/api/login/teacher');
  return next;
}

test('a rename typed when the session ended comes back, in its folder, and still renames', async () => {
  const errors = [];
  const context = await loggedInContext(browser, server, ACCOUNTS.zhang, errors);
  await postOk(context, server, '/api/teacher/folder', { data: { path: '', name: '三年级' } });
  await postOk(context, server, '/api/teacher/folder', { data: { path: '三年级', name: '单元测验' } });
  const page = await context.newPage();
  await page.goto(`${server.url}/teacher.html#path=${encodeURIComponent('三年级')}`);
  await page.getByRole('button', { name: '重命名 单元测验' }).click();
  await page.fill('#rename-input', '第二单元测验');

  const next = await sessionEndsAndTeacherReturns(page, context, () => page.click('#rename-submit'));
  assert.equal(next, `/teacher.html#path=${encodeURIComponent('三年级')}`);
  await page.locator('#rename-dialog[open]').waitFor();
  assert.equal(await page.inputValue('#rename-input'), '第二单元测验');
  await page.locator('.toast', { hasText: '已恢复登录前填写的内容' }).waitFor();
  await page.locator('#breadcrumb [aria-current]', { hasText: '三年级' }).waitFor();
  await screenshots(page, 'rename-restored');
  await page.click('#rename-submit');
  await page.locator('#rename-dialog:not([open])').waitFor({ state: 'attached' });
  const listed = await (await context.request.get(`${server.url}/api/teacher/files?path=${encodeURIComponent('三年级')}`)).json();
  assert.deepEqual(listed.items.map((f) => f.name), ['第二单元测验'], JSON.stringify(listed));
  await context.close();
  assert.ok(errors.every((e) => /status of 401/.test(e)), JSON.stringify(errors));
});

test('a page generation sent as the session ended comes back filled in, to be sent again', async () => {
  // A key is set (the key check comes before the login check); no call ever reaches it.
  const admin = await loggedInContext(browser, server, ACCOUNTS.teach, []);
  await postOk(admin, server, '/api/ai/config', { data: { config: { text_model: { api_key: 'sk-unused-0000', base_url: 'http://127.0.0.1:9/v1', model: 'm', available_models: ['m'] } } } });
  await admin.close();
  const errors = [];
  const context = await loggedInContext(browser, server, ACCOUNTS.zhang, errors);
  await postOk(context, server, '/api/teacher/folder', { data: { path: '', name: '古诗' } });
  const page = await context.newPage();
  await page.goto(`${server.url}/teacher.html#path=${encodeURIComponent('古诗')}`);
  await page.locator('#breadcrumb [aria-current]', { hasText: '古诗' }).waitFor();
  await page.click('#btn-generate');
  await page.fill('#gen-prompt', '做一个古诗填空练习，五句，提交用时');
  await page.fill('#gen-file', 'poem');
  await page.uncheck('#gen-embed');

  await sessionEndsAndTeacherReturns(page, context, () => page.click('#gen-submit'));
  await page.locator('#generate-dialog[open] #gen-prompt').waitFor();
  assert.equal(await page.inputValue('#gen-prompt'), '做一个古诗填空练习，五句，提交用时');
  assert.equal(await page.inputValue('#gen-target'), '古诗');
  assert.equal(await page.inputValue('#gen-file'), 'poem');
  assert.equal(await page.isChecked('#gen-embed'), false);
  await page.locator('#gen-restored', { hasText: '生成没有开始' }).waitFor();
  await screenshots(page, 'generate-restored');
  await context.close();
  assert.ok(errors.every((e) => /status of 401/.test(e)), JSON.stringify(errors));
});

test('an upload over the server limit is refused with the limit named', async () => {
  const errors = [];
  const context = await loggedInContext(browser, server, ACCOUNTS.zhang, errors);
  const page = await context.newPage();
  await page.goto(`${server.url}/teacher.html`);
  await page.locator('#breadcrumb [aria-current]').waitFor();
  await page.setInputFiles('#file-input', [
    { name: 'big.bin', mimeType: 'application/octet-stream', buffer: Buffer.alloc(4096) },
    { name: 'small.txt', mimeType: 'text/plain', buffer: Buffer.from('ok') },
  ]);
  await page.locator('.upload-item', { hasText: 'big.bin' })
    .locator('.state', { hasText: '文件太大（4 KB），超过了服务器允许的上传大小（最大 1.5 KB）' }).waitFor();
  await page.locator('.upload-item', { hasText: 'small.txt' }).locator('.state', { hasText: /^完成$/ }).waitFor();
  // One that slips past the page (a limit changed meanwhile) is named by the server's 413.
  await page.route('**/api/teacher/upload', (r) => r.fulfill({ status: 413, contentType: 'application/json', body: '{"success":false,"message":"提交的数据过大"}' }));
  await page.setInputFiles('#file-input', [{ name: 'edge.bin', mimeType: 'application/octet-stream', buffer: Buffer.alloc(1024) }]);
  await page.locator('.upload-item', { hasText: 'edge.bin' }).locator('.state', { hasText: '（最大 1.5 KB）' }).waitFor();
  await takeRefusal(errors, 413);
  await context.close();
  assert.deepEqual(errors, []);
});

test('the administrator keeps the AI settings in config.ini, owner-only, comments kept', async () => {
  const ini = path.join(server.folder, 'config.ini');
  fs.writeFileSync(ini, '# 学校的设置\n[TEXT]\n; 文本模型的地址\nbase_url = http://127.0.0.1:9/v1\n\n[SCHOOL]\nname = 一中\n');
  const errors = [];
  const context = await loggedInContext(browser, server, ACCOUNTS.teach, errors);
  const page = await context.newPage();
  await page.goto(`${server.url}/ai_config.html`);
  await page.locator('#text_model-key').waitFor();
  await page.fill('#text_model-key', 'sk-kept-in-file-4321');
  await page.fill('#text_model-model', 'school-model');
  await page.click('#save-ini');
  await page.locator('.toast-success', { hasText: 'AI 设置已保存到程序文件夹的 config.ini' }).waitFor();
  await page.waitForFunction(() => (document.getElementById('text_model-key')?.placeholder || '').includes('***4321'));
  await screenshots(page, 'ai-config-saved');

  const text = fs.readFileSync(ini, 'utf8');
  assert.match(text, /^# 学校的设置\n\[TEXT\]\n; 文本模型的地址\n/);
  assert.match(text, /\napi_key = sk-kept-in-file-4321\n/);
  assert.match(text, /\nmodel = school-model\n/);
  assert.match(text, /\n\[SCHOOL\]\nname = 一中\n/);
  assert.equal(fs.statSync(ini).mode & 0o777, 0o600);
  assert.ok(!server.log().includes('sk-kept-in-file'), 'the key went to the log');
  await context.close();
  assert.deepEqual(errors, []);
});
