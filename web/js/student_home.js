// A logged-in private student's home: the folders the teacher opened, as cards; browsing into
// them with a breadcrumb; pages open in a new tab. Without a student login it goes back to
// the student entry.
import { $, ApiError, api, clear, el, toastError, withBusy } from './common.js.js';
import { breadcrumb, emptyState, errorState, folderCard, folderTitle, itemList, loading, queryParam } from './browse.js';

const here = (path) => `student_home.html?path=${encodeURIComponent(path)}`;

function toEntry() {
  location.replace('student.html');
}

async function showFolders() {
  const data = await api('/api/student/accessible-folders', { noRedirect: true });
  const folders = data.folders || [];
  clear($('#crumbs'));
  if (!folders.length) {
    emptyState($('#listing'), '老师还没有向你开放课程文件夹。请等老师开放后再来看看。');
    return;
  }
  clear($('#listing'), el('ul', { class: 'folder-grid', 'aria-label': '课程文件夹' }, folders.map((f) => folderCard({
    title: folderTitle(f),
    description: f.meta && typeof f.meta.description === 'string' ? f.meta.description : '',
    href: here(f.path),
    info: '点击进入',
  }))));
}

async function showContent(path) {
  const parts = path.split('/').filter((p) => p !== '');
  $('#title').textContent = parts[parts.length - 1] || '我的课程';
  document.title = `${$('#title').textContent} - 我的课程`;
  const crumbs = [{ label: '我的课程', href: 'student_home.html' }];
  for (let i = 1; i < parts.length; i++) crumbs.push({ label: parts[i], href: here(parts.slice(0, i + 1).join('/')) });
  clear($('#crumbs'), breadcrumb(crumbs));
  try {
    const data = await api('/api/student/folder-content', { query: { path }, noRedirect: true });
    const items = data.items || [];
    if (!items.length) { emptyState($('#listing'), '这个文件夹还是空的。'); return; }
    clear($('#listing'), itemList(items, (item) => here(item.path)));
  } catch (e) {
    if (e instanceof ApiError && e.status === 401) { toEntry(); return; }
    errorState($('#listing'), e.message, 'student_home.html', '返回我的课程');
  }
}

async function main() {
  let user;
  try {
    user = (await api('/api/student/current', { noRedirect: true })).user;
  } catch (e) {
    errorState($('#listing'), e.message);
    return;
  }
  if (!user) { toEntry(); return; }
  $('#student-name').textContent = user.name || String(user.id);
  $('#teacher-name').textContent = `老师：${user.teacherName || user.teacher}`;
  const path = queryParam('path');
  loading($('#listing'));
  try {
    if (path) await showContent(path);
    else await showFolders();
  } catch (e) {
    if (e instanceof ApiError && e.status === 401) { toEntry(); return; }
    errorState($('#listing'), e.message);
  }
}

$('#logout').addEventListener('click', (e) => withBusy(e.currentTarget, async () => {
  try {
    await api('/api/student/logout', { method: 'POST', noRedirect: true });
    toEntry();
  } catch (err) { toastError(err); }
}, '正在退出'));
main();
