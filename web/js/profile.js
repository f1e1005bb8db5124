// The teacher's own profile, the password change and the user key (masked until asked).
import { api, toast, toastError, withBusy, startPage, confirmDialog, showUserName } from './common.js.js';
import { showStrength, PHONE_PATTERN, KEY_WARNING } from './account_forms.js';

const $ = (id) => document.getElementById(id);
let userKey = '';
let keyShown = false;

function masked(key) {
  if (!key) return '';
  return key.length <= 8 ? '•'.repeat(key.length) : `${key.slice(0, 4)}${'•'.repeat(8)}${key.slice(-4)}`;
}

function drawKey() {
  $('user-key').textContent = userKey ? (keyShown ? userKey : masked(userKey)) : '（未设置）';
  $('toggle-key').textContent = keyShown ? '隐藏' : '显示';
  $('toggle-key').setAttribute('aria-pressed', String(keyShown));
  $('toggle-key').disabled = !userKey;
  $('copy-key').disabled = !userKey;
  $('new-key').textContent = userKey ? '更换密钥' : '生成密钥';
}

$('new-key').addEventListener('click', async (event) => {
  const button = event.currentTarget;
  const ok = await confirmDialog({
    title: userKey ? '更换用户密钥' : '生成用户密钥',
    message: userKey
      ? `${KEY_WARNING}更换后，用旧密钥生成的数据地址立即失效，需要把新地址重新交给分析工具。确定更换吗？`
      : `${KEY_WARNING}只交给你信任的分析工具。确定生成吗？`,
    okText: userKey ? '更换密钥' : '生成密钥',
    danger: !!userKey,
  });
  if (!ok) return;
  await withBusy(button, async () => {
    try {
      const data = await api('/api/account/user-key', { method: 'POST' });
      userKey = data.user_key || '';
      keyShown = true;
      toast(data.message, 'success');
    } catch (e) { toastError(e); }
  }, '正在生成');
  // After the busy state, which puts the button's old label back.
  drawKey();
});

async function load() {
  const { profile } = await api('/api/account/profile');
  $('username').textContent = profile.username;
  for (const key of ['name', 'subject', 'phone', 'email']) $(key).value = profile[key] ?? '';
  $('organization').textContent = profile.organization || '（未填写）';
  userKey = profile.user_key || '';
  drawKey();
}

$('profile-form').addEventListener('submit', (event) => {
  event.preventDefault();
  const phone = $('phone').value.trim();
  if (phone && !PHONE_PATTERN.test(phone)) {
    $('profile-message').textContent = '手机号格式不正确';
    $('phone').focus();
    return;
  }
  withBusy($('save-profile'), async () => {
    $('profile-message').textContent = '';
    try {
      const body = {};
      for (const key of ['name', 'subject', 'phone', 'email']) body[key] = $(key).value.trim();
      const data = await api('/api/account/profile', { method: 'POST', body });
      toast(data.message, 'success');
      await load();
      showUserName(body.name || $('username').textContent);
    } catch (e) {
      $('profile-message').textContent = e.message;
    }
  }, '正在保存');
});

showStrength($('new-password'), $('strength'));

$('password-form').addEventListener('submit', (event) => {
  event.preventDefault();
  withBusy($('save-password'), async () => {
    $('password-message').textContent = '';
    try {
      const data = await api('/api/account/password', {
        method: 'POST',
        body: {
          old_password: $('old-password').value,
          new_password: $('new-password').value,
          confirm_password: $('confirm-password').value,
        },
      });
      toast(data.message || '密码修改成功', 'success');
      $('password-form').reset();
      $('strength').textContent = '';
    } catch (e) {
      $('password-message').textContent = e.message;
    }
  }, '正在修改');
});

$('toggle-key').addEventListener('click', () => { keyShown = !keyShown; drawKey(); });

$('copy-key').addEventListener('click', async () => {
  try {
    await navigator.clipboard.writeText(userKey);
    toast('用户密钥已复制', 'success');
  } catch {
    // Without clipboard access (plain HTTP on another PC) the key is shown for copying by hand.
    keyShown = true;
    drawKey();
    getSelection().selectAllChildren($('user-key'));
    toast('浏览器不允许自动复制，密钥已显示并选中，请按 Ctrl+C 复制', 'info');
  }
});

startPage('profile').then(load).catch(toastError);
