// The teacher's speech tool: text and a voice style (built-in or custom) in, an MP3 out that
// plays here, downloads, or goes into a courseware page by its /speech/ address; below, the
// files made so far with play and download.
import {
  $, api, clear, copyText, el, formatSize, formatTime, loginUrl, startPage, studentUrl, toast,
  toastError, withBusy,
} from './common.js.js';

const MAX_CHARS = 5000;
const text = $('#text');
const style = $('#style');
const rate = $('#rate');
const pitch = $('#pitch');
const player = $('#player');
let styles = [];
let current = null;  // the name of the file in the player

const signed = (n, unit) => `${n >= 0 ? '+' : ''}${n}${unit}`;
const number = (s) => Number.parseInt(String(s || '0'), 10) || 0;
const chars = (s) => Array.from(s).length;

function showValues() {
  $('#rate-value').textContent = signed(number(rate.value), '%');
  $('#pitch-value').textContent = signed(number(pitch.value), 'Hz');
}

function applyStyle() {
  const s = styles[style.selectedIndex];
  if (!s) return;
  rate.value = number(s.rate);
  pitch.value = number(s.pitch);
  showValues();
}

function countChars() {
  const n = chars(text.value);
  $('#text-count').textContent = `${n} / ${MAX_CHARS} 字`;
  $('#text-count').classList.toggle('field-error', n > MAX_CHARS);
  if (n <= MAX_CHARS && text.value.trim()) $('#text-error').textContent = '';
}

async function loadStyles() {
  const r = await api('/api/tts/styles');
  styles = r.styles || [];
  const builtIn = styles.filter((s) => !s.is_custom);
  const custom = styles.filter((s) => s.is_custom);
  const option = (s) => el('option', { value: s.name, text: `${s.label}（${s.rate}，${s.pitch}）` });
  clear(style,
    el('optgroup', { label: '内置风格' }, builtIn.map(option)),
    custom.length ? el('optgroup', { label: '自定义风格' }, custom.map(option)) : null);
  applyStyle();
}

async function loadEngine() {
  try {
    const { engine } = await api('/api/tts/engine');
    let line = `当前语音引擎：${engine.label}`;
    if (engine.problem) line += `（${engine.problem}）`;
    if (engine.engine !== 'offline' && engine.fallback_offline) line += '；在线服务失败时改用离线语音';
    $('#engine').textContent = line;
  } catch (e) {
    if (e.status !== 401) $('#engine').textContent = '';
  }
}

function speechUrl(name) {
  return `${location.origin}/speech/${encodeURIComponent(name)}`;
}

function snippet(name) {
  return `<audio controls src="/speech/${encodeURIComponent(name)}"></audio>`;
}

function show(name, src, autoplay) {
  current = name;
  $('#result').hidden = false;
  $('#result-name').textContent = name;
  player.src = src;
  const download = $('#download');
  download.href = `/speech/${encodeURIComponent(name)}`;
  download.setAttribute('download', name);
  $('#snippet').value = snippet(name);
  for (const row of document.querySelectorAll('.speech-files tbody tr'))
    row.classList.toggle('current', row.dataset.name === name);
  if (autoplay) player.play().catch(() => { /* the browser may want a click first */ });
}

// Reads the refusal the server sent: {success false, error}, with Retry-After when busy.
async function refusal(response) {
  let message = `生成失败（${response.status}）`;
  try {
    const data = await response.json();
    if (data && data.error) message = data.error;
  } catch { /* not JSON */ }
  const retry = response.headers.get('Retry-After');
  if (response.status === 503 && retry) message = `语音合成${message}，请 ${retry} 秒后再试`;
  else if (response.status === 503) message = `语音合成${message}，请稍后再试`;
  return message;
}

async function generate() {
  const value = text.value;
  const n = chars(value);
  const error = $('#text-error');
  if (!value.trim()) { error.textContent = '请先输入要朗读的文字'; text.focus(); return; }
  if (n > MAX_CHARS) { error.textContent = `文字太长：最多 ${MAX_CHARS} 字，现在 ${n} 字`; text.focus(); return; }
  error.textContent = '';
  const s = styles[style.selectedIndex];
  const body = {
    text: value,
    voice: s ? s.voice : undefined,
    rate: signed(number(rate.value), '%'),
    pitch: signed(number(pitch.value), 'Hz'),
  };
  let response;
  try {
    response = await fetch('/api/tts/generate', {
      method: 'POST', credentials: 'same-origin',
      headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body),
    });
  } catch {
    toast('无法连接服务器，请检查网络后重试', 'error');
    return;
  }
  if (!response.ok) { toast(await refusal(response), 'error'); return; }
  const name = response.headers.get('X-TTS-Filename') || '';
  const blob = await response.blob();
  await loadFiles();
  show(name, URL.createObjectURL(blob), true);
  toast(`已生成 ${name}`, 'success');
}

function fileRow(f) {
  const play = el('button', { class: 'btn btn-sm', type: 'button', 'aria-label': `播放 ${f.name}` }, '播放');
  play.addEventListener('click', () => show(f.name, f.url, true));
  return el('tr', { dataset: { name: f.name }, class: f.name === current ? 'current' : null },
    el('td', {}, el('span', { class: 'mono', text: f.name })),
    el('td', { class: 'num col-meta', text: formatSize(f.size) }),
    el('td', { class: 'num col-meta', text: formatTime(f.modified) }),
    el('td', { class: 'actions' },
      play, ' ',
      el('a', { class: 'btn btn-sm', href: f.url, download: f.name, 'aria-label': `下载 ${f.name}` }, '下载')));
}

async function loadFiles() {
  const box = $('#files');
  try {
    const r = await api('/api/tts/files');
    const files = r.files || [];
    if (!files.length) {
      clear(box, el('div', { class: 'empty' }, el('p', { text: '还没有生成过语音。输入文字，点“生成并试听”。' })));
      return;
    }
    clear(box, el('div', { class: 'table-wrap', tabindex: 0, role: 'region', 'aria-label': '已生成的语音列表' },
      el('table', { class: 'table speech-files' },
        el('thead', {}, el('tr', {},
          el('th', { scope: 'col', text: '文件' }), el('th', { scope: 'col', class: 'num col-meta', text: '大小' }),
          el('th', { scope: 'col', class: 'num col-meta', text: '生成时间' }), el('th', { scope: 'col', class: 'num', text: '操作' }))),
        el('tbody', {}, files.map(fileRow)))));
  } catch (e) {
    if (e.status === 401) { location.href = loginUrl(); return; }
    clear(box, el('p', { class: 'notice notice-error', role: 'alert', text: `读取列表失败：${e.message}` }));
  }
}

async function copyAndSay(value, what, button) {
  await copyText(value);
  toast(`已复制${what}`, 'success');
  button.focus();
}

async function main() {
  await startPage('speech');
  style.addEventListener('change', applyStyle);
  rate.addEventListener('input', showValues);
  pitch.addEventListener('input', showValues);
  text.addEventListener('input', countChars);
  $('#reset').addEventListener('click', applyStyle);
  const button = $('#generate');
  $('#compose').addEventListener('submit', (e) => {
    e.preventDefault();
    withBusy(button, generate, '正在合成');
  });
  $('#refresh').addEventListener('click', (e) => withBusy(e.currentTarget, loadFiles, '正在刷新'));
  $('#copy-url').addEventListener('click', (e) => copyAndSay(studentUrl(speechUrl(current)), '地址', e.currentTarget));
  $('#copy-snippet').addEventListener('click', (e) => copyAndSay(snippet(current), ' <audio> 代码', e.currentTarget));
  countChars();
  await Promise.all([loadStyles(), loadEngine(), loadFiles()]);
}

main().catch((e) => { if (e.status !== 401) toastError(e); });
