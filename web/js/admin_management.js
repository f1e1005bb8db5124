// School administration for administrators: teachers, classes and students in three tabs.
// Everybody else sees a plain refusal and the way back to the workspace.
import { api, el, clear, toastError, startPage } from './common.js.js';
import { teachersPanel } from './admin_teachers.js';
import { classesPanel } from './admin_classes.js';
import { studentsPanel } from './admin_students.js';
import { csvTools } from './admin_csv.js';

const content = document.getElementById('content');

function refusal() {
  clear(content, el('div', { class: 'card empty', role: 'alert' },
    el('p', { text: '只有管理员可以使用学校管理。' }),
    el('a', { class: 'btn btn-primary', href: 'teacher.html' }, '返回我的课件')));
}

function tabs(panels) {
  const list = el('div', { class: 'tabs', role: 'tablist', 'aria-label': '管理内容' });
  const buttons = panels.map(([id, label], i) => el('button', {
    class: 'tab', type: 'button', role: 'tab', id: `tab-${id}`, 'aria-controls': `panel-${id}`,
    'aria-selected': i === 0 ? 'true' : 'false', tabindex: i === 0 ? '0' : '-1',
  }, label));
  const bodies = panels.map(([id, , panel], i) => el('div', { role: 'tabpanel', id: `panel-${id}`, 'aria-labelledby': `tab-${id}`, hidden: i !== 0 }, panel.node));
  const select = (i) => {
    buttons.forEach((b, j) => { b.setAttribute('aria-selected', String(i === j)); b.tabIndex = i === j ? 0 : -1; bodies[j].hidden = i !== j; });
    buttons[i].focus();
    history.replaceState(null, '', `#${panels[i][0]}`);
  };
  buttons.forEach((b, i) => {
    b.addEventListener('click', () => select(i));
    b.addEventListener('keydown', (e) => {
      const step = { ArrowRight: 1, ArrowLeft: -1 }[e.key];
      if (step) { e.preventDefault(); select((i + step + buttons.length) % buttons.length); }
    });
  });
  list.append(...buttons);
  const start = panels.findIndex(([id]) => `#${id}` === location.hash);
  if (start > 0) { buttons.forEach((b, j) => { b.setAttribute('aria-selected', String(start === j)); b.tabIndex = start === j ? 0 : -1; bodies[j].hidden = start !== j; }); }
  return [list, ...bodies];
}

async function main() {
  const user = await startPage('admin');
  if (!user.isAdmin) { refusal(); return; }
  const ctx = { user, state: { teachers: [], classes: [], students: [] } };
  const panels = [
    ['teachers', '教师', teachersPanel(ctx)],
    ['classes', '班级', classesPanel(ctx)],
    ['students', '学生', studentsPanel(ctx, csvTools(ctx))],
  ];
  ctx.reload = async () => {
    try {
      const [t, c, s] = await Promise.all([api('/api/admin/teachers'), api('/api/classes'), api('/api/students')]);
      Object.assign(ctx.state, { teachers: t.teachers || [], classes: c.classes || [], students: s.students || [] });
    } catch (e) {
      if (e.status === 403) { refusal(); return; }
      toastError(e);
    }
    for (const [, , panel] of panels) panel.update();
  };
  clear(content, tabs(panels));
  await ctx.reload();
}

main().catch((e) => { if (e.status !== 401) toastError(e); });
