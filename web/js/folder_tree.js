// A lazily loaded folder tree, used by the workspace's side bar and by the pickers
// (destination folder, reference files). Every node is a pair of buttons (expand, choose),
// so it works with Tab, Enter and Space alone.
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
    const root = this.makeFolderNode({ path: '', name: rootLabel, type: 'dir' }, true);
    this.container.append(root);
    return this.expand('', true);
  }

  makeFolderNode(entry, isRoot = false) {
    const twisty = el('button', {
      class: 'twisty', type: 'button', 'aria-expanded': 'false', 'aria-label': `展开 ${entry.name}`,
    }, icon('chevron'));
    const disabled = this.isDisabled && this.isDisabled(entry.path);
    const button = el('button', {
      class: 'node', type: 'button', title: entry.path || entry.name, disabled,
      dataset: { path: entry.path },
    }, icon('folder', 'folder-icon'), el('span', { class: 'label', text: entry.name }));
    const list = el('ul', { role: 'group', hidden: true });
    const li = el('li', { dataset: { path: entry.path } }, el('div', { class: 'tree-row' }, twisty, button), list);
    const node = { li, twisty, button, list, loaded: false, expanded: false, name: entry.name, root: isRoot };
    this.nodes.set(entry.path, node);
    twisty.addEventListener('click', () => (node.expanded ? this.collapse(entry.path) : this.expand(entry.path)));
    button.addEventListener('click', () => {
      this.select(entry.path);
      if (this.onSelect) this.onSelect(entry.path);
    });
    button.addEventListener('keydown', (e) => {
      if (e.key === 'ArrowRight' && !node.expanded) { e.preventDefault(); this.expand(entry.path); }
      if (e.key === 'ArrowLeft' && node.expanded) { e.preventDefault(); this.collapse(entry.path); }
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
    return el('li', {}, el('div', { class: 'tree-row' },
      el('span', { class: 'twisty leaf', 'aria-hidden': 'true' }),
      el('label', { class: 'node', title: entry.path }, box, icon(/\.html?$/i.test(entry.name) ? 'html' : 'file', 'icon-file'),
        el('span', { class: 'label', text: entry.name }))));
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
        if (!children.length) node.list.append(el('li', { class: 'tree-note', text: this.files ? '（空文件夹）' : '（没有子文件夹）' }));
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
    node.twisty.setAttribute('aria-expanded', 'true');
    node.twisty.setAttribute('aria-label', `收起 ${node.name}`);
  }

  collapse(path) {
    const node = this.nodes.get(path);
    if (!node) return;
    node.expanded = false;
    node.list.hidden = true;
    node.twisty.setAttribute('aria-expanded', 'false');
    node.twisty.setAttribute('aria-label', `展开 ${node.name}`);
  }

  select(path) {
    if (this.current !== null) this.nodes.get(this.current)?.button.removeAttribute('aria-current');
    this.current = path;
    this.nodes.get(path)?.button.setAttribute('aria-current', 'true');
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
