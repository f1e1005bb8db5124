// Page templates (administrators create, edit and delete them; teachers read them) and the
// read-only prompt and assignment template lists.
import { api, el, clear, icon, toast, toastError, confirmDialog, withBusy, startPage, setupDialog } from './common.js.js';

const $ = (id) => document.getElementById(id);
const dialog = setupDialog($('template-dialog'));
let user = null;
let editing = null; // the template being edited, null for a new one

const CATEGORY = { regular: '普通练习', game: '游戏', survey: '问卷', statistics: '统计' };

function emptyState(text) {
  return el('div', { class: 'empty' }, el('p', { text }));
}

function pageTable(list) {
  if (!list.length) return emptyState(user.isAdmin ? '还没有页面模板。点击“新建模板”添加第一个。' : '还没有页面模板。');
  const rows = list.map((t) => {
    const actions = el('td', { class: 'actions' });
    if (user.isAdmin) {
      // Side by side with a gap (they touched), wrapping on a narrow screen.
      actions.append(el('div', { class: 'file-actions' },
        el('button', { class: 'btn btn-sm', type: 'button', 'aria-label': `编辑 ${t.name}`, onclick: () => openEditor(t) }, '编辑'),
        el('button', { class: 'btn btn-sm btn-danger', type: 'button', 'aria-label': `删除 ${t.name}`, onclick: () => remove(t) }, '删除')));
    }
    return el('tr', {},
      el('td', { class: 'template-name' }, el('strong', { text: t.name || '' }), el('div', { class: 'small muted', text: t.description || '' })),
      el('td', { text: t.subject || '—' }),
      el('td', { text: t.difficulty || '—' }),
      el('td', { text: CATEGORY[t.category] || t.category || '—' }),
      el('td', { class: 'template-content small', text: t.content || '' }),
      actions);
  });
  return el('div', { class: 'table-wrap', tabindex: 0, role: 'region', 'aria-label': '模板列表' }, el('table', { class: 'table' },
    el('thead', {}, el('tr', {}, ['名称', '学科', '难度', '类别', '页面描述'].map((h) => el('th', { text: h })),
      el('th', { class: 'actions' }, el('span', { class: 'sr-only' }, '操作')))),
    el('tbody', {}, rows)));
}

function readOnlyTable(list) {
  if (!list.length) return emptyState('没有模板。');
  return el('div', { class: 'table-wrap', tabindex: 0, role: 'region', 'aria-label': '模板列表' }, el('table', { class: 'table' },
    el('thead', {}, el('tr', {}, ['名称', '学科', '难度', '内容'].map((h) => el('th', { text: h })))),
    el('tbody', {}, list.map((t) => el('tr', {},
      el('td', { class: 'template-name' }, el('strong', { text: t.name || t.id || '' }), el('div', { class: 'small muted', text: t.description || '' })),
      el('td', { text: t.subject || '—' }),
      el('td', { text: t.difficulty || '—' }),
      el('td', { class: 'template-content small', text: t.content || '' }))))));
}

async function load() {
  try {
    const [pages, prompts, assignments] = await Promise.all([
      api('/api/page-templates'), api('/api/prompt-templates'), api('/api/assignment-templates')]);
    clear($('page-templates'), pageTable(pages.pageTemplates || []));
    clear($('prompt-templates'), readOnlyTable(prompts.promptTemplates || []));
    clear($('assignment-templates'), readOnlyTable(assignments.assignmentTemplates || []));
  } catch (e) {
    clear($('page-templates'), el('p', { class: 'notice notice-error', role: 'alert', text: `读取模板失败：${e.message}` }));
  }
}

function updatePreview() {
  const name = $('t-name').value.trim();
  const content = $('t-content').value.trim();
  $('t-preview').textContent = content ? content : (name ? '（请填写页面描述）' : '');
}

function openEditor(t) {
  editing = t;
  $('template-dialog-title').textContent = t ? '编辑模板' : '新建模板';
  $('t-name').value = t ? t.name || '' : '';
  $('t-subject').value = t ? t.subject || '' : '';
  $('t-difficulty').value = t ? t.difficulty || '中等' : '中等';
  const category = t ? t.category || 'regular' : 'regular';
  if (![...$('t-category').options].some((o) => o.value === category)) {
    $('t-category').append(el('option', { value: category, text: category }));
  }
  $('t-category').value = category;
  $('t-description').value = t ? t.description || '' : '';
  $('t-content').value = t ? t.content || '' : '';
  $('template-error').textContent = '';
  updatePreview();
  dialog.showModal();
  $('t-name').focus();
}

async function remove(t) {
  const ok = await confirmDialog({ title: '删除模板', message: `确定删除模板“${t.name}”吗？教师将不能再选用它。`, okText: '删除', danger: true });
  if (!ok) return;
  try {
    const data = await api(`/api/page-templates/${encodeURIComponent(t.id)}`, { method: 'DELETE' });
    toast(data.message || '模板删除成功', 'success');
    await load();
  } catch (e) { toastError(e); }
}

$('t-content').addEventListener('input', updatePreview);
$('t-name').addEventListener('input', updatePreview);
$('add-template').addEventListener('click', () => openEditor(null));
$('template-form').addEventListener('submit', (e) => {
  e.preventDefault();
  withBusy($('template-submit'), async () => {
    $('template-error').textContent = '';
    const body = {
      name: $('t-name').value.trim(), content: $('t-content').value.trim(),
      description: $('t-description').value.trim(), subject: $('t-subject').value.trim(),
      difficulty: $('t-difficulty').value, category: $('t-category').value,
    };
    if (!body.name) { $('template-error').textContent = '请填写模板名称'; $('t-name').focus(); return; }
    if (!body.content) { $('template-error').textContent = '请填写页面描述'; $('t-content').focus(); return; }
    try {
      const data = editing
        ? await api(`/api/page-templates/${encodeURIComponent(editing.id)}`, { method: 'PUT', body })
        : await api('/api/page-templates', { method: 'POST', body });
      dialog.close();
      toast(data.message || '已保存', 'success');
      await load();
    } catch (err) { $('template-error').textContent = err.message; }
  }, '正在保存');
});

startPage('templates').then((u) => {
  user = u;
  $('add-template').hidden = !u.isAdmin;
  return load();
}).catch((e) => { if (e.status !== 401) toastError(e); });
