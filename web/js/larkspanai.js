// The AI workbench: one place for the teacher's AI tools. Page generation opens the
// workspace's generation panel; pictures and clips are made into a folder of the teacher's
// courseware with live status while the provider works; the questions of a published quiz
// page are read into its task folder.
import {
  $, api, clear, el, startPage, toast, withBusy, formatSeconds, encodePath, ApiError, withProgress,
  aiSetupHint,
} from './common.js.js';

const POLL_MS = 1000;
const PROVIDER_STATES = {
  PENDING: '排队等待中', RUNNING: '正在生成', SUCCEEDED: '已完成', FAILED: '生成失败', TIMEOUT: '等待超时',
};
const STAGES = {
  generating: '模型正在生成', creating: '正在创建生成任务', polling: '任务已提交，正在等待结果', downloading: '正在把结果保存到文件夹',
};

let user;

function requestId() {
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  return [...bytes].map((b) => b.toString(16).padStart(2, '0')).join('');
}

function showError(box, e) {
  const text = e instanceof ApiError || e instanceof Error ? e.message : String(e);
  const hint = aiSetupHint(text, user.isAdmin);
  if (hint) clear(box, hint);
  else box.textContent = text;
  box.hidden = false;
  box.scrollIntoView({ block: 'nearest' });
}

function require(fields, box) {
  for (const [input, message] of fields) {
    if (!input.value.trim()) {
      box.textContent = message;
      box.hidden = false;
      input.focus();
      return false;
    }
  }
  box.hidden = true;
  return true;
}

function linkRow(url) {
  const href = `/${encodePath(url)}`;
  return el('div', { class: 'row' },
    el('a', { class: 'btn', href, target: '_blank', rel: 'noopener' }, '在新标签页打开'),
    el('span', { class: 'small muted mono', style: 'word-break:break-all', text: url }));
}

function folderOf(url) {
  const parts = url.split('/').filter(Boolean);
  return parts.slice(2, -1).join('/');
}

// ---- folders offered in the inputs ----

async function loadFolders() {
  try {
    const data = await api('/api/teacher/files', { query: { path: '' } });
    const dirs = (data.items || []).filter((i) => i.type === 'dir' && !['data', 'uploads'].includes(i.name));
    clear($('#wb-folders'), dirs.map((d) => el('option', { value: d.path || d.name })));
  } catch { /* typing a folder still works */ }
}

// ---- image ----

async function loadImageModels() {
  try {
    const data = await api('/api/ai/config');
    const models = data.config?.image_model?.available_models || [];
    const select = $('#img-model');
    for (const m of models) select.append(el('option', { value: m, text: m }));
  } catch { /* the default model is used */ }
}

function setupImage() {
  const form = $('#image-form');
  const error = $('#img-error');
  const status = $('#img-status');
  const result = $('#img-result');
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    if (!require([[$('#img-prompt'), '请填写画面描述'], [$('#img-folder'), '请填写保存到哪个文件夹'], [$('#img-name'), '请填写文件名']], error)) return;
    const body = {
      prompt: $('#img-prompt').value,
      targetFolder: $('#img-folder').value.trim(),
      fileName: $('#img-name').value.trim(),
      model: $('#img-model').value,
      requestId: requestId(),
    };
    withBusy($('#img-go'), async () => {
      result.hidden = true;
      status.hidden = false;
      const elapsed = el('b', { text: '0 秒' });
      clear(status, el('span', { class: 'row' }, el('span', { class: 'spinner', 'aria-hidden': 'true' }), '模型正在画图…'), el('span', {}, '已用时间：', elapsed));
      try {
        const data = await withProgress('/api/ai/progress', body.requestId, (p) => {
          if (typeof p.elapsed === 'number') elapsed.textContent = formatSeconds(p.elapsed);
        }, () => api('/api/ai/generate-image', { method: 'POST', body }), { everyMs: POLL_MS });
        status.hidden = true;
        const src = `/${encodePath(data.imageUrl)}?t=${Date.now()}`;
        clear(result,
          el('p', { class: 'notice notice-success', text: `已保存到文件夹“${folderOf(data.imageUrl)}”` }),
          el('img', { src, alt: body.prompt.slice(0, 80), class: 'wb-preview' }),
          linkRow(data.imageUrl));
        result.hidden = false;
        toast(data.message || '图片生成成功', 'success');
      } catch (e) {
        status.hidden = true;
        showError(error, e);
      }
    }, '正在生成');
  });
}

// ---- video ----

function setupVideo() {
  const form = $('#video-form');
  const error = $('#vid-error');
  const status = $('#vid-status');
  const result = $('#vid-result');
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    if (!require([[$('#vid-prompt'), '请填写视频内容'], [$('#vid-folder'), '请填写保存到哪个文件夹']], error)) return;
    const body = {
      prompt: $('#vid-prompt').value,
      activityName: $('#vid-folder').value.trim(),
      fileName: $('#vid-name').value.trim(),
      requestId: requestId(),
    };
    withBusy($('#vid-go'), async () => {
      result.hidden = true;
      status.hidden = false;
      const elapsed = el('b', { text: '0 秒' });
      const stage = el('span', { text: '正在请求模型…' });
      const provider = el('b', { text: '—' });
      clear(status,
        el('span', { class: 'row' }, el('span', { class: 'spinner', 'aria-hidden': 'true' }), stage),
        el('div', { class: 'gen-stats' }, el('span', {}, '已用时间：', elapsed), el('span', {}, '服务商状态：', provider)),
        el('p', { class: 'small muted', text: '视频一般需要几分钟。请不要关闭这个页面。' }));
      try {
        const data = await withProgress('/api/ai/progress', body.requestId, (p) => {
          if (typeof p.elapsed === 'number') elapsed.textContent = formatSeconds(p.elapsed);
          if (p.stage && STAGES[p.stage]) stage.textContent = STAGES[p.stage];
          if (p.providerStatus) provider.textContent = PROVIDER_STATES[p.providerStatus] || p.providerStatus;
        }, () => api('/api/ai/generate-video', { method: 'POST', body }), { everyMs: POLL_MS });
        status.hidden = true;
        clear(result,
          el('p', { class: 'notice notice-success', text: `已保存到文件夹“${data.folder}”` }),
          el('video', { src: `/${encodePath(data.fileUrl)}`, controls: true, class: 'wb-preview', 'aria-label': '生成的视频' }),
          linkRow(data.fileUrl));
        result.hidden = false;
        toast(data.message || '视频生成成功', 'success');
      } catch (e) {
        status.hidden = true;
        showError(error, e);
      }
    }, '正在生成');
  });
}

// ---- questions ----

async function loadPages() {
  const folder = $('#q-folder').value.trim();
  const select = $('#q-page');
  if (!folder) {
    clear(select, el('option', { value: '', text: '先填写任务文件夹' }));
    return;
  }
  try {
    const data = await api('/api/teacher/files', { query: { path: folder } });
    const pages = (data.items || []).filter((i) => i.type !== 'dir' && /\.html?$/i.test(i.name));
    clear(select, pages.length
      ? pages.map((p) => el('option', { value: `${folder}/${p.name}`, text: p.name }))
      : [el('option', { value: '', text: '这个文件夹里没有网页' })]);
  } catch {
    clear(select, el('option', { value: '', text: '找不到这个文件夹' }));
  }
}

function questionList(data) {
  const questions = data.questions || {};
  const options = data.options || {};
  const keys = Object.keys(questions);
  if (!keys.length) return el('p', { class: 'muted', text: '页面里没有找到按本系统格式写的题目。可以勾选“宽松识别”再试一次。' });
  return el('ol', { class: 'wb-questions' }, keys.map((k) => el('li', {},
    el('span', { text: questions[k] }),
    (options[k] || []).length ? el('ul', {}, options[k].map((o) => el('li', { text: o }))) : null)));
}

function setupQuestions() {
  const form = $('#q-form');
  const error = $('#q-error');
  const result = $('#q-result');
  let timer = null;
  $('#q-folder').addEventListener('input', () => { clearTimeout(timer); timer = setTimeout(loadPages, 400); });
  $('#q-folder').addEventListener('change', loadPages);
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    if (!require([[$('#q-folder'), '请填写任务文件夹'], [$('#q-page'), '请选择测验页面']], error)) return;
    withBusy($('#q-go'), async () => {
      try {
        const data = await api('/api/ai/generate-task-questions', {
          method: 'POST',
          body: {
            teacher: user.username,
            activity_id: $('#q-folder').value.trim(),
            html_file_path: $('#q-page').value,
            use_local: $('#q-lenient').checked,
          },
        });
        const count = Object.keys(data.data?.questions || {}).length;
        clear(result, el('h3', { class: 'section-title', text: `找到 ${count} 道题，已保存到任务文件夹` }), questionList(data.data || {}));
        result.hidden = false;
        toast(data.message || '题目生成成功', 'success');
      } catch (e) {
        result.hidden = true;
        showError(error, e);
      }
    }, '正在提取');
  });
}

async function main() {
  user = await startPage('workbench');
  setupImage();
  setupVideo();
  setupQuestions();
  await Promise.all([loadFolders(), loadImageModels()]);
}

main();
