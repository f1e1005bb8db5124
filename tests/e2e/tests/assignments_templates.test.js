// Page templates, assignments and activity renames through the pages: an administrator
// keeps the page templates and a teacher picks one in the generation dialog; a teacher sets
// an assignment with questions and an attachment dropped onto the editor; renaming an
// activity that already has answers keeps its page submitting into the same data.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { screenshots, horizontalOverflow, NARROW } from '../lib/browser.js';
import { browser, server, withProgramAndBrowser } from '../lib/program_and_browser.js';
import { ACCOUNTS } from '../lib/server.js';
import { loggedInContext } from '../lib/session.js';

withProgramAndBrowser();

async function open(account, path) {
  const errors = [];
  const context = await loggedInContext(browser, server, account, errors);
  const page = await context.newPage();
  await page.goto(`${server.url}/${path}`);
  return { context, page, errors };
}

test('administrators keep page templates; the generation dialog offers them', async () => {
  const { context, page, errors } = await open(ACCOUNTS.teach, 'ai_prompt_templates.html');
  await page.locator('#page-templates table').waitFor();
  await page.getByRole('button', { name: '新建模板' }).click();
  await page.fill('#t-name', '课堂投票');
  await page.fill('#t-subject', '通用');
  await page.fill('#t-content', '生成一个课堂投票页面，学生选择一个选项后提交，页面显示各选项票数。');
  assert.match(await page.locator('#t-preview').textContent(), /课堂投票页面/);
  await screenshots(page, 'templates-editor');
  await page.click('#template-submit');
  await page.locator('#page-templates td', { hasText: '课堂投票' }).first().waitFor();
  // Edit it, then see the read-only lists.
  await page.getByRole('button', { name: '编辑 课堂投票' }).click();
  await page.fill('#t-description', '一题投票，实时统计');
  await page.click('#template-submit');
  await page.locator('#page-templates .small', { hasText: '一题投票，实时统计' }).waitFor();
  await page.locator('#prompt-templates td', { hasText: '语文阅读理解模板' }).waitFor();
  await page.locator('#assignment-templates td', { hasText: '数学作业模板' }).waitFor();
  await screenshots(page, 'templates');
  await page.setViewportSize(NARROW);
  assert.equal(await horizontalOverflow(page), 0);
  assert.deepEqual(errors, []);
  await context.close();

  // A teacher sees the list read-only and finds the template in the generation dialog.
  const teacher = await open(ACCOUNTS.zhang, 'ai_prompt_templates.html');
  await teacher.page.locator('#page-templates td', { hasText: '课堂投票' }).first().waitFor();
  assert.equal(await teacher.page.getByRole('button', { name: '新建模板' }).isVisible(), false);
  assert.equal(await teacher.page.getByRole('button', { name: '删除 课堂投票' }).count(), 0);
  await teacher.page.goto(`${server.url}/teacher.html`);
  await teacher.page.locator('#btn-generate').click();
  const chip = teacher.page.locator('#generate-dialog .chip', { hasText: '课堂投票' });
  await chip.click();
  assert.match(await teacher.page.locator('#generate-dialog textarea').first().inputValue(), /课堂投票页面/);
  assert.deepEqual(teacher.errors, []);
  await teacher.context.close();
});

test('a teacher sets an assignment with questions and a dropped attachment, then deletes it', async () => {
  const { context, page, errors } = await open(ACCOUNTS.zhang, 'teacher.html');
  await page.locator('#breadcrumb [aria-current]').waitFor();
  await page.click('#btn-assignments');
  await page.getByRole('button', { name: '新建第一份作业' }).click();
  await page.fill('#as-title', '第一单元作业');
  await page.fill('#as-classes', '一班, 二班');
  await page.click('#as-add-question');
  await page.locator('#question-list textarea').first().fill('计算 3 + 4');
  await page.locator('#question-list input').first().fill('7');
  await page.check('#as-auto');
  await page.fill('#as-grading', '答案正确得满分。');
  // Drop a file onto the drop zone: the new assignment is saved first, then the upload runs.
  await page.evaluate(() => {
    const dt = new DataTransfer();
    dt.items.add(new File(['%PDF-1.4 homework'], '作业 说明.pdf', { type: 'application/pdf' }));
    document.getElementById('as-drop').dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
  });
  await page.locator('#as-uploads .ok', { hasText: '完成' }).waitFor();
  assert.equal(await page.locator('#as-uploads progress').evaluate((p) => p.value), 100);
  await page.locator('#as-files a', { hasText: '作业_说明.pdf' }).waitFor();
  // A page cannot be attached.
  await page.setInputFiles('#as-file-input', { name: 'x.html', mimeType: 'text/html', buffer: Buffer.from('<b>x</b>') });
  await page.locator('#as-uploads .error-text', { hasText: '不支持的文件类型 .html' }).waitFor();
  errors.splice(0, errors.length); // nothing refused here: the refusal comes back as 200
  await screenshots(page, 'assignment-editor');
  await page.click('#assignment-save');
  await page.locator('#assignment-list td', { hasText: '第一单元作业' }).waitFor();

  const stored = await (await context.request.get(`${server.url}/api/assignments`)).json();
  assert.equal(stored.assignments.length, 1);
  const a = stored.assignments[0];
  assert.deepEqual(a.classNames, ['一班', '二班']);
  assert.equal(a.autoGradingEnabled, true);
  assert.equal(a.showAnswer, true);
  assert.equal(a.questions[0].text, '计算 3 + 4');
  assert.equal(a.questions[0].answer, '7');
  // The attachment is served at its address.
  const files = await (await context.request.get(`${server.url}/api/assignments/${a.id}/files`)).json();
  const r = await context.request.get(`${server.url}${encodeURI(files.files[0].url)}`);
  assert.equal(r.status(), 200);
  await screenshots(page, 'assignments');
  await page.setViewportSize(NARROW);
  assert.equal(await horizontalOverflow(page), 0);

  await page.getByRole('button', { name: '删除 第一单元作业' }).click();
  await page.getByRole('button', { name: '删除', exact: true }).last().click();
  await page.locator('#assignment-list', { hasText: '还没有作业' }).waitFor();
  assert.deepEqual(errors, []);
  await context.close();
});

const QUIZ = `<!DOCTYPE html><html lang="zh-CN"><head><meta charset="utf-8"><title>小测</title></head><body>
<form id="f"><input type="hidden" name="activity_id" value="quiz1"><input id="answer" aria-label="答案"><button>提交</button></form>
<p id="done"></p>
<script>
const CFG = {"teacher": "zhang", "activity_id": "quiz1"};
document.getElementById('f').addEventListener('submit', async (e) => {
  e.preventDefault();
  const r = await fetch('/api/submit', { method: 'POST', headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ teacher: CFG.teacher, activity_id: CFG.activity_id, student_id: 'S1', answer: document.getElementById('answer').value }) });
  document.getElementById('done').textContent = (await r.json()).success ? '已提交' : '失败';
});
</script></body></html>`;

test('renaming an activity with answers keeps its page submitting into the same data', async () => {
  const { context, page, errors } = await open(ACCOUNTS.zhang, 'teacher.html');
  const post = async (url, data) => (await context.request.post(`${server.url}${url}`, data)).json();
  assert.equal((await post('/api/teacher/folder', { data: { path: '', name: 'quiz1' } })).success, true);
  assert.equal((await post('/api/teacher/upload', { multipart: { path: 'quiz1', files: { name: 'quiz.html', mimeType: 'text/html', buffer: Buffer.from(QUIZ) } } })).success, true);

  // A student answers before the rename.
  const student = await browser.newContext();
  const sp = await student.newPage();
  const answer = async (url, text) => {
    await sp.goto(url);
    await sp.fill('#answer', text);
    await sp.click('button');
    await sp.locator('#done', { hasText: '已提交' }).waitFor();
  };
  await answer(`${server.url}/我的课件/zhang/quiz1/quiz.html`, 'A');

  await page.reload();
  const row = page.locator('#file-rows tr', { hasText: 'quiz1' });
  await row.getByRole('button', { name: '重命名 quiz1' }).click();
  await page.fill('#rename-input', 'quiz2');
  await page.press('#rename-input', 'Enter');
  await page.getByRole('heading', { name: '让页面和答题数据跟着改名？' }).waitFor();
  await screenshots(page, 'activity-rename-offer');
  await page.getByRole('button', { name: '更新' }).click();
  await page.locator('.toast', { hasText: '已更新 1 个 HTML 文件的活动ID' }).waitFor();

  // The page at its new address submits into the data that holds the earlier answer.
  await answer(`${server.url}/我的课件/zhang/quiz2/quiz.html`, 'B');
  const list = await (await context.request.get(`${server.url}/api/submissions?teacher=zhang&activity_id=quiz2`)).json();
  assert.deepEqual(list.submissions.map((s) => s.answer).sort(), ['A', 'B']);
  const old = await (await context.request.get(`${server.url}/api/submissions?teacher=zhang&activity_id=quiz1`)).json();
  assert.equal((old.submissions || []).length, 0);
  assert.deepEqual(errors, []);
  await student.close();
  await context.close();
});
