// The public courseware of all teachers for guests, as cards, with a filter by teacher. A card
// opens the folder's content in public_browse.html.
import { $, api, clear, el } from './common.js.js';
import { emptyState, errorState, folderCard, folderTitle, loading, queryParam, whereText } from './browse.js';

// User name -> the name shown (the teacher's display name once a listing has told it).
const teachers = new Map();

function fillTeachers(selected) {
  const select = $('#teacher-filter');
  const names = [...teachers.keys()].sort();
  clear(select, el('option', { value: '', text: '全部老师' }),
    names.map((t) => el('option', { value: t, text: teachers.get(t), selected: t === selected })));
}

async function load(teacher) {
  loading($('#listing'));
  try {
    const data = await api('/api/public/folders', { query: { teacher: teacher || undefined }, noRedirect: true });
    const folders = data.folders || [];
    for (const f of folders) teachers.set(f.teacher, f.teacherName || f.teacher);
    fillTeachers(teacher);
    $('#count').textContent = `共 ${folders.length} 个文件夹`;
    if (!folders.length) {
      emptyState($('#listing'), teacher ? '这位老师还没有公开的课件。' : '现在还没有公开的课件。请等老师发布后再来。');
      return;
    }
    clear($('#listing'), el('ul', { class: 'folder-grid', 'aria-label': '公开的文件夹' }, folders.map((f) => folderCard({
      title: folderTitle(f),
      description: [whereText(f), f.meta && typeof f.meta.description === 'string' ? f.meta.description : ''].filter(Boolean).join(' · '),
      href: `public_browse.html?path=${encodeURIComponent(f.path)}`,
      info: el('span', { class: 'badge', text: `老师：${f.teacherName || f.teacher}` }),
    }))));
  } catch (e) {
    errorState($('#listing'), e.message);
  }
}

$('#teacher-filter').addEventListener('change', (e) => {
  const t = e.target.value;
  history.replaceState(null, '', t ? `public.html?teacher=${encodeURIComponent(t)}` : 'public.html');
  load(t);
});
const initial = queryParam('teacher');
if (initial) teachers.set(initial, initial);
load(initial);
