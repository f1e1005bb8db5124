// Shared pieces of the pages where students, guests and colleagues browse opened courseware:
// folder cards, item rows (folders browse on, files open in a new tab), breadcrumbs and the
// empty and error states.
import { clear, coursewareUrl, el, formatSize, formatTime, icon } from './common.js.js';

// A meta flag counts as set as the server counts it: empty values and false do not.
export function truthy(v) {
  return !(v === undefined || v === null || v === false || v === 0 || v === '' ||
    (Array.isArray(v) && !v.length) || (typeof v === 'object' && !Array.isArray(v) && !Object.keys(v).length));
}

export function isPage(name) {
  return /\.(html?|xhtml)$/i.test(name);
}

function fileIcon(name) {
  if (isPage(name)) return 'html';
  if (/\.(png|jpe?g|gif|webp|svg|bmp)$/i.test(name)) return 'image';
  if (/\.zip$/i.test(name)) return 'zip';
  return 'file';
}

// The name a folder is shown under: its meta name when it has one.
export function folderTitle(record) {
  const m = record.meta || {};
  return typeof m.name === 'string' && m.name.trim() ? m.name : record.folderName;
}

export function loading(node, text = '正在读取…') {
  clear(node, el('div', { class: 'empty', role: 'status' }, el('span', { class: 'spinner', 'aria-hidden': 'true' }), el('p', { text })));
}

export function emptyState(node, text, ...actions) {
  clear(node, el('div', { class: 'empty' }, icon('folder'), el('p', { text }), actions));
}

// A refusal as the server worded it, with a way back.
export function errorState(node, message, backHref, backLabel) {
  clear(node, el('div', { class: 'notice notice-error stack', role: 'alert' },
    el('p', { text: message }),
    backHref ? el('p', {}, el('a', { href: backHref, text: backLabel })) : null));
}

// parts: [{ label, href }] from the top; the last is the current place.
export function breadcrumb(parts) {
  return el('nav', { class: 'crumbs-nav', 'aria-label': '当前位置' },
    el('ol', { class: 'crumbs' }, parts.map((p, i) => el('li', {},
      i === parts.length - 1 || !p.href
        ? el('span', { 'aria-current': i === parts.length - 1 ? 'location' : null, text: p.label })
        : el('a', { href: p.href, text: p.label })))));
}

// One listing entry: a folder leads to folderHref(item), a file opens in a new tab.
export function itemRow(item, folderHref) {
  if (item.type === 'dir') {
    return el('li', {}, el('a', { class: 'item-link is-dir', href: folderHref(item) },
      icon('folder'), el('span', { class: 'item-name', text: item.name }),
      el('span', { class: 'item-info', text: formatTime(item.modified) })));
  }
  // A page is named by its own title; its file name stays in the small print.
  const info = [item.title ? item.name : '', formatSize(item.size), formatTime(item.modified)].filter(Boolean);
  return el('li', {}, el('a', { class: 'item-link', href: coursewareUrl(item.path), target: '_blank', rel: 'noopener' },
    icon(fileIcon(item.name)), el('span', { class: 'item-name', text: item.title || item.name }),
    el('span', { class: 'item-info', text: info.join(' · ') }),
    el('span', { class: 'open-hint', text: isPage(item.name) ? '打开页面' : '打开' }),
    el('span', { class: 'sr-only', text: '（在新标签页打开）' })));
}

export function itemList(items, folderHref) {
  return el('ul', { class: 'item-list' }, items.map((i) => itemRow(i, folderHref)));
}

// A folder card leading to href; extra nodes (badges, text) under the title.
export function folderCard({ title, description, href, info }) {
  return el('li', {}, el('a', { class: 'folder-card', href },
    el('span', { class: 'head' }, icon('folder'), el('span', { class: 'title', text: title })),
    description ? el('span', { class: 'desc', text: description }) : null,
    info ? el('span', { class: 'meta-line' }, info) : null));
}

// The preview of a folder's own page, in a frame whose scripts stay in their own origin.
export function pagePreview(path, title) {
  const url = coursewareUrl(path);
  return el('section', { class: 'card preview-card', 'aria-label': '页面预览' },
    el('div', { class: 'row' },
      el('h2', { class: 'grow', text: title }),
      el('a', { class: 'btn btn-primary', href: url, target: '_blank', rel: 'noopener' }, icon('open'), '打开页面')),
    el('iframe', { src: url, title: `${title} 预览`, sandbox: 'allow-scripts', loading: 'lazy' }));
}

// Where a folder below a first-level folder lies ("" for a first-level folder).
export function whereText(record) {
  const below = String(record.path).split('/').slice(1, -1);
  return below.length ? `位于 ${below.join(' › ')}` : '';
}

// The query parameter `name` of the page's address.
export function queryParam(name) {
  return new URLSearchParams(location.search).get(name) || '';
}
