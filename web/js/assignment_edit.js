// Assignments in the teacher workspace: the list, the editor (questions, the AI and grading
// switches, the grading prompt, attachments by drag and drop with progress) and deletion.
import {
  api, el, clear, icon, toast, toastError, confirmDialog, withBusy, setupDialog, formatSize, formatTime,
  postFormWithProgress,
} from './common.js.js';

const panel = el('section', { class: 'card stack assignments', id: 'assignments-panel', 'aria-labelledby': 'assignments-title', hidden: true });
const list = el('div', { id: 'assignment-list' });
const addButton = el('button', { class: 'btn btn-primary btn-sm', type: 'button', id: 'assignment-add' }, '新建作业');
panel.append(
  el('div', { class: 'row' }, el('h2', { class: 'grow', id: 'assignments-title', style: 'font-size:17px' }, '作业'), addButton,
    el('button', { class: 'btn btn-sm btn-ghost', type: 'button', onclick: () => toggle(false) }, '收起')),
  list);

const toggleButton = el('button', { class: 'btn', type: 'button', id: 'btn-assignments', 'aria-expanded': 'false', 'aria-controls': 'assignments-panel' }, '作业');
document.querySelector('.toolbar')?.insertBefore(toggleButton, document.getElementById('search-form'));
document.getElementById('files-card')?.before(panel);

function toggle(open = panel.hidden) {
  panel.hidden = !open;
  toggleButton.setAttribute('aria-expanded', String(open));
  if (open) load();
}
toggleButton.addEventListener('click', () => toggle());

async function load() {
  try {
    const data = await api('/api/assignments');
    render(data.assignments || []);
  } catch (e) {
    clear(list, el('p', { class: 'notice notice-error', role: 'alert', text: `读取作业失败：${e.message}` }));
  }
}

const classText = (a) => (Array.isArray(a.classNames) ? a.classNames.join('、') : String(a.classNames ?? ''));

function render(assignments) {
  if (!assignments.length) {
    clear(list, el('div', { class: 'empty' }, el('p', { text: '还没有作业。' }),
      el('button', { class: 'btn btn-primary', type: 'button', onclick: () => openEditor(null) }, '新建第一份作业')));
    return;
  }
  clear(list, el('div', { class: 'table-wrap' }, el('table', { class: 'table' },
    el('thead', {}, el('tr', {}, ['标题', '班级', '题目', '更新时间'].map((h) => el('th', { text: h })),
      el('th', { class: 'actions' }, el('span', { class: 'sr-only' }, '操作')))),
    el('tbody', {}, assignments.map((a) => el('tr', { dataset: { id: a.id } },
      el('td', {}, el('strong', { text: String(a.title ?? '') })),
      el('td', { text: classText(a) }),
      el('td', { class: 'num', text: Array.isArray(a.questions) ? String(a.questions.length) : '—' }),
      el('td', { text: formatTime(a.updatedAt) }),
      el('td', { class: 'actions' },
        el('button', { class: 'btn btn-sm', type: 'button', 'aria-label': `编辑 ${a.title}`, onclick: () => openEditor(a) }, '编辑'),
        el('button', { class: 'btn btn-sm btn-danger', type: 'button', 'aria-label': `删除 ${a.title}`, onclick: () => remove(a) }, '删除'))))))));
}

async function remove(a) {
  const ok = await confirmDialog({
    title: '删除作业', message: `确定删除作业“${a.title}”吗？已上传的附件会保留在服务器上。`, okText: '删除', danger: true,
  });
  if (!ok) return;
  try {
    const data = await api(`/api/assignments/${encodeURIComponent(a.id)}`, { method: 'DELETE' });
    toast(data.message || '作业删除成功', 'success');
    await load();
  } catch (e) { toastError(e); }
}

// ---- the editor ----

const dialog = el('dialog', { class: 'dialog wide', id: 'assignment-dialog', 'aria-labelledby': 'assignment-dialog-title' });
document.body.append(dialog);
let current = null; // the stored assignment while editing, null for a new one

function field(label, control, hint) {
  return el('div', { class: 'field' }, el('label', { for: control.id, text: label }), control,
    hint ? el('span', { class: 'hint', text: hint }) : null);
}
function toggleField(id, label, checked) {
  const box = el('input', { type: 'checkbox', id, checked: !!checked });
  return { box, wrap: el('label', { class: 'check switch' }, box, label) };
}

function questionRow(q = {}) {
  const text = el('textarea', { class: 'input', rows: 2, 'aria-label': '题目', placeholder: '题目内容', value: q.text || '' });
  text.value = q.text || '';
  const answer = el('input', { class: 'input', 'aria-label': '参考答案', placeholder: '参考答案（可选）', value: q.answer || '' });
  const row = el('li', { class: 'question' }, el('span', { class: 'q-no' }), el('div', { class: 'q-fields' }, text, answer),
    el('button', { class: 'btn btn-sm btn-ghost', type: 'button', 'aria-label': '删除这道题', onclick: () => { row.remove(); renumber(); } }, '删除'));
  row.read = () => ({ ...q, text: text.value.trim(), answer: answer.value.trim() });
  return row;
}
const questionList = el('ol', { class: 'questions', id: 'question-list' });
function renumber() {
  [...questionList.children].forEach((li, i) => { li.querySelector('.q-no').textContent = `${i + 1}.`; });
}

const title = el('input', { class: 'input', id: 'as-title', autocomplete: 'off', required: true });
const classes = el('input', { class: 'input', id: 'as-classes', autocomplete: 'off', placeholder: '例如 一班, 二班' });
const description = el('textarea', { class: 'input', id: 'as-description', rows: 3 });
const gradingPrompt = el('textarea', { class: 'input', id: 'as-grading', rows: 3, placeholder: '例如：按要点给分，每个要点2分，指出错误并给出改进建议。' });
const aiTools = toggleField('as-ai', '允许学生使用 AI 工具', false);
const autoGrading = toggleField('as-auto', 'AI 自动批改', false);
const showAnswer = toggleField('as-show', '提交后显示参考答案', true);
const errorText = el('p', { class: 'error-text', role: 'alert' });
const save = el('button', { class: 'btn btn-primary', type: 'submit', id: 'assignment-save' }, '保存');

const fileInput = el('input', { type: 'file', multiple: true, hidden: true, id: 'as-file-input',
  accept: '.pdf,.doc,.docx,.xls,.xlsx,.ppt,.pptx,.txt,.md,.rtf,.csv,.odt,.ods,.odp,.wps,.png,.jpg,.jpeg,.gif,.bmp,.webp,.mp3,.wav,.m4a,.aac,.ogg,.oga,.flac,.amr,.mp4,.m4v,.webm,.mov,.avi,.mkv,.ogv' });
const dropZone = el('div', { class: 'dropzone', id: 'as-drop', tabindex: 0, role: 'button' },
  icon('upload'), el('span', { text: '把附件拖到这里，或点击选择文件' }),
  el('span', { class: 'small muted', text: '文档、图片、音频或视频' }));
const uploads = el('div', { class: 'upload-list', id: 'as-uploads', 'aria-live': 'polite' });
const fileList = el('ul', { class: 'attachment-list', id: 'as-files' });

const form = el('form', { novalidate: true },
  el('div', { class: 'dialog-head' }, el('h2', { id: 'assignment-dialog-title' }, '新建作业'),
    el('button', { class: 'btn btn-ghost btn-icon', type: 'button', 'data-close': true, 'aria-label': '关闭' }, '✕')),
  el('div', { class: 'dialog-body' },
    el('div', { class: 'form-grid' }, field('标题', title), field('班级', classes, '多个班级用逗号分隔。')),
    field('说明', description),
    el('fieldset', { class: 'stack group' }, el('legend', {}, '题目'), questionList,
      el('button', { class: 'btn btn-sm', type: 'button', id: 'as-add-question', onclick: () => { questionList.append(questionRow()); renumber(); questionList.lastChild.querySelector('textarea').focus(); } }, '添加题目')),
    el('fieldset', { class: 'stack group' }, el('legend', {}, 'AI 与批改'),
      el('div', { class: 'switches' }, aiTools.wrap, autoGrading.wrap, showAnswer.wrap),
      field('批改提示词', gradingPrompt, 'AI 批改时依据的要求。')),
    el('fieldset', { class: 'stack group' }, el('legend', {}, '附件'), dropZone, fileInput, uploads, fileList),
    errorText),
  el('div', { class: 'dialog-foot' }, el('button', { class: 'btn', type: 'button', 'data-close': true }, '取消'), save));
dialog.append(form);
setupDialog(dialog);

function body() {
  return {
    title: title.value.trim(),
    classNames: classes.value.split(/[,，、\s]+/).map((s) => s.trim()).filter(Boolean),
    description: description.value.trim(),
    gradingPrompt: gradingPrompt.value.trim(),
    aiToolsEnabled: aiTools.box.checked,
    autoGradingEnabled: autoGrading.box.checked,
    showAnswer: showAnswer.box.checked,
    questions: [...questionList.children].map((li) => li.read()).filter((q) => q.text),
  };
}

// Saves the form; a new assignment gets its id here. False when the server said no.
async function store() {
  errorText.textContent = '';
  const b = body();
  if (!b.title) { errorText.textContent = '请填写标题'; title.focus(); return false; }
  if (!b.classNames.length) { errorText.textContent = '请填写至少一个班级'; classes.focus(); return false; }
  try {
    const data = current
      ? await api(`/api/assignments/${encodeURIComponent(current.id)}`, { method: 'PUT', body: b })
      : await api('/api/assignments', { method: 'POST', body: b });
    current = data.assignment;
    $title();
    return data;
  } catch (e) {
    errorText.textContent = e.message;
    return false;
  }
}
function $title() {
  document.getElementById('assignment-dialog-title').textContent = current ? `编辑作业：${current.title}` : '新建作业';
}

form.addEventListener('submit', (e) => {
  e.preventDefault();
  withBusy(save, async () => {
    const data = await store();
    if (!data) return;
    dialog.close();
    toast(data.message || '已保存', 'success');
    await load();
  }, '正在保存');
});

async function loadFiles() {
  clear(fileList);
  if (!current) {
    fileList.append(el('li', { class: 'small muted', text: '还没有附件。' }));
    return;
  }
  try {
    const data = await api(`/api/assignments/${encodeURIComponent(current.id)}/files`);
    const files = data.files || [];
    if (!files.length) fileList.append(el('li', { class: 'small muted', text: '还没有附件。' }));
    for (const f of files) {
      const del = el('button', { class: 'btn btn-sm btn-ghost', type: 'button', 'aria-label': `删除附件 ${f.name}` }, '删除');
      del.addEventListener('click', async () => {
        if (!await confirmDialog({ title: '删除附件', message: `确定删除附件“${f.name}”吗？`, okText: '删除', danger: true })) return;
        try {
          await api(`/api/assignments/${encodeURIComponent(current.id)}/files`, {
            method: 'DELETE', body: { fileType: f.fileType, questionIndex: f.questionIndex, name: f.name },
          });
          await loadFiles();
        } catch (e) { toastError(e); }
      });
      fileList.append(el('li', {}, icon('file'),
        el('a', { href: encodeURI(f.url), target: '_blank', rel: 'noopener', text: f.name }),
        el('span', { class: 'small muted', text: formatSize(f.size) }), del));
    }
  } catch (e) { toastError(e); }
}

async function uploadFiles(files) {
  if (!files.length) return;
  // Attachments belong to a stored assignment: a new one is saved first.
  if (!current && !await store()) return;
  for (const file of files) {
    const bar = el('progress', { max: 100, value: 0, 'aria-label': `${file.name} 上传进度` });
    const pct = el('span', { class: 'small muted', text: '0%' });
    const status = el('span', { class: 'small' });
    const row = el('div', { class: 'upload-row' }, el('span', { class: 'grow', text: file.name }), bar, pct, status);
    uploads.append(row);
    const form = new FormData();
    form.append('files', file, file.name);
    try {
      const { status: code, data } = await postFormWithProgress(`/api/assignments/${encodeURIComponent(current.id)}/files`, form, (p) => {
        bar.value = Math.round(p * 100);
        pct.textContent = `${Math.round(p * 100)}%`;
      });
      if (code === 200 && data && data.success) {
        bar.value = 100; pct.textContent = '100%'; status.textContent = '完成'; status.className = 'small ok';
      } else {
        status.textContent = (data && data.message) || `上传失败（${code}）`; status.className = 'small error-text';
      }
    } catch (e) {
      status.textContent = e.message; status.className = 'small error-text';
    }
  }
  await loadFiles();
}

dropZone.addEventListener('click', () => fileInput.click());
dropZone.addEventListener('keydown', (e) => { if (e.key === 'Enter' || e.key === ' ') { e.preventDefault(); fileInput.click(); } });
fileInput.addEventListener('change', () => { uploadFiles([...fileInput.files]); fileInput.value = ''; });
for (const type of ['dragenter', 'dragover']) {
  dropZone.addEventListener(type, (e) => { e.preventDefault(); e.stopPropagation(); dropZone.classList.add('over'); });
}
dropZone.addEventListener('dragleave', () => dropZone.classList.remove('over'));
dropZone.addEventListener('drop', (e) => {
  e.preventDefault();
  e.stopPropagation();
  dropZone.classList.remove('over');
  uploadFiles([...(e.dataTransfer?.files || [])]);
});

function openEditor(a) {
  current = a;
  $title();
  title.value = a ? String(a.title ?? '') : '';
  classes.value = a ? classText(a).replaceAll('、', ', ') : '';
  description.value = a ? String(a.description ?? '') : '';
  gradingPrompt.value = a ? String(a.gradingPrompt ?? '') : '';
  aiTools.box.checked = a ? !!a.aiToolsEnabled : false;
  autoGrading.box.checked = a ? !!a.autoGradingEnabled : false;
  showAnswer.box.checked = a ? a.showAnswer !== false : true;
  clear(questionList, ...(a && Array.isArray(a.questions) ? a.questions : []).map((q) => questionRow(typeof q === 'object' && q ? q : { text: String(q) })));
  renumber();
  clear(uploads);
  errorText.textContent = '';
  loadFiles();
  dialog.showModal();
  title.focus();
}
addButton.addEventListener('click', () => openEditor(null));
if (location.hash === '#assignments') toggle(true);
