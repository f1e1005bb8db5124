// The workspace's uploads: files and folders from the choosers or dropped onto the list, two
// at a time, each with its progress bar, refused here when over the server's limit.
import { api, el, clear, toast, formatSize, postFormWithProgress, ApiError } from './common.js.js';
import { state, $, teacherArg, view } from './workspace_state.js';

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
  await view.reload();
  view.refreshTree(state.cwd);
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
