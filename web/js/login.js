// The login page: captcha, the server's messages as they come, Enter submits. Empty fields
// are marked one by one; a session that ended says so and leads back where it was.
import { api, el, clear, withBusy } from './common.js.js';
import { smsConfigured } from './account_forms.js';

const form = document.getElementById('login-form');
const username = document.getElementById('username');
const password = document.getElementById('password');
const captcha = document.getElementById('captcha');
const captchaButton = document.getElementById('captcha-refresh');
const message = document.getElementById('form-message');
const submit = document.getElementById('login-button');
const toggle = document.getElementById('toggle-password');

let captchaToken = '';
let captchaLoad = null;

function showMessage(text) {
  message.textContent = text || '';
}

const FIELDS = [[username, '用户名'], [password, '密码'], [captcha, '验证码']];

function markField(input, text) {
  const note = document.getElementById(`${input.id}-error`);
  if (text) input.setAttribute('aria-invalid', 'true'); else input.removeAttribute('aria-invalid');
  if (note) note.textContent = text || '';
}

// Every empty field is marked, not just the first the server would name.
function markEmptyFields() {
  const empty = FIELDS.filter(([input]) => !input.value.trim());
  for (const [input, label] of FIELDS) markField(input, empty.some(([i]) => i === input) ? `请输入${label}` : '');
  if (!empty.length) return true;
  showMessage(`请输入${empty.map(([, label]) => label).join('、')}`);
  empty[0][0].focus();
  return false;
}

for (const [input] of FIELDS) input.addEventListener('input', () => { if (input.value.trim()) markField(input, ''); });

function attemptsText(body) {
  const left = body && Number.isInteger(body.remaining_attempts) ? body.remaining_attempts : null;
  if (left === null) return '';
  return left > 0 ? `还可以再试 ${left} 次，之后将锁定 15 分钟。` : '错误次数已达上限，请 15 分钟后再试。';
}

async function showFirstLoginHint() {
  try {
    const hint = await api('/api/login/hint', { noRedirect: true });
    if (!hint.show) return;
    const box = document.getElementById('first-login-hint');
    box.textContent = hint.password
      ? `第一次使用：默认账号 ${hint.username}，初始密码 ${hint.password}。登录后请立即修改密码。`
      : `第一次使用：默认账号 ${hint.username}，初始密码见服务器的 DEFAULT_INITIAL_PASSWORD 设置。登录后请立即修改密码。`;
    box.hidden = false;
  } catch { /* no hint is no loss */ }
}

async function loadCaptcha() {
  captchaToken = '';
  captchaButton.setAttribute('aria-busy', 'true');
  try {
    const data = await api('/api/captcha', { noRedirect: true });
    captchaToken = data.token;
    clear(captchaButton, el('img', { src: data.image, alt: '' }));
  } catch (e) {
    clear(captchaButton, el('span', { class: 'small', text: '点击重试' }));
    showMessage(e.message);
  } finally {
    captchaButton.removeAttribute('aria-busy');
  }
}

function refreshCaptcha() {
  captcha.value = '';
  captchaLoad = loadCaptcha();
  return captchaLoad;
}

// Only a same-site path is followed after login, never another site.
function nextPage() {
  const next = new URLSearchParams(location.search).get('next') || '';
  if (next.startsWith('/') && !next.startsWith('//') && !next.startsWith('/\\') && next !== '/') return next;
  return 'teacher.html';
}

captchaButton.addEventListener('click', () => { refreshCaptcha(); captcha.focus(); });
document.getElementById('captcha-next').addEventListener('click', () => { refreshCaptcha(); captcha.focus(); });

toggle.addEventListener('click', () => {
  const show = password.type === 'password';
  password.type = show ? 'text' : 'password';
  toggle.textContent = show ? '隐藏' : '显示';
  toggle.setAttribute('aria-pressed', String(show));
});

form.addEventListener('submit', (event) => {
  event.preventDefault();
  withBusy(submit, async () => {
    if (captchaLoad) await captchaLoad;
    showMessage('');
    if (!markEmptyFields()) return;
    // The server checks the fields itself and names what is missing.
    try {
      await api('/api/login/teacher', {
        method: 'POST',
        noRedirect: true,
        body: {
          username: username.value.trim(),
          password: password.value,
          captcha_token: captchaToken,
          captcha_code: captcha.value.trim(),
        },
      });
      location.href = nextPage();
    } catch (e) {
      showMessage([e.message, attemptsText(e.body)].filter(Boolean).join(' '));
      // A used or expired captcha cannot be tried again; a fresh one always can.
      await refreshCaptcha();
      if (/验证码/.test(e.message)) captcha.focus();
      else if (/密码/.test(e.message)) password.select();
    }
  }, '正在登录');
});

if (new URLSearchParams(location.search).has('next')) document.getElementById('session-note').hidden = false;
showFirstLoginHint();
refreshCaptcha();
// Registration and recovery go by SMS: without a gateway they cannot work, so they are not
// offered and the way that does work is named.
smsConfigured().then((ok) => {
  if (!ok) clear(document.querySelector('.account-links'), el('span', { class: 'small muted', id: 'no-sms-note', text: '忘记密码？请联系管理员重置密码' }));
});
