// The workspace's task panel: every first-level folder of the teacher with its three opening
// flags, switched in place through the meta update, and a task delete that asks first.
import { $, api, clear, confirmDialog, el, icon, toast, toastError, withBusy, FLAG_NAMES } from './common.js.js';

const FLAGS = ['public', 'allowPrivateStudents', 'allowGlobalStudents'].map((key) => ({ key, label: FLAG_NAMES[key] }));
// The answers and uploads of every task live here: never a task of its own.
const RESERVED = new Set(['data', 'uploads', 'ai_website']);

let me = null;

function truthy(v) {
  return !(v === undefined || v === null || v === false || v === 0 || v === '' ||
    (Array.isArray(v) && !v.length) || (typeof v === 'object' && !Array.isArray(v) && !Object.keys(v).length));
}

async function setFlag(task, key, box) {
  box.disabled = true;
  try {
    await api(`/api/teacher/tasks/${encodeURIComponent(task)}`, {
      method: 'PUT', query: { teacher: me.teacher }, body: { [key]: box.checked },
    });
    toast(`“${task}”已${box.checked ? '开启' : '关闭'}${FLAGS.find((f) => f.key === key).label}`, 'success');
  } catch (e) {
    box.checked = !box.checked;
    toastError(e);
  } finally {
    box.disabled = false;
  }
}

async function removeTask(task, button) {
  const ok = await confirmDialog({
    title: '删除任务',
    message: `确定删除任务文件夹“${task}”及其中的全部文件吗？\n学生已提交的数据会保留，可在数据查看中继续查看。`,
    okText: '删除', danger: true,
  });
  if (!ok) return;
  await withBusy(button, async () => {
    try {
      const r = await api(`/api/teacher/tasks/${encodeURIComponent(task)}`, { method: 'DELETE' });
      toast(r.message, 'success');
      await loadTasks();
    } catch (e) { toastError(e); }
  });
}

function row(t) {
  const reserved = RESERVED.has(t.name);
  const cells = FLAGS.map((f) => {
    if (reserved) return el('td', { class: 'muted small', text: '—' });
    const box = el('input', { type: 'checkbox', checked: truthy(t.meta && t.meta[f.key]), 'aria-label': `${t.name}：${f.label}` });
    box.addEventListener('change', () => setFlag(t.name, f.key, box));
    return el('td', {}, el('label', { class: 'check' }, box, el('span', { class: 'sr-only flag-name', text: f.label })));
  });
  let actions = el('span', { class: 'small muted', text: '系统文件夹' });
  if (!reserved) {
    const del = el('button', { class: 'btn btn-sm btn-ghost', type: 'button', 'aria-label': `删除任务 ${t.name}` }, icon('trash'), '删除');
    del.addEventListener('click', () => removeTask(t.name, del));
    actions = [
      el('a', { class: 'btn btn-sm btn-ghost', href: `data_viewer.html?teacher=${encodeURIComponent(me.teacher)}&activity_id=${encodeURIComponent(t.name)}` }, icon('chart'), '数据'),
      del];
  }
  return el('tr', { dataset: { task: t.name } },
    el('td', {}, el('a', { href: t.url, target: '_blank', rel: 'noopener', text: t.name })),
    cells, el('td', { class: 'actions' }, actions));
}

async function loadTasks() {
  try {
    if (!me) me = await api('/api/current');
    const data = await api('/api/teacher/tasks');
    const tasks = data.tasks || [];
    clear($('#task-rows'), tasks.map(row));
    const empty = $('#task-empty');
    empty.hidden = tasks.length > 0;
    clear(empty, tasks.length ? null : el('div', { class: 'empty' }, el('p', { text: '还没有任务。新建一个文件夹或生成一个页面，它就会出现在这里。' })));
  } catch (e) { toastError(e); }
}

$('#task-refresh').addEventListener('click', (e) => withBusy(e.currentTarget, loadTasks));
// Loaded once the workspace has started (after a forced password change, which refuses every
// call until it is done) and again whenever the folder tree changes.
document.addEventListener('workspace-ready', loadTasks);
document.addEventListener('workspace-changed', loadTasks);
