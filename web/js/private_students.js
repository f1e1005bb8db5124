// The teacher's private students: list with search, add/edit, batch add from pasted rows or
// a CSV file, batch delete, password reset and CSV export.
import { $, api, clear, confirmDialog, el, icon, saveBlob, setupDialog, startPage, toast, toastError, withBusy } from './common.js.js';
import { csvCell } from './csv.js';

const BASE = '/api/teacher/private-students';
const CHUNK = 500; // the server takes at most this many rows per batch

let students = [];
const selected = new Set();
let editing = null; // the id being edited, or null when adding

// ---- CSV ----

// Rows of a CSV or tab-separated text; quotes may hold separators and line breaks.
export function parseRows(text) {
  const rows = [];
  let row = [];
  let cell = '';
  let quoted = false;
  const sep = text.includes('\t') && !text.split('\n')[0].includes(',') ? '\t' : ',';
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (quoted) {
      if (c === '"' && text[i + 1] === '"') { cell += '"'; i++; }
      else if (c === '"') quoted = false;
      else cell += c;
    } else if (c === '"' && cell === '') quoted = true;
    else if (c === sep || c === '\t') { row.push(cell); cell = ''; }
    else if (c === '\n' || c === '\r') {
      if (c === '\r' && text[i + 1] === '\n') i++;
      row.push(cell); rows.push(row); row = []; cell = '';
    } else cell += c;
  }
  if (cell !== '' || row.length) { row.push(cell); rows.push(row); }
  return rows.map((r) => r.map((c) => c.trim())).filter((r) => r.some((c) => c !== ''));
}

function rowsToStudents(rows) {
  if (rows.length && /学号|^id$/i.test(rows[0][0] || '')) rows = rows.slice(1);
  return rows.map(([id = '', name = '', cls = '', password = '']) => {
    const s = { id, name };
    if (cls) s.class = cls;
    if (password) s.password = password;
    return s;
  });
}

// A file's text: UTF-8 (with or without BOM), else GBK as Chinese Excel writes it.
async function readCsvFile(file) {
  const bytes = new Uint8Array(await file.arrayBuffer());
  let text;
  try { text = new TextDecoder('utf-8', { fatal: true }).decode(bytes); }
  catch { text = new TextDecoder('gbk').decode(bytes); }
  return text.replace(/^\uFEFF/, '');
}

// ---- list ----

function matches(s, q) {
  if (!q) return true;
  return [s.id, s.name, s.class].some((v) => String(v ?? '').toLowerCase().includes(q));
}

function render() {
  const q = $('#search').value.trim().toLowerCase();
  const shown = students.filter((s) => matches(s, q));
  $('#count').textContent = `共 ${students.length} 名${q ? `，显示 ${shown.length} 名` : ''}`;
  clear($('#rows'), shown.map((s) => {
    const id = String(s.id);
    const box = el('input', { type: 'checkbox', 'aria-label': `选择 ${s.name || id}`, checked: selected.has(id) });
    box.addEventListener('change', () => { box.checked ? selected.add(id) : selected.delete(id); updateBulk(); });
    const edit = el('button', { class: 'btn btn-sm btn-ghost', type: 'button', 'aria-label': `编辑 ${s.name || id}` }, icon('edit'), '编辑');
    edit.addEventListener('click', () => openStudent(s));
    const del = el('button', { class: 'btn btn-sm btn-ghost', type: 'button', 'aria-label': `删除 ${s.name || id}` }, icon('trash'), '删除');
    del.addEventListener('click', () => removeOne(s, del));
    return el('tr', { class: selected.has(id) ? 'selected' : null },
      el('td', { class: 'col-check' }, box),
      el('td', { text: id }), el('td', { text: s.name ?? '' }), el('td', { text: s.class ?? '' }),
      el('td', { class: 'actions' }, edit, del));
  }));
  const empty = $('#empty');
  empty.hidden = shown.length > 0;
  if (!shown.length) {
    const add = el('button', { class: 'btn btn-primary', type: 'button' }, '添加学生');
    add.addEventListener('click', () => openStudent(null));
    clear(empty, el('div', { class: 'empty' }, icon('file'),
      el('p', { text: students.length ? '没有符合搜索条件的学生。' : '还没有私有学生。添加后，学生即可在学生入口登录。' }),
      students.length ? null : add));
  }
  updateBulk();
}

function updateBulk() {
  for (const id of [...selected]) if (!students.some((s) => String(s.id) === id)) selected.delete(id);
  $('#bulkbar').hidden = selected.size === 0;
  $('#bulk-count').textContent = `已选 ${selected.size} 名`;
  const all = $('#check-all');
  all.checked = students.length > 0 && selected.size === students.length;
  all.indeterminate = selected.size > 0 && selected.size < students.length;
}

async function load() {
  const data = await api(BASE);
  students = data.students || [];
  render();
}

// ---- add / edit ----

function openStudent(s) {
  editing = s ? String(s.id) : null;
  $('#student-title').textContent = s ? '编辑学生' : '添加学生';
  $('#f-id').value = s ? s.id : '';
  $('#f-id').disabled = !!s;
  $('#f-name').value = s ? s.name ?? '' : '';
  $('#f-class').value = s ? s.class ?? '' : '';
  $('#f-password').value = '';
  $('#f-password-hint').textContent = s ? '不填则保持原密码' : '不填则使用初始密码';
  $('#student-message').textContent = '';
  $('#student-dialog').showModal();
  (s ? $('#f-name') : $('#f-id')).focus();
}

async function saveStudent(e) {
  e.preventDefault();
  const msg = $('#student-message');
  const id = $('#f-id').value.trim();
  const name = $('#f-name').value.trim();
  if (!editing && (!id || !name)) { msg.textContent = '学号和姓名不能为空'; return; }
  const body = { name, class: $('#f-class').value.trim() };
  const pw = $('#f-password').value;
  if (pw) body.password = pw;
  await withBusy($('#student-save'), async () => {
    try {
      if (editing) await api(`${BASE}/${encodeURIComponent(editing)}`, { method: 'PUT', body });
      else await api(BASE, { method: 'POST', body: { id, ...body } });
      $('#student-dialog').close();
      toast(editing ? '已保存' : `已添加 ${name}`, 'success');
      await load();
    } catch (err) { msg.textContent = err.message; }
  }, '正在保存');
}

async function removeOne(s, button) {
  if (!await confirmDialog({ title: '删除学生', message: `确定删除 ${s.name || s.id}（学号 ${s.id}）吗？删除后该学生无法再登录。`, okText: '删除', danger: true })) return;
  await withBusy(button, async () => {
    try {
      await api(`${BASE}/${encodeURIComponent(s.id)}`, { method: 'DELETE' });
      toast('删除成功', 'success');
      await load();
    } catch (err) { toastError(err); }
  });
}

// ---- batch ----

let batchRows = [];

function showPreview() {
  const n = batchRows.length;
  $('#batch-preview').textContent = n ? `将添加 ${n} 名学生` : '';
}

async function saveBatch(e) {
  e.preventDefault();
  if (!batchRows.length) { $('#batch-preview').textContent = '请粘贴名单或选择 CSV 文件'; return; }
  const bar = $('#batch-progress');
  const errorsBox = $('#batch-errors');
  clear(errorsBox);
  bar.hidden = false;
  let added = 0;
  const errors = [];
  await withBusy($('#batch-save'), async () => {
    for (let i = 0; i < batchRows.length; i += CHUNK) {
      const chunk = batchRows.slice(i, i + CHUNK);
      try {
        const r = await api(`${BASE}/batch`, { method: 'POST', body: chunk });
        added += Number((r.message.match(/\d+/) || ['0'])[0]);
        errors.push(...(r.errors || []));
      } catch (err) {
        if (err.body && Array.isArray(err.body.errors)) errors.push(...err.body.errors);
        else { toastError(err); break; }
      }
      bar.firstElementChild.style.width = `${Math.round(Math.min(1, (i + CHUNK) / batchRows.length) * 100)}%`;
    }
  }, '正在添加');
  bar.classList.add('done');
  toast(`成功添加 ${added} 名学生`, added ? 'success' : 'info');
  if (errors.length) {
    clear(errorsBox, el('p', { class: 'notice notice-error', text: `${errors.length} 行未添加：` }),
      el('ul', {}, errors.slice(0, 50).map((x) => el('li', { text: `${x.id}：${x.reason}` }))));
  } else $('#batch-dialog').close();
  await load();
}

// ---- bulk actions ----

async function deleteSelected() {
  const ids = [...selected];
  if (!await confirmDialog({ title: '删除学生', message: `确定删除选中的 ${ids.length} 名学生吗？`, okText: '删除', danger: true })) return;
  await withBusy($('#btn-delete'), async () => {
    try {
      const r = await api(`${BASE}/batch-delete`, { method: 'POST', body: { studentIds: ids } });
      toast(r.message, 'success');
      selected.clear();
      await load();
    } catch (err) { toastError(err); }
  });
}

async function resetSelected(e) {
  e.preventDefault();
  const body = { studentIds: [...selected] };
  const pw = $('#reset-password').value;
  if (pw) body.newPassword = pw;
  await withBusy($('#reset-save'), async () => {
    try {
      const r = await api(`${BASE}/reset-password`, { method: 'POST', body });
      $('#reset-dialog').close();
      toast(r.message, 'success');
    } catch (err) { toastError(err); }
  }, '正在重置');
}

function exportCsv() {
  const lines = [['学号', '姓名', '班级'].join(',')];
  for (const s of students) lines.push([s.id, s.name, s.class].map(csvCell).join(','));
  saveBlob(new Blob(['\uFEFF' + lines.join('\r\n') + '\r\n'], { type: 'text/csv;charset=utf-8' }), '私有学生.csv');
}

async function main() {
  await startPage('students');
  for (const d of ['#student-dialog', '#batch-dialog', '#reset-dialog']) setupDialog($(d));
  $('#search').addEventListener('input', render);
  $('#check-all').addEventListener('change', (e) => {
    selected.clear();
    if (e.target.checked) for (const s of students) selected.add(String(s.id));
    render();
  });
  $('#btn-add').addEventListener('click', () => openStudent(null));
  $('#student-form').addEventListener('submit', saveStudent);
  $('#btn-batch').addEventListener('click', () => {
    $('#batch-text').value = '';
    $('#batch-file').value = '';
    batchRows = [];
    showPreview();
    clear($('#batch-errors'));
    const bar = $('#batch-progress');
    bar.hidden = true;
    bar.classList.remove('done');
    bar.firstElementChild.style.width = '0';
    $('#batch-dialog').showModal();
    $('#batch-text').focus();
  });
  $('#batch-text').addEventListener('input', () => { batchRows = rowsToStudents(parseRows($('#batch-text').value)); showPreview(); });
  $('#batch-file').addEventListener('change', async (e) => {
    const file = e.target.files[0];
    if (!file) return;
    try {
      const text = await readCsvFile(file);
      $('#batch-text').value = text;
      batchRows = rowsToStudents(parseRows(text));
      showPreview();
    } catch (err) { toastError(err); }
  });
  $('#batch-form').addEventListener('submit', saveBatch);
  $('#btn-delete').addEventListener('click', deleteSelected);
  $('#btn-unselect').addEventListener('click', () => { selected.clear(); render(); });
  $('#btn-reset').addEventListener('click', () => {
    $('#reset-who').textContent = `为选中的 ${selected.size} 名学生设置新密码。`;
    $('#reset-password').value = '';
    $('#reset-dialog').showModal();
    $('#reset-password').focus();
  });
  $('#reset-form').addEventListener('submit', resetSelected);
  $('#btn-export').addEventListener('click', exportCsv);
  await load();
  await showInitialPassword();
}

// The school's initial password (its setting, the same for every teacher), said where the
// page explains how students log in.
async function showInitialPassword() {
  try {
    const data = await api(`${BASE}/initial-password`);
    $('#initial-password').textContent = data.initial_password;
    $('#initial-password-note').hidden = !data.initial_password;
  } catch { /* the sentence reads well without it */ }
}

main().catch(toastError);
