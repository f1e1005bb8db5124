// The workspace navigation on a phone and on a desk: no link is ever out of sight behind a
// sideways scroll. On a phone the links fold behind a menu button that opens and closes
// from the keyboard; wide, they wrap. Checked with the pages' links and with four more.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { screenshots, horizontalOverflow, NARROW, WIDE } from '../lib/browser.js';
import { browser, server, withProgramAndBrowser } from '../lib/program_and_browser.js';
import { ACCOUNTS } from '../lib/server.js';
import { loggedInContext } from '../lib/session.js';

withProgramAndBrowser();

// Links that cannot be seen: outside the window, or hidden by a scrolling navigation. A link
// in a closed menu of the bar counts as seen when the menu's button is.
function linksOutOfSight(page) {
  return page.evaluate(() => {
    const nav = document.querySelector('.topbar nav');
    const out = [];
    if (nav.scrollWidth > nav.clientWidth + 1) out.push('the navigation scrolls sideways');
    const inSight = (node) => {
      const r = node.getBoundingClientRect();
      return !(r.width === 0 || r.left < 0 || r.right > window.innerWidth + 0.5);
    };
    for (const a of nav.querySelectorAll('a')) {
      const group = a.closest('.nav-group');
      const button = group?.querySelector('.nav-group-btn');
      const closed = button && !group.classList.contains('open') && getComputedStyle(button).display !== 'none';
      if (!inSight(closed ? button : a)) out.push(a.textContent);
    }
    return out;
  });
}

// Other pages to come add their links to the same list.
function addLinks(page, count) {
  return page.evaluate((n) => {
    const nav = document.querySelector('.topbar nav');
    for (let i = 0; i < n; i++) {
      const a = document.createElement('a');
      a.href = 'teacher.html';
      a.textContent = `新的页面${i + 1}`;
      nav.append(a);
    }
  }, count);
}

test('on a phone the links fold behind a menu button, and every link is in sight when open', async () => {
  const errors = [];
  const context = await loggedInContext(browser, server, ACCOUNTS.teach, errors, { viewport: NARROW });
  const page = await context.newPage();
  await page.goto(`${server.url}/teacher.html`);
  const toggle = page.getByRole('button', { name: '菜单' });
  await toggle.waitFor();
  assert.equal(await toggle.getAttribute('aria-expanded'), 'false');
  assert.equal(await page.locator('.topbar nav a').first().isVisible(), false);

  // The administrator's own links, then four more than that.
  const own = await page.locator('.topbar nav a').count();
  for (const count of [own, own + 4]) {
    if (count > own) await addLinks(page, 4);
    await toggle.click();
    assert.equal(await toggle.getAttribute('aria-expanded'), 'true');
    assert.equal(await page.locator('.topbar nav a').count(), count);
    assert.deepEqual(await linksOutOfSight(page), [], `${count} links`);
    assert.ok(await horizontalOverflow(page) <= 0, 'the page is wider than the phone');
    if (count > own) break;
    // Escape closes the menu and gives the focus back to its button.
    await page.locator('.topbar nav a').first().focus();
    await page.keyboard.press('Escape');
    assert.equal(await toggle.getAttribute('aria-expanded'), 'false');
    assert.equal(await page.evaluate(() => document.activeElement.textContent), '菜单');
    assert.equal(await page.locator('.topbar nav a').first().isVisible(), false);
  }
  await page.screenshot({ path: `${process.env.E2E_OUTPUT || '.'}/top-bar-menu-open-390.png` });
  // A click outside closes it; a link in it still leads to its page.
  await page.locator('.topbar nav').evaluate((nav) => nav.scrollIntoView());
  await page.mouse.click(195, 620);
  assert.equal(await toggle.getAttribute('aria-expanded'), 'false');
  await toggle.click();
  await page.locator('.topbar nav a', { hasText: '个人资料' }).click();
  await page.waitForURL(/profile\.html$/);
  await context.close();
  assert.deepEqual(errors, []);
});

test('wide, many links wrap instead of scrolling and the menu button is not shown', async () => {
  const errors = [];
  const context = await loggedInContext(browser, server, ACCOUNTS.teach, errors, { viewport: WIDE });
  const page = await context.newPage();
  await page.goto(`${server.url}/teacher.html`);
  await page.locator('.topbar nav a').first().waitFor();
  assert.equal(await page.getByRole('button', { name: '菜单' }).isVisible(), false);
  // An administrator's bar keeps one line: the occasional pages are in its menus.
  const tops = await page.locator('.topbar nav > *').evaluateAll((items) => items.map((i) => Math.round(i.getBoundingClientRect().top)));
  assert.equal(new Set(tops).size, 1, JSON.stringify(tops));
  for (const name of ['更多工具', '管理']) {
    await page.getByRole('button', { name }).click();
    assert.deepEqual(await linksOutOfSight(page), [], name);
    await page.keyboard.press('Escape');
    assert.equal(await page.getByRole('button', { name }).getAttribute('aria-expanded'), 'false');
  }
  await addLinks(page, 4);
  assert.deepEqual(await linksOutOfSight(page), []);
  assert.ok(await horizontalOverflow(page) <= 0);
  await screenshots(page, 'top-bar-twelve-links');
  await context.close();
  assert.deepEqual(errors, []);
});
