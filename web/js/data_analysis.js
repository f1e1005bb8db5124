// "AI 分析" in the data viewer: the activity's answers go to the configured text model (the
// page says so first); its report streams in, is shown in an isolated frame, and can be kept
// as a page of the activity.
import {
  api, el, clear, toast, withBusy, formatSeconds, ApiError, withProgress, aiSetupHint,
} from './common.js.js';

const POLL_MS = 1000;
const $ = (id) => document.getElementById(id);

function requestId() {
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  return [...bytes].map((b) => b.toString(16).padStart(2, '0')).join('');
}

export function setupAnalysis(view) {
  const panel = $('analysis');
  const toggle = $('btn-analyze');
  const error = $('analysis-error');
  const progress = $('analysis-progress');
  const result = $('analysis-result');
  toggle.addEventListener('click', () => {
    panel.hidden = !panel.hidden;
    toggle.setAttribute('aria-expanded', String(!panel.hidden));
    if (!panel.hidden) panel.scrollIntoView({ block: 'nearest' });
  });

  const body = () => {
    const b = { activity_id: view.activity };
    if (view.teacher && view.teacher !== view.user.username) b.teacher = view.teacher;
    return b;
  };

  function showError(e) {
    const text = e instanceof ApiError || e instanceof Error ? e.message : String(e);
    const hint = aiSetupHint(text, view.user.isAdmin);
    if (hint) clear(error, hint);
    else error.textContent = text;
    error.hidden = false;
  }

  function showReport(html) {
    const frame = el('iframe', { class: 'preview-frame', title: 'AI 分析报告', sandbox: 'allow-scripts' });
    frame.srcdoc = html;
    const save = el('button', { class: 'btn btn-primary', type: 'button', id: 'btn-analysis-save' }, '保存为网页');
    const saved = el('p', { class: 'notice notice-success', hidden: true });
    save.addEventListener('click', () => withBusy(save, async () => {
      try {
        const data = await api('/api/ai/save-analysis', { method: 'POST', body: { ...body(), html } });
        clear(saved, `${data.message}，`, el('a', { href: data.fileUrl, target: '_blank', rel: 'noopener' }, '打开报告'));
        saved.hidden = false;
        toast(data.message, 'success');
      } catch (e) { showError(e); }
    }, '正在保存'));
    clear(result, el('h3', { class: 'section-title', text: '分析报告' }), frame,
      el('div', { class: 'row' }, save, el('span', { class: 'small muted', text: '报告会保存到本活动的文件夹，学生也能打开。' })), saved);
    result.hidden = false;
  }

  $('btn-analyze-start').addEventListener('click', (e) => withBusy(e.currentTarget, async () => {
    error.hidden = true;
    result.hidden = true;
    const id = requestId();
    const elapsed = el('b', { text: '0 秒' });
    const chars = el('b', { text: '0' });
    const preview = el('pre', { class: 'preview-frame', style: 'overflow:auto;white-space:pre-wrap;word-break:break-all;font-size:13px;padding:12px;margin:0;max-height:240px', 'aria-label': '模型正在写的报告', tabindex: 0 });
    clear(progress,
      el('span', { class: 'row' }, el('span', { class: 'spinner', 'aria-hidden': 'true' }), '模型正在分析作答…'),
      el('div', { class: 'gen-stats' }, el('span', {}, '已用时间：', elapsed), el('span', {}, '已收到：', chars, ' 个字符')),
      preview);
    progress.hidden = false;
    const show = (p) => {
      if (typeof p.elapsed === 'number') elapsed.textContent = formatSeconds(p.elapsed);
      chars.textContent = String(p.chars ?? 0);
      if (p.preview) { preview.textContent = p.preview; preview.scrollTop = preview.scrollHeight; }
    };
    try {
      const data = await withProgress('/api/ai/progress', id, show,
        () => api('/api/ai/analyze-task', { method: 'POST', body: { ...body(), requestId: id } }), { everyMs: POLL_MS });
      progress.hidden = true;
      showReport(data.html);
      toast(data.message || '分析完成', 'success');
    } catch (err) {
      progress.hidden = true;
      showError(err);
    }
  }, '正在分析'));
}
