// The workspace's changes to files and folders: new folder, rename, move and copy, delete,
// downloads and extraction.
import {
  api, el, toast, toastError, confirmDialog, withBusy, setupDialog, saveBlob, ApiError, loginUrl,
} from './common.js.js';
import { FolderTree } from './folder_tree.js';
import { offerKeepActivity, copyPagesAdapted } from './activity_pages.js';
import {
  state, $, teacherArg, baseLabel, parentOf, baseName, isHtml, shownEntries, ownerOf, listFolder, view,
} from './workspace_state.js';

const folderDialog = setupDialog($('folder-dialog'));
export function openNewFolder() {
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
      await view.reload();
      await view.refreshTree(state.cwd);
    } catch (err) {
      $('folder-error').textContent = err.message;
      $('folder-name').focus();
    }
  }, '正在创建');
});

// ---- rename ----

const renameDialog = setupDialog($('rename-dialog'));
let renaming = '';
// The path being renamed, kept with the dialog's draft.
export const renamingPath = () => renaming || null;
export function openRename(path) {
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
      await view.reload();
      await view.refreshTree(parentOf(renaming));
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

export function openPicker(action) {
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
      await view.reload();
      await view.refreshTree('');
      await view.revealTree(state.cwd);
    } catch (err) {
      $('picker-error').textContent = err.message;
    }
  }, action === 'move' ? '正在移动' : '正在复制');
});

// ---- delete ----

export async function deleteOne(button, entry) {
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
      await view.afterChange(parentOf(entry.path));
    } catch (e) { toastError(e); }
  });
}

export async function deleteSelected(button) {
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
      await view.afterChange('');
    } catch (e) { toastError(e); }
  }, '正在删除');
}


// ---- downloads ----

function downloadUrl(path) {
  const q = new URLSearchParams({ path });
  const t = teacherArg();
  if (t !== undefined) q.set('teacher', t);
  return `/api/teacher/files/download?${q}`;
}

export async function downloadFile(button, path) {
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

export async function downloadZip(button, paths) {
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

export async function extractZip(button, path) {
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
      await view.afterChange(parentOf(path));
    } catch (e) { toastError(e); }
  });
}
