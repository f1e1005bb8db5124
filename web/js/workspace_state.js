// What every panel of the workspace shares: where the teacher is (scope, folder, selection)
// and how a path below the listed base maps to its owner, its address and its listing.
import { api, coursewareUrl } from './common.js.js';

export const state = {
  user: null,
  // 'own' = the teacher's folder; 'root' = the whole courseware root; 'other' = `other`.
  scope: 'own',
  other: '',
  cwd: '',
  items: [],
  selected: new Set(),
  search: null, // { keyword, scope, results } while search results are shown
};

export const $ = (id) => document.getElementById(id);

// The `teacher` argument of every workspace call: absent, "" (root) or a name.
export function teacherArg() {
  if (state.scope === 'root') return '';
  if (state.scope === 'other') return state.other;
  return undefined;
}

// Whose folder a path below the base belongs to, and the path inside it.
export function ownerOf(path) {
  if (state.scope === 'root') {
    const [teacher, ...rest] = path.split('/');
    return { teacher, inner: rest.join('/') };
  }
  return { teacher: state.scope === 'other' ? state.other : state.user.username, inner: path };
}

export function pageUrl(path) {
  const { teacher, inner } = ownerOf(path);
  return coursewareUrl(teacher, inner);
}

export function baseLabel() {
  if (state.scope === 'root') return '全部教师';
  if (state.scope === 'other') return `${state.other} 的课件`;
  return '我的课件';
}

export const joinPath = (dir, name) => (dir ? `${dir}/${name}` : name);
export const parentOf = (path) => (path.includes('/') ? path.slice(0, path.lastIndexOf('/')) : '');
export const baseName = (path) => path.slice(path.lastIndexOf('/') + 1);
export const isHtml = (name) => /\.html?$/i.test(name);
export const isZip = (name) => /\.zip$/i.test(name);

export function shownEntries() {
  return state.search ? state.search.results : state.items;
}

export async function listFolder(path) {
  const data = await api('/api/teacher/files', { query: { path, teacher: teacherArg() } });
  return data.items || [];
}

// The list view registers its navigation here when the page starts, so the panels can move
// the teacher or refresh what they changed without importing the page module itself.
export const view = {
  navigate: async () => false,
  reload: async () => {},
  refreshTree: async () => {},
  revealTree: async () => {},
  afterChange: async () => {},
  renderList: () => {},
  renderDetails: () => {},
};
