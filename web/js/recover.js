// Password recovery in three steps: user name and phone, the SMS code, the new password.
import { api, withBusy } from './common.js.js';
import {
  codeButton, passwordToggle, showStrength, PHONE_PATTERN, smsConfigured, showSmsMissing,
} from './account_forms.js';

const $ = (id) => document.getElementById(id);
const message = $('form-message');
let account = null;  // { username, phone } once a code was asked for
let token = '';

function showMessage(text) { message.textContent = text || ''; }

function goTo(step) {
  for (const n of [1, 2, 3]) {
    $(`step-${n}`).hidden = n !== step;
    const li = document.querySelector(`.steps li[data-step="${n}"]`);
    if (n === step) li.setAttribute('aria-current', 'step'); else li.removeAttribute('aria-current');
    li.dataset.done = String(n < step);
  }
  showMessage('');
}

function readAccount() {
  const username = $('username').value.trim();
  const phone = $('phone').value.trim();
  if (!username || !phone) { showMessage('请提供用户名和手机号'); return null; }
  if (!PHONE_PATTERN.test(phone)) { showMessage('手机号格式不正确'); $('phone').focus(); return null; }
  return { username, phone };
}

$('step-1').addEventListener('submit', (event) => {
  event.preventDefault();
  const wanted = readAccount();
  if (!wanted) return;
  withBusy($('send-code'), async () => {
    showMessage('');
    try {
      const data = await api('/api/account/sms/send-code', { method: 'POST', body: wanted, noRedirect: true });
      account = wanted;
      goTo(2);
      resend.countdown(60);
      $('sent-text').textContent = `${data.message}（5 分钟内有效）。如果用户名与手机号不匹配，将不会收到短信。`;
      $('code').focus();
    } catch (e) {
      showMessage(e.message);
    }
  }, '正在发送');
});

const resend = codeButton($('resend'), {
  path: '/api/account/sms/send-code',
  body: () => account,
  onSent: (text) => { $('sent-text').textContent = `${text}（5 分钟内有效）`; showMessage(''); },
  onError: (text) => showMessage(text),
});

$('back').addEventListener('click', () => { goTo(1); $('username').focus(); });

$('step-2').addEventListener('submit', (event) => {
  event.preventDefault();
  withBusy($('verify'), async () => {
    showMessage('');
    try {
      const data = await api('/api/account/sms/verify-code', {
        method: 'POST', noRedirect: true, body: { ...account, code: $('code').value.trim() },
      });
      token = data.reset_token;
      goTo(3);
      $('new-password').focus();
    } catch (e) {
      showMessage(e.message);
      $('code').select();
    }
  }, '正在验证');
});

passwordToggle($('new-password'), $('toggle-password'));
showStrength($('new-password'), $('strength'));

$('step-3').addEventListener('submit', (event) => {
  event.preventDefault();
  const password = $('new-password').value;
  if (password !== $('confirm-password').value) {
    showMessage('两次输入的新密码不一致');
    $('confirm-password').focus();
    return;
  }
  withBusy($('reset'), async () => {
    showMessage('');
    try {
      await api('/api/account/sms/reset-password', {
        method: 'POST', noRedirect: true, body: { ...account, new_password: password, reset_token: token },
      });
      $('step-3').hidden = true;
      document.querySelector('.steps').hidden = true;
      $('done').hidden = false;
      $('done').focus();
    } catch (e) {
      // A token that is gone cannot be tried again: start over from the code.
      if (/令牌/.test(e.message)) goTo(1);
      showMessage(e.message);
    }
  }, '正在重置');
});

smsConfigured().then((ok) => {
  if (!ok) showSmsMissing($('step-1').closest('.card'), '本系统没有配置短信服务，不能通过短信找回密码。请联系管理员重置密码。');
});
