// The speech engine on the AI settings page: which engine speaks and, for administrators,
// how the online one is reached (the key masked). It is set in config.ini's [TTS] section.
import { $, api, clear, el } from './common.js.js';

const ENGINES = {
  offline: '离线语音（espeak-ng，无需联网）',
  ssml: '在线神经语音（SSML 接口）',
  openai: '在线语音（OpenAI 兼容 /audio/speech）',
};

function item(label, value) {
  return el('div', {}, el('dt', { class: 'muted', text: label }), el('dd', { style: 'margin:0', text: value || '（未设置）' }));
}

async function load() {
  const card = $('#tts-settings');
  let engine;
  try {
    ({ engine } = await api('/api/tts/engine', { noRedirect: true }));
  } catch {
    return;  // the page itself says what went wrong
  }
  const rows = [item('引擎', ENGINES[engine.engine] || engine.engine)];
  if (engine.engine !== 'offline') {
    if ('base_url' in engine) {
      rows.push(item('接口地址（base_url）', engine.base_url));
      if (engine.engine === 'ssml') rows.push(item('区域（region）', engine.region));
      if (engine.engine === 'openai') rows.push(item('模型（model）', engine.model), item('固定声音（voice）', engine.voice || '按风格'));
      rows.push(item('API 密钥', engine.api_key), item('超时', `${engine.timeout} 秒`));
    }
    rows.push(item('在线服务失败时', engine.fallback_offline ? '改用离线语音' : '报告失败，不改用离线语音'));
  }
  let status = engine.available ? '可以使用' : `不能使用：${engine.problem}`;
  if (!engine.can_speak) status = '不能使用：没有可用的语音引擎（TTS服务未安装）';
  rows.push(item('状态', status));
  clear(card,
    el('div', { class: 'section-title' }, el('h2', { id: 'tts-title', text: '语音合成' }),
      el('span', { class: 'muted small', text: '“语音朗读”页面和课件里的朗读所用的引擎。' })),
    el('dl', { class: 'form-grid', style: 'margin:0' }, rows),
    el('p', { class: 'small muted', text: '在程序目录的 config.ini 中用 [TTS] 一节设置（engine = offline、ssml 或 openai，以及 base_url、api_key、region、model、fallback = offline），重启后生效。' }));
  card.hidden = false;
}

load();
