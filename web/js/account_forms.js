// Pieces shared by registration, password recovery and the profile: the SMS code button with
// its resend countdown, the show/hide switch of a password field and the strength hint.
import { api } from './common.js.js';

// Wires a "获取验证码" button: `path` is the endpoint, `body` builds the request (null stops). While waiting to resend, the button counts down;
// a refusal that says how long to wait starts the same countdown. Returns the countdown, for
// a code that was sent some other way.
export function codeButton(button, { path, body, onSent, onError }) {
  const label = button.textContent;
  let timer = null;
  const countdown = (seconds) => {
    clearInterval(timer);
    let left = Math.max(1, Math.round(seconds));
    button.disabled = true;
    const tick = () => {
      if (left <= 0) {
        clearInterval(timer);
        button.disabled = false;
        button.textContent = '重新获取';
        return;
      }
      button.textContent = `${left} 秒后可重发`;
      left -= 1;
    };
    tick();
    timer = setInterval(tick, 1000);
  };
  button.addEventListener('click', async () => {
    const payload = body();
    if (!payload) return;
    button.disabled = true;
    button.textContent = '正在发送…';
    try {
      const data = await api(path, { method: 'POST', body: payload, noRedirect: true });
      countdown(60);
      onSent(data.message);
    } catch (e) {
      const wait = e.body && e.body.retry_after;
      if (wait) countdown(wait);
      else { button.disabled = false; button.textContent = label; }
      onError(e.message);
    }
  });
  return { countdown };
}

export function passwordToggle(input, button) {
  button.addEventListener('click', () => {
    const show = input.type === 'password';
    input.type = show ? 'text' : 'password';
    button.textContent = show ? '隐藏' : '显示';
    button.setAttribute('aria-pressed', String(show));
  });
}

// A rough strength: length and the kinds of characters used.
export function passwordStrength(value) {
  if (!value) return { level: 0, text: '' };
  const kinds = [/[a-z]/, /[A-Z]/, /\d/, /[^A-Za-z0-9]/].filter((re) => re.test(value)).length;
  const n = [...value].length;
  if (n < 6) return { level: 1, text: '太短：至少 6 位，更长更安全' };
  if (n >= 10 && kinds >= 3) return { level: 3, text: '强' };
  if (n >= 8 && kinds >= 2) return { level: 2, text: '中：再长一些或加入符号会更安全' };
  return { level: 1, text: '弱：建议 8 位以上，混合字母和数字' };
}

export function showStrength(input, output) {
  const update = () => {
    const s = passwordStrength(input.value);
    output.textContent = s.text ? `密码强度：${s.text}` : '';
    output.dataset.level = String(s.level);
  };
  input.addEventListener('input', update);
  update();
}

export const PHONE_PATTERN = /^1[3-9]\d{9}$/;

// Whether this installation can send SMS codes (a gateway is set up). When the question itself
// fails the SMS ways stay offered: their own answers then say what is wrong.
export async function smsConfigured() {
  try {
    const data = await api('/api/account/sms/status', { noRedirect: true });
    return data.configured !== false;
  } catch {
    return true;
  }
}

// Replaces a registration or recovery form with the plain reason it cannot work here and
// whom to ask instead.
export function showSmsMissing(card, text) {
  const notice = document.createElement('div');
  notice.className = 'notice notice-warning stack';
  notice.id = 'sms-missing';
  notice.setAttribute('role', 'status');
  const p = document.createElement('p');
  p.textContent = text;
  const back = document.createElement('a');
  back.className = 'btn btn-primary';
  back.href = '/';
  back.textContent = '返回登录';
  notice.append(p, back);
  for (const part of card.querySelectorAll('form, .steps, .login-links')) part.hidden = true;
  card.append(notice);
}

// What a task-data key opens, said before one is made or replaced (on the profile and in the
// administrator's teacher dialog).
export const KEY_WARNING = '持有密钥的人不用登录就能通过数据接口读取该账号全部活动收集到的学生作答。';
