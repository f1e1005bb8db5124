// Students as CSV: export of the shown class (UTF-8 with a byte-order mark, so Excel reads
// it), and import with a preview of what will be added or changed before anything is sent.
// Files saved by Excel on Chinese Windows are GBK; they are recognised and read as such.
import { api, el, icon, toast, toastError, saveBlob, withBusy } from './common.js.js';
import { UNASSIGNED } from './admin_students.js';
import { csvCell } from './csv.js';

const HEADER = ['学号', '姓名', '班级', '密码'];
const MAX_BATCH = 1000;  // what one batch request takes

export function studentsCsv(students) {
  const lines = [HEADER.slice(0, 3).join(',')];
  for (const s of students) lines.push([s.id, s.name, s.class].map(csvCell).join(','));
  return '\ufeff' + lines.join('\r\n') + '\r\n';
}

// RFC 4180 rows: quoted fields may hold commas, quotes ("") and line breaks.
export function parseCsv(text) {
  const rows = [];
  let row = [];
  let field = '';
  let quoted = false;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (quoted) {
      if (c === '"' && text[i + 1] === '"') { field += '"'; i++; } else if (c === '"') quoted = false; else field += c;
    } else if (c === '"' && field === '') quoted = true;
    else if (c === ',') { row.push(field); field = ''; }
    else if (c === '\n' || c === '\r') {
      if (c === '\r' && text[i + 1] === '\n') i++;
      row.push(field); rows.push(row); row = []; field = '';
    } else field += c;
  }
  if (field !== '' || row.length) { row.push(field); rows.push(row); }
  return rows.filter((r) => r.some((f) => f.trim() !== ''));
}

export function decodeCsv(buffer) {
  const bytes = new Uint8Array(buffer);
  try {
    return new TextDecoder('utf-8', { fatal: true }).decode(bytes).replace(/^\ufeff/, '');
  } catch {
    return new TextDecoder('gbk').decode(bytes);
  }
}

function badName(id) {
  // eslint-disable-next-line no-control-regex
  return /[/\\\u0000-\u001f\u007f-\u009f]/.test(id) || id.includes('..');
}

// Rows of the file against the stored students: { line, student, action, error, note }.
export function planImport(rows, stored, defaultClass) {
  let start = 0;
  let columns = { id: 0, name: 1, class: 2, password: 3 };
  if (rows.length && rows[0].some((f) => f.trim() === '学号')) {
    const head = rows[0].map((f) => f.trim());
    columns = { id: head.indexOf('学号'), name: head.indexOf('姓名'), class: head.indexOf('班级'), password: head.indexOf('密码') };
    start = 1;
  }
  const byId = new Map(stored.map((s) => [s.id, s]));
  const seen = new Map();
  const plan = [];
  rows.slice(start).forEach((r, i) => {
    const line = start + i + 1;
    const get = (k) => (columns[k] >= 0 ? (r[columns[k]] ?? '').trim() : '');
    const id = get('id').replace(/^'/, '');
    const student = { id, class: get('class') || defaultClass };
    if (get('name')) student.name = get('name');
    if (get('password')) student.password = get('password');
    const item = { line, student };
    if (!id) item.error = '缺少学号';
    else if (badName(id)) item.error = '学号不能含有 /、\\、.. 或控制字符';
    else if (seen.has(id)) item.error = `学号与第 ${seen.get(id)} 行重复`;
    if (!item.error) {
      seen.set(id, line);
      const old = byId.get(id);
      if (!old) item.action = '新增';
      else {
        item.action = '更新';
        const changes = [];
        if ((student.name ?? `学生${id}`) !== old.name) changes.push(`姓名 ${old.name} → ${student.name ?? `学生${id}`}`);
        if (student.class !== old.class) changes.push(`班级 ${old.class} → ${student.class}`);
        if (!student.password) changes.push('密码重置为默认初始密码');
        item.note = changes.join('；') || '无变化';
      }
    }
    plan.push(item);
  });
  return plan;
}

function previewDialog(plan, onImport) {
  const good = plan.filter((p) => !p.error);
  const bad = plan.length - good.length;
  const added = good.filter((p) => p.action === '新增').length;
  const go = el('button', { class: 'btn btn-primary', type: 'button', id: 'csv-confirm', disabled: good.length === 0 }, icon('upload'),
    bad ? `导入其余 ${good.length} 行` : `导入 ${good.length} 名学生`);
  const dialog = el('dialog', { class: 'dialog wide', 'aria-labelledby': 'csv-title' },
    el('div', { class: 'dialog-body-wrap' },
      el('div', { class: 'dialog-head' }, el('h2', { id: 'csv-title', text: '导入预览' })),
      el('div', { class: 'dialog-body' },
        el('p', { id: 'csv-summary', text: `共 ${plan.length} 行：新增 ${added} 名，更新 ${good.length - added} 名` + (bad ? `，${bad} 行有错误将被跳过` : '') + '。' }),
        good.length - added ? el('p', { class: 'notice small', text: '已有学生的记录会被整体替换；文件中未填写密码的，其密码将重置为默认初始密码。' }) : null,
        el('div', { class: 'table-wrap' }, el('table', { class: 'table' },
          el('thead', {}, el('tr', {}, ['行', '学号', '姓名', '班级', '结果'].map((h) => el('th', { scope: 'col', text: h })))),
          el('tbody', {}, plan.map((p) => el('tr', {},
            el('td', { class: 'num', text: String(p.line) }), el('td', { text: p.student.id }),
            el('td', { text: p.student.name ?? '' }), el('td', { text: p.student.class }),
            el('td', { class: p.error ? 'error-text' : null, text: p.error || (p.note ? `${p.action}：${p.note}` : p.action) }))))))),
      el('div', { class: 'dialog-foot' }, el('button', { class: 'btn', type: 'button', onclick: () => dialog.close() }, '取消'), go)));
  go.addEventListener('click', () => withBusy(go, async () => {
    if (await onImport(good.map((p) => p.student))) dialog.close();
  }, '正在导入'));
  dialog.addEventListener('close', () => dialog.remove());
  document.body.append(dialog);
  dialog.showModal();
}

// The CSV buttons of the students tab. shownClass(): the class filter's value ("" for all).
export function csvTools(ctx) {
  return (shownClass) => {
    const file = el('input', { type: 'file', accept: '.csv,text/csv', hidden: true, id: 'csv-file' });
    file.addEventListener('change', async () => {
      const chosen = file.files[0];
      file.value = '';
      if (!chosen) return;
      try {
        const rows = parseCsv(decodeCsv(await chosen.arrayBuffer()));
        if (!rows.length) { toast('文件中没有数据', 'error'); return; }
        const plan = planImport(rows, ctx.state.students, shownClass() || UNASSIGNED);
        previewDialog(plan, async (students) => {
          try {
            const messages = [];
            for (let i = 0; i < students.length; i += MAX_BATCH) {
              const data = await api('/api/students/batch', { method: 'POST', body: students.slice(i, i + MAX_BATCH) });
              messages.push(data.message);
            }
            toast(messages.join('\n'), 'success');
            await ctx.reload();
            return true;
          } catch (e) { toastError(e); return false; }
        });
      } catch (e) { toastError(e); }
    });
    const exportButton = el('button', { class: 'btn', type: 'button', id: 'csv-export' }, icon('download'), '导出 CSV');
    exportButton.addEventListener('click', () => {
      const cls = shownClass();
      const students = cls ? ctx.state.students.filter((s) => s.class === cls) : ctx.state.students;
      saveBlob(new Blob([studentsCsv(students)], { type: 'text/csv;charset=utf-8' }), `${cls || '全部学生'}.csv`);
    });
    return [el('button', { class: 'btn', type: 'button', id: 'csv-import', onclick: () => file.click() }, icon('upload'), '导入 CSV'), file, exportButton];
  };
}
