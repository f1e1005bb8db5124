// Registration: phone, SMS code with a resend countdown, the user name's rules as you type,
// a strength hint for the password; every refusal shows the server's own words.
import { api, el, clear, withBusy } from './common.js.js';
import {
  codeButton, passwordToggle, showStrength, PHONE_PATTERN, smsConfigured, showSmsMissing,
} from './account_forms.js';

const $ = (id) => document.getElementById(id);
const form = $('register-form');
const phone = $('phone');
const message = $('form-message');
const codeHint = $('code-hint');
const username = $('username');
const submit = $('register-button');

function showMessage(text, link) {
  clear(message, text || '');
  // A registered phone's owner is shown the way back into the account.
  if (link) message.append(' ', el('a', { href: link.href, text: link.text }));
}

const DEVICE = /^(con|prn|aux|nul|com[1-9]|lpt[1-9])(\..*)?$/i;
const RESERVED = /^(speech|data|uploads)$/i;

function checkUsername() {
  const name = username.value.trim();
  const results = {
    chars: !/[\\/:]/.test(name) && !name.includes('..'),
    reserved: !DEVICE.test(name.replace(/ +(?=\.|$)/g, '')) && !RESERVED.test(name),
    case: null,
  };
  for (const li of document.querySelectorAll('#username-rules li')) {
    const ok = results[li.dataset.rule];
    li.dataset.state = !name || ok === null ? '' : ok ? 'ok' : 'bad';
  }
  return results.chars && results.reserved;
}

codeButton($('send-code'), {
  path: '/api/register/send-code',
  body: () => {
    const value = phone.value.trim();
    if (!PHONE_PATTERN.test(value)) {
      showMessage(value ? '手机号格式不正确' : '手机号不能为空');
      phone.focus();
      return null;
    }
    showMessage('');
    return { phone: value };
  },
  onSent: (text) => { codeHint.textContent = `${text}，5 分钟内有效`; $('code').focus(); },
  onError: (text) => showMessage(text),
});

passwordToggle($('password'), $('toggle-password'));
showStrength($('password'), $('strength'));
username.addEventListener('input', checkUsername);

form.addEventListener('submit', (event) => {
  event.preventDefault();
  if (!checkUsername()) {
    showMessage('用户名不符合要求，请看下方的规则');
    username.focus();
    return;
  }
  withBusy(submit, async () => {
    showMessage('');
    try {
      const data = await api('/api/register', {
        method: 'POST',
        noRedirect: true,
        body: {
          phone: phone.value.trim(),
          code: $('code').value.trim(),
          password: $('password').value,
          organization: $('organization').value.trim(),
          name: $('name').value.trim(),
          username: username.value.trim(),
        },
      });
      form.hidden = true;
      $('done-text').textContent = `注册成功！你的用户名是 ${data.username}，请用它和刚设置的密码登录。`;
      $('done').hidden = false;
      $('done').focus();
    } catch (e) {
      if (e.message === '该手机号已注册') showMessage(e.message, { href: 'recover.html', text: '找回密码' });
      else showMessage(e.message);
      if (/验证码/.test(e.message)) $('code').focus();
      else if (/用户名/.test(e.message)) username.focus();
      else if (/学校/.test(e.message)) $('organization').focus();
    }
  }, '正在注册');
});

smsConfigured().then((ok) => {
  if (!ok) showSmsMissing(form.closest('.card'), '本系统没有配置短信服务，不能在这里自助注册。请联系管理员在“教师管理”中为您创建账号。');
});
