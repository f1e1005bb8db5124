// The administrator's AI settings: provider address, models and keys of each kind of model.
// Keys never come back from the server in full; a key field left empty keeps the stored key.
import { api, el, clear, icon, toast, toastError, withBusy, startPage } from './common.js.js';

const SECTIONS = [
  ['text_model', '文本模型', '用于生成网页。'],
  ['image_model', '图片模型', '用于生成图片。'],
  ['video_model', '视频模型', '用于生成视频。'],
  ['VL_model', '视觉模型', '识别图片内容（保留设置）。'],
];

const content = document.getElementById('content');

function keyField(id, label, masked) {
  const input = el('input', {
    class: 'input', id, type: 'password', autocomplete: 'new-password', spellcheck: 'false',
    placeholder: masked ? `已设置（${masked}），留空则不修改` : '未设置',
  });
  const clearBox = el('input', { type: 'checkbox', id: `${id}-clear` });
  const wrap = el('div', { class: 'field' },
    el('label', { for: id, text: label }), input,
    masked ? el('label', { class: 'check small' }, clearBox, '清除已保存的密钥') : null);
  // What to send: a new key, "" to clear, or the masked form, which the server reads as "keep".
  const value = () => {
    if (input.value.trim()) return input.value.trim();
    if (masked && clearBox.checked) return '';
    return masked || '';
  };
  return { wrap, value };
}

function textField(id, label, value, hint, attrs = {}) {
  const input = el('input', { class: 'input', id, value: value ?? '', spellcheck: 'false', autocomplete: 'off', ...attrs });
  return { wrap: el('div', { class: 'field' }, el('label', { for: id, text: label }), input, hint ? el('span', { class: 'hint', text: hint }) : null), input };
}

function sectionForm(key, title, note, section = {}) {
  const list = Array.isArray(section.available_models) ? section.available_models : [];
  const datalist = el('datalist', { id: `${key}-models` }, list.map((m) => el('option', { value: m })));
  const apiKey = keyField(`${key}-key`, 'API 密钥', section.api_key || '');
  const base = textField(`${key}-base`, '接口地址（base_url）', section.base_url, '兼容 OpenAI 的接口地址，末尾不带 /', { inputmode: 'url' });
  const model = textField(`${key}-model`, '模型', section.model, key === 'text_model' ? '留空则在可选模型中轮流使用。' : '', { list: `${key}-models` });
  const models = textField(`${key}-list`, '可选模型', list.join(', '), '多个模型用逗号分隔。');
  const card = el('section', { class: 'card stack', 'aria-labelledby': `${key}-title` },
    el('div', { class: 'section-title' }, el('h2', { id: `${key}-title`, text: title }), el('span', { class: 'muted small', text: note })),
    el('div', { class: 'form-grid' }, apiKey.wrap, base.wrap, model.wrap, models.wrap), datalist);
  // A posted section replaces the stored one whole, so every field is sent.
  const value = () => ({
    api_key: apiKey.value(),
    base_url: base.input.value.trim(),
    model: model.input.value.trim(),
    available_models: models.input.value.split(/[,，]/).map((s) => s.trim()).filter(Boolean),
  });
  return { card, value };
}

function renderReadOnly(config) {
  const image = config.image_model || {};
  clear(content,
    el('p', { class: 'notice', text: '只有管理员可以查看和修改 AI 设置。如需更改，请联系学校的管理员。' }),
    el('section', { class: 'card stack' },
      el('h2', {}, '图片模型'),
      el('dl', { class: 'stack', style: 'margin:0' },
        el('div', {}, el('dt', { class: 'muted' }, '模型'), el('dd', { style: 'margin:0' }, image.model || '（未设置）')),
        el('div', {}, el('dt', { class: 'muted' }, '可选模型'), el('dd', { style: 'margin:0' }, (image.available_models || []).join('、') || '（无）')))));
}

function renderAdmin(config) {
  const master = keyField('master-key', '主密钥（master_key）', config.master_key || '');
  const sections = SECTIONS.map(([key, title, note]) => sectionForm(key, title, note, config[key]));
  const save = el('button', { class: 'btn btn-primary', type: 'submit', id: 'save' }, icon('check'), '保存设置');
  const saveIni = el('button', { class: 'btn', type: 'button', id: 'save-ini' }, icon('download'), '保存到 config.ini');
  const form = el('form', { class: 'stack', novalidate: true },
    el('section', { class: 'card stack', 'aria-labelledby': 'general-title' },
      el('div', { class: 'section-title' }, el('h2', { id: 'general-title', text: '通用' }),
        el('span', { class: 'muted small', text: '文本模型没有自己的密钥时使用主密钥。' })),
      el('div', { class: 'form-grid' }, master.wrap)),
    sections.map((s) => s.card),
    el('div', { class: 'sticky-actions' },
      el('button', { class: 'btn', type: 'button', onclick: () => load() }, icon('refresh'), '放弃修改'), saveIni, save));
  const postForm = () => {
    const body = { master_key: master.value() };
    SECTIONS.forEach(([key], i) => { body[key] = sections[i].value(); });
    return api('/api/ai/config', { method: 'POST', body: { config: body } });
  };
  form.addEventListener('submit', (e) => {
    e.preventDefault();
    withBusy(save, async () => {
      try {
        const data = await postForm();
        toast(data.message || '配置已保存', 'success');
        await load();
      } catch (err) { toastError(err); }
    }, '正在保存');
  });
  // What the form shows is what goes into the file: it is applied first, then written.
  saveIni.addEventListener('click', () => withBusy(saveIni, async () => {
    try {
      await postForm();
      const data = await api('/api/ai/config/save-ini', { method: 'POST', body: {} });
      toast(data.message || '已保存到 config.ini', 'success');
      await load();
    } catch (err) { toastError(err); }
  }, '正在写入'));
  clear(content, form);
}

async function load() {
  try {
    const data = await api('/api/ai/config');
    const config = data.config || {};
    if (config.is_admin) renderAdmin(config); else renderReadOnly(config);
  } catch (e) {
    clear(content, el('p', { class: 'notice notice-error', role: 'alert', text: `读取设置失败：${e.message}` }));
  }
}

startPage('ai').then(load).catch((e) => { if (e.status !== 401) toastError(e); });
