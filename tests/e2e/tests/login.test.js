// The login page: captcha picture and its refresh, the server's messages, Enter submits,
// and a page that needs a login sends the browser here.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { newContext, screenshots, horizontalOverflow, NARROW } from '../lib/browser.js';
import { browser, server, withProgramAndBrowser } from '../lib/program_and_browser.js';

withProgramAndBrowser();

test('captcha refreshes on click and a wrong code is answered with the server message', async () => {
  const errors = [];
  const context = await newContext(browser, errors);
  const page = await context.newPage();
  const captchaCalls = [];
  page.on('response', (r) => { if (r.url().endsWith('/api/captcha')) captchaCalls.push(r.status()); });
  await page.goto(`${server.url}/`);

  const img = page.locator('#captcha-refresh img');
  await img.waitFor();
  const first = await img.getAttribute('src');
  assert.match(first, /^data:image\/png;base64,/);
  // The picture really decodes (a broken data URL has no natural size).
  assert.ok(await img.evaluate((i) => i.complete && i.naturalWidth > 0));

  await page.locator('#captcha-refresh').click();
  await page.waitForFunction((old) => {
    const i = document.querySelector('#captcha-refresh img');
    return i && i.getAttribute('src') !== old;
  }, first);
  assert.equal(captchaCalls.length, 2);

  // Everything typed, Enter in the last field submits; the code is never digits-only wrong
  // by chance because letters are never a code.
  await page.fill('#username', 'teach');
  await page.fill('#password', 'teach-pass-1');
  await page.fill('#captcha', 'abcd');
  const tried = await img.getAttribute('src');
  await page.press('#captcha', 'Enter');
  await page.locator('#form-message', { hasText: '验证码错误' }).waitFor();
  // A fresh captcha replaces the one just tried, the field is cleared for it, and the
  // button comes back once the new picture is there (the message may show a moment before).
  await page.waitForFunction((old) => {
    const imgs = document.querySelectorAll('#captcha-refresh img');
    return imgs.length === 1 && imgs[0].getAttribute('src') !== old;
  }, tried);
  assert.equal(await page.inputValue('#captcha'), '');
  await page.waitForFunction(() => !document.getElementById('login-button').disabled);

  // An empty captcha is refused by the server with its own words.
  await page.click('#login-button');
  await page.locator('#form-message', { hasText: '请输入验证码' }).waitFor();
  assert.ok(page.url().startsWith(`${server.url}/`));
  assert.ok(!page.url().includes('teacher.html'));

  await screenshots(page, 'login');
  await page.setViewportSize(NARROW);
  assert.ok(await horizontalOverflow(page) <= 0, 'the login page is wider than a phone');
  await context.close();
  assert.deepEqual(errors, []);
});

test('the password can be shown and hidden with the keyboard', async () => {
  const errors = [];
  const context = await newContext(browser, errors);
  const page = await context.newPage();
  await page.goto(`${server.url}/`);
  await page.fill('#password', 'secret');
  await page.focus('#toggle-password');
  await page.keyboard.press('Enter');
  assert.equal(await page.getAttribute('#password', 'type'), 'text');
  await page.keyboard.press('Space');
  assert.equal(await page.getAttribute('#password', 'type'), 'password');
  await context.close();
  assert.deepEqual(errors, []);
});

test('the workspace without a login leads to the login page and remembers where to go back', async () => {
  const errors = [];
  const context = await newContext(browser, errors);
  const page = await context.newPage();
  // The 401 of the user query is the expected answer here, not a fault of the page.
  await page.goto(`${server.url}/teacher.html`);
  await page.waitForURL((u) => u.pathname === '/' && u.searchParams.get('next') === '/teacher.html');
  await page.locator('#captcha-refresh img').waitFor();
  await context.close();
  assert.deepEqual(errors.filter((e) => !/401/.test(e)), []);
});
