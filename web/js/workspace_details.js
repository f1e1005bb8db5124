// The right-hand panel: the selected file or folder, its flags, its page's QR code and the
// link to its students' data; administrators set a folder's trust here.
import {
  api, el, clear, icon, toast, toastError, formatSize, formatTime, qrBlock, FLAG_NAMES,
} from './common.js.js';
import {
  state, teacherArg, ownerOf, pageUrl, baseLabel, parentOf, baseName, isHtml, shownEntries, listFolder, view,
} from './workspace_state.js';

const details = document.getElementById('details');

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

export function renderDetails() {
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
    !isBase ? el('div', { class: 'row' }, flag(FLAG_NAMES.public, !!folder.public), flag(FLAG_NAMES.allowOtherTeachers, !!folder.allowOtherTeachers), flag('受信任', !!folder.trusted)) : null,
    !isBase ? trustField(folder) : null,
    page ? qrBlock(pageUrl(page.path), `学生扫码打开 ${page.name}`) : null,
    !isBase ? el('div', { class: 'row' }, entry ? el('button', { class: 'btn', type: 'button', onclick: () => view.navigate(folder.path) }, icon('folder'), '打开文件夹') : null, dataViewerLink(folder.path, page && page.path)) : null));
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
export function forgetFolderMeta() {
  cwdMeta = null;
}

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
