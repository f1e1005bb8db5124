// The teacher's workspace: folder tree, file list, uploads, folder operations, search and,
// for administrators, the whole courseware root or another teacher's folder.
import {
  api, el, clear, icon, toast, toastError, confirmDialog, withBusy, startPage, setupDialog,
  formatSize, formatTime, coursewareUrl, qrBlock, postFormWithProgress, saveBlob, ApiError, loginUrl,
  draftDialog, restoreDrafts,
} from './common.js.js';
import { FolderTree } from './folder_tree.js';
import { offerKeepActivity, copyPagesAdapted } from './activity_pages.js';

const state = {
  user: null,
  // 'own' = the teacher's folder; 'root' = the whole courseware root; 'other' = `other`.
  scope: 'own',
  other: '',
  cwd: '',
  items: [],
  selected: new Set(),
  search: null, // { keyword, scope, results } while search results are shown
};

// The `teacher` argument of every workspace call: absent, "" (root) or a name.
function teacherArg() {
  if (state.scope === 'root') return '';
  if (state.scope === 'other') return state.other;
  return undefined;
}

// Whose folder a path below the base belongs to, and the path inside it.
function ownerOf(path) {
  if (state.scope === 'root') {
    const [teacher, ...rest] = path.split('/');
    return { teacher, inner: rest.join('/') };
  }
  return { teacher: state.scope === 'other' ? state.other : state.user.username, inner: path };
}

function pageUrl(path) {
  const { teacher, inner } = ownerOf(path);
  return coursewareUrl(teacher, inner);
}

function baseLabel() {
  if (state.scope === 'root') return '全部教师';
  if (state.scope === 'other') return `${state.other} 的课件`;
  return '我的课件';
}

const joinPath = (dir, name) => (dir ? `${dir}/${name}` : name);
const parentOf = (path) => (path.includes('/') ? path.slice(0, path.lastIndexOf('/')) : '');
const baseName = (path) => path.slice(path.lastIndexOf('/') + 1);
const isHtml = (name) => /\.html?$/i.test(name);
const isZip = (name) => /\.zip$/i.test(name);

function fileIcon(entry) {
  if (entry.type === 'dir') return icon('folder', 'icon icon-folder');
  if (isHtml(entry.name)) return icon('html', 'icon icon-html');
  if (isZip(entry.name)) return icon('zip', 'icon icon-file');
  if (/\.(png|jpe?g|gif|svg|webp|bmp)$/i.test(entry.name)) return icon('image', 'icon icon-file');
  return icon('file', 'icon icon-file');
}

async function listFolder(path) {
  const data = await api('/api/teacher/files', { query: { path, teacher: teacherArg() } });
  return data.items || [];
}

// ---- elements ----

const $ = (id) => document.getElementById(id);
const rows = $('file-rows');
const details = $('details');
const tree = new FolderTree($('tree'), { load: listFolder, onSelect: (path) => { navigate(path); closeDrawer(); } });

// ---- navigation ----

function saveLocation() {
  const params = new URLSearchParams();
  if (state.scope === 'root') params.set('scope', 'root');
  if (state.scope === 'other') params.set('teacher', state.other);
  if (state.cwd) params.set('path', state.cwd);
  const hash = params.toString();
  history.replaceState(null, '', hash ? `#${hash}` : location.pathname + location.search);
}

async function navigate(path, { keepSelection = false } = {}) {
  let items;
  try {
    items = await listFolder(path);
  } catch (e) {
    toastError(e);
    return false;
  }
  state.cwd = path;
  state.items = items;
  state.search = null;
  if (!keepSelection) state.selected.clear();
  else for (const p of [...state.selected]) if (!items.some((i) => i.path === p)) state.selected.delete(p);
  saveLocation();
  renderBreadcrumb();
  renderList();
  renderDetails();
  tree.reveal(path);
  return true;
}

const reload = () => navigate(state.cwd, { keepSelection: true });

function renderBreadcrumb() {
  const parts = state.cwd ? state.cwd.split('/') : [];
  const crumbs = [{ label: baseLabel(), path: '' }];
  let at = '';
  for (const p of parts) {
    at = joinPath(at, p);
    crumbs.push({ label: p, path: at });
  }
  const list = el('ol', {}, crumbs.map((c, i) => el('li', {},
    i === crumbs.length - 1
      ? el('span', { 'aria-current': 'location', text: c.label })
      : el('button', { class: 'link-btn', type: 'button', onclick: () => navigate(c.path), text: c.label }))));
  clear($('breadcrumb'), list);
}

function renderList() {
  const shown = state.search ? state.search.results : state.items;
  const note = $('search-note');
  if (state.search) {
    clear(note,
      el('span', { class: 'grow' }, `搜索“${state.search.keyword}”：找到 ${shown.length} 项`),
      el('button', { class: 'btn btn-sm', type: 'button', onclick: () => navigate(state.cwd) }, '返回文件夹'));
    note.hidden = false;
  } else {
    note.hidden = true;
  }
  clear(rows);
  if (!state.search && state.cwd) {
    rows.append(el('tr', {},
      el('td', { class: 'col-check' }),
      el('td', { colspan: 4 }, el('div', { class: 'file-name' }, icon('up', 'icon icon-file'),
        el('button', { class: 'link-btn', type: 'button', onclick: () => navigate(parentOf(state.cwd)) }, '返回上一级')))));
  }
  for (const entry of shown) rows.append(renderRow(entry));
  const empty = $('file-empty');
  if (!shown.length) {
    clear(empty, el('div', { class: 'empty' }, icon(state.search ? 'search' : 'folder'),
      el('p', { text: state.search ? '没有找到名称包含这个关键词的文件。' : '这个文件夹还是空的。上传文件，或者新建一个活动文件夹开始吧。' }),
      state.search ? null : el('div', { class: 'row', style: 'justify-content:center' },
        el('button', { class: 'btn btn-primary', type: 'button', onclick: () => $('file-input').click() }, icon('upload'), '上传文件'),
        el('button', { class: 'btn', type: 'button', onclick: openNewFolder }, icon('folderPlus'), '新建文件夹'))));
    empty.hidden = false;
  } else {
    empty.hidden = true;
  }
  updateSelection();
}

// Files the server never sends to a browser, with the reason shown beside them.
function notServedReason(entry) {
  const { inner } = ownerOf(entry.path);
  if (inner.split('/').some((p) => p.startsWith('.'))) {
    return entry.type === 'dir'
      ? '名称以“.”开头：里面的文件学生打不开'
      : '名称以“.”开头：学生打不开这个文件';
  }
  if (entry.type === 'file' && !inner.includes('/') && entry.name.toLowerCase() === 'student.json') {
    return '学生名单文件：学生打不开这个文件';
  }
  return null;
}

// The folders in a teacher's folder where students' answers and uploaded files are kept:
// shown locked, never selected for moving, renaming or deleting.
function isProtectedFolder(entry) {
  const { inner } = ownerOf(entry.path);
  return entry.type === 'dir' && inner === entry.name && ['data', 'uploads'].includes(entry.name);
}

function renderProtectedRow(entry) {
  const label = entry.name === 'data' ? '学生数据（提交记录）' : '学生数据（上传的文件）';
  return el('tr', { class: 'protected', dataset: { path: entry.path } },
    el('td', { class: 'col-check' }),
    el('td', {}, el('div', { class: 'file-name' }, icon('lock', 'icon icon-folder'),
      el('div', { style: 'min-width:0' },
        el('button', { class: 'link-btn', type: 'button', title: entry.path, onclick: () => navigate(entry.path) }, label),
        el('div', { class: 'small muted', text: `${entry.name} · 学生提交后自动生成，受保护，不能移动、改名或删除` })))),
    el('td', { class: 'num col-size', text: '—' }),
    el('td', { class: 'col-modified', text: formatTime(entry.modified) }),
    el('td', { class: 'actions' }, el('div', { class: 'file-actions' },
      el('button', { class: 'btn btn-sm btn-ghost btn-icon', type: 'button', 'aria-label': `打包下载 ${entry.name}`, title: '打包下载', onclick: (e) => downloadZip(e.currentTarget, [entry.path]) }, icon('download')))));
}

function renderRow(entry) {
  if (isProtectedFolder(entry)) return renderProtectedRow(entry);
  const path = entry.path;
  const selected = state.selected.has(path);
  const refused = notServedReason(entry);
  const box = el('input', { type: 'checkbox', 'aria-label': `选择 ${entry.name}` });
  box.checked = selected;
  box.addEventListener('change', () => {
    if (box.checked) state.selected.add(path); else state.selected.delete(path);
    tr.classList.toggle('selected', box.checked);
    updateSelection();
    renderDetails();
  });

  let nameNode;
  if (entry.type === 'dir') {
    nameNode = el('button', { class: 'link-btn', type: 'button', title: path, onclick: () => navigate(path) }, entry.name);
  } else {
    nameNode = el('a', { href: pageUrl(path), target: '_blank', rel: 'noopener', title: isHtml(entry.name) ? '在新标签页打开' : path }, entry.name);
  }
  const where = state.search
    ? el('div', { class: 'small muted', text: `位于：${parentOf(path) || baseLabel()}` })
    : null;

  const actions = [];
  if (state.search) {
    actions.push(el('button', { class: 'btn btn-sm', type: 'button', onclick: () => showInFolder(path) }, '所在位置'));
  }
  if (entry.type === 'file') {
    if (isHtml(entry.name)) actions.push(el('a', { class: 'btn btn-sm btn-ghost btn-icon', href: pageUrl(path), target: '_blank', rel: 'noopener', 'aria-label': `打开 ${entry.name}`, title: '在新标签页打开' }, icon('open')));
    actions.push(el('button', { class: 'btn btn-sm btn-ghost btn-icon', type: 'button', 'aria-label': `下载 ${entry.name}`, title: '下载', onclick: (e) => downloadFile(e.currentTarget, path) }, icon('download')));
    if (isZip(entry.name)) actions.push(el('button', { class: 'btn btn-sm btn-ghost btn-icon', type: 'button', 'aria-label': `解压 ${entry.name}`, title: '解压到当前文件夹', onclick: (e) => extractZip(e.currentTarget, path) }, icon('extract')));
  } else {
    actions.push(el('button', { class: 'btn btn-sm btn-ghost btn-icon', type: 'button', 'aria-label': `打包下载 ${entry.name}`, title: '打包下载', onclick: (e) => downloadZip(e.currentTarget, [path]) }, icon('download')));
  }
  actions.push(el('button', { class: 'btn btn-sm btn-ghost btn-icon', type: 'button', 'aria-label': `重命名 ${entry.name}`, title: '重命名', onclick: () => openRename(path) }, icon('edit')));
  actions.push(el('button', { class: 'btn btn-sm btn-ghost btn-icon', type: 'button', 'aria-label': `删除 ${entry.name}`, title: '删除', onclick: (e) => deleteOne(e.currentTarget, entry) }, icon('trash')));

  const tr = el('tr', { class: selected ? 'selected' : '', dataset: { path } },
    el('td', { class: 'col-check' }, box),
    el('td', {}, el('div', { class: 'file-name' }, fileIcon(entry), el('div', { style: 'min-width:0' }, nameNode,
      refused ? el('div', { class: 'small not-served', text: refused }) : null, where))),
    el('td', { class: 'num col-size', text: entry.type === 'dir' ? '—' : formatSize(entry.size) }),
    el('td', { class: 'col-modified', text: formatTime(entry.modified) }),
    el('td', { class: 'actions' }, el('div', { class: 'file-actions' }, actions)));
  return tr;
}

const selectableEntries = () => shownEntries().filter((e) => !isProtectedFolder(e));

function shownEntries() {
  return state.search ? state.search.results : state.items;
}

function updateSelection() {
  const n = state.selected.size;
  $('bulkbar').hidden = n === 0;
  $('bulk-count').textContent = `已选择 ${n} 项`;
  const all = $('select-all');
  const total = selectableEntries().length;
  all.checked = total > 0 && n === total;
  all.indeterminate = n > 0 && n < total;
}

async function showInFolder(path) {
  if (await navigate(parentOf(path))) {
    state.selected.add(path);
    renderList();
    renderDetails();
  }
}

// ---- details panel ----

function flag(label, on) {
  return el('span', { class: `badge ${on ? 'badge-ok' : 'badge-off'}`, text: `${label}：${on ? '是' : '否'}` });
}

const TEMPLATE_NAMES = { data_collection: '数据收集', statistics: '统计分析', qa: '互动问答' };

// The activity id a page submits with, when the page names it in its code (a renamed
// folder keeps pages that still submit under the old name); null when it takes the
// folder's name from its address.
const ACTIVITY_IN_PAGE = /\bactivity_?id["']?\s*[:=]\s*["']([^"'\n]{1,200})["']|\bactivityId\s*=\s*["']([^"'\n]{1,200})["']/i;
async function activityOfPage(pagePath) {
  try {
    const r = await fetch(pageUrl(pagePath), { credentials: 'same-origin' });
    if (!r.ok) return null;
    const m = ACTIVITY_IN_PAGE.exec(await r.text());
    return m ? (m[1] || m[2]).trim() || null : null;
  } catch {
    return null;
  }
}

function dataViewerLink(folderPath, pagePath) {
  const { teacher, inner } = ownerOf(folderPath);
  if (!inner) return null;
  const hrefFor = (activity) => `data_viewer.html?teacher=${encodeURIComponent(teacher)}&activity_id=${encodeURIComponent(activity)}`;
  const link = el('a', { class: 'btn', href: hrefFor(baseName(inner)) }, icon('chart'), '查看学生数据');
  if (pagePath) {
    activityOfPage(pagePath).then((activity) => {
      if (activity && activity !== baseName(inner)) {
        link.href = hrefFor(activity);
        link.title = `页面按活动名“${activity}”提交数据`;
      }
    });
  }
  return link;
}

function renderDetails() {
  const panel = details;
  const selected = [...state.selected];
  const entry = selected.length === 1 ? shownEntries().find((e) => e.path === selected[0]) : null;
  clear(panel);
  if (entry && entry.type === 'file') {
    const parent = parentOf(entry.path);
    panel.append(el('section', { class: 'card stack', 'aria-label': '文件详情' },
      el('h2', {}, entry.name),
      el('dl', {}, el('dt', {}, '大小'), el('dd', {}, formatSize(entry.size)),
        el('dt', {}, '修改'), el('dd', {}, formatTime(entry.modified)),
        el('dt', {}, '位置'), el('dd', {}, parent || baseLabel())),
      isHtml(entry.name) ? qrBlock(pageUrl(entry.path)) : null,
      el('div', { class: 'row' },
        isHtml(entry.name) ? el('a', { class: 'btn btn-primary', href: pageUrl(entry.path), target: '_blank', rel: 'noopener' }, icon('open'), '打开页面') : null,
        isHtml(entry.name) ? dataViewerLink(parent, entry.path) : null)));
    return;
  }
  const folder = entry || (state.search ? null : currentFolderMeta());
  if (!folder) return;
  const page = entry ? null : state.items.find((i) => i.type === 'file' && /^index\.html?$/i.test(i.name));
  const isBase = !entry && !state.cwd;
  panel.append(el('section', { class: 'card stack', 'aria-label': '文件夹详情' },
    el('h2', {}, folder.name),
    folder.description ? el('p', { text: folder.description }) : (isBase ? el('p', { class: 'muted', text: '在这里为每个活动建一个文件夹，放入或生成网页，把地址发给学生。' }) : el('p', { class: 'muted small', text: '没有说明。' })),
    !isBase ? el('dl', {},
      folder.template ? [el('dt', {}, '用途'), el('dd', {}, TEMPLATE_NAMES[folder.template] || folder.template)] : null,
      folder.createdAt ? [el('dt', {}, '创建'), el('dd', {}, formatTime(folder.createdAt))] : null,
      folder.creator ? [el('dt', {}, '创建者'), el('dd', {}, folder.creator)] : null,
      el('dt', {}, '活动名'), el('dd', {}, baseName(folder.path))) : null,
    !isBase ? el('div', { class: 'row' }, flag('公开', !!folder.public), flag('共享给教师', !!folder.allowOtherTeachers), flag('受信任', !!folder.trusted)) : null,
    !isBase ? trustField(folder) : null,
    page ? qrBlock(pageUrl(page.path), `学生扫码打开 ${page.name}`) : null,
    !isBase ? el('div', { class: 'row' }, entry ? el('button', { class: 'btn', type: 'button', onclick: () => navigate(folder.path) }, icon('folder'), '打开文件夹') : null, dataViewerLink(folder.path, page && page.path)) : null));
}

// Pages run sandboxed unless an administrator trusts their folder (and its subfolders).
function trustField(folder) {
  const hint = el('span', { class: 'hint', id: 'trust-hint', text: folder.trusted
    ? '此文件夹（含子文件夹）中的网页以本站身份运行，其中的脚本可以使用打开者的登录身份，包括管理员。只对确认安全的网页开启。'
    : '此文件夹中的网页在隔离环境中运行，不能使用打开者的登录身份；提交作答不受影响。只有必须以本站身份运行的网页才需要设为受信任。' });
  if (!state.user.isAdmin) return el('div', { class: 'field' }, hint);
  const box = el('input', { type: 'checkbox', id: 'trust-toggle', 'aria-describedby': 'trust-hint' });
  box.checked = !!folder.trusted;
  box.addEventListener('change', async () => {
    const wanted = box.checked;
    box.disabled = true;
    try {
      const data = await api('/api/teacher/folder-trust', { method: 'POST', body: { path: folder.path, trusted: wanted, teacher: teacherArg() } });
      folder.trusted = wanted;
      const listed = state.items.find((i) => i.path === folder.path);
      if (listed) listed.trusted = wanted;
      toast(data.message, 'success');
      renderDetails();
    } catch (e) {
      box.checked = !wanted;
      toastError(e);
    } finally {
      box.disabled = false;
    }
  });
  return el('div', { class: 'field' },
    el('label', { class: 'check', for: 'trust-toggle' }, box, '受信任文件夹（仅管理员可设置）'), hint);
}

// The current folder's own entry (with its meta), taken from its parent's listing when known.
let cwdMeta = null;
function currentFolderMeta() {
  if (!state.cwd) return { name: baseLabel(), path: '' };
  if (cwdMeta && cwdMeta.path === state.cwd) return cwdMeta;
  const fallback = { name: baseName(state.cwd), path: state.cwd };
  listFolder(parentOf(state.cwd)).then((items) => {
    const found = items.find((i) => i.path === state.cwd);
    if (found && state.cwd === found.path) {
      cwdMeta = found;
      if (!state.selected.size) renderDetails();
    }
  }).catch(() => {});
  return fallback;
}

// ---- uploads ----

const uploadQueue = [];
let uploadsRunning = 0;
const UPLOAD_PARALLEL = 2;
let uploadTotals = { done: 0, failed: 0, all: 0 };

function queueUploads(files) {
  if (!files.length) return;
  const panel = $('upload-panel');
  panel.hidden = false;
  $('upload-clear').hidden = true;
  const target = state.cwd;
  const teacher = teacherArg();
  for (const { file, name } of files) {
    const bar = el('span');
    const stateText = el('span', { class: 'state', text: '等待中' });
    const item = el('div', { class: 'upload-item' },
      el('span', { class: 'name', title: name, text: name }), stateText,
      el('div', { class: 'progress', role: 'progressbar', 'aria-label': `${name} 上传进度`, 'aria-valuemin': 0, 'aria-valuemax': 100, 'aria-valuenow': 0 }, bar));
    $('upload-list').append(item);
    uploadQueue.push({ file, name, target, teacher, item, bar, stateText });
    uploadTotals.all++;
  }
  updateUploadSummary();
  pumpUploads();
}

function updateUploadSummary() {
  const { done, failed, all } = uploadTotals;
  const left = all - done - failed;
  const failures = failed ? `，失败 ${failed} 个` : '';
  $('upload-summary').textContent = left ? `剩余 ${left} 个，已完成 ${done} 个${failures}` : `完成 ${done} 个${failures}`;
  $('upload-summary').classList.toggle('has-failures', failed > 0);
}

function pumpUploads() {
  while (uploadsRunning < UPLOAD_PARALLEL && uploadQueue.length) {
    uploadsRunning++;
    uploadOne(uploadQueue.shift()).finally(() => {
      uploadsRunning--;
      if (!uploadQueue.length && !uploadsRunning) uploadsFinished();
      else pumpUploads();
    });
  }
}

// The server's upload limit (TV_MAX_BODY_BYTES), asked once: a refusal names its value, and a
// file over it is refused here instead of being sent whole only to be turned away.
let uploadLimit = null;
function maxUploadBytes() {
  uploadLimit ??= api('/api/upload-limit').then((d) => Number(d.max_upload_bytes) || 0).catch(() => {
    uploadLimit = null;
    return 0;
  });
  return uploadLimit;
}

function tooLargeMessage(size, limit) {
  const most = limit ? `（最大 ${formatSize(limit)}）` : '';
  return `文件太大（${formatSize(size)}），超过了服务器允许的上传大小${most}。请压缩或拆分后再上传，或请管理员调大 TV_MAX_BODY_BYTES。`;
}

async function uploadOne(job) {
  const progress = job.bar.parentElement;
  const setPercent = (p) => {
    const pct = Math.round(p * 100);
    job.bar.style.width = `${pct}%`;
    progress.setAttribute('aria-valuenow', pct);
    job.stateText.textContent = `${pct}%`;
  };
  setPercent(0);
  const form = new FormData();
  form.append('path', job.target);
  if (job.teacher !== undefined) form.append('teacher', job.teacher);
  // The name carries a folder upload's relative path; the server rebuilds the folders.
  form.append('files', job.file, job.name);
  try {
    const limit = await maxUploadBytes();
    if (limit && job.file.size > limit) throw new ApiError(tooLargeMessage(job.file.size, limit), 413);
    const { status, data } = await postFormWithProgress('/api/teacher/upload', form, setPercent);
    if (status === 200 && data && data.success) {
      setPercent(1);
      progress.classList.add('done');
      // A name the server had to change is said, or the file seems lost.
      const saved = (data.savedNames || [])[0]?.saved;
      const wanted = job.name.split('/').filter(Boolean).join('/');
      job.stateText.textContent = saved && saved !== wanted ? `已保存为 ${saved}` : '完成';
      job.stateText.className = 'state done';
      uploadTotals.done++;
    } else {
      const why = status === 413
        ? tooLargeMessage(job.file.size, await maxUploadBytes())
        : (data && ((data.errors && data.errors[0]) || data.message)) || `上传失败（${status}）`;
      throw new ApiError(why, status, data);
    }
  } catch (e) {
    progress.classList.add('failed');
    job.stateText.textContent = `失败：${e.message}`;
    job.stateText.className = 'state failed';
    uploadTotals.failed++;
    toast(`${job.name}：${e.message}`, 'error');
  }
  updateUploadSummary();
}

// What this batch did, for its toast; the panel keeps counting until it is cleared.
let batchStart = { done: 0, failed: 0 };
async function uploadsFinished() {
  const done = uploadTotals.done - batchStart.done;
  const failed = uploadTotals.failed - batchStart.failed;
  batchStart = { done: uploadTotals.done, failed: uploadTotals.failed };
  if (done) toast(`上传完成：成功 ${done} 个${failed ? `，失败 ${failed} 个` : ''}`, failed ? 'info' : 'success');
  // The counts stay with the rows they describe until the panel is cleared.
  $('upload-clear').hidden = false;
  await reload();
  tree.refresh(state.cwd);
}

// Leaving the page would cut the uploads off without a word.
window.addEventListener('beforeunload', (e) => {
  if (uploadsRunning || uploadQueue.length) {
    e.preventDefault();
    e.returnValue = '';
  }
});

$('upload-clear').addEventListener('click', () => {
  uploadTotals = { done: 0, failed: 0, all: 0 };
  batchStart = { done: 0, failed: 0 };
  clear($('upload-list'));
  $('upload-panel').hidden = true;
});

function filesFromInput(input) {
  return [...input.files].map((file) => ({ file, name: file.webkitRelativePath || file.name }));
}

$('file-input').addEventListener('change', (e) => { queueUploads(filesFromInput(e.target)); e.target.value = ''; });
$('folder-input').addEventListener('change', (e) => { queueUploads(filesFromInput(e.target)); e.target.value = ''; });

// Dropped folders are walked with the entry API so their files keep their relative paths.
async function entriesToFiles(entry, prefix, out) {
  if (entry.isFile) {
    const file = await new Promise((resolve, reject) => entry.file(resolve, reject));
    out.push({ file, name: prefix + file.name });
  } else if (entry.isDirectory) {
    const reader = entry.createReader();
    for (;;) {
      const batch = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
      if (!batch.length) break;
      for (const child of batch) await entriesToFiles(child, `${prefix}${entry.name}/`, out);
    }
  }
}

const card = $('files-card');
let dragDepth = 0;
card.addEventListener('dragenter', (e) => {
  if (![...e.dataTransfer.types].includes('Files')) return;
  e.preventDefault();
  dragDepth++;
  card.classList.add('drop-target');
});
card.addEventListener('dragover', (e) => {
  if (![...e.dataTransfer.types].includes('Files')) return;
  e.preventDefault();
  e.dataTransfer.dropEffect = 'copy';
});
card.addEventListener('dragleave', () => {
  dragDepth = Math.max(0, dragDepth - 1);
  if (!dragDepth) card.classList.remove('drop-target');
});
card.addEventListener('drop', async (e) => {
  e.preventDefault();
  dragDepth = 0;
  card.classList.remove('drop-target');
  if (state.search) { toast('请先返回文件夹，再拖入要上传的文件。', 'error'); return; }
  const items = [...(e.dataTransfer.items || [])];
  const entries = items.map((i) => (i.webkitGetAsEntry ? i.webkitGetAsEntry() : null));
  const out = [];
  try {
    if (entries.length && entries.every(Boolean)) {
      for (const entry of entries) await entriesToFiles(entry, '', out);
    } else {
      for (const file of e.dataTransfer.files) out.push({ file, name: file.name });
    }
  } catch (err) {
    toast(`读取拖入的文件失败：${err.message || err}`, 'error');
  }
  queueUploads(out);
});

// ---- new folder ----

const folderDialog = setupDialog($('folder-dialog'));
function openNewFolder() {
  $('folder-form').reset();
  $('folder-error').textContent = '';
  folderDialog.showModal();
  $('folder-name').focus();
}

$('folder-form').addEventListener('submit', (e) => {
  e.preventDefault();
  withBusy($('folder-submit'), async () => {
    $('folder-error').textContent = '';
    const name = $('folder-name').value;
    try {
      const data = await api('/api/teacher/folder', {
        method: 'POST',
        body: {
          path: state.cwd, name, template: $('folder-template').value,
          description: $('folder-description').value, teacher: teacherArg(),
        },
      });
      folderDialog.close();
      toast(data.message || '文件夹创建成功', 'success');
      await reload();
      await tree.refresh(state.cwd);
    } catch (err) {
      $('folder-error').textContent = err.message;
      $('folder-name').focus();
    }
  }, '正在创建');
});

// ---- rename ----

const renameDialog = setupDialog($('rename-dialog'));
let renaming = '';
function openRename(path) {
  renaming = path;
  $('rename-error').textContent = '';
  // Answers are filed under the activity name the pages submit with, not the folder.
  const entry = shownEntries().find((e) => e.path === path);
  const note = $('rename-note');
  note.hidden = !(entry && entry.type === 'dir' && ownerOf(path).inner === baseName(path));
  note.textContent = `学生已提交的数据不会丢失，仍按原活动名“${baseName(path)}”保存。已发给学生的页面如果写明了活动名，会继续用原名提交；“查看学生数据”会按页面里的活动名查找。`;
  $('rename-input').value = baseName(path);
  renameDialog.showModal();
  const input = $('rename-input');
  input.focus();
  const dot = input.value.lastIndexOf('.');
  input.setSelectionRange(0, dot > 0 ? dot : input.value.length);
}

$('rename-form').addEventListener('submit', (e) => {
  e.preventDefault();
  withBusy($('rename-submit'), async () => {
    $('rename-error').textContent = '';
    try {
      const newName = $('rename-input').value;
      const wasFolder = state.items.some((i) => i.path === renaming && i.type === 'dir');
      const data = await api('/api/teacher/rename', {
        method: 'POST', body: { path: renaming, newName, teacher: teacherArg() },
      });
      renameDialog.close();
      toast(data.message || '重命名成功', 'success');
      state.selected.delete(renaming);
      await reload();
      await tree.refresh(parentOf(renaming));
      if (wasFolder) await offerKeepActivity({ oldPath: renaming, newName, teacher: teacherArg() });
    } catch (err) {
      $('rename-error').textContent = err.message;
    }
  }, '正在保存');
});

// ---- move and copy ----

const pickerDialog = setupDialog($('picker-dialog'));
let pickerAction = null;
let pickerChoice = null;
const pickerTree = new FolderTree($('picker-tree'), {
  load: listFolder,
  onSelect: (path) => {
    pickerChoice = path;
    $('picker-choice').textContent = path || baseLabel();
  },
});

function openPicker(action) {
  const sources = [...state.selected];
  if (!sources.length) return;
  pickerAction = { action, sources };
  pickerChoice = state.cwd;
  $('picker-dialog-title').textContent = action === 'move' ? '移动到…' : '复制到…';
  $('picker-submit').textContent = action === 'move' ? '移动到这里' : '复制到这里';
  $('picker-intro').textContent = `${action === 'move' ? '移动' : '复制'} ${sources.length} 项。请选择目标文件夹：`;
  $('picker-choice').textContent = state.cwd || baseLabel();
  $('picker-error').textContent = '';
  pickerDialog.showModal();
  pickerTree.reset(baseLabel()).then(() => pickerTree.reveal(state.cwd));
}

$('picker-form').addEventListener('submit', (e) => {
  e.preventDefault();
  const { action, sources } = pickerAction;
  withBusy($('picker-submit'), async () => {
    $('picker-error').textContent = '';
    try {
      // "." names the base folder itself: an empty destination is refused as missing.
      // Pages copied into another activity are pointed at it.
      const results = action === 'copy' && sources.every(isHtml)
        ? await copyPagesAdapted(sources, pickerChoice || '.', teacherArg())
        : (await api(`/api/teacher/${action}`, {
          method: 'POST', body: { sourcePaths: sources, destPath: pickerChoice || '.', teacher: teacherArg() },
        })).results || [];
      const failed = results.filter((r) => !r.success);
      const ok = results.length - failed.length;
      pickerDialog.close();
      if (ok) toast(`${action === 'move' ? '已移动' : '已复制'} ${ok} 项`, 'success');
      for (const f of failed) toast(`${baseName(f.path)}：${f.message}`, 'error');
      state.selected.clear();
      await reload();
      await tree.refresh('');
      await tree.reveal(state.cwd);
    } catch (err) {
      $('picker-error').textContent = err.message;
    }
  }, action === 'move' ? '正在移动' : '正在复制');
});

// ---- delete ----

async function deleteOne(button, entry) {
  const ok = await confirmDialog({
    title: '删除',
    message: entry.type === 'dir'
      ? `确定删除文件夹“${entry.name}”及其中的全部内容吗？此操作无法撤销。`
      : `确定删除“${entry.name}”吗？此操作无法撤销。`,
    okText: '删除', danger: true,
  });
  if (!ok) return;
  await withBusy(button, async () => {
    try {
      const data = await api('/api/teacher/files', { method: 'DELETE', body: { path: entry.path, confirm: true, teacher: teacherArg() } });
      toast(data.message || '删除成功', 'success');
      state.selected.delete(entry.path);
      await afterChange(parentOf(entry.path));
    } catch (e) { toastError(e); }
  });
}

async function deleteSelected(button) {
  const paths = [...state.selected];
  if (!paths.length) return;
  const ok = await confirmDialog({
    title: '批量删除',
    message: `确定删除选中的 ${paths.length} 项吗？文件夹会连同其中的内容一起删除，此操作无法撤销。`,
    okText: `删除 ${paths.length} 项`, danger: true,
  });
  if (!ok) return;
  await withBusy(button, async () => {
    try {
      const res = await fetch('/api/teacher/files/batch-delete', {
        method: 'POST', credentials: 'same-origin',
        headers: { 'Content-Type': 'application/json', Accept: 'application/json' },
        body: JSON.stringify({ paths, teacher: teacherArg() }),
      });
      const data = await res.json().catch(() => null);
      if (res.status === 401) { location.href = loginUrl(); return; }
      if (!data) throw new ApiError(`删除失败（${res.status}）`, res.status, null);
      // success is false when nothing was deleted; the errors say why.
      if (!res.ok && data.message) throw new ApiError(data.message, res.status, data);
      if (data.successCount) toast(`已删除 ${data.successCount} 项`, 'success');
      for (const err of data.errors || []) toast(err, 'error');
      state.selected.clear();
      await afterChange('');
    } catch (e) { toastError(e); }
  }, '正在删除');
}

async function afterChange(folder) {
  if (state.search) await runSearch(state.search.keyword, state.search.scope);
  else await reload();
  await tree.refresh(folder);
}

// ---- downloads ----

function downloadUrl(path) {
  const q = new URLSearchParams({ path });
  const t = teacherArg();
  if (t !== undefined) q.set('teacher', t);
  return `/api/teacher/files/download?${q}`;
}

async function downloadFile(button, path) {
  await withBusy(button, async () => {
    const url = downloadUrl(path);
    // Ask first, so a refusal is shown here instead of as a page of JSON.
    const head = await fetch(url, { method: 'HEAD', credentials: 'same-origin' }).catch(() => null);
    if (!head || !head.ok) {
      try { await api(url); } catch (e) { toastError(e); }
      return;
    }
    const a = el('a', { href: url, download: baseName(path), hidden: true });
    document.body.append(a);
    a.click();
    a.remove();
  });
}

async function downloadZip(button, paths) {
  if (!paths.length) return;
  const stamp = new Date().toISOString().slice(0, 10).replace(/-/g, '');
  const zipName = paths.length === 1 ? `${baseName(paths[0]).replace(/\.zip$/i, '')}.zip` : `课件_${stamp}.zip`;
  await withBusy(button, async () => {
    try {
      const res = await api('/api/teacher/download-zip', { method: 'POST', raw: true, body: { paths, zipName, teacher: teacherArg() } });
      saveBlob(await res.blob(), zipName);
    } catch (e) { toastError(e); }
  }, '正在打包');
}

async function extractZip(button, path) {
  const ok = await confirmDialog({
    title: '解压',
    message: `把“${baseName(path)}”解压到它所在的文件夹？同名文件会被覆盖。`,
    okText: '解压',
  });
  if (!ok) return;
  await withBusy(button, async () => {
    try {
      const data = await api('/api/teacher/extract', { method: 'POST', body: { zipPath: path, teacher: teacherArg() } });
      toast(data.message || '解压成功', 'success');
      await afterChange(parentOf(path));
    } catch (e) { toastError(e); }
  });
}

// ---- search ----

async function runSearch(keyword, scope) {
  const data = await api('/api/teacher/search', { query: { keyword, scope, path: state.cwd, teacher: teacherArg() } });
  // Result paths are relative to the searched folder and use the server's separator.
  const base = scope === 'current' ? state.cwd : '';
  const results = (data.results || []).map((r) => ({
    ...r, path: joinPath(base, String(r.path).replace(/\\/g, '/')),
  }));
  state.search = { keyword, scope, results };
  state.selected.clear();
  renderList();
  renderDetails();
}

$('search-form').addEventListener('submit', (e) => {
  e.preventDefault();
  withBusy($('search-button'), async () => {
    try {
      await runSearch($('search-input').value, $('search-scope').value);
    } catch (err) { toastError(err); }
  }, '搜索中');
});

// ---- selection and bulk actions ----

$('select-all').addEventListener('change', (e) => {
  state.selected = new Set(e.target.checked ? selectableEntries().map((i) => i.path) : []);
  renderList();
  renderDetails();
});
$('bulk-clear').addEventListener('click', () => { state.selected.clear(); renderList(); renderDetails(); });
$('bulk-move').addEventListener('click', () => openPicker('move'));
$('bulk-copy').addEventListener('click', () => openPicker('copy'));
$('bulk-zip').addEventListener('click', (e) => downloadZip(e.currentTarget, [...state.selected]));
$('bulk-delete').addEventListener('click', (e) => deleteSelected(e.currentTarget));

// ---- drawer (small screens) ----

function openDrawer() {
  $('sidebar').classList.add('open');
  $('drawer-scrim').hidden = false;
  $('drawer-toggle').setAttribute('aria-expanded', 'true');
  $('sidebar').querySelector('#tree [role=treeitem][tabindex="0"]')?.focus();
}
function closeDrawer() {
  if (!$('sidebar').classList.contains('open')) return;
  $('sidebar').classList.remove('open');
  $('drawer-scrim').hidden = true;
  $('drawer-toggle').setAttribute('aria-expanded', 'false');
}
$('drawer-toggle').addEventListener('click', () => ($('sidebar').classList.contains('open') ? closeDrawer() : openDrawer()));
$('drawer-scrim').addEventListener('click', closeDrawer);
$('drawer-close').addEventListener('click', () => { closeDrawer(); $('drawer-toggle').focus(); });
document.addEventListener('keydown', (e) => {
  if (e.key === 'Escape' && $('sidebar').classList.contains('open')) { closeDrawer(); $('drawer-toggle').focus(); }
});

// ---- administrator: root mode and other teachers ----

async function setupScope() {
  if (!state.user.isAdmin) return;
  const select = $('scope-select');
  $('scope-field').hidden = false;
  clear(select,
    el('option', { value: 'own' }, `我的课件（${state.user.username}）`),
    el('option', { value: 'root' }, '全部教师（根目录）'));
  try {
    const data = await api('/api/teacher/files', { query: { path: '', teacher: '' } });
    const teachers = (data.items || []).filter((i) => i.type === 'dir' && i.path !== state.user.username);
    if (teachers.length) {
      select.append(el('optgroup', { label: '其他教师' }, teachers.map((t) => el('option', { value: `t:${t.path}` }, t.path))));
    }
  } catch (e) { toastError(e); }
  select.value = state.scope === 'other' ? `t:${state.other}` : state.scope;
  select.addEventListener('change', () => {
    const v = select.value;
    if (v.startsWith('t:')) { state.scope = 'other'; state.other = v.slice(2); } else { state.scope = v; state.other = ''; }
    document.dispatchEvent(new CustomEvent('workspace-scope'));
    startScope('');
  });
}

async function startScope(path) {
  state.selected.clear();
  cwdMeta = null;
  await tree.reset(baseLabel());
  if (!(await navigate(path)) && path) await navigate('');
}

// ---- start ----

function decorateButtons() {
  clear($('btn-upload'), icon('upload'), '上传文件');
  clear($('btn-upload-folder'), icon('folder'), '上传文件夹');
  clear($('btn-new-folder'), icon('folderPlus'), '新建文件夹');
  clear($('btn-generate'), icon('sparkle'), '生成网页');
  clear($('search-button'), icon('search'));
  clear($('bulk-move'), icon('move'), '移动');
  clear($('bulk-copy'), icon('copy'), '复制');
  clear($('bulk-zip'), icon('download'), '打包下载');
  clear($('bulk-delete'), icon('trash'), '删除');
  clear($('drawer-toggle'), icon('menu'));
  clear($('drawer-close'), icon('close'));
  $('btn-upload').addEventListener('click', () => $('file-input').click());
  $('btn-upload-folder').addEventListener('click', () => $('folder-input').click());
  $('btn-new-folder').addEventListener('click', openNewFolder);
}

// A path from the address is used only when its folder still exists, since listing a
// missing path would create it.
async function initialPath(path) {
  if (!path) return '';
  try {
    const items = await listFolder(parentOf(path));
    return items.some((i) => i.path === path && i.type === 'dir') ? path : '';
  } catch {
    return '';
  }
}

async function main() {
  decorateButtons();
  state.user = await startPage('teacher');
  const hash = new URLSearchParams(location.hash.slice(1));
  if (state.user.isAdmin && hash.get('scope') === 'root') state.scope = 'root';
  else if (state.user.isAdmin && hash.get('teacher')) { state.scope = 'other'; state.other = hash.get('teacher'); }
  await setupScope();
  await tree.reset(baseLabel());
  await navigate(await initialPath(hash.get('path') || ''));
  document.dispatchEvent(new CustomEvent('workspace-ready'));
  draftDialog('folder-dialog', openNewFolder);
  // The generation dialog registers itself (generate.js).
  draftDialog('rename-dialog', (path) => { if (path) openRename(path); }, { state: () => renaming || null });
  await restoreDrafts();
  // The AI workbench sends teachers here to generate a page.
  if (hash.get('generate') && !$('btn-generate').hidden) $('btn-generate').click();
}

// The page generation panel hooks in through this small interface.
export const workspace = {
  get state() { return state; },
  teacherArg, listFolder, pageUrl, ownerOf, baseLabel, reload, navigate,
  refreshTree: (path) => tree.refresh(path),
};
window.tessivarWorkspace = workspace;

main().catch((e) => { if (e.status !== 401) toastError(e); });
