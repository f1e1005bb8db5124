// The workspace's file operations through the page, each checked against what the server
// then holds: rename, copy and move with the folder picker, delete with confirmation,
// batch delete, ZIP of a selection and its extraction, search, drag and drop, the
// administrator's root mode and teacher switch, and the drawer on a phone.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { beforeEach, test } from 'node:test';
import { screenshots, horizontalOverflow, takeRefusal, NARROW, WIDE } from '../lib/browser.js';
import { browser, server, withProgramAndBrowser } from '../lib/program_and_browser.js';
import { ACCOUNTS } from '../lib/server.js';
import { loggedInContext } from '../lib/session.js';

let context;
let page;
let errors;

withProgramAndBrowser();

// What the server lists in a folder of the teacher, read through the API as the page does.
async function names(path, teacher) {
  const q = new URLSearchParams({ path });
  if (teacher !== undefined) q.set('teacher', teacher);
  const r = await context.request.get(`${server.url}/api/teacher/files?${q}`);
  const data = await r.json();
  assert.equal(data.success, true, JSON.stringify(data));
  return data.items.map((i) => i.path.split('/').pop()).sort();
}

async function upload(path, [file]) {
  const r = await context.request.post(`${server.url}/api/teacher/upload`, { multipart: { path, files: file } });
  assert.equal((await r.json()).success, true);
}

async function mkdir(path, name) {
  const r = await context.request.post(`${server.url}/api/teacher/folder`, { data: { path, name } });
  assert.equal((await r.json()).success, true);
}

async function openFolder(name) {
  await page.locator('#file-rows button.link-btn', { hasText: name }).click();
  await page.locator('#breadcrumb [aria-current]', { hasText: name }).waitFor();
}

const exactly = (text) => new RegExp(`^${text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`);
function row(name) {
  return page.locator('#file-rows tr', { has: page.locator('.file-name a, .file-name button.link-btn', { hasText: exactly(name) }) });
}

async function fresh(account, folderNames = []) {
  await context?.close();
  errors = [];
  context = await loggedInContext(browser, server, account, errors);
  for (const n of folderNames) await mkdir('', n);
  page = await context.newPage();
  await page.goto(`${server.url}/teacher.html`);
  await page.locator('#breadcrumb [aria-current]').waitFor();
}

beforeEach(() => { errors = []; });

test('rename shows the server refusal and then renames', async () => {
  await fresh(ACCOUNTS.zhang, ['rename-a']);
  await upload('rename-a', [{ name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from('n') }]);
  await upload('rename-a', [{ name: 'other.txt', mimeType: 'text/plain', buffer: Buffer.from('o') }]);
  await openFolder('rename-a');
  await row('notes.txt').getByRole('button', { name: '重命名 notes.txt' }).click();
  // The name without its extension is preselected, ready to be typed over.
  assert.equal(await page.evaluate(() => { const i = document.getElementById('rename-input'); return i.value.slice(i.selectionStart, i.selectionEnd); }), 'notes');
  await page.fill('#rename-input', 'other.txt');
  await page.press('#rename-input', 'Enter');
  await page.locator('#rename-error', { hasText: '目标名称已存在' }).waitFor();
  await takeRefusal(errors, 400);
  await page.fill('#rename-input', '笔记.txt');
  await page.press('#rename-input', 'Enter');
  await page.locator('.toast-success', { hasText: '重命名成功' }).waitFor();
  await row('笔记.txt').waitFor();
  assert.deepEqual(await names('rename-a'), ['other.txt', '笔记.txt']);
  await context.close();
  context = null;
  assert.deepEqual(errors, []);
});

test('copy and move go through the folder picker; moving a folder into itself is refused', async () => {
  await fresh(ACCOUNTS.zhang, ['src', 'dest']);
  await mkdir('dest', 'inner');
  await upload('src', [{ name: 'a.txt', mimeType: 'text/plain', buffer: Buffer.from('a') }]);
  await openFolder('src');

  await row('a.txt').locator('input[type=checkbox]').check();
  await page.locator('#bulkbar', { hasText: '已选择 1 项' }).waitFor();
  await page.click('#bulk-copy');
  const picker = page.locator('#picker-dialog');
  await picker.locator('.node', { hasText: 'dest' }).click();
  await picker.locator('.twisty[aria-label="展开 dest"]').click();
  await picker.locator('.node', { hasText: 'inner' }).click();
  await page.locator('#picker-choice', { hasText: 'dest/inner' }).waitFor();
  await screenshots(page, 'workspace-picker');
  await page.click('#picker-submit');
  await page.locator('.toast-success', { hasText: '已复制 1 项' }).waitFor();
  assert.deepEqual(await names('dest/inner'), ['a.txt']);
  assert.deepEqual(await names('src'), ['a.txt']);

  await row('a.txt').locator('input[type=checkbox]').check();
  await page.click('#bulk-move');
  await picker.locator('.node', { hasText: 'dest' }).click();
  await page.click('#picker-submit');
  await page.locator('.toast-success', { hasText: '已移动 1 项' }).waitFor();
  assert.deepEqual(await names('src'), []);
  assert.deepEqual(await names('dest'), ['a.txt', 'inner']);

  // The whole folder "dest" into its own subfolder: the single result's message is shown.
  await page.locator('#breadcrumb button', { hasText: '我的课件' }).click();
  await page.locator('#breadcrumb [aria-current]', { hasText: '我的课件' }).waitFor();
  await row('dest').locator('input[type=checkbox]').check();
  await page.click('#bulk-move');
  await picker.locator('.twisty[aria-label="展开 dest"]').click();
  await picker.locator('.node', { hasText: 'inner' }).click();
  await page.click('#picker-submit');
  await page.locator('.toast-error', { hasText: '不能将父目录移动到子目录内' }).waitFor();
  await context.close();
  context = null;
  assert.deepEqual(errors, []);
});

test('delete asks first; batch delete removes the selection', async () => {
  await fresh(ACCOUNTS.zhang, ['del']);
  await upload('del', [{ name: 'one.txt', mimeType: 'text/plain', buffer: Buffer.from('1') }]);
  await upload('del', [{ name: 'two.txt', mimeType: 'text/plain', buffer: Buffer.from('2') }]);
  await upload('del', [{ name: 'three.txt', mimeType: 'text/plain', buffer: Buffer.from('3') }]);
  await openFolder('del');

  await row('one.txt').getByRole('button', { name: '删除 one.txt' }).click();
  const dialog = page.locator('dialog[open]');
  await dialog.getByText('确定删除“one.txt”吗？').waitFor();
  // Focus starts on "cancel": Enter alone does not delete.
  await page.keyboard.press('Enter');
  await dialog.waitFor({ state: 'detached' });
  assert.deepEqual(await names('del'), ['one.txt', 'three.txt', 'two.txt']);

  await row('one.txt').getByRole('button', { name: '删除 one.txt' }).click();
  await dialog.getByRole('button', { name: '删除' }).click();
  await page.locator('.toast-success', { hasText: '删除成功' }).waitFor();
  assert.deepEqual(await names('del'), ['three.txt', 'two.txt']);

  await page.check('#select-all');
  await page.locator('#bulkbar', { hasText: '已选择 2 项' }).waitFor();
  await page.click('#bulk-delete');
  await dialog.getByRole('button', { name: '删除 2 项' }).click();
  await page.locator('.toast-success', { hasText: '已删除 2 项' }).waitFor();
  assert.deepEqual(await names('del'), []);
  await page.locator('#file-empty .empty').waitFor();

  // A protected folder: the server's refusal is shown as it wrote it.
  await page.locator('#breadcrumb button', { hasText: '我的课件' }).click();
  await page.locator('#breadcrumb [aria-current]', { hasText: '我的课件' }).waitFor();
  // The students' answer folders are shown locked, with nothing to delete them by.
  await mkdir('', 'data');
  await mkdir('', 'ai_website');
  await page.reload();
  await page.locator('#file-rows tr.protected[data-path="data"]').waitFor();
  assert.equal(await page.locator('#file-rows tr[data-path="data"]').getByRole('button', { name: '删除 data' }).count(), 0);
  await row('ai_website').getByRole('button', { name: '删除 ai_website' }).click();
  await dialog.getByRole('button', { name: '删除' }).click();
  await page.locator('.toast-error', { hasText: '禁止删除系统保护文件夹“ai_website”，您只能删除其中的文件' }).waitFor();
  await takeRefusal(errors, 403);
  await context.close();
  context = null;
  assert.deepEqual(errors, []);
});

test('a ZIP of a selection downloads, and extracting it restores the files', async () => {
  await fresh(ACCOUNTS.zhang, ['pack']);
  await upload('pack', [{ name: '第一课.html', mimeType: 'text/html', buffer: Buffer.from('<h1>一</h1>') }]);
  await upload('pack', [{ name: 'b.txt', mimeType: 'text/plain', buffer: Buffer.from('b') }]);
  await openFolder('pack');
  await page.check('#select-all');
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#bulk-zip')]);
  assert.match(download.suggestedFilename(), /^课件_\d{8}\.zip$/);
  const fs = await import('node:fs');
  const zip = fs.readFileSync(await download.path());
  assert.equal(zip.subarray(0, 2).toString('latin1'), 'PK');
  assert.ok(zip.includes(Buffer.from('第一课.html')));

  // Put the archive back into a new folder and unpack it there.
  await mkdir('pack', 'unzipped');
  await upload('pack/unzipped', [{ name: 'bundle.zip', mimeType: 'application/zip', buffer: zip }]);
  // Made behind the page's back: a reload shows it (the address keeps the folder).
  await page.reload();
  await openFolder('unzipped');
  await row('bundle.zip').getByRole('button', { name: '解压 bundle.zip' }).click();
  await page.locator('dialog[open]').getByRole('button', { name: '解压' }).click();
  await page.locator('.toast-success', { hasText: '解压成功' }).waitFor();
  await row('第一课.html').waitFor();
  assert.deepEqual(await names('pack/unzipped'), ['b.txt', 'bundle.zip', '第一课.html']);
  await context.close();
  context = null;
  assert.deepEqual(errors, []);
});

test('search finds names in the whole tree and leads to the folder', async () => {
  await fresh(ACCOUNTS.zhang, ['s1']);
  await mkdir('s1', 's2');
  await upload('s1/s2', [{ name: 'Poem-李白.txt', mimeType: 'text/plain', buffer: Buffer.from('x') }]);
  await page.fill('#search-input', 'poem');
  await page.selectOption('#search-scope', 'all');
  await page.press('#search-input', 'Enter');
  await page.locator('#search-note', { hasText: '找到 1 项' }).waitFor();
  await row('Poem-李白.txt').getByText('位于：s1/s2').waitFor();
  await row('Poem-李白.txt').getByRole('button', { name: '所在位置' }).click();
  await page.locator('#breadcrumb [aria-current]', { hasText: 's2' }).waitFor();
  assert.equal(await row('Poem-李白.txt').locator('input[type=checkbox]').isChecked(), true);

  // An empty keyword is refused by the server, and its message is shown.
  await page.fill('#search-input', '   ');
  await page.click('#search-button');
  await page.locator('.toast-error', { hasText: '请输入搜索关键词' }).waitFor();
  await takeRefusal(errors, 400);
  await context.close();
  context = null;
  assert.deepEqual(errors, []);
});

test('files dropped onto the list are uploaded', async () => {
  await fresh(ACCOUNTS.zhang, ['drop']);
  await openFolder('drop');
  await page.evaluate(() => {
    const dt = new DataTransfer();
    dt.items.add(new File(['拖进来的内容'], '拖入.txt', { type: 'text/plain' }));
    const card = document.getElementById('files-card');
    for (const type of ['dragenter', 'dragover', 'drop']) {
      card.dispatchEvent(new DragEvent(type, { dataTransfer: dt, bubbles: true, cancelable: true }));
    }
  });
  await page.locator('.upload-item', { hasText: '拖入.txt' }).locator('.state.done').waitFor();
  await row('拖入.txt').waitFor();
  assert.deepEqual(await names('drop'), ['拖入.txt']);
  await context.close();
  context = null;
  assert.deepEqual(errors, []);
});

// Bytes no shift or cut leaves equal, made the same way in the page and here.
function patternBytes(size) {
  const out = new Uint8Array(size);
  let x = 12345;
  for (let i = 0; i < size; i++) {
    x = (x * 1103515245 + 12345) >>> 0;
    out[i] = x >>> 24;
  }
  return out;
}

test('a large file dropped onto the list arrives whole', async () => {
  // Large enough that the server writes it to disk while it arrives.
  const size = 4 * 1024 * 1024 + 7;
  await fresh(ACCOUNTS.zhang, ['big']);
  await openFolder('big');
  await page.evaluate(([size, makeBytes]) => {
    const bytes = new Function(`return (${makeBytes})`)()(size);
    const dt = new DataTransfer();
    dt.items.add(new File([bytes], '大文件.txt', { type: 'text/plain' }));
    const card = document.getElementById('files-card');
    for (const type of ['dragenter', 'dragover', 'drop']) {
      card.dispatchEvent(new DragEvent(type, { dataTransfer: dt, bubbles: true, cancelable: true }));
    }
  }, [size, patternBytes.toString()]);
  await page.locator('.upload-item', { hasText: '大文件.txt' }).locator('.state.done').waitFor();
  await row('大文件.txt').waitFor();
  const stored = fs.readFileSync(path.join(server.folder, '我的课件', 'zhang', 'big', '大文件.txt'));
  assert.equal(stored.length, size);
  assert.ok(Buffer.from(patternBytes(size)).equals(stored), 'the stored file differs from the upload');
  assert.deepEqual(fs.readdirSync(path.join(server.folder, 'upload-spool')), []);
  await context.close();
  context = null;
  assert.deepEqual(errors, []);
});

test('an administrator sees the whole root and can work in another teacher\'s folder', async () => {
  // zhang's folder exists once zhang has listed it.
  await fresh(ACCOUNTS.zhang, ['zhang-class']);
  await fresh(ACCOUNTS.teach);
  await page.locator('#scope-field').waitFor();
  assert.equal(await page.locator('#btn-generate').isVisible(), true);
  await page.selectOption('#scope-select', 'root');
  await page.locator('#breadcrumb [aria-current]', { hasText: '全部教师' }).waitFor();
  await row('zhang').waitFor();
  await row('teach').waitFor();
  // Pages are generated into one's own folder only.
  assert.equal(await page.locator('#btn-generate').isHidden(), true);
  await screenshots(page, 'workspace-admin-root');

  await page.selectOption('#scope-select', 't:zhang');
  await page.locator('#breadcrumb [aria-current]', { hasText: 'zhang 的课件' }).waitFor();
  await row('zhang-class').waitFor();
  // A folder made here lands in zhang's folder.
  await page.click('#btn-new-folder');
  await page.fill('#folder-name', '管理员建的');
  await page.press('#folder-name', 'Enter');
  await page.locator('.toast-success', { hasText: '文件夹创建成功' }).waitFor();
  assert.ok((await names('', 'zhang')).includes('管理员建的'));
  // The scope survives a reload.
  await page.reload();
  await page.locator('#breadcrumb [aria-current]', { hasText: 'zhang 的课件' }).waitFor();
  await context.close();
  context = null;
  assert.deepEqual(errors, []);
});

test('on a phone the tree is a drawer, reachable and closable with the keyboard', async () => {
  await fresh(ACCOUNTS.zhang, ['drawer-a']);
  await page.setViewportSize(NARROW);
  assert.equal(await page.locator('#sidebar').isVisible(), false);
  assert.ok(await horizontalOverflow(page) <= 0, 'the workspace is wider than a phone');
  await page.focus('#drawer-toggle');
  await page.keyboard.press('Enter');
  await page.locator('#sidebar.open').waitFor();
  await page.locator('#tree .node', { hasText: 'drawer-a' }).waitFor();
  await screenshots(page, 'workspace-drawer');
  // A tablet turned to landscape with the drawer open keeps the wide layout.
  await page.setViewportSize(WIDE);
  const main = await page.locator('#main').boundingBox();
  assert.ok(main.x < 400 && main.width > 500, `the file list is out of place: ${JSON.stringify(main)}`);
  await page.setViewportSize(NARROW);
  await page.keyboard.press('Escape');
  await page.locator('#sidebar.open').waitFor({ state: 'detached' });
  // Choosing a folder in the drawer opens it and closes the drawer.
  await page.click('#drawer-toggle');
  await page.locator('#tree .node', { hasText: 'drawer-a' }).click();
  await page.locator('#breadcrumb [aria-current]', { hasText: 'drawer-a' }).waitFor();
  await page.locator('#sidebar.open').waitFor({ state: 'detached' });
  // A tap on the drawer's own close button closes it too, and the focus goes back.
  await page.click('#drawer-toggle');
  await page.locator('#sidebar.open').waitFor();
  await page.click('#drawer-close');
  await page.locator('#sidebar.open').waitFor({ state: 'detached' });
  await page.waitForFunction(() => document.activeElement?.id === 'drawer-toggle');
  await page.setViewportSize(WIDE);
  await context.close();
  context = null;
  assert.deepEqual(errors, []);
});
