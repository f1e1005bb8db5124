// The student entry: a private student's login (teacher's phone or user name, student number,
// password), the change away from the default password, then the student's own home page;
// and the guest list of public tasks (#guest), with the way to all public courseware.
import { $, api, clear, el, icon, setupDialog, toast, withBusy } from './common.js.js';

let loginPassword = '';

function showMessage(text) {
  $('#form-message').textContent = text || '';
}

function taskItem(t) {
  return el('li', {},
    el('a', { class: 'task-link', href: t.url },
      icon('html'),
      el('span', { class: 'grow' }, el('span', { class: 'task-name', text: t.title || t.taskName }),
        el('span', { class: 'small muted', text: `老师：${t.teacherName || t.teacher}` }))));
}

const HOME = 'student_home.html';

async function showTasks(user) {
  const list = $('#task-list');
  clear(list, el('li', { class: 'empty' }, el('span', { class: 'spinner', 'aria-hidden': 'true' }), '正在读取…'));
  $('#login-card').hidden = true;
  $('#tasks-card').hidden = false;
  $('#welcome').textContent = user ? `${user.name || user.id}，欢迎！老师：${user.teacherName}` : '以游客身份浏览所有老师公开的课件。';
  try {
    const data = user ? await api('/api/public/tasks', { noRedirect: true })
      : await api('/api/login/guest', { method: 'POST', noRedirect: true });
    const tasks = data.tasks || [];
    clear(list, tasks.length ? tasks.map(taskItem)
      : el('li', { class: 'empty' }, el('p', { text: '现在还没有公开的课件。请等老师发布后再来。' })));
  } catch (e) {
    clear(list, el('li', { class: 'notice notice-error', text: e.message }));
  }
  $('#back-button').focus();
}

function backToLogin() {
  $('#tasks-card').hidden = true;
  $('#login-card').hidden = false;
  if (location.hash) history.replaceState(null, '', location.pathname);
  $('#teacher').focus();
}

async function login(event) {
  event.preventDefault();
  await withBusy($('#login-button'), async () => {
    showMessage('');
    loginPassword = $('#password').value;
    try {
      const data = await api('/api/login/private-student', {
        method: 'POST',
        noRedirect: true,
        body: { teacherPhone: $('#teacher').value.trim(), studentId: $('#student-id').value.trim(), password: loginPassword },
      });
      $('#password').value = '';
      // Everyone knows the default password: it is replaced before the student goes on.
      if (data.mustChangePassword) openPasswordDialog();
      else location.href = HOME;
    } catch (e) {
      showMessage(e.message);
      if (/学号或密码/.test(e.message)) $('#password').select();
      else if (/教师/.test(e.message)) $('#teacher').select();
    }
  }, '正在登录');
}

function openPasswordDialog() {
  $('#new-password').value = '';
  $('#new-password-2').value = '';
  $('#password-message').textContent = '';
  $('#password-dialog').showModal();
  $('#new-password').focus();
}

async function savePassword(event) {
  event.preventDefault();
  const msg = $('#password-message');
  const pw = $('#new-password').value;
  if (!pw) { msg.textContent = '新密码不能为空'; return; }
  if (pw !== $('#new-password-2').value) { msg.textContent = '两次输入的密码不一致'; return; }
  await withBusy($('#password-save'), async () => {
    try {
      const r = await api('/api/student/password', { method: 'POST', noRedirect: true, body: { oldPassword: loginPassword, newPassword: pw } });
      loginPassword = '';
      $('#password-dialog').close();
      toast(r.message, 'success');
      location.href = HOME;
    } catch (e) { msg.textContent = e.message; }
  }, '正在保存');
}

$('#toggle-password').addEventListener('click', () => {
  const input = $('#password');
  const show = input.type === 'password';
  input.type = show ? 'text' : 'password';
  $('#toggle-password').textContent = show ? '隐藏' : '显示';
  $('#toggle-password').setAttribute('aria-pressed', String(show));
});
$('#student-form').addEventListener('submit', login);
$('#guest-button').addEventListener('click', () => { location.href = 'public.html'; });
// "Later" still lets the student in.
$('#password-dialog').addEventListener('close', () => {
  if (!loginPassword) return;
  loginPassword = '';
  location.href = HOME;
});
$('#back-button').addEventListener('click', backToLogin);
setupDialog($('#password-dialog'));
$('#password-form').addEventListener('submit', savePassword);
window.addEventListener('hashchange', () => { if (location.hash === '#guest') showTasks(null);
else {
  // A student still logged in goes straight on.
  api('/api/student/current', { noRedirect: true }).then((r) => { if (r.user) location.replace(HOME); }, () => {});
} });
if (location.hash === '#guest') showTasks(null);
else {
  // A student still logged in goes straight on.
  api('/api/student/current', { noRedirect: true }).then((r) => { if (r.user) location.replace(HOME); }, () => {});
}
