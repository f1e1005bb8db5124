// The administrator's view of the courseware root and of another teacher's folder.
import { api, el, clear, toastError } from './common.js.js';
import { state, $ } from './workspace_state.js';

// The scope chooser; `onChange` starts the workspace over in the chosen scope.
export async function setupScope(onChange) {
  if (!state.user.isAdmin) return;
  const select = $('scope-select');
  $('scope-field').hidden = false;
  clear(select,
    el('option', { value: 'own' }, `我的课件（${state.user.username}）`),
    el('option', { value: 'root' }, '全部教师（根目录）'));
  try {
    const data = await api('/api/teacher/files', { query: { path: '', teacher: '' } });
    const teachers = (data.items || []).filter((i) => i.type === 'dir' && i.path !== state.user.username);
    if (teachers.length) {
      select.append(el('optgroup', { label: '其他教师' }, teachers.map((t) => el('option', { value: `t:${t.path}` }, t.path))));
    }
  } catch (e) { toastError(e); }
  select.value = state.scope === 'other' ? `t:${state.other}` : state.scope;
  select.addEventListener('change', () => {
    const v = select.value;
    if (v.startsWith('t:')) { state.scope = 'other'; state.other = v.slice(2); } else { state.scope = v; state.other = ''; }
    document.dispatchEvent(new CustomEvent('workspace-scope'));
    onChange();
  });
}

