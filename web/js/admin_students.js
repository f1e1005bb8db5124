// The students tab: the school's students by class; added one by one or from a CSV file
// (see admin_csv.js), and deleted.
import { api, el, clear, icon, toast, toastError, confirmDialog } from './common.js.js';
import { dataTable, searchBox, formDialog, fieldError } from './admin_table.js';

export const UNASSIGNED = '未分配班级';

export function studentsPanel(ctx, extraTools = () => []) {
  const filter = el('select', { class: 'input', id: 'student-class-filter', 'aria-label': '按班级筛选' });
  const table = dataTable([
    { key: 'id', label: '学号', value: (s) => s.id, sort: true },
    { key: 'name', label: '姓名', value: (s) => s.name, sort: true },
    { key: 'class', label: '班级', value: (s) => s.class, sort: true },
    { key: 'actions', label: '操作', value: () => '', cls: 'actions', cell: (s) => el('div', { class: 'file-actions' },
      el('button', { class: 'btn btn-sm', type: 'button', onclick: () => remove(s) }, icon('trash'), '删除')) },
  ], { label: '学生', empty: '这里还没有学生' });

  const classNames = () => ctx.state.classes.map((c) => c.name);
  const rows = () => (filter.value ? ctx.state.students.filter((s) => s.class === filter.value) : ctx.state.students);

  async function create() {
    const options = [...classNames(), UNASSIGNED].map((n) => [n, n]);
    const saved = await formDialog({
      title: '添加学生',
      fields: [
        { name: 'id', label: '学号', required: true },
        { name: 'name', label: '姓名', hint: '留空则为“学生”加学号' },
        { name: 'class', label: '班级', type: 'select', options, value: filter.value || options[0][0] },
        { name: 'password', label: '密码', type: 'password', hint: '留空则使用默认初始密码', autocomplete: 'new-password' },
      ],
      fieldFor: (m) => (/学号/.test(m) ? 'id' : /密码/.test(m) ? 'password' : null),
      submit: async (v) => {
        const id = v.id.trim();
        if (!id) throw fieldError('id', '请填写学号');
        const body = { id, class: v.class };
        if (v.name.trim()) body.name = v.name.trim();
        if (v.password) body.password = v.password;
        const data = await api('/api/students', { method: 'POST', body });
        toast(data.message, 'success');
      },
    });
    if (saved) await ctx.reload();
  }

  async function remove(s) {
    const ok = await confirmDialog({ title: '删除学生', message: `删除学生“${s.name}”（学号 ${s.id}，${s.class}）？`, okText: '删除', danger: true });
    if (!ok) return;
    try {
      const data = await api(`/api/students/${encodeURIComponent(s.id)}`, { method: 'DELETE' });
      toast(data.message, 'success');
      await ctx.reload();
    } catch (e) { toastError(e); }
  }

  filter.addEventListener('change', () => table.setRows(rows()));
  const node = el('section', { class: 'card stack', 'aria-label': '学生' },
    el('div', { class: 'toolbar' }, filter, searchBox('搜索学号或姓名', (q) => table.search(q)),
      el('button', { class: 'btn btn-primary', type: 'button', id: 'add-student', onclick: create }, icon('plus'), '添加学生'),
      extraTools(() => filter.value)),
    table.node);

  function update() {
    const current = filter.value;
    const names = [...new Set([...classNames(), ...ctx.state.students.map((s) => s.class)])];
    clear(filter, el('option', { value: '' }, '全部班级'), names.map((n) => el('option', { value: n, selected: n === current }, n)));
    table.setRows(rows());
  }
  return { node, update };
}
