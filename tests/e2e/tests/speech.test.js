// The speech page: a teacher types a text, picks a voice style (a custom one from the styles
// folder is offered too), generates, listens, downloads, and finds the file in the list; the
// AI settings page names the engine.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { launchBrowser, screenshots, horizontalOverflow, NARROW } from '../lib/browser.js';
import { ACCOUNTS, startServer } from '../lib/server.js';
import { loggedInContext } from '../lib/session.js';

let server;
let browser;

before(async () => {
  server = await startServer();
  browser = await launchBrowser();
  const style = path.join(server.folder, '我的课件', 'speech', 'styles', '李老师');
  fs.mkdirSync(style, { recursive: true });
  fs.writeFileSync(path.join(style, 'features.json'), JSON.stringify({ pitch_mean: 180, speech_rate: 120 }));
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

// The audio element's length once the browser has decoded the file's header.
function duration(page) {
  return page.evaluate(() => new Promise((resolve, reject) => {
    const a = document.querySelector('#player');
    const done = () => resolve(a.duration);
    if (a.readyState >= 1 && Number.isFinite(a.duration)) { done(); return; }
    a.addEventListener('loadedmetadata', done, { once: true });
    a.addEventListener('error', () => reject(new Error(`audio error ${a.error && a.error.code}`)), { once: true });
    a.load();
  }));
}

test('generate, listen, download and find the speech in the list', async () => {
  const errors = [];
  const context = await loggedInContext(browser, server, ACCOUNTS.zhang, errors);
  const page = await context.newPage();
  await page.goto(`${server.url}/teacher.html`);
  await page.getByRole('button', { name: '更多工具' }).click();
  await page.locator('nav a[href="larkspan.html"]', { hasText: '语音朗读' }).click();
  await page.waitForURL(/larkspan\.html$/);

  // Six built-in styles, then the custom one with its derived rate and pitch.
  const options = page.locator('#style option');
  await page.locator('#style optgroup[label="自定义风格"] option').waitFor({ state: 'attached' });
  assert.equal(await options.count(), 7);
  assert.equal(await options.nth(6).textContent(), '⭐ 李老师 (自定义)（-4%，+10Hz）');
  await page.selectOption('#style', '童声活泼');
  assert.equal(await page.locator('#rate-value').textContent(), '+20%');
  assert.equal(await page.locator('#pitch-value').textContent(), '+20Hz');
  await page.locator('#engine', { hasText: '离线 espeak-ng' }).waitFor();

  // Nothing to read: said beside the field, nothing sent.
  await page.click('#generate');
  await page.locator('#text-error', { hasText: '请先输入要朗读的文字' }).waitFor();
  await page.locator('#files .empty').waitFor();

  await page.fill('#text', '同学们好，今天我们学习《静夜思》。床前明月光，疑是地上霜。');
  assert.equal(await page.locator('#text-count').textContent(), '29 / 5000 字');
  const answer = page.waitForResponse((r) => r.url().endsWith('/api/tts/generate'));
  await page.click('#generate');
  const response = await answer;
  assert.equal(response.status(), 200);
  assert.equal(response.headers()['content-type'], 'audio/mpeg');
  const name = response.headers()['x-tts-filename'];
  assert.match(name, /^tts_\d{8}_\d{6}\.mp3$/);
  const sent = JSON.parse(response.request().postData());
  assert.deepEqual(sent, { text: '同学们好，今天我们学习《静夜思》。床前明月光，疑是地上霜。', voice: 'zh-CN-YunyiNeural', rate: '+20%', pitch: '+20Hz' });

  await page.locator('#result-name', { hasText: name }).waitFor();
  assert.ok(await duration(page) > 2, 'the generated speech plays for more than two seconds');
  assert.equal(await page.inputValue('#snippet'), `<audio controls src="/speech/${name}"></audio>`);
  const row = page.locator('.speech-files tbody tr', { hasText: name });
  await row.waitFor();
  assert.match(await row.getAttribute('class'), /current/);

  const download = page.waitForEvent('download');
  await page.click('#download');
  assert.equal((await download).suggestedFilename(), name);

  await page.click('#copy-snippet');
  await page.locator('.toast', { hasText: '已复制 <audio> 代码' }).waitFor();

  // A second file, then the first played again from the list.
  await page.fill('#text', '下课了。');
  await page.selectOption('#style', '李老师');
  assert.equal(await page.locator('#rate-value').textContent(), '-4%');
  const second = page.waitForResponse((r) => r.url().endsWith('/api/tts/generate'));
  await page.click('#generate');
  assert.equal((await second).status(), 200);
  await page.locator('.speech-files tbody tr').nth(1).waitFor();
  assert.equal(await page.locator('.speech-files tbody tr').count(), 2);
  await row.getByRole('button', { name: `播放 ${name}` }).click();
  await page.locator('#result-name', { hasText: name }).waitFor();
  assert.ok((await page.getAttribute('#player', 'src')).endsWith(`/speech/${name}`));
  assert.ok(await duration(page) > 2);

  await screenshots(page, 'speech');
  await page.setViewportSize(NARROW);
  assert.equal(await horizontalOverflow(page), 0);
  await context.close();
  assert.deepEqual(errors, []);
});

test('the AI settings page names the speech engine', async () => {
  const errors = [];
  const context = await loggedInContext(browser, server, ACCOUNTS.teach, errors);
  const page = await context.newPage();
  await page.goto(`${server.url}/ai_config.html`);
  const card = page.locator('#tts-settings');
  await card.locator('h2', { hasText: '语音合成' }).waitFor();
  assert.match(await card.textContent(), /离线语音（espeak-ng，无需联网）/);
  assert.match(await card.textContent(), /可以使用/);
  await context.close();
  assert.deepEqual(errors, []);
});
