// The records of one activity: live table, per-field summary with SVG bar charts,
// deletion of selected records and CSV export.
import {
  api, el, clear, icon, toast, toastError, confirmDialog, withBusy, startPage, formatTime, saveBlob, params,
} from './common.js.js';
import { csvCell } from './csv.js';
import { setupAnalysis } from './data_analysis.js';

const REFRESH_MS = 4000;
const PAGE = 1000;
// Keys the server writes into every record; shown apart from the page's own fields.
const SERVER_KEYS = ['_server_timestamp', '_files', 'teacher', 'activity_id', 'task_name', '_filename'];
// Columns of interest to the program rather than the teacher, behind a switch.
const TECHNICAL_KEYS = ['teacher', 'activity_id', 'task_name', '_filename'];
const LABELS = {
  student_id: '学号', _server_timestamp: '提交时间', _files: '附件', teacher: '教师',
  activity_id: '活动', task_name: '任务名', _filename: '记录文件',
};

const $ = (id) => document.getElementById(id);
const query = params();
const view = {
  user: null,
  teacher: query.get('teacher') || '',
  activity: query.get('activity_id') || '',
  records: [],
  signature: '',
  selected: new Set(),
  live: true,
  technical: false,
  missing: false,
  timer: null,
  loading: false,
};

// ---- loading ----

async function fetchAll() {
  const all = [];
  let total = Infinity;
  for (let offset = 0; offset < total; offset += PAGE) {
    const data = await api('/api/submissions', {
      query: { teacher: view.teacher, activity_id: view.activity, limit: PAGE, offset },
    });
    total = data.total || 0;
    all.push(...(data.submissions || []));
    if (!(data.submissions || []).length) break;
  }
  return all;
}

async function refresh({ force = false } = {}) {
  if (view.loading) return;
  view.loading = true;
  try {
    const records = await fetchAll();
    const signature = `${records.length}|${records.map((r) => r._filename).join(',')}`;
    setLiveText(records.length);
    if (!force && signature === view.signature) return;
    view.signature = signature;
    view.records = records;
    for (const f of [...view.selected]) if (!records.some((r) => r._filename === f)) view.selected.delete(f);
    render();
  } catch (e) {
    setLiveText(null, e.message);
    throw e;
  } finally {
    view.loading = false;
  }
}

function setLiveText(count, error) {
  const live = $('live');
  live.classList.toggle('paused', !view.live || !!error);
  const time = new Date().toLocaleTimeString('zh-CN', { hour12: false });
  $('live-text').textContent = error
    ? `刷新失败：${error}`
    : `共 ${count} 条 · ${view.live ? '自动刷新中' : '已暂停'} · ${time} 更新`;
}

function schedule() {
  clearTimeout(view.timer);
  if (!view.live) return;
  view.timer = setTimeout(async () => {
    if (!document.hidden) {
      try { await refresh(); } catch { /* shown in the live line; tried again next time */ }
    }
    schedule();
  }, REFRESH_MS);
}

// ---- fields ----

function pageFields(records) {
  const seen = new Set();
  const out = [];
  for (const r of records) {
    for (const k of Object.keys(r)) {
      if (k === 'student_id' || SERVER_KEYS.includes(k) || seen.has(k)) continue;
      seen.add(k);
      out.push(k);
    }
  }
  return out;
}

// "YYYY-MM-DD HH:MM:SS" in local time, the same on screen and in the CSV.
function fullTime(value) {
  const d = typeof value === 'number' ? new Date(value * 1000) : new Date(value);
  if (value === undefined || value === null || value === '' || Number.isNaN(d.getTime())) return valueText(value);
  const p = (x) => String(x).padStart(2, '0');
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())} ${p(d.getHours())}:${p(d.getMinutes())}:${p(d.getSeconds())}`;
}

function valueText(v) {
  if (v === undefined || v === null) return '';
  if (typeof v === 'object') return JSON.stringify(v);
  return String(v);
}

// A field counts as a choice when its answers are short values that repeat: few distinct
// answers compared with the number of records. Arrays count each element (multiple choice).
function choiceSummary(records, key) {
  const counts = new Map();
  let answered = 0;
  for (const r of records) {
    if (!(key in r)) continue;
    const v = r[key];
    const values = Array.isArray(v) ? v : [v];
    if (values.some((x) => x !== null && typeof x === 'object')) return null;
    answered++;
    for (const x of values) {
      const t = valueText(x);
      if ([...t].length > 30) return null;
      counts.set(t, (counts.get(t) || 0) + 1);
    }
  }
  if (!answered || counts.size > 10) return null;
  // Answers that never repeat are free text (a "comment"), not choices.
  if (answered > 1 && counts.size === answered) return null;
  // With many answers, repetition tells choices from free text; with few, only short
  // answers are taken for choices.
  if (answered > 3 && counts.size > Math.ceil(answered * 0.6)) return null;
  if (answered <= 3 && [...counts.keys()].some((t) => [...t].length > 8)) return null;
  return { answered, counts: [...counts.entries()].sort((a, b) => b[1] - a[1] || (a[0] < b[0] ? -1 : 1)) };
}

const SVG = 'http://www.w3.org/2000/svg';
function svg(tag, attrs = {}, text) {
  const n = document.createElementNS(SVG, tag);
  for (const [k, v] of Object.entries(attrs)) n.setAttribute(k, v);
  if (text !== undefined) n.textContent = text;
  return n;
}

// A horizontal bar chart: label, bar, count and share per value.
function barChart(summary, fieldName) {
  const rowH = 32;
  const width = 300;
  const labelW = 96;
  const countW = 84;
  const barW = width - labelW - countW - 8;
  const max = Math.max(...summary.counts.map((c) => c[1]));
  const height = summary.counts.length * rowH + 4;
  const chart = svg('svg', { class: 'bars', viewBox: `0 0 ${width} ${height}`, role: 'img', 'aria-label': `${fieldName} 的答案分布` });
  summary.counts.forEach(([value, count], i) => {
    const y = i * rowH + 4;
    const label = value === '' ? '（空）' : value;
    const short = [...label].length > 6 ? `${[...label].slice(0, 5).join('')}…` : label;
    const t = svg('text', { x: 0, y: y + 18 }, short);
    t.append(svg('title', {}, label));
    chart.append(t);
    chart.append(svg('rect', { class: 'track', x: labelW, y: y + 4, width: barW, height: 18, rx: 4 }));
    chart.append(svg('rect', { class: 'bar', x: labelW, y: y + 4, width: Math.max(2, (barW * count) / max), height: 18, rx: 4 }));
    const pct = Math.round((count * 100) / summary.answered);
    chart.append(svg('text', { class: 'count', x: width - countW + 8, y: y + 18 }, `${count}（${pct}%）`));
  });
  return chart;
}

// ---- rendering ----

function visibleRecords() {
  const f = $('filter').value.trim().toLowerCase();
  if (!f) return view.records;
  return view.records.filter((r) => valueText(r.student_id).toLowerCase().includes(f));
}

function render() {
  renderSummary();
  renderTable();
}

function renderSummary() {
  const host = $('summary');
  clear(host);
  const records = view.records;
  for (const key of pageFields(records)) {
    const s = choiceSummary(records, key);
    if (!s) continue;
    host.append(el('div', { class: 'card summary-card' },
      el('h3', {}, key),
      el('p', { class: 'small muted', text: `${s.answered} 人作答，${s.counts.length} 种答案` }),
      barChart(s, key)));
  }
  $('summary-title').parentElement.hidden = !host.children.length;
}

// A page may send its own `_files`; only web addresses become links, never script URLs.
function safeHref(url) {
  try {
    const u = new URL(String(url), location.origin);
    return u.protocol === 'http:' || u.protocol === 'https:' ? u.href : null;
  } catch {
    return null;
  }
}

function cell(key, value) {
  if (key === '_files') {
    const files = Array.isArray(value) ? value.filter((f) => f && typeof f === 'object') : [];
    return el('td', { class: 'server' }, files.map((f) => {
      const name = valueText(f.original_name || f.saved_name || '附件');
      const href = safeHref(f.url);
      return el('div', {}, href ? el('a', { href, target: '_blank', rel: 'noopener', text: name }) : name);
    }));
  }
  if (key === '_server_timestamp') return el('td', { class: 'server server-first nowrap', text: fullTime(value), title: valueText(value) });
  const text = valueText(value);
  const shown = [...text].length > 120 ? `${[...text].slice(0, 119).join('')}…` : text;
  return el('td', { class: SERVER_KEYS.includes(key) ? 'server' : '', title: text !== shown ? text : null, text: shown });
}

function renderTable() {
  const table = $('records');
  const records = visibleRecords();
  const fields = pageFields(view.records);
  const serverCols = SERVER_KEYS.filter((k) => view.records.some((r) => k in r) && (view.technical || !TECHNICAL_KEYS.includes(k)));
  const all = el('input', { type: 'checkbox', 'aria-label': '全选记录' });
  all.checked = records.length > 0 && records.every((r) => view.selected.has(r._filename));
  all.addEventListener('change', () => {
    for (const r of records) { if (all.checked) view.selected.add(r._filename); else view.selected.delete(r._filename); }
    renderTable();
  });
  const head = el('tr', {},
    el('th', { class: 'col-check' }, all),
    el('th', {}, LABELS.student_id),
    fields.map((k) => el('th', { text: k })),
    serverCols.map((k, i) => el('th', { class: `server${i === 0 ? ' server-first' : ''}`, title: k, text: LABELS[k] || k })));
  const body = el('tbody', {}, records.map((r) => {
    const box = el('input', { type: 'checkbox', 'aria-label': `选择 ${valueText(r.student_id)} 的记录` });
    box.checked = view.selected.has(r._filename);
    box.addEventListener('change', () => {
      if (box.checked) view.selected.add(r._filename); else view.selected.delete(r._filename);
      tr.classList.toggle('selected', box.checked);
      updateBulk();
    });
    const tr = el('tr', { class: box.checked ? 'selected' : '' },
      el('td', { class: 'col-check' }, box),
      el('td', { class: 'nowrap', text: valueText(r.student_id) }),
      fields.map((k) => cell(k, r[k])),
      serverCols.map((k) => cell(k, r[k])));
    return tr;
  }));
  clear(table, el('thead', {}, head), body);
  const empty = $('records-empty');
  empty.hidden = records.length > 0;
  table.hidden = records.length === 0;
  if (!records.length) {
    clear(empty, el('div', { class: 'empty' }, icon('chart'),
      el('p', { text: view.records.length ? '没有符合筛选条件的记录。' : view.missing
        ? `没有名为“${view.activity}”的活动：${view.teacher} 的课件里没有这个文件夹，也没有收到过它的数据。请检查活动名，或从“我的课件”里的“查看学生数据”进入。`
        : '还没有学生提交。把页面地址发给学生，提交后会自动出现在这里。' })));
  }
  updateBulk();
}

function updateBulk() {
  const n = view.selected.size;
  $('bulkbar').hidden = n === 0;
  $('bulk-count').textContent = `已选择 ${n} 条记录`;
}

// ---- actions ----

async function deleteSelected() {
  const filenames = [...view.selected];
  if (!filenames.length) return;
  const ok = await confirmDialog({
    title: '删除记录',
    message: `确定删除选中的 ${filenames.length} 条记录及其附件吗？此操作无法撤销。`,
    okText: '删除', danger: true,
  });
  if (!ok) return;
  await withBusy($('btn-delete'), async () => {
    try {
      const data = await api('/api/submissions/delete', {
        method: 'POST', body: { teacher: view.teacher, activity_id: view.activity, filenames },
      });
      toast(data.message, 'success');
      for (const e of data.errors || []) toast(e, 'error');
      view.selected.clear();
      await refresh({ force: true });
    } catch (e) { toastError(e); }
  }, '正在删除');
}

function csvField(v) {
  return csvCell(valueText(v));
}

function exportCsv() {
  const fields = pageFields(view.records);
  const cols = ['student_id', ...fields, ...SERVER_KEYS];
  const lines = [cols.map((k) => csvField(LABELS[k] || k)).join(',')];
  for (const r of view.records) {
    lines.push(cols.map((k) => {
      if (k === '_server_timestamp') return csvField(fullTime(r[k]));
      if (k === '_files') return csvField((Array.isArray(r._files) ? r._files : []).map((f) => (f && safeHref(f.url)) || '').join(' '));
      return csvField(r[k]);
    }).join(','));
  }
  // The byte order mark makes spreadsheet programs read the file as UTF-8.
  const blob = new Blob(['\ufeff', lines.join('\r\n'), '\r\n'], { type: 'text/csv;charset=utf-8' });
  const stamp = new Date().toISOString().slice(0, 19).replace(/[-:T]/g, '');
  saveBlob(blob, `${view.activity}_${stamp}.csv`);
}

// ---- choosing an activity ----

async function showPicker() {
  const host = $('picker');
  host.hidden = false;
  $('live').hidden = true;
  $('title').textContent = '选择活动';
  const mine = view.teacher === view.user.username;
  const teacher = mine ? undefined : view.teacher;
  let items = [];
  try {
    items = (await api('/api/teacher/files', { query: { path: 'data', teacher } })).items || [];
  } catch (e) { toastError(e); }
  const dirs = items.filter((i) => i.type === 'dir');
  clear(host, el('section', { class: 'card stack' },
    el('p', { class: 'muted', text: `${view.teacher} 的活动中已收到数据的有 ${dirs.length} 个：` }),
    dirs.length
      ? el('ul', { class: 'stack', style: 'list-style:none;padding:0;margin:0' }, dirs.map((d) => el('li', {},
        el('a', { class: 'btn', href: `data_viewer.html?teacher=${encodeURIComponent(view.teacher)}&activity_id=${encodeURIComponent(d.path.split('/').pop())}` }, icon('chart'), d.path.split('/').pop()))))
      : el('div', { class: 'empty' }, icon('chart'), el('p', { text: '还没有任何学生提交。' }),
        el('a', { class: 'btn btn-primary', href: 'teacher.html' }, '去课件中发布页面'))));
}

// Whether the teacher has a folder or received data under this activity name, so a
// wrong name is not taken for an activity nobody has answered yet.
async function activityExists() {
  const teacher = view.teacher === view.user.username ? undefined : view.teacher;
  const dirs = async (path) => ((await api('/api/teacher/files', { query: { path, teacher } })).items || [])
    .filter((i) => i.type === 'dir').map((i) => i.name);
  try {
    const top = await dirs('');
    if (top.includes(view.activity)) return true;
    // Listing a missing folder would create it: "data" is only asked for when it is there.
    return top.includes('data') && (await dirs('data')).includes(view.activity);
  } catch {
    return true;  // unknown: say nothing rather than something wrong
  }
}

async function main() {
  view.user = await startPage('data');
  if (!view.teacher) view.teacher = view.user.username;
  if (!view.activity) { await showPicker(); return; }
  document.title = `${view.activity} - 学生数据 - Tessivar`;
  $('title').textContent = `学生数据：${view.activity}`;
  $('viewer').hidden = false;
  const back = view.teacher === view.user.username ? 'teacher.html' : `teacher.html#teacher=${encodeURIComponent(view.teacher)}`;
  $('btn-folder').href = back;
  $('btn-live').addEventListener('click', () => {
    view.live = !view.live;
    $('btn-live').textContent = view.live ? '暂停自动刷新' : '继续自动刷新';
    $('btn-live').setAttribute('aria-pressed', String(view.live));
    setLiveText(view.records.length);
    schedule();
  });
  $('btn-refresh').addEventListener('click', (e) => withBusy(e.currentTarget, () => refresh({ force: true }).catch(toastError), '刷新中'));
  $('btn-export').addEventListener('click', exportCsv);
  setupAnalysis(view);
  $('btn-delete').addEventListener('click', deleteSelected);
  $('btn-unselect').addEventListener('click', () => { view.selected.clear(); renderTable(); });
  $('filter').addEventListener('input', renderTable);
  $('show-technical').addEventListener('change', (e) => { view.technical = e.target.checked; renderTable(); });
  view.missing = !(await activityExists());
  try { await refresh({ force: true }); } catch (e) { toastError(e); }
  schedule();
}

main().catch((e) => { if (e.status !== 401) toastError(e); });
