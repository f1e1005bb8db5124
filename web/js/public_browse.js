// One public folder's content for guests: a breadcrumb back to the public list, a preview of
// the folder's own page when it has an index.html, and its folders and files.
import { $, api, clear } from './common.js.js';
import { breadcrumb, emptyState, errorState, itemList, loading, pagePreview, queryParam } from './browse.js';

const here = (path) => `public_browse.html?path=${encodeURIComponent(path)}`;

// The crumb names the teacher by display name once the public list has told it.
async function showTeacherName(teacher, crumbs) {
  try {
    const data = await api('/api/public/folders', { query: { teacher }, noRedirect: true });
    const named = (data.folders || []).find((f) => f.teacherName);
    if (!named) return;
    crumbs[1].label = `老师：${named.teacherName}`;
    clear($('#crumbs'), breadcrumb(crumbs));
  } catch { /* the user name stays */ }
}

async function main() {
  const path = queryParam('path');
  if (!path) { location.replace('public.html'); return; }
  const parts = path.split('/').filter((p) => p !== '');
  const name = parts[parts.length - 1];
  $('#title').textContent = name;
  document.title = `${name} - 公开课件`;
  const crumbs = [{ label: '公开课件', href: 'public.html' }];
  if (parts.length) crumbs.push({ label: `老师：${parts[0]}`, href: `public.html?teacher=${encodeURIComponent(parts[0])}` });
  for (let i = 1; i < parts.length; i++) crumbs.push({ label: parts[i], href: here(parts.slice(0, i + 1).join('/')) });
  clear($('#crumbs'), breadcrumb(crumbs));
  if (parts.length) showTeacherName(parts[0], crumbs);
  loading($('#listing'));
  try {
    const data = await api('/api/public/folder-content', { query: { path }, noRedirect: true });
    const items = data.items || [];
    const index = items.find((i) => i.type !== 'dir' && i.name.toLowerCase() === 'index.html');
    clear($('#preview'), index ? pagePreview(index.path, index.title || name) : null);
    if (!items.length) { emptyState($('#listing'), '这个文件夹还是空的。'); return; }
    clear($('#listing'), itemList(items, (item) => here(item.path)));
  } catch (e) {
    errorState($('#listing'), e.message, 'public.html', '返回公开课件');
  }
}

main();
