// A lazily loaded folder tree, used by the workspace's side bar and by the pickers
// (destination folder, reference files). It is one tab stop: the arrow keys move between
// the items (roving tabindex on the treeitems), Right/Left open and close, Enter or Space
// chooses a folder or ticks a file, Home/End jump to the ends.
import { el, clear, icon, toastError } from './common.js.js';

export class FolderTree {
  // load(path) → [{ path, name, type }] (folders, and files when `files` is set).
  // onSelect(path) is called when a folder is chosen. With `checkable`, files get check
  // boxes and checked() returns their paths.
  constructor(container, { load, onSelect, files = false, checkable = false, isDisabled = null }) {
    this.container = container;
    this.load = load;
    this.onSelect = onSelect;
    this.files = files;
    this.checkable = checkable;
    this.isDisabled = isDisabled;
    this.nodes = new Map(); // path → { li, twisty, button, list, loaded, expanded }
    this.current = null;
    this.checkedPaths = new Set();
  }

  reset(rootLabel) {
    this.nodes.clear();
    this.checkedPaths.clear();
    this.current = null;
    clear(this.container);
    this.container.setAttribute('role', 'tree');
    if (!this.keysWired) {
      this.keysWired = true;
      this.container.addEventListener('keydown', (e) => this.onKey(e));
      this.container.addEventListener('focusin', (e) => {
        const item = e.target.closest && e.target.closest('[role=treeitem]');
        if (item && this.container.contains(item)) this.rove(item, false);
      });
    }
    const root = this.makeFolderNode({ path: '', name: rootLabel, type: 'dir' }, true);
    this.container.append(root);
    return this.expand('', true);
  }

  makeFolderNode(entry, isRoot = false) {
    const twisty = el('button', {
      class: 'twisty', type: 'button', tabindex: -1, 'aria-hidden': 'true', 'aria-expanded': 'false', 'aria-label': `展开 ${entry.name}`,
    }, icon('chevron'));
    const disabled = this.isDisabled && this.isDisabled(entry.path);
    const button = el('button', {
      class: 'node', type: 'button', tabindex: -1, title: entry.path || entry.name, disabled,
      dataset: { path: entry.path },
    }, icon('folder', 'folder-icon'), el('span', { class: 'label', text: entry.name }));
    const list = el('ul', { role: 'group', hidden: true });
    const li = el('li', {
      role: 'treeitem', 'aria-expanded': 'false', 'aria-selected': 'false',
      'aria-disabled': disabled ? 'true' : null, tabindex: isRoot ? 0 : -1, dataset: { path: entry.path },
    }, el('div', { class: 'tree-row' }, twisty, button), list);
    const node = { li, twisty, button, list, loaded: false, expanded: false, name: entry.name, root: isRoot };
    this.nodes.set(entry.path, node);
    twisty.addEventListener('click', () => (node.expanded ? this.collapse(entry.path) : this.expand(entry.path)));
    button.addEventListener('click', () => {
      this.select(entry.path);
      if (this.onSelect) this.onSelect(entry.path);
    });
    return li;
  }

  makeFileNode(entry) {
    const box = el('input', { type: 'checkbox', value: entry.path });
    box.checked = this.checkedPaths.has(entry.path);
    box.addEventListener('change', () => {
      if (box.checked) this.checkedPaths.add(entry.path);
      else this.checkedPaths.delete(entry.path);
      this.container.dispatchEvent(new CustomEvent('checkchange'));
    });
    box.tabIndex = -1;
    const li = el('li', { role: 'treeitem', 'aria-checked': String(box.checked), tabindex: -1 },
      el('div', { class: 'tree-row' },
        el('span', { class: 'twisty leaf', 'aria-hidden': 'true' }),
        el('label', { class: 'node', title: entry.path }, box, icon(/\.html?$/i.test(entry.name) ? 'html' : 'file', 'icon-file'),
          el('span', { class: 'label', text: entry.name }))));
    box.addEventListener('change', () => li.setAttribute('aria-checked', String(box.checked)));
    return li;
  }

  async expand(path, force = false) {
    const node = this.nodes.get(path);
    if (!node) return;
    if (!node.loaded || force) {
      node.twisty.setAttribute('aria-busy', 'true');
      try {
        const entries = await this.load(path);
        const children = entries.filter((e) => e.type === 'dir' || (this.files && e.type === 'file'));
        clear(node.list);
        for (const c of children) {
          if (c.type === 'dir') node.list.append(this.makeFolderNode(c));
          else node.list.append(this.makeFileNode(c));
        }
        if (!children.length) node.list.append(el('li', { class: 'tree-note', role: 'none', text: this.files ? '（空文件夹）' : '（没有子文件夹）' }));
        node.loaded = true;
      } catch (e) {
        toastError(e);
        return;
      } finally {
        node.twisty.removeAttribute('aria-busy');
      }
    }
    node.expanded = true;
    node.list.hidden = false;
    node.li.setAttribute('aria-expanded', 'true');
    node.twisty.setAttribute('aria-expanded', 'true');
    node.twisty.setAttribute('aria-label', `收起 ${node.name}`);
  }

  collapse(path) {
    const node = this.nodes.get(path);
    if (!node) return;
    node.expanded = false;
    node.list.hidden = true;
    node.li.setAttribute('aria-expanded', 'false');
    node.twisty.setAttribute('aria-expanded', 'false');
    node.twisty.setAttribute('aria-label', `展开 ${node.name}`);
  }

  select(path) {
    const old = this.current !== null ? this.nodes.get(this.current) : null;
    if (old) { old.button.removeAttribute('aria-current'); old.li.setAttribute('aria-selected', 'false'); }
    this.current = path;
    const node = this.nodes.get(path);
    if (node) {
      node.button.setAttribute('aria-current', 'true');
      node.li.setAttribute('aria-selected', 'true');
      this.rove(node.li, false);
    }
  }

  // ---- keyboard: one tab stop, arrows inside ----

  visibleItems() {
    return [...this.container.querySelectorAll('[role=treeitem]')].filter((li) => !li.closest('ul[hidden]'));
  }

  rove(item, focus = true) {
    for (const li of this.container.querySelectorAll('[role=treeitem][tabindex="0"]')) if (li !== item) li.tabIndex = -1;
    item.tabIndex = 0;
    if (focus) item.focus();
  }

  async onKey(e) {
    const item = e.target.closest && e.target.closest('[role=treeitem]');
    if (!item || !this.container.contains(item) || e.altKey || e.ctrlKey || e.metaKey) return;
    const items = this.visibleItems();
    const at = items.indexOf(item);
    const node = item.dataset.path !== undefined ? this.nodes.get(item.dataset.path) : null;
    const parentItem = item.parentElement.closest('[role=treeitem]');
    switch (e.key) {
      case 'ArrowDown': if (at < items.length - 1) this.rove(items[at + 1]); break;
      case 'ArrowUp': if (at > 0) this.rove(items[at - 1]); break;
      case 'Home': this.rove(items[0]); break;
      case 'End': this.rove(items[items.length - 1]); break;
      case 'ArrowRight':
        if (node && !node.expanded) await this.expand(item.dataset.path);
        else if (node) { const first = node.list.querySelector('[role=treeitem]'); if (first) this.rove(first); }
        break;
      case 'ArrowLeft':
        if (node && node.expanded && !node.root) this.collapse(item.dataset.path);
        else if (parentItem) this.rove(parentItem);
        break;
      case 'Enter':
      case ' ':
        if (node) { if (!node.button.disabled) node.button.click(); } else item.querySelector('input[type=checkbox]')?.click();
        break;
      default: return;
    }
    e.preventDefault();
  }

  // Opens every ancestor of path and marks it as the current folder.
  async reveal(path) {
    const parts = path ? path.split('/') : [];
    let at = '';
    await this.expand('', false);
    for (let i = 0; i < parts.length; i++) {
      at = i === 0 ? parts[0] : `${at}/${parts[i]}`;
      if (i < parts.length - 1 || this.nodes.get(at)?.expanded) await this.expand(at, false);
    }
    this.select(path);
  }

  // Reloads the children of a folder that is open (or was loaded) so the tree shows a change.
  async refresh(path) {
    const node = this.nodes.get(path);
    if (!node || !node.loaded) return;
    const wasOpen = node.expanded;
    // Forget the loaded subtrees below; they are loaded again when opened.
    for (const key of [...this.nodes.keys()]) {
      if (key !== path && (path === '' || key.startsWith(`${path}/`))) this.nodes.delete(key);
    }
    await this.expand(path, true);
    if (!wasOpen) this.collapse(path);
    if (this.current !== null) this.nodes.get(this.current)?.button.setAttribute('aria-current', 'true');
  }

  checked() {
    return [...this.checkedPaths];
  }
}
