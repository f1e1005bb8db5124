// Registration, password recovery by SMS and the profile, against the real program with a
// fake SMS gateway over HTTPS: the resend countdown, the user name rules as you type, the
// server's refusals as written, the three recovery steps and the masked user key.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { launchBrowser, newContext, screenshots, horizontalOverflow, NARROW, WIDE } from '../lib/browser.js';
import { startServer, ACCOUNTS } from '../lib/server.js';
import { logInContext, loggedInContext } from '../lib/session.js';
import { startFakeSms } from '../lib/fake_sms.js';

let server;
let browser;
let sms;

before(async () => {
  sms = await startFakeSms();
  server = await startServer({ env: sms.env });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.stop();
  await sms?.stop();
});

function accounts() {
  return JSON.parse(fs.readFileSync(path.join(server.folder, 'web', 'data', 'accounts.json'), 'utf8'));
}

async function noOverflowWhenNarrow(page, what) {
  await page.setViewportSize(NARROW);
  assert.ok(await horizontalOverflow(page) <= 0, `${what} is wider than a phone`);
  await page.setViewportSize(WIDE);
}

test('a newcomer registers from the login page with an SMS code', async () => {
  const errors = [];
  const context = await newContext(browser, errors);
  const page = await context.newPage();
  await page.goto(`${server.url}/`);
  await page.click('text=注册新账号');
  await page.waitForURL(/register\.html$/);

  // A bad phone is caught before anything is sent.
  await page.fill('#phone', '12800138000');
  await page.click('#send-code');
  await page.locator('#form-message', { hasText: '手机号格式不正确' }).waitFor();

  const phone = '13912345678';
  await page.fill('#phone', phone);
  await page.click('#send-code');
  await page.locator('#code-hint', { hasText: `验证码已发送到${phone}` }).waitFor();
  await page.locator('#send-code', { hasText: '秒后可重发' }).waitFor();
  assert.ok(await page.locator('#send-code').isDisabled());
  const code = sms.code(phone);
  assert.match(code, /^[1-9]\d{5}$/);

  // The rules follow the typing.
  await page.fill('#username', 'CON');
  await page.locator('#username-rules li[data-rule="reserved"][data-state="bad"]').waitFor();
  await page.fill('#code', code);
  await page.fill('#organization', '实验小学');
  await page.fill('#name', '陈老师');
  await page.fill('#password', 'abc');
  await page.locator('#strength', { hasText: '太短' }).waitFor();
  await page.fill('#password', 'Chen-2024-pass');
  await page.locator('#strength', { hasText: '强' }).waitFor();
  await screenshots(page, 'register');
  await noOverflowWhenNarrow(page, 'the registration page');
  await page.click('#register-button');
  await page.locator('#form-message', { hasText: '用户名不符合要求' }).waitFor();

  // A name that differs from an existing one only in letter case is the server's refusal.
  await page.fill('#username', 'Zhang');
  await page.locator('#username-rules li[data-rule="reserved"][data-state="ok"]').waitFor();
  await page.press('#password', 'Enter');
  await page.locator('#form-message', { hasText: '用户名已存在' }).waitFor();

  await page.fill('#username', 'chen');
  await page.click('#register-button');
  await page.locator('#done-text', { hasText: '你的用户名是 chen' }).waitFor();
  const record = accounts().teachers.find((t) => t.username === 'chen');
  assert.equal(record.phone, phone);
  assert.equal(record.organization, '实验小学');
  assert.match(record.user_key, /^[0-9a-f]{32}$/);
  await screenshots(page, 'register-done');
  await context.close();
  assert.deepEqual(errors, []);
});

test('a registered phone is told only after the code, with the way to recovery', async () => {
  const errors = [];
  const phone = '13600002222';
  const context = await loggedInContext(browser, server, ACCOUNTS.teach, errors);
  const page = await context.newPage();
  const bound = await page.request.post(`${server.url}/api/account/profile`, { data: { phone } });
  assert.equal((await bound.json()).success, true);

  await page.goto(`${server.url}/register.html`);
  await page.fill('#phone', phone);
  await page.click('#send-code');
  // The send is answered as for a free phone: nothing tells a stranger the phone is taken.
  await page.locator('#code-hint', { hasText: `验证码已发送到${phone}` }).waitFor();
  await page.fill('#code', sms.code(phone));
  await page.fill('#organization', '实验小学');
  await page.fill('#password', 'whatever-pass');
  await page.click('#register-button');
  await page.locator('#form-message', { hasText: '该手机号已注册' }).waitFor();
  await page.locator('#form-message a[href="recover.html"]').waitFor();

  // A second send within the minute (another tab) is refused with the wait, which the
  // button counts down.
  const again = await context.newPage();
  await again.goto(`${server.url}/register.html`);
  await again.fill('#phone', phone);
  await again.click('#send-code');
  await again.locator('#form-message', { hasText: '发送过于频繁' }).waitFor();
  await again.locator('#send-code', { hasText: '秒后可重发' }).waitFor();
  assert.ok(await again.locator('#send-code').isDisabled());
  await context.close();
  assert.deepEqual(errors, []);
});

test('a teacher who forgot the password sets a new one in three steps', async () => {
  const errors = [];
  const phone = '13700001111';
  // zhang binds a phone on the profile page first.
  const own = await loggedInContext(browser, server, ACCOUNTS.zhang, errors);
  const profile = await own.newPage();
  await profile.goto(`${server.url}/profile.html`);
  await profile.locator('#username', { hasText: 'zhang' }).waitFor();
  await profile.fill('#phone', phone);
  await profile.click('#save-profile');
  await profile.locator('.toast', { hasText: '个人资料更新成功' }).waitFor();
  await own.close();

  const context = await newContext(browser, errors);
  const page = await context.newPage();
  await page.goto(`${server.url}/`);
  await page.click('text=忘记密码？');
  await page.waitForURL(/recover\.html$/);
  await page.fill('#username', 'zhang');
  await page.fill('#phone', phone);
  await page.press('#phone', 'Enter');
  await page.locator('#sent-text', { hasText: `验证码已发送到${phone}` }).waitFor();
  await page.locator('.steps li[data-step="2"][aria-current="step"]').waitFor();
  await page.locator('#resend', { hasText: '秒后可重发' }).waitFor();
  assert.ok(await page.locator('#resend').isDisabled());
  const code = sms.code(phone);
  const wrong = code === '111111' ? '222222' : '111111';
  await page.fill('#code', wrong);
  await page.click('#verify');
  await page.locator('#form-message', { hasText: '验证码不正确' }).waitFor();
  await screenshots(page, 'recover-code');
  await noOverflowWhenNarrow(page, 'the recovery page');

  await page.fill('#code', code);
  await page.click('#verify');
  await page.locator('#step-3').waitFor();
  await page.fill('#new-password', 'zhang-new-pass');
  await page.fill('#confirm-password', 'zhang-new-pas');
  await page.click('#reset');
  await page.locator('#form-message', { hasText: '两次输入的新密码不一致' }).waitFor();
  await page.fill('#confirm-password', 'zhang-new-pass');
  await page.click('#reset');
  await page.locator('#done', { hasText: '密码已重置' }).waitFor();
  await screenshots(page, 'recover-done');
  const stored = accounts().teachers.find((t) => t.username === 'zhang').password;
  assert.ok(stored.startsWith('pbkdf2_sha256$'), 'the new password is stored hashed');
  await context.close();
  assert.deepEqual(errors, []);
});

test('the profile is reached from the workspace and shows the user key masked', async () => {
  const errors = [];
  const chen = accounts().teachers.find((t) => t.username === 'chen');
  assert.ok(chen, 'the registration scenario made this account');
  const context = await newContext(browser, errors);
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: server.url });
  await logInContext(context, server, { username: 'chen', name: chen.name, subject: '', role: 'teacher' });
  const page = await context.newPage();
  await page.goto(`${server.url}/teacher.html`);
  await page.click('nav[aria-label="主导航"] >> text=个人资料');
  await page.waitForURL(/profile\.html$/);
  await page.locator('#username', { hasText: 'chen' }).waitFor();
  assert.equal(await page.inputValue('#name'), '陈老师');
  assert.equal(await page.locator('#organization').textContent(), '实验小学');

  const shown = page.locator('#user-key');
  const maskedText = await shown.textContent();
  assert.ok(maskedText.includes('•'), maskedText);
  assert.ok(!maskedText.includes(chen.user_key));
  await page.click('#toggle-key');
  await page.locator('#user-key', { hasText: chen.user_key }).waitFor();
  await page.click('#toggle-key');
  await page.click('#copy-key');
  await page.locator('.toast', { hasText: '用户密钥已复制' }).waitFor();
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), chen.user_key);

  // The profile's refusals are the server's words; nothing is saved.
  await page.fill('#email', 'not-an-address');
  await page.click('#save-profile');
  await page.locator('#profile-message', { hasText: '邮箱格式不正确' }).waitFor();
  await page.fill('#email', '');
  await page.fill('#phone', '13700001111');  // zhang's phone since the recovery scenario
  await page.click('#save-profile');
  await page.locator('#profile-message', { hasText: '手机号已被注册' }).waitFor();
  assert.equal(accounts().teachers.find((t) => t.username === 'chen').phone, '13912345678');

  // The password form sends its three fields to the password route and shows its answer.
  const sent = [];
  await page.route('**/api/account/password', async (route) => {
    sent.push(route.request().postDataJSON());
    const ok = sent.length > 1;
    await route.fulfill({ status: 200, contentType: 'application/json',
      body: JSON.stringify(ok ? { success: true, message: '密码修改成功' } : { success: false, message: '当前密码不正确' }) });
  });
  await page.fill('#old-password', 'wrong');
  await page.fill('#new-password', 'Chen-2025-pass');
  await page.fill('#confirm-password', 'Chen-2025-pass');
  await page.click('#save-password');
  await page.locator('#password-message', { hasText: '当前密码不正确' }).waitFor();
  await page.fill('#old-password', 'Chen-2024-pass');
  await page.click('#save-password');
  await page.locator('.toast', { hasText: '密码修改成功' }).waitFor();
  assert.deepEqual(sent[1], { old_password: 'Chen-2024-pass', new_password: 'Chen-2025-pass', confirm_password: 'Chen-2025-pass' });
  assert.equal(await page.inputValue('#old-password'), '');
  await screenshots(page, 'profile');
  await noOverflowWhenNarrow(page, 'the profile page');
  await context.close();
  assert.deepEqual(errors, []);
});
