// Makes the session cookie the server would set after a login, from the known SECRET_KEY
// (the documented format: AES-256-GCM under HMAC-SHA256("tessivar session cookie v1", key)).
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { newContext } from './browser.js';

export function sealSession(secret, session) {
  const key = crypto.createHmac('sha256', 'tessivar session cookie v1').update(secret).digest();
  const nonce = crypto.randomBytes(12);
  const cipher = crypto.createCipheriv('aes-256-gcm', key, nonce);
  const body = Buffer.concat([cipher.update(JSON.stringify(session), 'utf8'), cipher.final()]);
  return Buffer.concat([nonce, body, cipher.getAuthTag()]).toString('base64url');
}

// A teacher session as a login makes it (docs/session-cookie.md): a fresh program folder
// has session generation 0 for every account.
export function teacherSession(account, generation = 0) {
  const now = Date.now() / 1000;
  return {
    current_teacher: account.username,
    teacher_info: {
      username: account.username, name: account.name, subject: account.subject,
      role: account.role, user_key: '',
    },
    issued_at: now,
    last_seen: now,
    session_generation: generation,
  };
}

// Puts a logged-in session for `account` into a browser context.
export async function logInContext(context, server, account) {
  await context.addCookies([{
    name: 'session', value: sealSession(server.secret, teacherSession(account)),
    url: server.url, httpOnly: true, sameSite: 'Lax',
  }]);
}

// The login page's form filled in and sent for `account`. The captcha is for people, so the
// form's call is answered in the browser and the session it would give is put in place.
export async function logInThroughForm(page, context, server, account) {
  await logInContext(context, server, account);
  await page.route('**/api/login/teacher', (r) => r.fulfill({ contentType: 'application/json', body: '{"success":true}' }));
  await page.fill('#username', account.username);
  await page.fill('#password', account.password);
  await page.fill('#captcha', '3456');
  await page.click('#login-button');
}

// A new browser context (see newContext) with `account` logged in.
export async function loggedInContext(browser, server, account, errors, options = {}) {
  const context = await newContext(browser, errors, options);
  await logInContext(context, server, account);
  return context;
}

// A call to the program's API with the context's session that must succeed; its JSON answer.
export async function postOk(context, server, path, data) {
  const r = await context.request.post(`${server.url}${path}`, data);
  const body = await r.json();
  assert.equal(body.success, true, JSON.stringify(body));
  return body;
}
