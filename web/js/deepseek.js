// Hands a task's answers to an outside AI chat: the /all (JSON) and /alldata (prompt, records
// and instruction as one text) addresses with the teacher's user key, and how to get a key.
import { $, api, clear, copyText, el, startPage, toast, toastError, withBusy } from './common.js.js';

const RESERVED = new Set(['data', 'uploads', 'ai_website']);

function dataUrl(key, task, kind) {
  return `${location.origin}/api/data/${encodeURIComponent(key)}/${encodeURIComponent(task)}/${kind}`;
}

async function copy(text, button) {
  await copyText(text);
  toast('已复制地址', 'success');
  button.focus();
}

function addressRow(label, hint, url) {
  const id = `addr-${label.replace(/\W/g, '')}${Math.random().toString(36).slice(2, 6)}`;
  const input = el('input', { class: 'input mono', id, readonly: true, value: url });
  const button = el('button', { class: 'btn', type: 'button' }, '复制');
  button.addEventListener('click', () => copy(url, button));
  return el('div', { class: 'field' },
    el('label', { for: id, text: label }),
    el('div', { class: 'row address-row' }, input, button),
    el('span', { class: 'small muted', text: hint }));
}

function noKey() {
  return el('section', { class: 'card stack', 'aria-labelledby': 'nokey-title' },
    el('h2', { id: 'nokey-title', text: '您的账号还没有专属密钥' }),
    el('p', { text: '读取任务数据的地址需要一个专属密钥（user_key）。您可以在“个人资料”中自己生成一个，管理员也可以在“教师管理”的“编辑”中为您生成。生成后回到本页即可。' }),
    el('a', { class: 'btn btn-primary', href: 'profile.html#key-title', id: 'make-key' }, '去个人资料生成密钥'));
}

async function main() {
  await startPage('deepseek');
  const content = $('#content');
  const [me, list] = await Promise.all([api('/api/teacher/user-key'), api('/api/teacher/tasks')]);
  if (!me.user_key) { clear(content, noKey()); return; }
  const tasks = (list.tasks || []).filter((t) => !RESERVED.has(t.name));
  if (!tasks.length) {
    clear(content, el('div', { class: 'empty' }, el('p', { text: '还没有任务文件夹。先在“我的课件”中生成或上传一个页面。' }),
      el('a', { class: 'btn btn-primary', href: 'teacher.html' }, '去我的课件')));
    return;
  }
  const select = el('select', { class: 'input', id: 'task' }, tasks.map((t) => el('option', { value: t.name, text: t.name })));
  const preset = new URLSearchParams(location.search).get('task');
  if (preset && tasks.some((t) => t.name === preset)) select.value = preset;
  const addresses = el('div', { class: 'stack' });
  const count = el('p', { class: 'small muted', 'aria-live': 'polite' });
  const check = el('button', { class: 'btn btn-sm', type: 'button' }, '查看已收集的条数');
  const draw = () => {
    const task = select.value;
    clear(addresses,
      addressRow('全部数据（JSON）', '返回该任务的全部提交记录，适合能读取网页的 AI 工具。', dataUrl(me.user_key, task, 'all')),
      addressRow('数据与分析提示（纯文本）', '提示词、全部记录和“生成分析报告网页”的要求合成一段文字，可整段交给 AI。', dataUrl(me.user_key, task, 'alldata')));
    count.textContent = '';
  };
  check.addEventListener('click', () => withBusy(check, async () => {
    try {
      const r = await api(`/api/data/${encodeURIComponent(me.user_key)}/${encodeURIComponent(select.value)}/all`);
      count.textContent = `任务“${select.value}”已收集 ${r.submissions.length} 条提交。`;
    } catch (e) { toastError(e); }
  }));
  select.addEventListener('change', draw);
  draw();
  clear(content, el('section', { class: 'card stack', 'aria-labelledby': 'pick-title' },
    el('h2', { id: 'pick-title', text: '选择任务' }),
    el('div', { class: 'field' }, el('label', { for: 'task', text: '任务文件夹' }), select),
    addresses,
    el('div', { class: 'row' }, check, count)));
}

main().catch((e) => { clear($('#content'), el('p', { class: 'notice notice-error', text: e.message })); toastError(e); });
