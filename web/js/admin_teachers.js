// The teachers tab: every account, created, changed and deleted by the administrator.
import { api, el, clear, icon, toast, toastError, confirmDialog, withBusy } from './common.js.js';
import { KEY_WARNING } from './account_forms.js';
import { dataTable, searchBox, formDialog, fieldError } from './admin_table.js';

const ROLES = [['teacher', '教师'], ['admin', '管理员']];
const roleLabel = (role) => (role === 'admin' ? '管理员' : '教师');

// Which field a refusal of the server concerns.
function fieldFor(message) {
  if (/用户名/.test(message)) return 'username';
  if (/手机号/.test(message)) return 'phone';
  if (/管理员/.test(message)) return 'role';
  return null;
}

const maskedKey = (key) => `${'•'.repeat(8)}${key.slice(-4)}`;

// Gives `username` a fresh task-data key after saying what it opens; the new key, or null.
async function replaceKey(username, hadKey) {
  const ok = await confirmDialog({
    title: hadKey ? '更换专属密钥' : '生成专属密钥',
    message: hadKey
      ? `${KEY_WARNING}更换后，旧密钥的数据地址立即失效，该教师需要把新地址重新交给分析工具。确定更换吗？`
      : `${KEY_WARNING}确定为 ${username} 生成吗？`,
    okText: hadKey ? '更换密钥' : '生成密钥', danger: hadKey,
  });
  if (!ok) return null;
  const data = await api(`/api/admin/teachers/${encodeURIComponent(username)}/user-key`, { method: 'POST' });
  toast(data.message, 'success');
  return data.user_key;
}

// The 编辑教师 dialog's key part: whether the teacher has a key, and the button that makes or
// replaces it at once (not with the dialog's 保存).
function keyPart(t) {
  let key = t.user_key || '';
  const state = el('span', { id: 'teacher-key-state' });
  const button = el('button', { class: 'btn btn-sm', type: 'button', id: 'teacher-key-button' });
  const draw = () => {
    clear(state, key ? ['已设置 ', el('code', { text: maskedKey(key) })] : '未设置');
    button.textContent = key ? '更换密钥' : '生成密钥';
  };
  button.addEventListener('click', async () => {
    await withBusy(button, async () => {
      try {
        const made = await replaceKey(t.username, !!key);
        if (made) { key = made; t.user_key = made; }
      } catch (e) { toastError(e); }
    }, '正在生成');
    // After the busy state, which puts the button's old label back.
    draw();
  });
  draw();
  return el('div', { class: 'field' },
    el('span', { class: 'label', text: '专属密钥（AI 数据接口）' }),
    el('div', { class: 'row' }, state, button),
    el('span', { class: 'hint', text: '教师用它在“AI 数据接口”中取得任务数据的地址，也可以在“个人资料”中自己生成。' }));
}

export function teachersPanel(ctx) {
  const table = dataTable([
    { key: 'username', label: '用户名', value: (t) => t.username, sort: true },
    { key: 'name', label: '姓名', value: (t) => t.name, sort: true },
    { key: 'subject', label: '学科', value: (t) => t.subject, sort: true },
    { key: 'phone', label: '手机号', value: (t) => t.phone },
    { key: 'role', label: '角色', value: (t) => roleLabel(t.role), sort: true,
      cell: (t) => el('span', { class: `badge ${t.role === 'admin' ? 'badge-admin' : ''}`, text: roleLabel(t.role) }) },
    { key: 'actions', label: '操作', value: () => '', cls: 'actions', cell: (t) => el('div', { class: 'file-actions' },
      el('button', { class: 'btn btn-sm', type: 'button', onclick: () => edit(t) }, icon('edit'), '编辑'),
      t.username === ctx.user.username ? null
        : el('button', { class: 'btn btn-sm', type: 'button', onclick: () => remove(t) }, icon('trash'), '删除')) },
  ], { label: '教师账号', empty: '还没有教师账号' });

  async function create() {
    const saved = await formDialog({
      title: '添加教师',
      fields: [
        { name: 'username', label: '用户名', required: true, hint: '登录用，也是教师文件夹的名字' },
        { name: 'password', label: '初始密码', type: 'password', required: true, autocomplete: 'new-password' },
        { name: 'name', label: '姓名', hint: '留空则与用户名相同' },
        { name: 'subject', label: '学科' },
        { name: 'phone', label: '手机号', type: 'tel' },
        { name: 'organization', label: '学校/单位' },
        { name: 'role', label: '角色', type: 'select', options: ROLES, value: 'teacher' },
        { name: 'key', label: '专属密钥', type: 'checks', options: [['make', '同时生成专属密钥（用于“AI 数据接口”）']], value: [] },
      ],
      fieldFor,
      submit: async (v) => {
        if (!v.username.trim()) throw fieldError('username', '用户名和密码不能为空');
        if (!v.password) throw fieldError('password', '用户名和密码不能为空');
        const { key, ...fields } = v;
        const username = v.username.trim();
        const data = await api('/api/admin/teachers', { method: 'POST', body: { ...fields, username } });
        toast(data.message, 'success');
        if (key.includes('make')) {
          const made = await api(`/api/admin/teachers/${encodeURIComponent(username)}/user-key`, { method: 'POST' });
          toast(made.message, 'success');
        }
      },
    });
    if (saved) await ctx.reload();
  }

  async function edit(t) {
    const saved = await formDialog({
      title: `编辑教师 ${t.username}`,
      fields: [
        { name: 'username', label: '用户名', value: t.username, readonly: true },
        { name: 'name', label: '姓名', value: t.name },
        { name: 'subject', label: '学科', value: t.subject },
        { name: 'phone', label: '手机号', type: 'tel', value: t.phone },
        { name: 'organization', label: '学校/单位', value: t.organization },
        { name: 'password', label: '新密码', type: 'password', hint: '留空则不修改', autocomplete: 'new-password' },
        { name: 'role', label: '角色', type: 'select', options: ROLES, value: t.role || 'teacher' },
        { name: 'key', type: 'node', node: keyPart(t) },
      ],
      fieldFor,
      submit: async (v) => {
        const body = { name: v.name, subject: v.subject, phone: v.phone, organization: v.organization, role: v.role };
        if (v.password) body.password = v.password;
        const data = await api(`/api/admin/teachers/${encodeURIComponent(t.username)}`, { method: 'PUT', body });
        toast(data.message, 'success');
      },
    });
    if (saved) await ctx.reload();
  }

  async function remove(t) {
    const ok = await confirmDialog({
      title: '删除教师账号',
      message: `删除教师“${t.name || t.username}”（${t.username}）的账号？\n其数据目录随之删除；课件文件夹“我的课件/${t.username}”保留。`,
      okText: '删除', danger: true,
    });
    if (!ok) return;
    try {
      const data = await api(`/api/admin/teachers/${encodeURIComponent(t.username)}`, { method: 'DELETE' });
      toast(data.message, 'success');
      await ctx.reload();
    } catch (e) { toastError(e); }
  }

  const node = el('section', { class: 'card stack', 'aria-label': '教师' },
    el('div', { class: 'toolbar' }, searchBox('搜索教师', (q) => table.search(q)),
      el('button', { class: 'btn btn-primary', type: 'button', id: 'add-teacher', onclick: create }, icon('plus'), '添加教师')),
    table.node);
  return { node, update: () => table.setRows(ctx.state.teachers) };
}
