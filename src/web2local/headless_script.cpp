/*
 * Holds the Node.js program as one string, which run_node() writes to fetch.js and starts with the
 * JSON options as its only argument. launch() starts the browser behind the given proxy, the mode
 * picks check() or render(), and the object it returns becomes result.json. That file is written
 * last, after page.html and the load_N bodies, so its presence means the mode ran to its end. An
 * exception closes the browser, puts one line of at most 400 characters on standard error and sets
 * exit code 1, which run_failure() turns into a message.
 */
#include "web2local/headless_script.hpp"

namespace tv::web2local {

// The text must not contain the raw string's closing sequence. "<-loopback>" makes local addresses
// use the proxy too, which Chromium would otherwise bypass. keep() raises kept before it awaits
// the body and lowers it on failure, so parallel responses cannot pass the limit: at 399 of 400
// the first takes the last place and the second is skipped as "count". drain() loops because
// responses can arrive while it waits. check() resolves symbolic links before comparing with root,
// so a link leading out of the folder counts as missing. Addresses in answered are not noted again
// as failed.
const char* const kHeadlessScript = R"JS('use strict';
let chromium;
try {
  ({ chromium } = require('playwright-core'));
} catch (e) {
  process.stderr.write('playwright-core');
  process.exit(3);
}
const fs = require('fs');
const path = require('path');
const opts = JSON.parse(process.argv[2]);

// Chromium's own traffic (updates, sync, metrics, safe-browsing lists, hints) stays off: a
// classroom PC often has no internet, and only what the page asks for may go out.
const QUIET = [
  '--no-first-run', '--no-default-browser-check', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--disable-default-apps',
  '--disable-domain-reliability', '--disable-client-side-phishing-detection',
  '--disable-breakpad', '--disable-crash-reporter', '--metrics-recording-only', '--no-pings',
  '--disable-extensions', '--disable-quic', '--safebrowsing-disable-auto-update',
  '--disable-features=OptimizationHints,OptimizationGuideModelDownloading,Translate,' +
    'MediaRouter,DialMediaRouteProvider,AutofillServerCommunication,' +
    'CertificateTransparencyComponentUpdater,NetworkTimeServiceQuerying',
  '--force-webrtc-ip-handling-policy=disable_non_proxied_udp',
];

function launch() {
  const args = QUIET.concat(['--proxy-server=http://' + opts.proxy, '--proxy-bypass-list=<-loopback>']);
  if (opts.noSandbox) args.push('--no-sandbox');
  return chromium.launch({ executablePath: opts.browser, headless: true, args });
}

const settle = (page, ms) => page.waitForLoadState('networkidle', { timeout: ms }).catch(() => {});

// Scrolls to the end in screen-sized steps (lazy pictures load when they come near), then
// back to the top.
async function scrollThrough(page) {
  for (let i = 0; i < 40; i++) {
    const atEnd = await page.evaluate(() => {
      const el = document.scrollingElement || document.documentElement;
      window.scrollBy(0, Math.max(200, Math.floor(window.innerHeight * 0.8)));
      return el.scrollTop + window.innerHeight >= el.scrollHeight - 2;
    }).catch(() => true);
    await page.waitForTimeout(150);
    if (atEnd) break;
  }
  await page.evaluate(() => window.scrollTo(0, 0)).catch(() => {});
}

function frameOf(request) {
  try { return request.frame(); } catch { return null; }
}

function depthOf(frame) {
  let d = 0;
  for (let f = frame; f && f.parentFrame(); f = f.parentFrame()) d++;
  return d;
}

async function drain(pending) {
  while (pending.length) await Promise.allSettled(pending.splice(0));
}

async function render(browser) {
  const context = await browser.newContext({ viewport: { width: 1920, height: 1080 }, serviceWorkers: 'block' });
  const page = await context.newPage();
  const rec = opts.record;
  const loads = [];
  const failed = [];
  const pending = [];
  let kept = 0;
  let total = 0;
  let files = 0;
  const isPage = (request) => request.isNavigationRequest() && frameOf(request) === page.mainFrame();

  async function keep(response) {
    const request = response.request();
    const url = response.url();
    if (request.method() !== 'GET' || !/^https?:/i.test(url) || isPage(request)) return;
    const frame = frameOf(request);
    const requested = [];
    for (let r = request.redirectedFrom(); r; r = r.redirectedFrom()) requested.push(r.url());
    const headers = response.headers();
    const entry = {
      url, requested, status: response.status(), type: request.resourceType(),
      contentType: headers['content-type'] || '', frameUrl: frame ? frame.url() : '',
      depth: frame ? depthOf(frame) : 0, document: request.isNavigationRequest(),
    };
    loads.push(entry);
    if (entry.status !== 200) { entry.skipped = 'status'; return; }
    if (kept >= rec.maxFiles) { entry.skipped = 'count'; return; }
    if (Number(headers['content-length'] || 0) > rec.maxFileBytes) { entry.skipped = 'size'; return; }
    kept++;
    let body;
    try { body = await response.body(); } catch { kept--; entry.skipped = 'body'; return; }
    if (body.length > rec.maxFileBytes) { kept--; entry.skipped = 'size'; return; }
    if (total + body.length > rec.maxTotalBytes) { kept--; entry.skipped = 'total'; return; }
    total += body.length;
    entry.file = 'load_' + (files++);
    entry.size = body.length;
    fs.writeFileSync(path.join(opts.out, entry.file), body);
  }

  if (rec) page.on('response', (response) => { pending.push(keep(response)); });
  page.on('requestfailed', (request) => {
    if (isPage(request)) return;
    failed.push({ url: request.url(), reason: (request.failure() || {}).errorText || 'failed' });
  });

  const response = await page.goto(opts.url, { waitUntil: 'load', timeout: opts.gotoMs });
  await settle(page, opts.settleMs);
  await page.waitForTimeout(2000);
  if (rec) {
    await scrollThrough(page);
    await settle(page, opts.settleMs / 2);
  }
  const html = await page.content();
  await drain(pending);
  fs.writeFileSync(path.join(opts.out, 'page.html'), html);
  return { status: response ? response.status() : 0, finalUrl: page.url(), loads, failed };
}

async function check(browser) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 }, serviceWorkers: 'block' });
  const root = fs.realpathSync(opts.root);
  const problems = [];
  const seen = new Set();
  const note = (kind, address, detail) => {
    const key = kind + ' ' + address + ' ' + (detail || '');
    if (seen.has(key) || problems.length >= 200) return;
    seen.add(key);
    problems.push({ kind, address, detail: detail || '' });
  };
  const answered = new Set();
  await context.route('**/*', async (route) => {
    const url = route.request().url();
    let u = null;
    try { u = new URL(url); } catch {}
    if (!u || u.origin !== opts.origin) {
      answered.add(url);
      note('outside', url);
      return route.abort('blockedbyclient');
    }
    // The browser's own look for an icon is not the page's request.
    if (u.pathname === '/favicon.ico') return route.fulfill({ status: 404, body: '' });
    let name = u.pathname;
    try { name = decodeURIComponent(name); } catch {}
    const inside = name.startsWith(opts.prefix) ? name.slice(opts.prefix.length) : null;
    let file = null;
    if (inside !== null) {
      try {
        const real = fs.realpathSync(path.resolve(root, '.' + path.sep + inside));
        if ((real === root || real.startsWith(root + path.sep)) && fs.statSync(real).isFile()) file = real;
      } catch {}
    }
    answered.add(url);
    if (!file) {
      note('missing', inside !== null ? inside : name);
      return route.fulfill({ status: 404, contentType: 'text/plain', body: 'missing' });
    }
    return route.fulfill({ status: 200, path: file, headers: { 'access-control-allow-origin': '*' } });
  });
  const page = await context.newPage();
  page.on('requestfailed', (request) => {
    if (answered.has(request.url())) return;
    note('failed', request.url(), (request.failure() || {}).errorText || '');
  });
  page.on('pageerror', (e) => note('error', '', String((e && e.message) || e).split('\n')[0].slice(0, 300)));
  page.on('console', (m) => {
    if (m.type() !== 'error' || /^Failed to load resource/.test(m.text())) return;
    note('error', '', m.text().split('\n')[0].slice(0, 300));
  });
  await page.goto(opts.origin + encodeURI(opts.prefix + opts.page), { waitUntil: 'load', timeout: opts.gotoMs });
  await settle(page, opts.settleMs);
  await scrollThrough(page);
  await settle(page, opts.settleMs / 2);
  await page.waitForTimeout(500);
  return { problems };
}

(async () => {
  const browser = await launch();
  try {
    const result = opts.mode === 'check' ? await check(browser) : await render(browser);
    fs.writeFileSync(path.join(opts.out, 'result.json'), JSON.stringify(result));
  } finally {
    await browser.close().catch(() => {});
  }
})().catch((e) => {
  process.stderr.write(String((e && e.message) || e).split('\n')[0].slice(0, 400));
  process.exitCode = 1;
});
)JS";

}  // namespace tv::web2local
