// The AI workbench end to end: reached from the workspace's navigation; a picture is made
// and previewed from the folder it was saved into; a clip is made through the provider's
// asynchronous task interface while the page shows the provider's status; the questions of
// a published quiz page are extracted and shown. The file host never sees the key.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { launchBrowser, screenshots, horizontalOverflow, NARROW, WIDE } from '../lib/browser.js';
import { startFakeAi } from '../lib/fake_ai.js';
import { startFakeMedia } from '../lib/fake_media.js';
import { ACCOUNTS, startServer } from '../lib/server.js';
import { loggedInContext } from '../lib/session.js';

const QUIZ = `<!DOCTYPE html><html lang="zh-CN"><head><meta charset="UTF-8"><title>测验</title></head><body>
<div class="question" data-qid="1"><div class="question-text">1. 中国的首都是哪座城市？</div>
<div class="option" data-value="A">北京</div><div class="option" data-value="B">B. 上海</div></div>
<div class="question" data-qid="2"><div class="question-text">2. 一年有几个季节？</div>
<div class="option" data-value="A">四个</div><div class="option" data-value="B">两个</div></div>
</body></html>`;

let server;
let browser;
let fake;
let chat;

before(async () => {
  fake = await startFakeMedia();
  chat = await startFakeAi({ pieces: 12, pieceDelayMs: 150 });
  server = await startServer({ env: { TV_VIDEO_POLL_SECONDS: '1' } });
  browser = await launchBrowser();
  const quizDir = path.join(server.folder, '我的课件', 'teach', '第一课');
  fs.mkdirSync(quizDir, { recursive: true });
  fs.writeFileSync(path.join(quizDir, 'quiz.html'), QUIZ);
});

after(async () => {
  await browser?.close();
  await server?.stop();
  await fake?.stop();
  await chat?.stop();
});

async function configure(context) {
  const r = await context.request.post(`${server.url}/api/ai/config`, {
    data: {
      text_model: { api_key: 'sk-text-e2e-0001', base_url: 'http://127.0.0.1:9/v1', model: 'm', available_models: ['m'] },
      image_model: { api_key: fake.key, base_url: fake.imageBase, model: 'wanx-e2e', available_models: ['wanx-e2e', 'wanx-other'] },
      video_model: { api_key: fake.key, base_url: fake.videoBase, model: 'wan-video-e2e', available_models: ['wan-video-e2e'] },
    },
  });
  assert.equal(r.status(), 200, await r.text());
}

test('the workbench: picture, clip with live status, questions of a page', async () => {
  const errors = [];
  const context = await loggedInContext(browser, server, ACCOUNTS.teach, errors);
  await configure(context);
  const page = await context.newPage();

  // Reached from the workspace's navigation.
  await page.goto(`${server.url}/teacher.html`);
  await page.getByRole('link', { name: 'AI 工作台' }).click();
  await page.waitForURL(/larkspanai\.html$/);
  await page.getByRole('heading', { name: 'AI 工作台', level: 1 }).waitFor();
  assert.equal(await page.getByRole('link', { name: 'AI 工作台' }).getAttribute('aria-current'), 'page');
  await page.locator('#img-model option[value="wanx-other"]').waitFor({ state: 'attached' });

  // A missing field is said beside the form, before anything is sent.
  await page.click('#img-go');
  assert.equal(await page.locator('#img-error').textContent(), '请填写画面描述');

  // A picture, previewed from the folder it was saved into.
  await page.fill('#img-prompt', '一只在竹林里吃竹子的熊猫，卡通风格');
  await page.fill('#img-folder', '第一课/图片');
  await page.fill('#img-name', '熊猫');
  await page.click('#img-go');
  const preview = page.locator('#img-result img');
  await preview.waitFor();
  await page.waitForFunction(() => document.querySelector('#img-result img')?.naturalWidth === 2);
  assert.match(await page.locator('#img-result').textContent(), /已保存到文件夹“第一课\/图片”/);
  assert.ok(fs.existsSync(path.join(server.folder, '我的课件', 'teach', '第一课', '图片', '熊猫.png')));

  // A clip through the task interface: the provider's status shows while it works.
  await page.fill('#vid-prompt', '春天的花园里，蝴蝶在花丛中飞舞');
  await page.fill('#vid-folder', '第一课/视频');
  await page.click('#vid-go');
  await page.locator('#vid-status', { hasText: '正在生成' }).waitFor({ timeout: 20000 });
  assert.match(await page.locator('#vid-status').textContent(), /任务已提交，正在等待结果/);
  await screenshots(page, 'workbench-video-running');
  await page.locator('#vid-result video').waitFor({ timeout: 30000 });
  assert.match(await page.locator('#vid-result').textContent(), /第一课\/视频\/视频\.mp4/);
  assert.equal(fs.statSync(path.join(server.folder, '我的课件', 'teach', '第一课', '视频', '视频.mp4')).size, 2048);

  // Questions of a published page.
  await page.fill('#q-folder', '第一课');
  await page.locator('#q-page option[value="第一课/quiz.html"]').waitFor({ state: 'attached' });
  await page.click('#q-go');
  await page.locator('#q-result', { hasText: '找到 2 道题' }).waitFor();
  const items = await page.locator('#q-result ol > li').allTextContents();
  assert.equal(items.length, 2);
  assert.match(items[0], /中国的首都是哪座城市？/);
  assert.match(items[0], /A\. 北京/);
  const meta = JSON.parse(fs.readFileSync(path.join(server.folder, '我的课件', 'teach', '第一课', '.task.json'), 'utf8'));
  assert.deepEqual(meta.options.question_1, ['A. 北京', 'B. 上海']);

  await screenshots(page, 'workbench');
  await page.setViewportSize(NARROW);
  assert.ok(await horizontalOverflow(page) <= 0, 'the workbench is wider than a phone');
  await page.setViewportSize(WIDE);

  // The page generation card opens the workspace's generation panel.
  await page.click('#wb-open-generate');
  await page.locator('#generate-dialog[open]').waitFor();

  // The key went to the provider only.
  assert.ok(fake.fileRequests.length >= 2);
  for (const r of fake.fileRequests) assert.equal(r.headers.authorization, undefined, r.url);
  assert.ok(fake.requests.every((r) => r.auth === `Bearer ${fake.key}`));
  await context.close();
  assert.deepEqual(errors, []);
});

test('AI analysis in the data viewer: notice, streamed report, kept as a page', async () => {
  const errors = [];
  const context = await loggedInContext(browser, server, ACCOUNTS.teach, errors);
  const r = await context.request.post(`${server.url}/api/ai/config`, {
    data: { text_model: { api_key: chat.key, base_url: chat.baseUrl, model: 'fake-analyst', available_models: ['fake-analyst'] } },
  });
  assert.equal(r.status(), 200);
  for (const [student, answer] of [['s01', '李白'], ['s02', '杜甫']]) {
    const s = await fetch(`${server.url}/api/submit`, {
      method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ teacher: 'teach', activity_id: '古诗测验', student_id: student, q1: answer }),
    });
    assert.equal(s.status, 201);
  }
  const page = await context.newPage();
  await page.goto(`${server.url}/data_viewer.html?activity_id=${encodeURIComponent('古诗测验')}`);
  await page.click('#btn-analyze');
  await page.getByText('会发送给管理员配置的 AI 服务商').waitFor();
  await page.click('#btn-analyze-start');
  await page.locator('#analysis-progress', { hasText: '已收到' }).waitFor();
  await page.locator('#analysis-result iframe').waitFor({ timeout: 30000 });
  await page.click('#btn-analysis-save');
  await page.locator('#analysis-result .notice-success', { hasText: '已保存为 AI分析报告_' }).waitFor();
  const sent = chat.requests.at(-1).body.messages[1].content;
  assert.match(sent, /以上是已提交的全部数据/);
  assert.match(sent, /杜甫/);
  const saved = fs.readdirSync(path.join(server.folder, '我的课件', 'teach', '古诗测验')).filter((n) => n.startsWith('AI分析报告_'));
  assert.equal(saved.length, 1);
  await screenshots(page, 'data-analysis');
  await context.close();
  assert.deepEqual(errors, []);
});
