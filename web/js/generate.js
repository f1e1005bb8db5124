// Page generation inside the workspace: the teacher's request, target folder, file name and
// reference files; while the model writes, elapsed time, characters and the text arriving;
// at the end the page's address, a QR code and the way to its data.
import {
  api, el, clear, icon, toast, withBusy, setupDialog, formatSeconds, qrBlock, encodePath, ApiError,
  draftDialog, withProgress, aiSetupHint,
} from './common.js.js';
import { FolderTree } from './folder_tree.js';
import { workspace } from './teacher.js';

const POLL_MS = 1000;
// The server registers a generation as soon as it has checked the request; asking earlier
// would only be answered "not found".
const FIRST_POLL_MS = 700;

const EXAMPLES = [
  ['单选题练习', '生成一个单选题练习页面，包含5道关于本课内容的题目。学生填写学号后提交，提交后显示得分和正确答案。'],
  ['课堂问卷', '做一个课堂反馈问卷：学生选择对本节课的理解程度（1到5分），并写一句建议，提交到服务器。'],
  ['结果统计', '做一个统计页面：读取本活动已提交的数据，用柱状图显示每道题各选项的人数，每10秒自动刷新。'],
  ['诗词填空', '做一个古诗词填空小游戏，共5句，学生完成后提交用时和正确率。'],
];

const dialog = document.getElementById('generate-dialog');
const button = document.getElementById('btn-generate');
let running = null; // the generation in progress, if any
let submittedFields = null; // the form as it was sent, while it runs

function requestId() {
  // crypto.randomUUID needs a secure context; classroom addresses are plain http.
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  return [...bytes].map((b) => b.toString(16).padStart(2, '0')).join('');
}

function field(label, control, hint) {
  const id = control.id;
  return el('div', { class: 'field' }, el('label', { for: id, text: label }), control, hint ? el('span', { class: 'hint', text: hint }) : null);
}

function buildForm() {
  const prompt = el('textarea', { class: 'input', id: 'gen-prompt', rows: 6, placeholder: '用一两句话描述要做的页面，例如：生成一个单选题练习页面，包含5道题……' });
  const target = el('input', { class: 'input', id: 'gen-target', autocomplete: 'off', placeholder: '例如：第一单元测验' });
  const fileName = el('input', { class: 'input', id: 'gen-file', autocomplete: 'off', value: 'index', placeholder: '例如：quiz' });
  const embed = el('input', { type: 'checkbox', id: 'gen-embed', checked: true });
  // A folder address opens the folder's index.html; offered while the folder has none.
  const asIndex = el('input', { type: 'checkbox', id: 'gen-as-index' });
  const asIndexRow = el('label', { class: 'check', hidden: true }, asIndex, '设为文件夹首页（保存为 index.html，学生打开文件夹地址就能看到）');
  let indexCheck = 0;
  const updateAsIndex = async () => {
    const mine = ++indexCheck;
    const has = await folderHasIndex(target.value.trim());
    if (mine !== indexCheck) return;
    asIndexRow.hidden = has;
    if (has) asIndex.checked = false;
    // The row can appear after an error was shown and push it under the dialog's footer.
    if (!error.hidden) error.scrollIntoView({ block: 'nearest' });
  };
  let typing = null;
  target.addEventListener('input', () => { clearTimeout(typing); typing = setTimeout(updateAsIndex, 300); });
  const error = el('p', { class: 'notice notice-error', role: 'alert', id: 'gen-error', hidden: true });
  const restoredNote = el('p', { class: 'notice', id: 'gen-restored', hidden: true, text: '登录过期前提交的生成没有开始。请检查下面的内容，再点“开始生成”。' });
  const submit = el('button', { class: 'btn btn-primary', type: 'submit', id: 'gen-submit' }, icon('sparkle'), '开始生成');

  const chooseTarget = el('button', { class: 'btn', type: 'button', 'aria-expanded': 'false', 'aria-controls': 'gen-target-picker' }, icon('folder'), '选择…');
  const targetPicker = el('div', { class: 'picker', id: 'gen-target-picker', hidden: true }, el('ul', { class: 'tree', 'aria-label': '保存到的文件夹' }));
  const targetTree = new FolderTree(targetPicker.firstChild, {
    load: workspace.listFolder,
    onSelect: (path) => { target.value = path; updateAsIndex(); },
  });
  chooseTarget.addEventListener('click', async () => {
    const open = targetPicker.hidden;
    targetPicker.hidden = !open;
    chooseTarget.setAttribute('aria-expanded', String(open));
    if (open) { await targetTree.reset(workspace.baseLabel()); if (target.value) await targetTree.reveal(target.value); }
  });

  const refCount = el('span', { class: 'muted small', text: '未选择' });
  const refTreeList = el('ul', { class: 'tree', 'aria-label': '参考文件' });
  const refTree = new FolderTree(refTreeList, { load: workspace.listFolder, files: true, checkable: true });
  refTreeList.addEventListener('checkchange', () => {
    const n = refTree.checked().length;
    refCount.textContent = n ? `已选择 ${n} 个` : '未选择';
  });
  const refs = el('details', {},
    el('summary', { style: 'cursor:pointer;min-height:40px;display:flex;align-items:center;gap:8px' }, el('strong', {}, '参考文件'), refCount),
    el('p', { class: 'hint small muted', text: '选中的文件内容会交给模型参考，例如一份题目清单或一个已有的页面。' }),
    el('div', { class: 'picker' }, refTreeList));
  refs.addEventListener('toggle', () => { if (refs.open && !refTree.nodes.size) refTree.reset(workspace.baseLabel()); });

  const chip = ([name, text, title]) => el('button', {
    class: 'chip', type: 'button', title: title || null, onclick: () => { prompt.value = text; prompt.focus(); },
  }, name);
  const examples = el('div', { class: 'examples', role: 'group', 'aria-label': '示例' }, EXAMPLES.map(chip));
  // The administrators' page templates come first when the server has them.
  api('/api/page-templates').then((data) => {
    const list = (data.pageTemplates || []).filter((t) => t && t.name && t.content);
    if (!list.length) return;
    // A shared template with an example's name takes that example's place.
    const names = new Set(list.map((t) => t.name));
    for (const b of [...examples.children]) if (names.has(b.textContent)) b.remove();
    examples.prepend(...list.map((t) => chip([t.name, t.content, t.description])));
  }).catch(() => {});

  const form = el('form', { novalidate: true },
    el('div', { class: 'dialog-head' }, el('h2', { id: 'generate-dialog-title' }, '用 AI 生成网页'),
      el('button', { class: 'btn btn-ghost btn-icon', type: 'button', 'data-close': true, 'aria-label': '关闭' }, icon('close'))),
    el('div', { class: 'dialog-body' },
      field('想要一个什么样的页面？', prompt),
      el('div', { class: 'stack', style: 'gap:4px' }, el('span', { class: 'small muted' }, '从示例开始：'), examples),
      el('div', { class: 'form-grid' },
        el('div', { class: 'stack', style: 'gap:4px' },
          field('保存到文件夹', target, '这个文件夹的名称就是学生提交数据时的活动名。'),
          el('div', { class: 'row' }, chooseTarget), targetPicker),
        field('文件名', fileName, '会自动加上模型名后缀和 .html。')),
      refs,
      el('label', { class: 'check' }, embed, '让页面连上数据接口（推荐：学生的作答会提交到服务器）'),
      asIndexRow,
      restoredNote,
      error),
    el('div', { class: 'dialog-foot' },
      el('button', { class: 'btn', type: 'button', 'data-close': true }, '取消'), submit));

  form.addEventListener('submit', (e) => {
    e.preventDefault();
    if (running) return;
    restoredNote.hidden = true;
    submittedFields = {
      'gen-prompt': prompt.value, 'gen-target': target.value, 'gen-file': fileName.value,
      'gen-embed': embed.checked, 'gen-as-index': asIndex.checked,
    };
    const body = {
      prompt: prompt.value,
      targetFolder: target.value,
      fileName: fileName.value,
      referenceFiles: refTree.checked(),
      embedSystemPrompt: embed.checked,
      requestId: requestId(),
    };
    withBusy(submit, () => generate(body, error, !asIndexRow.hidden && asIndex.checked), '正在生成');
  });
  return { form, target, prompt, updateAsIndex, restoredNote };
}

let formParts = null;

function showForm() {
  if (!formParts) formParts = buildForm();
  clear(dialog, formParts.form);
  setupDialog(dialog);
}

function progressView() {
  const elapsed = el('b', { text: '0 秒' });
  const chars = el('b', { text: '0' });
  const status = el('span', { class: 'row' }, el('span', { class: 'spinner', 'aria-hidden': 'true' }), el('span', { text: '正在请求模型…' }));
  const preview = el('pre', { class: 'preview-frame', style: 'overflow:auto;white-space:pre-wrap;word-break:break-all;font-size:13px;padding:12px;margin:0', 'aria-label': '模型正在写的内容', tabindex: 0 });
  const body = el('div', { class: 'dialog-body gen-progress', 'aria-live': 'polite' },
    status,
    el('div', { class: 'gen-stats' }, el('span', {}, '已用时间：', elapsed), el('span', {}, '已收到：', chars, ' 个字符')),
    el('div', { class: 'small muted', text: '模型正在写的内容（最后一部分）：' }),
    preview,
    el('p', { class: 'small muted', text: '生成一般需要一到几分钟。可以先关闭这个窗口，完成后会有提示。' }));
  const wrap = el('div', { class: 'dialog-body-wrap' },
    el('div', { class: 'dialog-head' }, el('h2', { id: 'generate-dialog-title' }, '正在生成网页'),
      el('button', { class: 'btn btn-ghost btn-icon', type: 'button', 'data-close': true, 'aria-label': '在后台继续' }, icon('close'))),
    body,
    el('div', { class: 'dialog-foot' }, el('button', { class: 'btn', type: 'button', 'data-close': true }, '在后台继续')));
  return { wrap, elapsed, chars, preview, status };
}

// Walks down from the top so that a folder still to be created is never asked for (the
// browser would log the refusal).
async function folderHasIndex(folder) {
  const parts = folder.split('/').filter(Boolean);
  if (!parts.length) return true;  // the teacher's top folder is not an activity
  let at = '';
  try {
    for (const part of parts) {
      const items = await workspace.listFolder(at);
      at = at ? `${at}/${part}` : part;
      if (!items.some((i) => i.type === 'dir' && i.path.split('/').pop() === part)) return false;
    }
    const items = await workspace.listFolder(at);
    return items.some((i) => i.type === 'file' && /^index\.html?$/i.test(i.name));
  } catch {
    return false;
  }
}

// Renames the generated page to index.html; returns the new fileUrl.
async function makeFolderIndex(fileUrl, targetFolder) {
  const name = fileUrl.slice(fileUrl.lastIndexOf('/') + 1);
  const folder = targetFolder.split('/').filter(Boolean).join('/');
  await api('/api/teacher/rename', { method: 'POST', body: { path: `${folder}/${name}`, newName: 'index.html' } });
  await workspace.reload();
  return `${fileUrl.slice(0, fileUrl.lastIndexOf('/'))}/index.html`;
}

function resultView(fileUrl, targetFolder, offerIndex) {
  const address = `${location.origin}/${encodePath(fileUrl)}`;
  const activity = targetFolder.split('/').filter(Boolean).pop() || '';
  const teacher = workspace.state.user.username;
  const again = el('button', { class: 'btn', type: 'button', onclick: showForm }, icon('sparkle'), '再生成一个');
  return el('div', { class: 'dialog-body-wrap' },
    el('div', { class: 'dialog-head' }, el('h2', { id: 'generate-dialog-title' }, '网页已生成'),
      el('button', { class: 'btn btn-ghost btn-icon', type: 'button', 'data-close': true, 'aria-label': '关闭' }, icon('close'))),
    el('div', { class: 'dialog-body' },
      el('div', { class: 'gen-result' },
        qrBlock(address),
        el('div', { class: 'stack' },
          el('p', {}, '把这个地址或二维码发给学生，学生打开后即可作答：'),
          el('div', { class: 'row' },
            el('a', { class: 'btn btn-primary', href: address, target: '_blank', rel: 'noopener', id: 'gen-open' }, icon('open'), '打开页面'),
            activity ? el('a', { class: 'btn', href: `data_viewer.html?teacher=${encodeURIComponent(teacher)}&activity_id=${encodeURIComponent(activity)}` }, icon('chart'), '查看学生数据') : null),
          offerIndex ? el('div', { class: 'stack', style: 'gap:4px' },
            el('p', { class: 'small muted', text: '这个文件夹还没有首页（index.html）。设为首页后，学生打开文件夹地址就能看到这个页面。' }),
            el('div', { class: 'row' }, el('button', {
              class: 'btn', type: 'button', id: 'gen-make-index',
              onclick: (e) => withBusy(e.currentTarget, async () => {
                try {
                  const url = await makeFolderIndex(fileUrl, targetFolder);
                  clear(dialog, resultView(url, targetFolder, false));
                  setupDialog(dialog);
                  toast('已设为文件夹首页：index.html', 'success');
                } catch (err) { toast(err.message, 'error'); }
              }, '正在保存'),
            }, icon('check'), '设为文件夹首页'))) : null)),
      // Scripts run so the preview looks as the students will see it, but in an opaque
      // origin: the generated code cannot act with the teacher's session.
      el('iframe', { class: 'preview-frame', src: address, sandbox: 'allow-scripts allow-forms', title: '生成的页面预览', loading: 'lazy' })),
    el('div', { class: 'dialog-foot' }, again, el('button', { class: 'btn btn-primary', type: 'button', 'data-close': true }, '完成')));
}

async function generate(body, errorBox, asIndex) {
  errorBox.hidden = true;
  const view = progressView();
  const started = Date.now();
  const tick = setInterval(() => { view.elapsed.textContent = formatSeconds((Date.now() - started) / 1000); }, 500);
  const show = (data) => {
    if (!data.success) return;
    view.chars.textContent = String(data.chars ?? 0);
    if (typeof data.elapsed === 'number') view.elapsed.textContent = formatSeconds(data.elapsed);
    if (data.preview) {
      view.preview.textContent = data.preview;
      view.preview.scrollTop = view.preview.scrollHeight;
    }
    if (data.status === 'running' && (data.chars ?? 0) > 0) clear(view.status, el('span', { class: 'spinner', 'aria-hidden': 'true' }), '模型正在写页面…');
  };

  running = body;
  clear(dialog, view.wrap);
  setupDialog(dialog);
  try {
    const data = await withProgress('/api/ai/progress', body.requestId, show,
      () => api('/api/ai/generate-page', { method: 'POST', body }), { firstMs: FIRST_POLL_MS, everyMs: POLL_MS });
    let fileUrl = data.fileUrl;
    let offerIndex = !(await folderHasIndex(body.targetFolder));
    if (offerIndex && asIndex) {
      try {
        fileUrl = await makeFolderIndex(fileUrl, body.targetFolder);
        offerIndex = false;
      } catch (e) {
        toast(`网页已生成，但没能设为文件夹首页：${e.message}`, 'error');
      }
    }
    clear(dialog, resultView(fileUrl, body.targetFolder, offerIndex));
    setupDialog(dialog);
    toast(data.message || '网页生成成功', 'success');
    if (!dialog.open) toast(`网页已生成：${data.fileUrl}`, 'success');
    await workspace.reload();
    await workspace.refreshTree('');
  } catch (e) {
    showForm();
    const text = e instanceof ApiError ? e.message : String(e);
    const hint = aiSetupHint(text, workspace.state.user.isAdmin);
    if (hint) clear(errorBox, hint);
    else errorBox.textContent = text;
    errorBox.hidden = false;
    if (!dialog.open) toast(`网页生成失败：${errorBox.textContent}`, 'error');
  } finally {
    clearInterval(tick);
    running = null;
    submittedFields = null;
  }
}

button.addEventListener('click', () => {
  if (!running) {
    showForm();
    if (!formParts.target.value) formParts.target.value = workspace.state.cwd;
    formParts.updateAsIndex();
  }
  dialog.showModal();
  (dialog.querySelector('textarea') || dialog.querySelector('[data-close]'))?.focus();
});

// A session that ended while a request was on its way: the form comes back as it was sent
// (a submitted one too, whose request the server refused), to be sent again by the teacher.
draftDialog('generate-dialog', (state) => {
  button.click();
  if (state === 'submitted') formParts.restoredNote.hidden = false;
}, {
  state: () => (running ? 'submitted' : null),
  fields: () => (running ? submittedFields : null),
});

// Pages are generated into the teacher's own folder, so the button belongs to that view.
function updateButton() {
  button.hidden = workspace.state.scope !== 'own';
}
document.addEventListener('workspace-ready', updateButton);
document.addEventListener('workspace-scope', updateButton);
updateButton();
