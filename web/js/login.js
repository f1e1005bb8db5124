// The login page: captcha, the server's messages as they come, Enter submits.
import { api, el, clear, withBusy } from './common.js.js';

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
      showMessage(e.message);
      // A used or expired captcha cannot be tried again; a fresh one always can.
      await refreshCaptcha();
      if (/验证码/.test(e.message)) captcha.focus();
      else if (/密码/.test(e.message)) password.select();
    }
  }, '正在登录');
});

refreshCaptcha();
