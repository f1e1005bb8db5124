// Copying a web page into the teacher's courseware: the address, the target folder (typed
// or chosen from the teacher's tree), the options; while the server works, its conversion
// log as it grows; at the end whether the copy works without internet (and, if not, what
// will not show), the files written and a link to the local copy.
import { api, el, clear, readProgress, toast, withBusy, withProgress, startPage, coursewareUrl } from './common.js.js';
import { FolderTree } from './folder_tree.js';

const $ = (id) => document.getElementById(id);
const OPTIONS = ['download_external', 'extract_inline', 'extract_images', 'no_clean', 'keep_audio', 'force_pw'];
const POLL_MS = 800;

let teacher = '';

function requestId() {
  // crypto.randomUUID needs a secure context; classroom addresses are plain http.
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  return [...bytes].map((b) => b.toString(16).padStart(2, '0')).join('');
}

async function listFolder(path) {
  const data = await api('/api/teacher/files', { query: { path } });
  return data.items || [];
}

function setupPicker() {
  const target = $('save-path');
  const button = $('choose-folder');
  const picker = $('folder-picker');
  const tree = new FolderTree(picker.querySelector('ul'), {
    load: listFolder,
    onSelect: (path) => { if (path) target.value = path; },
  });
  button.addEventListener('click', async () => {
    const open = picker.hidden;
    picker.hidden = !open;
    button.setAttribute('aria-expanded', String(open));
    if (open) await tree.reset('我的课件');
  });
}

function showLog(text) {
  const log = $('log');
  const atEnd = log.scrollTop + log.clientHeight >= log.scrollHeight - 8;
  log.textContent = text;
  if (atEnd) log.scrollTop = log.scrollHeight;
}

// The server opened the copy with the network cut off; only its word says "works offline".
function showOffline(offline) {
  const verdict = $('offline-verdict');
  const problems = (offline && offline.problems) || [];
  let text;
  let kind;
  if (offline && offline.ready) {
    text = '页面不再引用外部资源，断网也能使用。';
    kind = 'notice-success';
  } else if (problems.length) {
    text = `断网时以下内容无法显示（共 ${problems.length} 项）：`;
    kind = 'notice-warning';
  } else {
    text = (offline && offline.note) || '没有检查副本能否断网使用。';
    kind = 'notice-warning';
  }
  if (offline && !offline.checked && problems.length) text = `${offline.note || '没有在浏览器中检查副本'}。${text}`;
  verdict.className = `notice ${kind}`;
  verdict.textContent = text;
  clear($('offline-problems'), problems.map((p) => el('li', {}, [
    p.address ? el('code', { text: p.address }) : null,
    p.address ? ` ${p.reason}` : p.reason,
  ].filter(Boolean))));
}

function showResult(data) {
  showOffline(data.offline);
  clear($('files'), (data.files || []).map((name) => el('li', { text: name })));
  // The server names the copy's address, its folder already normalized.
  const parts = String(data.page_url || '').split('/').filter(Boolean);
  $('open-copy').href = parts.length ? `/${parts.map(encodeURIComponent).join('/')}`
    : coursewareUrl(teacher, data.output_path || '', 'index.html');
  $('result').hidden = false;
}

async function convert(body) {
  const status = $('log-status');
  const error = $('convert-error');
  error.hidden = true;
  $('result').hidden = true;
  showLog('');
  status.textContent = '正在抓取和整理网页，可能需要几秒到几分钟…';
  const progressRoute = '/api/web2local/progress';
  try {
    const data = await withProgress(progressRoute, body.requestId,
      (p) => { if (p.success && p.preview) showLog(p.preview); },
      () => api('/api/web2local/convert', { method: 'POST', body }), { firstMs: 300, everyMs: POLL_MS });
    showLog((data.logs || []).join('\n'));
    status.textContent = data.message || '转换完成';
    showResult(data);
    toast('网页已复制到课件', 'success');
  } catch (e) {
    status.textContent = '转换失败。';
    // The answer of a failed conversion carries no log; what was logged up to the failure
    // is still kept with the request.
    const p = await readProgress(progressRoute, body.requestId);
    if (p && p.success && p.preview) showLog(p.preview);
    error.textContent = e.message || String(e);
    error.hidden = false;
  }
}

async function main() {
  const user = await startPage('web2local');
  teacher = user.username;
  setupPicker();
  $('convert-form').addEventListener('submit', (e) => {
    e.preventDefault();
    const url = $('url').value.trim();
    const error = $('convert-error');
    if (!/^https?:\/\//i.test(url)) {
      error.textContent = '请输入以 http:// 或 https:// 开头的网页地址';
      error.hidden = false;
      $('url').focus();
      return;
    }
    const body = { url, savePath: $('save-path').value.trim(), requestId: requestId() };
    for (const name of OPTIONS) body[name] = $(`opt-${name}`).checked;
    withBusy($('convert'), () => convert(body), '正在复制');
  });
}

main();
