// The road of one exercise without the AI: a teacher makes a folder and uploads a page with
// visible progress; a student opens it without logging in and submits; the teacher's data
// viewer shows the answer by itself, exports it as CSV and deletes it.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { test } from 'node:test';
import { newContext, screenshots, horizontalOverflow, takeRefusal, NARROW, WIDE } from '../lib/browser.js';
import { browser, server, withProgramAndBrowser } from '../lib/program_and_browser.js';
import { ACCOUNTS } from '../lib/server.js';
import { loggedInContext } from '../lib/session.js';

const fixtures = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'fixtures');
const FOLDER = '古诗测验';

withProgramAndBrowser();

test('folder, upload with progress, student submission, live data viewer, CSV export, deletion', async () => {
  const errors = [];
  const teacher = await loggedInContext(browser, server, ACCOUNTS.zhang, errors);
  const page = await teacher.newPage();
  await page.goto(`${server.url}/teacher.html`);
  await page.locator('.topbar .name', { hasText: '张老师' }).waitFor();
  // A plain teacher has no choice of scope and no AI settings link.
  assert.equal(await page.locator('#scope-field').isHidden(), true);
  assert.equal(await page.locator('.topbar nav a', { hasText: 'AI 设置' }).count(), 0);
  await page.locator('#file-empty .empty').waitFor();
  await screenshots(page, 'workspace-empty');

  // New folder, from the keyboard: Enter in the name field submits the dialog.
  await page.click('#btn-new-folder');
  await page.fill('#folder-name', FOLDER);
  await page.selectOption('#folder-template', 'data_collection');
  await page.fill('#folder-description', '第一单元古诗默写与理解');
  await screenshots(page, 'workspace-new-folder');
  await page.press('#folder-name', 'Enter');
  await page.locator('.toast-success', { hasText: '文件夹创建成功' }).waitFor();
  await page.locator('#file-rows button.link-btn', { hasText: FOLDER }).waitFor();
  assert.equal(await page.locator('#folder-dialog').evaluate((d) => d.open), false);

  // The same name again: the server's refusal is shown in the dialog.
  await page.click('#btn-new-folder');
  await page.fill('#folder-name', FOLDER);
  await page.click('#folder-submit');
  await page.locator('#folder-error', { hasText: '文件夹已存在' }).waitFor();
  await takeRefusal(errors, 400);
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('#folder-dialog').evaluate((d) => d.open), false);

  await page.locator('#file-rows button.link-btn', { hasText: FOLDER }).click();
  await page.locator('#breadcrumb [aria-current]', { hasText: FOLDER }).waitFor();
  // The tree follows the list.
  await page.locator('#tree .node[aria-current="true"]', { hasText: FOLDER }).waitFor();

  // Upload over a slowed-down connection so the per-file bar really moves; every value it
  // shows is recorded.
  const cdp = await teacher.newCDPSession(page);
  await cdp.send('Network.enable');
  await cdp.send('Network.emulateNetworkConditions', {
    offline: false, latency: 20, downloadThroughput: -1, uploadThroughput: 512 * 1024,
  });
  await page.evaluate(() => {
    window.progressSeen = [];
    new MutationObserver((records) => {
      for (const r of records) {
        if (r.attributeName === 'aria-valuenow') window.progressSeen.push(Number(r.target.getAttribute('aria-valuenow')));
      }
    }).observe(document.getElementById('upload-list'), { subtree: true, attributes: true, attributeFilter: ['aria-valuenow'] });
  });
  const handout = Buffer.alloc(1536 * 1024, '课文朗读材料。');
  await page.setInputFiles('#file-input', [
    { name: 'quiz.html', mimeType: 'text/html', buffer: fs.readFileSync(path.join(fixtures, 'quiz.html')) },
    { name: '讲义.txt', mimeType: 'text/plain', buffer: handout },
  ]);
  // The toast lasts a few seconds; it may come while the screenshots below are taken.
  const finished = page.locator('.toast-success', { hasText: '上传完成：成功 2 个' }).waitFor({ timeout: 60000 });
  await page.locator('#upload-panel').waitFor();
  await page.locator('.upload-item', { hasText: '讲义.txt' }).locator('.progress').waitFor();
  await screenshots(page, 'workspace-uploading');
  await page.locator('.upload-item', { hasText: '讲义.txt' }).locator('.state.done').waitFor({ timeout: 30000 });
  await page.locator('.upload-item', { hasText: 'quiz.html' }).locator('.state.done').waitFor();
  await cdp.send('Network.emulateNetworkConditions', { offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: -1 });
  const seen = await page.evaluate(() => window.progressSeen);
  assert.ok(seen.some((v) => v > 0 && v < 100), `no intermediate progress was shown: ${seen}`);
  assert.equal(Math.max(...seen), 100);
  await finished;
  await page.locator('#file-rows a', { hasText: 'quiz.html' }).waitFor();
  const sizes = await page.locator('#file-rows tr', { hasText: '讲义.txt' }).locator('td.col-size').textContent();
  assert.equal(sizes.trim(), '1.5 MB');

  // The page's details: its address for the students and a QR code that really loads.
  await page.locator('#file-rows tr', { hasText: 'quiz.html' }).locator('input[type=checkbox]').check();
  const qr = page.locator('#details .qr-block img');
  await qr.waitFor();
  await page.waitForFunction(() => {
    const i = document.querySelector('#details .qr-block img');
    return i && i.complete && i.naturalWidth > 100;
  });
  const address = await page.locator('#details .qr-block a.address').getAttribute('href');
  assert.equal(decodeURIComponent(new URL(address).pathname), `/我的课件/zhang/${FOLDER}/quiz.html`);
  await screenshots(page, 'workspace-folder');

  // The page opens in a new tab.
  const [tab] = await Promise.all([
    teacher.waitForEvent('page'),
    page.locator('#file-rows a', { hasText: 'quiz.html' }).click(),
  ]);
  await tab.locator('h1', { hasText: '古诗小测验' }).waitFor();
  await tab.close();

  // The data viewer, opened from the folder before anything was submitted.
  await page.locator('#details a', { hasText: '查看学生数据' }).click();
  await page.waitForURL(/data_viewer\.html/);
  const viewerUrl = new URL(page.url());
  assert.equal(viewerUrl.searchParams.get('teacher'), 'zhang');
  assert.equal(viewerUrl.searchParams.get('activity_id'), FOLDER);
  await page.locator('#records-empty .empty').waitFor();

  // A student, in a browser of their own without any login.
  const student = await newContext(browser, errors, { viewport: NARROW, isMobile: true, hasTouch: true });
  const quiz = await student.newPage();
  await quiz.goto(`${server.url}/${encodeURIComponent('我的课件')}/zhang/${encodeURIComponent(FOLDER)}/quiz.html`);
  await quiz.fill('#student_id', 'S001');
  await quiz.check('input[name=q1][value=李白]');
  await quiz.check('input[name=q2][value=春天]');
  await quiz.fill('#comment', '床前明月光，疑是地上霜');
  await quiz.click('#submit');
  await quiz.locator('#result', { hasText: '提交成功' }).waitFor();
  await student.close();

  // The viewer refreshes by itself: the answer appears without a reload.
  await page.locator('#records tbody tr', { hasText: 'S001' }).waitFor({ timeout: 20000 });
  const row = page.locator('#records tbody tr', { hasText: 'S001' });
  assert.match(await row.textContent(), /李白/);
  assert.match(await row.textContent(), /床前明月光，疑是地上霜/);
  const q1Card = page.locator('.summary-card', { has: page.locator('h3', { hasText: 'q1' }) });
  await q1Card.waitFor();
  assert.match(await q1Card.locator('svg').textContent(), /李白.*1（100%）/);
  await page.setViewportSize(WIDE);
  await screenshots(page, 'data-viewer');
  await page.setViewportSize(NARROW);
  assert.ok(await horizontalOverflow(page) <= 0, 'the data viewer is wider than a phone');
  await page.setViewportSize(WIDE);

  // CSV: UTF-8 with a byte order mark, Chinese text intact.
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#btn-export')]);
  assert.match(download.suggestedFilename(), new RegExp(`^${FOLDER}_\\d+\\.csv$`));
  const csv = fs.readFileSync(await download.path());
  assert.deepEqual([...csv.subarray(0, 3)], [0xef, 0xbb, 0xbf]);
  const text = csv.subarray(3).toString('utf8');
  const [header, line] = text.split('\r\n');
  assert.match(header, /^学号,q1,q2,comment,/);
  assert.match(line, /^S001,李白,春天,床前明月光，疑是地上霜,/);

  // A submission with an uploaded file shows the file as a link that serves it; a page
  // that sends its own `_files` cannot turn them into script links.
  const form = new FormData();
  form.append('teacher', 'zhang');
  form.append('activity_id', FOLDER);
  form.append('student_id', 'S002');
  form.append('data', JSON.stringify({ q1: '杜甫', q2: '秋天' }));
  form.append('files', new Blob(['我的作文'], { type: 'text/plain' }), '作文.txt');
  assert.equal((await fetch(`${server.url}/api/submit`, { method: 'POST', body: form })).status, 201);
  // The server keeps `_files` to itself, but a record written by another tool may carry
  // anything there: one is put straight into the activity's data folder.
  const dataDir = path.join(server.folder, '我的课件', 'zhang', 'data', FOLDER);
  fs.writeFileSync(path.join(dataDir, '20200101_000000_S003_0badf11e.json'), JSON.stringify({
    teacher: 'zhang', activity_id: FOLDER, task_name: FOLDER, student_id: 'S003',
    _server_timestamp: '2020-01-01T00:00:00', _files: [{ original_name: '坏链接', url: 'javascript:alert(1)' }], q1: '李白',
  }, null, 2));
  const withFile = page.locator('#records tbody tr', { hasText: 'S002' });
  await withFile.waitFor({ timeout: 20000 });
  const fileLink = withFile.locator('a', { hasText: '作文.txt' });
  const fileUrl = await fileLink.getAttribute('href');
  assert.match(decodeURIComponent(new URL(fileUrl).pathname), new RegExp(`^/我的课件/zhang/uploads/${FOLDER}/\\d{8}_\\d{6}_[0-9a-f]{8}\\.txt$`));
  assert.equal(await (await fetch(fileUrl)).text(), '我的作文');
  const hostile = page.locator('#records tbody tr', { hasText: 'S003' });
  await hostile.waitFor({ timeout: 20000 });
  assert.equal(await hostile.locator('a').count(), 0);
  assert.match(await hostile.textContent(), /坏链接/);
  // Three answers to q1 now: 李白 twice, 杜甫 once.
  await page.waitForFunction(() => /李白.*2（67%）/.test(document.querySelector('.summary-card svg')?.textContent || ''));
  // The student filter narrows the table.
  await page.fill('#filter', 's002');
  await page.waitForFunction(() => document.querySelectorAll('#records tbody tr').length === 1);
  await page.fill('#filter', '');

  // Deleting asks first; cancelling keeps the records.
  await row.locator('input[type=checkbox]').check();
  await page.click('#btn-delete');
  await page.locator('dialog[open]').getByRole('button', { name: '取消' }).click();
  assert.equal(await page.locator('#records tbody tr', { hasText: 'S001' }).count(), 1);
  await page.locator('#records thead input[type=checkbox]').check();
  await page.locator('#bulkbar', { hasText: '已选择 3 条记录' }).waitFor();
  await page.click('#btn-delete');
  await page.locator('dialog[open]').getByRole('button', { name: '删除' }).click();
  await page.locator('.toast-success', { hasText: '成功删除 3 条记录' }).waitFor();
  await page.locator('#records-empty .empty').waitFor();
  const left = await (await fetch(`${server.url}/api/submissions?teacher=zhang&activity_id=${encodeURIComponent(FOLDER)}`)).json();
  assert.equal(left.total, 0);
  // The uploaded file went with its record.
  assert.equal((await fetch(fileUrl)).status, 404);

  await teacher.close();
  assert.deepEqual(errors, []);
});
