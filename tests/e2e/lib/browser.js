// Debian's Chromium driven by playwright-core, plus the checks every scenario shares:
// console errors, screenshots at two widths.
import fs from 'node:fs';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { assertAccessible } from './axe.js';
import { outputDir } from './server.js';

export const WIDE = { width: 1280, height: 860 };
export const NARROW = { width: 390, height: 844 };

export async function launchBrowser() {
  // launch() runs the browser on a fresh temporary profile (user data folder) every time.
  return chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    timeout: 60000,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
}

// A new context whose pages report console errors and uncaught exceptions into `errors`.
export async function newContext(browser, errors, options = {}) {
  const context = await browser.newContext({ viewport: WIDE, locale: 'zh-CN', acceptDownloads: true, ...options });
  context.setDefaultTimeout(15000);
  context.on('page', (page) => watch(page, errors));
  return context;
}

export function watch(page, errors) {
  page.on('console', (msg) => {
    if (msg.type() === 'error') errors.push(`${page.url()}: ${msg.text()}`);
  });
  page.on('pageerror', (err) => errors.push(`${page.url()}: ${err.message}`));
}

// Screenshots of the page at 1280 and 390 px wide; the viewport is restored afterwards.
// Every page that is photographed is also checked with axe-core at both widths.
export async function screenshots(page, name) {
  fs.mkdirSync(outputDir, { recursive: true });
  const saved = page.viewportSize();
  for (const size of [WIDE, NARROW]) {
    await page.setViewportSize(size);
    // Let layout settle after the resize before the picture is taken.
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    await page.screenshot({ path: path.join(outputDir, `${name}-${size.width}.png`), fullPage: true });
    await assertAccessible(page, `${name} at ${size.width} px`);
  }
  if (saved) await page.setViewportSize(saved);
}

// Nothing on the page may be wider than the window (a layout that breaks at small widths).
export async function horizontalOverflow(page) {
  return page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
}

// The browser logs every refused request ("Failed to load resource: ... status of 400") as a
// console error. A scenario that provokes a refusal on purpose takes that one line out; any
// other console error still fails the test. Waits a bounded time for the line to arrive.
export async function takeRefusal(errors, status, limitMs = 5000) {
  const deadline = Date.now() + limitMs;
  for (;;) {
    const i = errors.findIndex((e) => e.includes(`status of ${status}`));
    if (i >= 0) { errors.splice(i, 1); return; }
    if (Date.now() > deadline) throw new Error(`no ${status} answer was logged; console: ${JSON.stringify(errors)}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}
