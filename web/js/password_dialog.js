// The forced password change: an account that logged in with the initial password must set
// its own before anything else works. The dialog cannot be dismissed; the only other way out
// is to log out.
import { api, el, withBusy } from './common.js.js';

function passwordField(id, label, autocomplete, hint) {
  const input = el('input', { class: 'input', id, type: 'password', autocomplete, required: true });
  return {
    input,
    node: el('div', { class: 'field' },
      el('label', { for: id, text: label }), input,
      hint ? el('span', { class: 'hint', text: hint }) : null),
  };
}

// Resolves once the password has been changed.
export function forcePasswordChange() {
  return new Promise((resolve) => {
    const oldPw = passwordField('pw-old', '当前密码（初始密码）', 'current-password');
    const newPw = passwordField('pw-new', '新密码', 'new-password', '至少6位，不能与初始密码相同。');
    const confirmPw = passwordField('pw-confirm', '确认新密码', 'new-password');
    const error = el('p', { class: 'error-text', id: 'pw-error', role: 'alert' });
    const submit = el('button', { class: 'btn btn-primary', type: 'submit', id: 'pw-submit' }, '修改密码');
    const logout = el('button', { class: 'btn', type: 'button', id: 'pw-logout' }, '退出登录');
    const form = el('form', { novalidate: true },
      el('div', { class: 'dialog-head' }, el('h2', { id: 'pw-title', text: '请先修改初始密码' })),
      el('div', { class: 'dialog-body' },
        el('p', { id: 'pw-why', text: '您使用的是初始密码登录。初始密码人人皆知，修改为您自己的密码后才能继续使用。' }),
        oldPw.node, newPw.node, confirmPw.node, error),
      el('div', { class: 'dialog-foot' }, logout, submit));
    const dialog = el('dialog', {
      class: 'dialog', id: 'password-dialog', 'aria-labelledby': 'pw-title', 'aria-describedby': 'pw-why',
    }, form);
    // Escape must not close it: nothing else works until the password is changed.
    dialog.addEventListener('cancel', (e) => e.preventDefault());

    form.addEventListener('submit', (e) => {
      e.preventDefault();
      error.textContent = '';
      withBusy(submit, async () => {
        try {
          await api('/api/account/password', {
            method: 'POST',
            body: {
              old_password: oldPw.input.value,
              new_password: newPw.input.value,
              confirm_password: confirmPw.input.value,
            },
          });
          dialog.close();
          dialog.remove();
          resolve();
        } catch (err) {
          error.textContent = err.message;
        }
      }, '正在保存');
    });
    logout.addEventListener('click', () => withBusy(logout, async () => {
      try { await api('/api/logout', { method: 'POST', noRedirect: true }); } catch { /* leaving anyway */ }
      location.href = '/';
    }, '正在退出'));

    document.body.append(dialog);
    dialog.showModal();
    oldPw.input.focus();
  });
}
