// The teacher's workspace: folder tree, file list, search, selection and the small-screen
// drawer. Uploads, changes to files, the details panel and the administrator's scope are
// panels of their own beside this module.
import {
  api, el, clear, icon, toastError, withBusy, startPage, formatSize, formatTime, draftDialog, restoreDrafts,
} from './common.js.js';
import { FolderTree } from './folder_tree.js';
import {
  state, $, teacherArg, ownerOf, pageUrl, baseLabel, joinPath, parentOf, isHtml, isZip, shownEntries,
  listFolder, view,
} from './workspace_state.js';
import { renderDetails, forgetFolderMeta } from './workspace_details.js';
import {
  openNewFolder, openRename, openPicker, deleteOne, deleteSelected, downloadFile, downloadZip, extractZip,
  renamingPath,
} from './workspace_file_ops.js';
import { setupScope } from './workspace_admin_scope.js';
import './workspace_uploads.js';


function fileIcon(entry) {
  if (entry.type === 'dir') return icon('folder', 'icon icon-folder');
  if (isHtml(entry.name)) return icon('html', 'icon icon-html');
  if (isZip(entry.name)) return icon('zip', 'icon icon-file');
  if (/\.(png|jpe?g|gif|svg|webp|bmp)$/i.test(entry.name)) return icon('image', 'icon icon-file');
  return icon('file', 'icon icon-file');
}

// ---- elements ----

const rows = $('file-rows');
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
  tr.addEventListener('click', (e) => {
    if (e.target.closest('a, button, input, label')) return;
    showDetailsOf(path);
  });
  return tr;
}

// A click on a row (not on one of its controls) selects that entry alone, so its details
// (a page's QR code and address) show without ticking a box. Where the details sit below
// the list, they are brought into view.
function showDetailsOf(path) {
  state.selected = new Set([path]);
  renderList();
  renderDetails();
  if (window.matchMedia('(max-width: 1180px)').matches) {
    $('details').scrollIntoView({ block: 'start', behavior: 'smooth' });
  }
}

const selectableEntries = () => shownEntries().filter((e) => !isProtectedFolder(e));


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

async function afterChange(folder) {
  if (state.search) await runSearch(state.search.keyword, state.search.scope);
  else await reload();
  await view.refreshTree(folder);
}

Object.assign(view, {
  navigate, reload, afterChange, renderList, renderDetails,
  refreshTree: async (path) => {
    await tree.refresh(path);
    // The task panel lists the first-level folders: it follows every change of the tree.
    document.dispatchEvent(new CustomEvent('workspace-changed'));
  },
  revealTree: (path) => tree.reveal(path),
});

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

async function startScope(path) {
  state.selected.clear();
  forgetFolderMeta();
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
  // Named, and not the menu's icon: on a phone it stands beside the top bar's 菜单 button.
  clear($('drawer-toggle'), icon('folder'), '文件夹');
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
  await setupScope(() => startScope(''));
  await tree.reset(baseLabel());
  await navigate(await initialPath(hash.get('path') || ''));
  document.dispatchEvent(new CustomEvent('workspace-ready'));
  draftDialog('folder-dialog', openNewFolder);
  // The generation dialog registers itself (generate.js).
  draftDialog('rename-dialog', (path) => { if (path) openRename(path); }, { state: renamingPath });
  await restoreDrafts();
  // The AI workbench sends teachers here to generate a page.
  if (hash.get('generate') && !$('btn-generate').hidden) $('btn-generate').click();
}

// The page generation panel hooks in through this small interface.
export const workspace = {
  get state() { return state; },
  teacherArg, listFolder, pageUrl, ownerOf, baseLabel, reload, navigate,
  refreshTree: (path) => view.refreshTree(path),
};
window.tessivarWorkspace = workspace;

main().catch((e) => { if (e.status !== 401) toastError(e); });
