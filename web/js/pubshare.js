// A teacher's view of publishing: the folders colleagues share (browsed read-only here, pages
// opening in a new tab), and the own first-level folders with their public, shared and
// student flags switched in one place.
import { $, ApiError, api, clear, el, startPage, toast, toastError, FLAG_NAMES } from './common.js.js';
import { breadcrumb, emptyState, errorState, folderCard, folderTitle, itemList, loading, queryParam, truthy, whereText } from './browse.js';

const FLAGS = ['public', 'allowOtherTeachers', 'allowPrivateStudents'].map((key) => ({ key, label: FLAG_NAMES[key] }));
// The answers and uploads of every task live here: they are never opened to anyone.
const RESERVED = new Set(['data', 'uploads']);

let me = null;
const teachers = new Set();

const readView = (teacher, path) => `pubshare.html?teacher=${encodeURIComponent(teacher)}&path=${encodeURIComponent(path)}`;

function fillTeachers(selected) {
  clear($('#teacher-filter'), el('option', { value: '', text: '全部老师' }),
    [...teachers].sort().map((t) => el('option', { value: t, text: t, selected: t === selected })));
}

async function loadShared(teacher) {
  loading($('#shared'));
  try {
    const data = await api('/api/teacher/shared-folders', { query: { teacher: teacher || undefined } });
    const folders = data.folders || [];
    for (const f of folders) teachers.add(f.teacher);
    fillTeachers(teacher);
    if (!folders.length) { emptyState($('#shared'), '还没有老师向你共享文件夹。'); return; }
    clear($('#shared'), el('ul', { class: 'folder-grid', 'aria-label': '同事共享的文件夹' }, folders.map((f) => folderCard({
      title: folderTitle(f),
      description: [whereText(f), f.meta && typeof f.meta.description === 'string' ? f.meta.description : ''].filter(Boolean).join(' · '),
      href: readView(f.teacher, f.path.split('/').slice(1).join('/')),
      info: el('span', { class: 'badge', text: `老师：${f.teacher}` }),
    }))));
  } catch (e) { errorState($('#shared'), e.message); }
}

// A shared folder, read-only: the workspace's folder content of another teacher.
async function showReadView(teacher, path) {
  $('#shared-title').textContent = `${teacher} 老师共享的文件夹`;
  $('#teacher-filter').closest('.row').querySelectorAll('label, select').forEach((n) => { n.hidden = true; });
  const parts = path.split('/').filter((p) => p !== '');
  const crumbs = [{ label: '同事共享', href: 'pubshare.html' }, { label: `老师：${teacher}` }];
  for (let i = 0; i < parts.length; i++) crumbs.push({ label: parts[i], href: readView(teacher, parts.slice(0, i + 1).join('/')) });
  clear($('#crumbs'), breadcrumb(crumbs));
  loading($('#shared'));
  try {
    const data = await api('/api/teacher/folder-content', { query: { teacher, path } });
    const items = (data.items || [])
      .filter((i) => !String(i.path).split('/').pop().startsWith('.') && !String(i.path).endsWith('.task.json'))
      .map((i) => ({ ...i, path: `${teacher}/${i.path}`, relative: i.path }));
    if (!items.length) { emptyState($('#shared'), '这个文件夹还是空的。'); return; }
    clear($('#shared'), itemList(items, (item) => readView(teacher, item.relative)));
  } catch (e) {
    errorState($('#shared'), e.message, 'pubshare.html', '返回同事共享列表');
  }
}

async function setFlag(task, flag, box) {
  box.disabled = true;
  // "Students" opens the folder to the private students; switching it off closes it to
  // class students too, so nothing stays open by a flag this page does not show.
  const body = flag.key === 'allowPrivateStudents' && !box.checked
    ? { allowPrivateStudents: false, allowGlobalStudents: false } : { [flag.key]: box.checked };
  try {
    await api(`/api/teacher/tasks/${encodeURIComponent(task)}`, { method: 'PUT', query: { teacher: me.username }, body });
    toast(`“${task}”已${box.checked ? '开启' : '关闭'}${flag.label}`, 'success');
  } catch (e) {
    box.checked = !box.checked;
    toastError(e);
  } finally {
    box.disabled = false;
  }
}

function flagRow(t) {
  const meta = t.meta || {};
  const isOn = (key) => key === 'allowPrivateStudents'
    ? truthy(meta.allowPrivateStudents) || truthy(meta.allowGlobalStudents) : truthy(meta[key]);
  return el('tr', { dataset: { task: t.name } },
    el('td', {}, el('a', { href: t.url, target: '_blank', rel: 'noopener', text: t.name })),
    FLAGS.map((f) => {
      const box = el('input', { type: 'checkbox', checked: isOn(f.key), 'aria-label': `${t.name}：${f.label}` });
      box.addEventListener('change', () => setFlag(t.name, f, box));
      return el('td', {}, el('label', { class: 'check' }, box, el('span', { class: 'sr-only', text: f.label })));
    }));
}

async function loadMine() {
  try {
    const data = await api('/api/teacher/tasks');
    const tasks = (data.tasks || []).filter((t) => !RESERVED.has(t.name) && !t.name.startsWith('.'));
    clear($('#mine-rows'), tasks.map(flagRow));
    $('#mine-empty').hidden = tasks.length > 0;
    if (!tasks.length) emptyState($('#mine-empty'), '你还没有文件夹。在“我的课件”中新建一个文件夹后，就可以在这里公开或共享它。');
  } catch (e) { toastError(e); }
}

async function main() {
  me = await startPage('pubshare');
  const teacher = queryParam('teacher');
  if (teacher) await showReadView(teacher, queryParam('path'));
  else await loadShared(queryParam('filter'));
  await loadMine();
}

$('#teacher-filter').addEventListener('change', (e) => loadShared(e.target.value));
main().catch((e) => { if (!(e instanceof ApiError && e.status === 401)) toastError(e); });
