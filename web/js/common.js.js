// Shared pieces of every page: the fetch wrapper around the JSON envelope, the top bar
// with the current user, toasts, the confirm dialog, busy buttons and small formatters.
// Pages build their DOM with el() so that server data is never parsed as HTML.

export const PRODUCT = 'Tessivar';

// ---- DOM ----

export function el(tag, props = {}, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(props || {})) {
    if (value === undefined || value === null || value === false) continue;
    if (key === 'class') node.className = value;
    else if (key === 'text') node.textContent = value;
    else if (key === 'dataset') Object.assign(node.dataset, value);
    else if (key.startsWith('on') && typeof value === 'function') node.addEventListener(key.slice(2), value);
    else if (value === true) node.setAttribute(key, '');
    else node.setAttribute(key, String(value));
  }
  append(node, children);
  return node;
}

function append(node, children) {
  for (const child of children.flat(Infinity)) {
    if (child === undefined || child === null || child === false) continue;
    node.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
}

export function clear(node, ...children) {
  node.replaceChildren();
  append(node, children);
  return node;
}

export const $ = (selector, root = document) => root.querySelector(selector);

// ---- icons (inline SVG, so nothing is fetched) ----

const ICONS = {
  logo: '<path d="M4 5a2 2 0 0 1 2-2h12a2 2 0 0 1 2 2v10a2 2 0 0 1-2 2h-5l-4 4v-4H6a2 2 0 0 1-2-2z" fill="currentColor" opacity=".15"/><path d="M4 5a2 2 0 0 1 2-2h12a2 2 0 0 1 2 2v10a2 2 0 0 1-2 2h-5l-4 4v-4H6a2 2 0 0 1-2-2z"/><path d="M8 8h8M8 12h5"/>',
  folder: '<path d="M3 6a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v9a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z" fill="currentColor" fill-opacity=".25"/>',
  file: '<path d="M6 3h8l4 4v14H6z" fill="currentColor" fill-opacity=".12"/><path d="M14 3v4h4"/>',
  html: '<path d="M6 3h8l4 4v14H6z" fill="currentColor" fill-opacity=".12"/><path d="M14 3v4h4M10 12l-2 2 2 2M14 12l2 2-2 2"/>',
  zip: '<path d="M6 3h8l4 4v14H6z" fill="currentColor" fill-opacity=".12"/><path d="M11 5v2M11 9v2M11 13v2"/>',
  image: '<rect x="3" y="4" width="18" height="16" rx="2" fill="currentColor" fill-opacity=".12"/><circle cx="9" cy="10" r="2"/><path d="M21 17l-5-5-9 8"/>',
  upload: '<path d="M12 16V4M7 9l5-5 5 5M4 20h16"/>',
  download: '<path d="M12 4v12M7 11l5 5 5-5M4 20h16"/>',
  plus: '<path d="M12 5v14M5 12h14"/>',
  folderPlus: '<path d="M3 6a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v9a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z"/><path d="M12 10v6M9 13h6"/>',
  sparkle: '<path d="M12 3l1.8 4.6L18 9.5l-4.2 1.9L12 16l-1.8-4.6L6 9.5l4.2-1.9zM19 15l.8 2 2 .9-2 .8-.8 2-.8-2-2-.8 2-.9z"/>',
  search: '<circle cx="11" cy="11" r="7"/><path d="M20 20l-3.5-3.5"/>',
  trash: '<path d="M4 7h16M10 11v6M14 11v6M6 7l1 13h10l1-13M9 7V4h6v3"/>',
  edit: '<path d="M4 20h4L19 9l-4-4L4 16z"/>',
  move: '<path d="M5 12h14M15 8l4 4-4 4M3 5v14"/>',
  copy: '<rect x="8" y="8" width="12" height="12" rx="2"/><path d="M16 8V5a1 1 0 0 0-1-1H5a1 1 0 0 0-1 1v10a1 1 0 0 0 1 1h3"/>',
  open: '<path d="M14 4h6v6M20 4l-9 9M18 14v5a1 1 0 0 1-1 1H5a1 1 0 0 1-1-1V7a1 1 0 0 1 1-1h5"/>',
  extract: '<path d="M4 7h16v13H4zM4 7l2-3h12l2 3M12 11v6M9 14l3 3 3-3"/>',
  chart: '<path d="M4 20V4M4 20h16M8 16v-5M12 16V8M16 16v-3"/>',
  close: '<path d="M6 6l12 12M18 6L6 18"/>',
  chevron: '<path d="M9 6l6 6-6 6"/>',
  chevronDown: '<path d="M6 9l6 6 6-6"/>',
  menu: '<path d="M4 6h16M4 12h16M4 18h16"/>',
  refresh: '<path d="M20 11a8 8 0 1 0-2.3 5.7M20 5v6h-6"/>',
  eye: '<path d="M2 12s4-7 10-7 10 7 10 7-4 7-10 7S2 12 2 12z"/><circle cx="12" cy="12" r="3"/>',
  logout: '<path d="M15 4h4v16h-4M10 8l-4 4 4 4M6 12h10"/>',
  check: '<path d="M5 12l5 5 9-10"/>',
  settings: '<circle cx="12" cy="12" r="3"/><path d="M12 2v3M12 19v3M2 12h3M19 12h3M4.9 4.9l2.1 2.1M17 17l2.1 2.1M4.9 19.1 7 17M17 7l2.1-2.1"/>',
  up: '<path d="M12 19V5M6 11l6-6 6 6"/>',
  lock: '<rect x="5" y="11" width="14" height="10" rx="2" fill="currentColor" fill-opacity=".15"/><path d="M8 11V7a4 4 0 0 1 8 0v4"/>',
};

export function icon(name, cls = '') {
  const svg = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
  svg.setAttribute('viewBox', '0 0 24 24');
  svg.setAttribute('fill', 'none');
  svg.setAttribute('stroke', 'currentColor');
  svg.setAttribute('stroke-width', '1.8');
  svg.setAttribute('stroke-linecap', 'round');
  svg.setAttribute('stroke-linejoin', 'round');
  svg.setAttribute('aria-hidden', 'true');
  svg.setAttribute('focusable', 'false');
  if (cls) svg.setAttribute('class', cls);
  svg.innerHTML = ICONS[name] || ICONS.file;
  return svg;
}

// ---- the API ----

export class ApiError extends Error {
  constructor(message, status, body) {
    super(message);
    this.status = status;
    this.body = body;
  }
}

export function loginUrl() {
  // The hash too: the workspace keeps the open folder there.
  const here = location.pathname + location.search + location.hash;
  return '/?next=' + encodeURIComponent(here);
}

// Calls an endpoint and returns its JSON body. Refusals (an HTTP error or `success` false)
// throw an ApiError carrying the server's own message, so callers can show it as written.
// A 401 sends the browser back to the login page unless `noRedirect` is set.
export async function api(path, { method = 'GET', query, body, form, signal, noRedirect = false, raw = false } = {}) {
  let url = path;
  if (query) {
    const params = new URLSearchParams();
    for (const [k, v] of Object.entries(query)) if (v !== undefined && v !== null) params.append(k, v);
    const qs = params.toString();
    if (qs) url += (url.includes('?') ? '&' : '?') + qs;
  }
  const init = { method, credentials: 'same-origin', signal, headers: { Accept: 'application/json' } };
  if (form) init.body = form;
  else if (body !== undefined) {
    init.body = JSON.stringify(body);
    init.headers['Content-Type'] = 'application/json';
  }
  let response;
  try {
    response = await fetch(url, init);
  } catch (e) {
    if (e.name === 'AbortError') throw e;
    throw new ApiError('无法连接服务器，请检查网络后重试', 0, null);
  }
  if (response.status === 401 && !noRedirect) {
    saveDrafts();
    location.href = loginUrl();
    throw new ApiError('未登录', 401, null);
  }
  if (raw && response.ok) return response;
  const type = response.headers.get('Content-Type') || '';
  let data = null;
  if (type.includes('json')) {
    try { data = await response.json(); } catch { data = null; }
  } else {
    await response.text().catch(() => '');
  }
  if (!response.ok || !data || data.success === false) {
    const message = (data && (data.message || data.error)) || `请求失败（${response.status} ${response.statusText}）`;
    throw new ApiError(message, response.status, data);
  }
  return data;
}

// ---- drafts: what was typed in an open dialog survives a trip through the login page ----

const draftKey = () => `tv-drafts:${location.pathname}`;
const draftOpeners = new Map();

// Registers how a page opens one of its dialogs again, so its fields can be refilled.
// `state()`: what else opening it as it was needs (what a rename dialog renames), handed to
// open. `fields()`: the fields to keep when the dialog no longer shows them (a form already
// submitted, its progress shown instead); null to take them from the dialog.
export function draftDialog(id, open, { state, fields } = {}) {
  draftOpeners.set(id, { open, state, fields });
}

function saveDrafts() {
  const drafts = [];
  for (const dialog of document.querySelectorAll('dialog[open][id]')) {
    const entry = draftOpeners.get(dialog.id);
    if (!entry) continue;
    let kept = entry.fields?.() || null;
    if (!kept) {
      kept = {};
      for (const f of dialog.querySelectorAll('input[id], textarea[id], select[id]')) {
        if (['password', 'file', 'hidden'].includes(f.type)) continue;
        kept[f.id] = f.type === 'checkbox' ? f.checked : f.value;
      }
    }
    drafts.push({ dialog: dialog.id, fields: kept, state: entry.state?.() ?? null });
  }
  try {
    if (drafts.length) sessionStorage.setItem(draftKey(), JSON.stringify(drafts));
  } catch { /* storage off: nothing to keep */ }
}

// Opens the dialogs that were open when the session ended and puts their text back.
export async function restoreDrafts() {
  let drafts = null;
  try {
    drafts = JSON.parse(sessionStorage.getItem(draftKey()) || 'null');
    sessionStorage.removeItem(draftKey());
  } catch { return; }
  if (!Array.isArray(drafts)) return;
  let restored = false;
  for (const d of drafts) {
    const entry = draftOpeners.get(d && d.dialog);
    if (!entry) continue;
    await entry.open(d.state ?? null);
    for (const [id, value] of Object.entries(d.fields || {})) {
      const f = document.getElementById(id);
      if (!f) continue;
      if (f.type === 'checkbox') f.checked = !!value; else f.value = value;
      f.dispatchEvent(new Event('input', { bubbles: true }));
    }
    restored = true;
  }
  if (restored) toast('已恢复登录前填写的内容', 'info');
}

// ---- errors stay in sight ----
// An error written into a page or dialog is scrolled into view, so it is never hidden
// under a sticky footer on a phone and the button never seems dead. Toasts float anyway.

const ERROR_SELECTOR = '[role=alert], .error-text, .notice-error, .form-message';

function errorIn(node) {
  const element = node && (node.nodeType === Node.TEXT_NODE ? node.parentElement : node);
  if (!(element instanceof Element)) return null;
  const hit = element.closest(ERROR_SELECTOR) || element.querySelector?.(ERROR_SELECTOR);
  if (!hit || hit.closest('.toasts') || hit.hidden || !hit.textContent.trim()) return null;
  return hit;
}

new MutationObserver((records) => {
  for (const r of records) {
    const hit = errorIn(r.target) || [...r.addedNodes].map(errorIn).find(Boolean);
    if (hit) {
      hit.scrollIntoView({ block: 'center' });
      return;
    }
  }
}).observe(document.documentElement, { subtree: true, childList: true, characterData: true, attributes: true, attributeFilter: ['hidden'] });

// ---- toasts: successes fade by themselves, errors stay until dismissed ----

function toastHost() {
  let host = document.getElementById('toasts');
  if (!host) {
    host = el('div', { id: 'toasts', class: 'toasts', role: 'region', 'aria-label': '消息' });
    document.body.append(host);
  }
  return host;
}

export function toast(message, kind = 'info') {
  const close = el('button', { class: 'btn btn-ghost btn-icon', type: 'button', 'aria-label': '关闭消息' }, icon('close'));
  const node = el('div', {
    class: `toast toast-${kind}`,
    role: kind === 'error' ? 'alert' : 'status',
  }, el('div', { class: 'msg', text: message }), close);
  const remove = () => node.remove();
  close.addEventListener('click', remove);
  toastHost().append(node);
  if (kind !== 'error') setTimeout(remove, 4000);
  return node;
}

export const toastError = (e) => toast(e && e.message ? e.message : String(e), 'error');

// ---- dialogs ----

// Wires the close buttons of a <dialog>; Escape is the browser's own.
export function setupDialog(dialog) {
  for (const b of dialog.querySelectorAll('[data-close]')) {
    b.addEventListener('click', (e) => { e.preventDefault(); dialog.close('cancel'); });
  }
  return dialog;
}

export function confirmDialog({ title = '请确认', message, okText = '确定', danger = false }) {
  return new Promise((resolve) => {
    const ok = el('button', { class: `btn ${danger ? 'btn-danger' : 'btn-primary'}`, value: 'ok', type: 'submit' }, okText);
    const cancel = el('button', { class: 'btn', type: 'button', value: 'cancel' }, '取消');
    const dialog = el('dialog', { class: 'dialog', 'aria-labelledby': 'confirm-title' },
      el('form', { method: 'dialog' },
        el('div', { class: 'dialog-head' }, el('h2', { id: 'confirm-title', text: title })),
        el('div', { class: 'dialog-body' }, el('p', { style: 'white-space: pre-wrap; word-break: break-word', text: message })),
        el('div', { class: 'dialog-foot' }, cancel, ok)));
    cancel.addEventListener('click', () => dialog.close('cancel'));
    dialog.addEventListener('close', () => {
      resolve(dialog.returnValue === 'ok');
      dialog.remove();
    });
    document.body.append(dialog);
    dialog.showModal();
    // The safe choice has the focus, so Enter alone never deletes anything.
    cancel.focus();
  });
}

// ---- busy buttons: one click starts the work once ----

export async function withBusy(button, work, busyText) {
  if (!button || button.dataset.busy === '1') return undefined;
  const saved = Array.from(button.childNodes);
  button.dataset.busy = '1';
  button.disabled = true;
  button.setAttribute('aria-busy', 'true');
  clear(button, el('span', { class: 'spinner', 'aria-hidden': 'true' }), busyText || button.textContent.trim());
  try {
    return await work();
  } finally {
    button.replaceChildren(...saved);
    button.disabled = false;
    button.removeAttribute('aria-busy');
    delete button.dataset.busy;
  }
}

// ---- the current user and the top bar ----

export async function currentUser() {
  const me = await api('/api/current');
  let isAdmin = me.role === 'admin';
  return {
    username: me.teacher, name: me.name || me.teacher, role: me.role, subject: me.subject, isAdmin,
    mustChangePassword: me.mustChangePassword === true,
  };
}

// The everyday pages stand in the bar; the occasional ones are grouped in menus so the bar
// keeps one line on a desk (on a phone every link shows in the folded-out menu).
const NAV = [
  { href: 'teacher.html', label: '我的课件', id: 'teacher' },
  { href: 'data_viewer.html', label: '数据查看', id: 'data' },
  { href: 'private_students.html', label: '私有学生', id: 'students' },
  { href: 'pubshare.html', label: '共享与公开', id: 'pubshare' },
  { href: 'larkspanai.html', label: 'AI 工作台', id: 'workbench' },
  { href: 'deepseek.html', label: 'AI 数据接口', id: 'deepseek', group: 'tools' },
  { href: 'ai_prompt_templates.html', label: '页面模板', id: 'templates', group: 'tools' },
  { href: 'web2local.html', label: '复制网页', id: 'web2local', group: 'tools' },
  { href: 'larkspan.html', label: '语音朗读', id: 'speech', group: 'tools' },
  { href: 'profile.html', label: '个人资料', id: 'profile' },
  { href: 'ai_config.html', label: 'AI 设置', id: 'ai', admin: true, group: 'admin' },
  { href: 'admin_management.html', label: '学校管理', id: 'admin', admin: true, group: 'admin' },
];
const NAV_GROUPS = { tools: '更多工具', admin: '管理' };

// A menu of links behind a button in the bar; `active` when the current page is in it.
function navGroup(key, links, active) {
  const menu = el('div', { class: 'nav-menu', id: `nav-${key}` }, links);
  const button = el('button', {
    class: `nav-group-btn${active ? ' active' : ''}`, type: 'button', 'aria-expanded': 'false', 'aria-controls': menu.id,
  }, NAV_GROUPS[key], icon('chevronDown', 'icon nav-chevron'));
  const group = el('div', { class: 'nav-group' }, button, menu);
  button.addEventListener('click', () => {
    const open = !group.classList.contains('open');
    for (const g of document.querySelectorAll('.topbar .nav-group.open')) closeGroup(g);
    group.classList.toggle('open', open);
    button.setAttribute('aria-expanded', String(open));
  });
  return group;
}

function closeGroup(group) {
  group.classList.remove('open');
  group.querySelector('.nav-group-btn').setAttribute('aria-expanded', 'false');
}

function navLinks(user, active) {
  const shown = NAV.filter((n) => !n.admin || user.isAdmin);
  const link = (n) => el('a', { href: n.href, 'aria-current': n.id === active ? 'page' : null }, n.label);
  const out = [];
  const placed = new Set();
  for (const n of shown) {
    if (!n.group) { out.push(link(n)); continue; }
    if (placed.has(n.group)) continue;
    placed.add(n.group);
    const members = shown.filter((m) => m.group === n.group);
    out.push(navGroup(n.group, members.map(link), members.some((m) => m.id === active)));
  }
  return out;
}

export function renderTopBar(user, active) {
  const logout = el('button', { class: 'btn btn-sm', type: 'button' }, icon('logout'), '退出');
  logout.addEventListener('click', () => withBusy(logout, async () => {
    try {
      await api('/api/logout', { method: 'POST', noRedirect: true });
      location.href = '/';
    } catch (e) { toastError(e); }
  }, '正在退出'));
  // On a phone the links fold behind a menu button (a disclosure); wider, they wrap.
  const nav = el('nav', { 'aria-label': '主导航', id: 'main-nav' }, navLinks(user, active));
  const toggle = el('button', {
    class: 'btn btn-sm nav-toggle', type: 'button', 'aria-expanded': 'false', 'aria-controls': 'main-nav',
  }, icon('menu'), '菜单');
  const bar = el('header', { class: 'topbar' },
    el('a', { class: 'brand', href: 'teacher.html', 'aria-label': `${PRODUCT} 首页` }, icon('logo'), el('span', { text: PRODUCT })),
    toggle,
    nav,
    el('div', { class: 'user' },
      el('span', { class: 'name', title: user.username, text: user.name }),
      el('span', { class: `badge ${user.isAdmin ? 'badge-admin' : ''}`, text: user.isAdmin ? '管理员' : '教师' }),
      logout));
  const setOpen = (open) => {
    bar.classList.toggle('nav-open', open);
    toggle.setAttribute('aria-expanded', String(open));
  };
  toggle.addEventListener('click', () => setOpen(!bar.classList.contains('nav-open')));
  bar.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape') return;
    const group = bar.querySelector('.nav-group.open');
    if (group) {
      closeGroup(group);
      group.querySelector('.nav-group-btn').focus();
      return;
    }
    if (!bar.classList.contains('nav-open')) return;
    setOpen(false);
    toggle.focus();
  });
  // A click anywhere else closes the open menu.
  document.addEventListener('click', (e) => {
    for (const g of bar.querySelectorAll('.nav-group.open')) if (!g.contains(e.target)) closeGroup(g);
    if (!bar.contains(e.target)) setOpen(false);
  });
  // A page's skip link stays the first thing the keyboard reaches.
  const skip = document.querySelector('body > .skip-link');
  if (skip) skip.after(bar); else document.body.prepend(bar);
  return bar;
}

// A saved profile shows its new name at once, not after the next page load.
export function showUserName(name) {
  const node = document.querySelector('.topbar .user .name');
  if (node && name) node.textContent = name;
}

// Loads the user (a 401 goes to the login page), draws the top bar and, for a login with
// the initial password, holds the page until the password is changed.
export async function startPage(active) {
  const [user] = await Promise.all([currentUser(), loadStudentAddresses()]);
  renderTopBar(user, active);
  // A login with the initial password opens nothing until the password is changed.
  if (user.mustChangePassword) {
    const { forcePasswordChange } = await import('./password_dialog.js');
    await forcePasswordChange();
    // Refusals that asked for this change are answered now: they must not stay beside it.
    for (const old of document.querySelectorAll('.toast-error')) {
      if (old.textContent.includes('修改初始密码')) old.remove();
    }
    toast('密码修改成功', 'success');
    user.mustChangePassword = false;
  }
  return user;
}

// ---- formatting ----

export function formatSize(bytes) {
  const n = Number(bytes) || 0;
  if (n < 1024) return `${n} B`;
  const units = ['KB', 'MB', 'GB', 'TB'];
  let v = n;
  let i = -1;
  do { v /= 1024; i++; } while (v >= 1024 && i < units.length - 1);
  // "1 GB", not "1.0 GB": a limit of a round size reads as one.
  return `${v < 10 ? v.toFixed(1).replace(/\.0$/, '') : Math.round(v)} ${units[i]}`;
}

export function formatTime(value) {
  if (value === undefined || value === null || value === '') return '';
  const d = typeof value === 'number' ? new Date(value * 1000) : new Date(value);
  if (Number.isNaN(d.getTime())) return String(value);
  const p = (x) => String(x).padStart(2, '0');
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())} ${p(d.getHours())}:${p(d.getMinutes())}`;
}

export function formatSeconds(s) {
  const n = Math.max(0, Math.floor(Number(s) || 0));
  const m = Math.floor(n / 60);
  return m ? `${m} 分 ${n % 60} 秒` : `${n} 秒`;
}

// ---- addresses ----

export function encodePath(path) {
  return String(path).split('/').filter((p) => p !== '').map(encodeURIComponent).join('/');
}

// The address of a file of the courseware tree; `parts` are joined with "/".
export function coursewareUrl(...parts) {
  const path = parts.filter((p) => p !== undefined && p !== null && p !== '').join('/');
  return `${location.origin}/${encodeURIComponent('我的课件')}/${encodePath(path)}`;
}

export function qrImageUrl(text) {
  return `/api/qr-code?text=${encodeURIComponent(text)}`;
}

// Students cannot reach an address that names this computer itself.
export function isLoopbackHost() {
  const h = location.hostname;
  return h === 'localhost' || h === '::1' || h === '[::1]' || /^127\./.test(h);
}

// ---- the address students use ----
// The teacher often works on the server PC itself (127.0.0.1), which no tablet can open, so
// every address given to students is built on the server's LAN address instead.

const STUDENT_ADDRESS_KEY = 'tv-student-address';
let studentAddresses = null;  // { list: [{ ip, origin }], loopbackOnly } once loaded

export async function loadStudentAddresses() {
  try {
    const r = await api('/api/server-addresses', { noRedirect: true });
    const list = (r.addresses || [])
      .map((a) => ({ ip: a.ip, origin: a.http_url || a.https_url }))
      .filter((a) => a.origin);
    studentAddresses = list.length ? { list, loopbackOnly: !!r.loopback_only } : null;
  } catch {
    studentAddresses = null;
  }
  return studentAddresses;
}

function studentOrigin() {
  if (!studentAddresses) return location.origin;
  let saved = null;
  try { saved = localStorage.getItem(STUDENT_ADDRESS_KEY); } catch { /* storage off */ }
  const hit = studentAddresses.list.find((a) => a.origin === saved);
  return (hit || studentAddresses.list[0]).origin;
}

// The address students open for an address of this server as the teacher's browser sees it.
export function studentUrl(address) {
  const a = String(address);
  return a.startsWith(location.origin) ? studentOrigin() + a.slice(location.origin.length) : a;
}

function addressPicker(onPick) {
  if (!studentAddresses || studentAddresses.list.length < 2) return null;
  const id = `student-address-${Math.random().toString(36).slice(2, 8)}`;
  const select = el('select', { id, class: 'input' },
    studentAddresses.list.map((a) => el('option', { value: a.origin, text: a.ip })));
  select.value = studentOrigin();
  select.addEventListener('change', () => {
    try { localStorage.setItem(STUDENT_ADDRESS_KEY, select.value); } catch { /* storage off */ }
    onPick();
  });
  return el('div', { class: 'address-picker small' },
    el('label', { for: id, text: '这台电脑有多个网络地址，选学生所在网络的：' }), select);
}

function addressWarning() {
  if (studentAddresses && studentAddresses.loopbackOnly)
    return el('p', { class: 'notice small', role: 'note', text: '这台电脑没有连接局域网，学生打不开这个地址。请先连上学校网络，再刷新本页。' });
  if (!studentAddresses && isLoopbackHost())
    return el('p', { class: 'notice small', role: 'note', text: '当前地址只在本机有效。请让学生使用服务器启动时显示的“学生访问地址”。' });
  return null;
}

export function qrBlock(address, caption = '学生扫码打开') {
  const img = el('img', { width: 180, height: 180 });
  const link = el('a', { class: 'address', target: '_blank', rel: 'noopener' });
  const show = () => {
    const url = studentUrl(address);
    img.src = qrImageUrl(url);
    img.alt = `二维码：${decodeURIComponentSafe(url)}`;
    link.href = url;
    link.textContent = decodeURIComponentSafe(url);
  };
  show();
  return el('div', { class: 'qr-block' },
    img,
    el('div', { class: 'small muted', text: caption }),
    link,
    addressPicker(show),
    addressWarning());
}

export function decodeURIComponentSafe(s) {
  try { return decodeURI(s); } catch { return s; }
}

// ---- folder flags ----

// The one set of names of a folder's opening flags, on every page that shows or sets them.
export const FLAG_NAMES = {
  public: '公开',
  allowOtherTeachers: '共享给教师',
  allowPrivateStudents: '私有学生可见',
  allowGlobalStudents: '班级学生可见',
};

// ---- AI not set up ----

// The server's refusals name configuration keys ("图像模型 api_key 未配置"); a teacher is told in
// plain words what is missing and, as an administrator, where to set it. Null when the
// message is about something else.
const AI_KEY_MISSING = /密钥源均已耗尽|api_key 未配置|未配置.*(api_key|master_key)/;
const AI_SETUP_MISSING = /base_url 未配置|模型未配置|未指定.*模型/;
export function aiSetupHint(message, isAdmin) {
  const key = AI_KEY_MISSING.test(message);
  if (!key && !AI_SETUP_MISSING.test(message)) return null;
  const what = key ? '尚未配置 AI 密钥' : 'AI 设置还不完整（缺少服务地址或模型）';
  return isAdmin
    ? [`${what}。`, el('a', { href: 'ai_config.html' }, key ? '去 AI 设置填写密钥' : '去 AI 设置补全')]
    : `${what}，请联系管理员配置 AI。`;
}

// ---- progress of long server work ----

// Runs `work` (the long call) while polling `${route}/${id}` for its progress: each answer the
// server gives (parsed JSON of a 2xx reply) goes to `show`. Polling stops when `work` settles,
// whatever the outcome, and a failed poll is simply tried again at the next turn.
export async function withProgress(route, id, show, work, { firstMs = 500, everyMs = 1000 } = {}) {
  let done = false;
  let timer = null;
  const poll = async () => {
    if (done) return;
    const data = await readProgress(route, id);
    if (data && !done) show(data);
    if (!done) timer = setTimeout(poll, everyMs);
  };
  timer = setTimeout(poll, firstMs);
  try {
    return await work();
  } finally {
    done = true;
    clearTimeout(timer);
  }
}

// One reading of a job's progress (`route`/`id`); null when it cannot be read (the caller
// tries again later or goes without).
export async function readProgress(route, id) {
  try {
    const res = await fetch(`${route}/${encodeURIComponent(id)}`, { credentials: 'same-origin', headers: { Accept: 'application/json' } });
    return res.ok ? await res.json() : null;
  } catch {
    return null;
  }
}

// ---- uploads with progress ----

// Posts a form with XMLHttpRequest, which reports upload progress (fetch does not).
// Resolves with { status, data } whatever the status; rejects only when the network fails.
export function postFormWithProgress(url, form, onProgress, { signal } = {}) {
  return new Promise((resolve, reject) => {
    const xhr = new XMLHttpRequest();
    xhr.open('POST', url);
    xhr.responseType = 'text';
    xhr.setRequestHeader('Accept', 'application/json');
    xhr.upload.addEventListener('progress', (e) => {
      if (e.lengthComputable) onProgress(e.loaded / e.total);
    });
    xhr.addEventListener('load', () => {
      let data = null;
      try { data = JSON.parse(xhr.responseText); } catch { data = null; }
      if (xhr.status === 401) { saveDrafts(); location.href = loginUrl(); }
      resolve({ status: xhr.status, data });
    });
    xhr.addEventListener('error', () => reject(new ApiError('上传中断：无法连接服务器', 0, null)));
    xhr.addEventListener('abort', () => reject(new ApiError('上传已取消', 0, null)));
    if (signal) signal.addEventListener('abort', () => xhr.abort());
    xhr.send(form);
  });
}

// Puts text on the clipboard. Without the clipboard permission (plain http on the LAN) the
// old way through a selected text area still works.
export async function copyText(text) {
  try {
    await navigator.clipboard.writeText(text);
  } catch {
    const area = el('textarea', { style: 'position:fixed;opacity:0' });
    area.value = text;
    document.body.append(area);
    area.select();
    document.execCommand('copy');
    area.remove();
  }
}

// Saves a Blob under a name through a temporary link.
export function saveBlob(blob, name) {
  const url = URL.createObjectURL(blob);
  const a = el('a', { href: url, download: name, hidden: true });
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

export function params() {
  return new URLSearchParams(location.search);
}
