// The classes tab: classes with their head and subject teachers, picked from the accounts
// (the server then also keeps their user names), the ready-made class, and batch delete.
import { api, el, icon, toast, toastError, confirmDialog, withBusy } from './common.js.js';
import { dataTable, searchBox, formDialog, fieldError } from './admin_table.js';

const subjects = (c) => (Array.isArray(c.subjectTeachers) ? c.subjectTeachers : []);

// The options of a teacher choice: every account, plus the names a class holds as free
// text (older classes), so saving does not lose them.
function teacherOptions(teachers, extra = []) {
  const options = teachers.map((t) => [t.username, `${t.name || t.username}（${t.username}）`]);
  for (const text of extra) if (text && !options.some(([v]) => v === text)) options.push([text, `${text}（未关联账号）`]);
  return options;
}

// The user name a class slot stands for: the one stored, else the one account whose
// display name it is, else the free text itself.
function slotValue(teachers, username, display) {
  if (username) return username;
  const named = teachers.filter((t) => (t.name || t.username) === display);
  return named.length === 1 ? named[0].username : display;
}

export function classesPanel(ctx) {
  const counts = () => {
    const n = new Map();
    for (const s of ctx.state.students) n.set(s.class, (n.get(s.class) || 0) + 1);
    return n;
  };
  let studentCounts = new Map();
  const batchButton = el('button', { class: 'btn', type: 'button', id: 'batch-delete-classes', disabled: true, onclick: () => removeSelected() }, icon('trash'), '删除所选');
  const table = dataTable([
    { key: 'name', label: '班级', value: (c) => c.name, sort: true, cls: 'nowrap' },
    { key: 'head', label: '班主任', value: (c) => c.headTeacher, sort: true },
    { key: 'subjects', label: '任课教师', value: (c) => subjects(c).join('、') },
    { key: 'count', label: '学生数', value: (c) => String(studentCounts.get(c.name) || 0), sort: true, cls: 'num' },
    { key: 'actions', label: '操作', value: () => '', cls: 'actions', cell: (c) => el('div', { class: 'file-actions' },
      el('button', { class: 'btn btn-sm', type: 'button', onclick: () => edit(c) }, icon('edit'), '编辑'),
      el('button', { class: 'btn btn-sm', type: 'button', onclick: () => remove([c.name]) }, icon('trash'), '删除')) },
  ], {
    label: '班级', empty: '还没有班级。可以添加班级，或导入模板班级。', selectable: true, rowKey: (c) => c.name,
    onSelectionChange: (keys) => {
      batchButton.disabled = keys.length === 0;
      batchButton.lastChild.textContent = keys.length ? `删除所选（${keys.length}）` : '删除所选';
    },
  });

  function fields(c) {
    const teachers = ctx.state.teachers;
    const head = c ? slotValue(teachers, c.headTeacherUsername, c.headTeacher === '未设置' ? '' : c.headTeacher) : '';
    const subjectUsers = c ? subjects(c).map((name, i) => slotValue(teachers, (c.subjectTeacherUsernames || [])[i], name)) : [];
    return [
      { name: 'name', label: '班级名称', required: true, value: c ? c.name : '', readonly: Boolean(c), hint: c ? '班级名称创建后不能修改' : '例如：高一(3)班' },
      { name: 'headTeacher', label: '班主任', type: 'select', value: head, options: [['', '（不设置）'], ...teacherOptions(teachers, [head])] },
      { name: 'subjectTeachers', label: '任课教师', type: 'checks', value: subjectUsers, options: teacherOptions(teachers, subjectUsers) },
    ];
  }

  async function save(values, existing) {
    const name = values.name.trim();
    if (!name) throw fieldError('name', '请填写班级名称');
    const body = { name, headTeacher: values.headTeacher, subjectTeachers: values.subjectTeachers };
    const data = existing
      ? await api(`/api/classes/${encodeURIComponent(existing.name)}`, { method: 'PUT', body })
      : await api('/api/classes', { method: 'POST', body });
    toast(data.message, 'success');
  }

  const fieldFor = (m) => (/班级名称/.test(m) ? 'name' : null);

  async function create() {
    if (await formDialog({ title: '添加班级', fields: fields(null), fieldFor, submit: (v) => save(v, null) })) await ctx.reload();
  }
  async function edit(c) {
    if (await formDialog({ title: `编辑班级 ${c.name}`, fields: fields(c), fieldFor, submit: (v) => save(v, c) })) await ctx.reload();
  }

  async function remove(names) {
    const kept = names.reduce((n, name) => n + (studentCounts.get(name) || 0), 0);
    const ok = await confirmDialog({
      title: names.length > 1 ? `删除 ${names.length} 个班级` : '删除班级',
      message: `将删除：${names.join('、')}\n` + (kept ? `其中的 ${kept} 名学生保留，仍记在原班级名下。` : ''),
      okText: '删除', danger: true,
    });
    if (!ok) return;
    try {
      const data = names.length > 1
        ? await api('/api/classes/batch-delete', { method: 'DELETE', body: { classNames: names } })
        : await api(`/api/classes/${encodeURIComponent(names[0])}`, { method: 'DELETE' });
      toast(data.message, data.errorCount ? 'error' : 'success');
      table.clearSelection();
    } catch (e) { toastError(e); }
    await ctx.reload();
  }
  const removeSelected = () => remove(table.selected());

  const templateButton = el('button', { class: 'btn', type: 'button', id: 'import-template' }, icon('download'), '导入模板班级');
  templateButton.addEventListener('click', async () => {
    const ok = await confirmDialog({
      title: '导入模板班级',
      message: '创建“高中班级”（班主任为您本人），并添加学号 202520701 至 202520750 的 50 名学生，密码为默认初始密码。已有的学号保持不变。',
      okText: '导入',
    });
    if (!ok) return;
    await withBusy(templateButton, async () => {
      try {
        const data = await api('/api/classes/import-template', { method: 'POST', body: { template: 'high_school_50' } });
        toast(data.message, 'success');
        await ctx.reload();
      } catch (e) { toastError(e); }
    }, '正在导入');
  });

  const node = el('section', { class: 'card stack', 'aria-label': '班级' },
    el('div', { class: 'toolbar' }, searchBox('搜索班级或教师', (q) => table.search(q)),
      el('button', { class: 'btn btn-primary', type: 'button', id: 'add-class', onclick: create }, icon('plus'), '添加班级'),
      templateButton, batchButton),
    table.node);
  return { node, update: () => { studentCounts = counts(); table.setRows(ctx.state.classes); } };
}
