// Pieces the administration panels share: a table with search and sorting, and a form
// dialog that shows the server's refusals beside the field they concern.
import { el, clear, icon, withBusy } from './common.js.js';

// Text order for Chinese names and numbers alike ("学生2" before "学生10").
const collator = new Intl.Collator('zh-CN', { numeric: true });

// columns: [{ key, label, value(row) -> text, cell(row) -> node (optional), sort: true }]
// options: { rowKey(row), selectable, onSelectionChange(keys), empty, label }
export function dataTable(columns, options = {}) {
  const state = { rows: [], query: '', sortKey: null, desc: false, selected: new Set() };
  const body = el('tbody');
  const head = el('tr');
  const table = el('table', { class: 'table' }, el('caption', { class: 'sr-only', text: options.label || '' }), el('thead', {}, head), body);
  const wrap = el('div', { class: 'table-wrap' }, table);
  const all = options.selectable ? el('input', { type: 'checkbox', 'aria-label': '全选' }) : null;

  function matches(row) {
    if (!state.query) return true;
    const q = state.query.toLowerCase();
    return columns.some((c) => String(c.value(row) ?? '').toLowerCase().includes(q));
  }
  function visible() {
    const rows = state.rows.filter(matches);
    const col = columns.find((c) => c.key === state.sortKey);
    if (col) {
      rows.sort((a, b) => collator.compare(String(col.value(a) ?? ''), String(col.value(b) ?? '')));
      if (state.desc) rows.reverse();
    }
    return rows;
  }
  function changed() {
    if (options.onSelectionChange) options.onSelectionChange([...state.selected]);
  }
  function renderHead() {
    clear(head, all ? el('th', { class: 'col-check' }, all) : null,
      columns.map((c) => {
        if (!c.sort) return el('th', { scope: 'col', text: c.label });
        const sorted = state.sortKey === c.key;
        const button = el('button', { class: 'link-btn', type: 'button', onclick: () => {
          state.desc = sorted ? !state.desc : false;
          state.sortKey = c.key;
          render();
        } }, c.label, sorted ? (state.desc ? ' ↓' : ' ↑') : '');
        return el('th', { scope: 'col', 'aria-sort': sorted ? (state.desc ? 'descending' : 'ascending') : 'none' }, button);
      }));
  }
  function render() {
    renderHead();
    const rows = visible();
    if (!rows.length) {
      clear(body, el('tr', {}, el('td', { colspan: columns.length + (all ? 1 : 0) },
        el('div', { class: 'empty' }, el('p', { text: state.query ? '没有符合搜索条件的记录' : (options.empty || '还没有记录') })))));
    } else {
      clear(body, rows.map((row) => {
        const key = options.rowKey ? options.rowKey(row) : null;
        const check = all ? el('input', { type: 'checkbox', 'aria-label': `选择 ${key}`, checked: state.selected.has(key) }) : null;
        if (check) check.addEventListener('change', () => {
          if (check.checked) state.selected.add(key); else state.selected.delete(key);
          tr.classList.toggle('selected', check.checked);
          changed();
        });
        const tr = el('tr', { class: check && state.selected.has(key) ? 'selected' : null },
          check ? el('td', { class: 'col-check' }, check) : null,
          columns.map((c) => el('td', { class: c.cls || null }, c.cell ? c.cell(row) : String(c.value(row) ?? ''))));
        return tr;
      }));
    }
    if (all) {
      const keys = rows.map(options.rowKey);
      all.checked = keys.length > 0 && keys.every((k) => state.selected.has(k));
    }
  }
  if (all) all.addEventListener('change', () => {
    for (const row of visible()) {
      const key = options.rowKey(row);
      if (all.checked) state.selected.add(key); else state.selected.delete(key);
    }
    render();
    changed();
  });

  return {
    node: wrap,
    setRows(rows) {
      state.rows = rows;
      const keys = new Set(rows.map((r) => (options.rowKey ? options.rowKey(r) : null)));
      for (const k of [...state.selected]) if (!keys.has(k)) state.selected.delete(k);
      render();
      changed();
    },
    search(query) { state.query = query.trim(); render(); },
    selected: () => [...state.selected],
    clearSelection() { state.selected.clear(); render(); changed(); },
  };
}

export function searchBox(label, onInput) {
  const input = el('input', { class: 'input', type: 'search', 'aria-label': label, placeholder: label });
  input.addEventListener('input', () => onInput(input.value));
  return el('div', { class: 'search' }, input);
}

// A text or select field with its error line. spec: { name, label, type, value, options,
// hint, required, readonly, autocomplete }; type 'node' places `spec.node` as it is (a part
// of the form with its own buttons, that sends no value).
function field(spec) {
  if (spec.type === 'node') return { wrap: spec.node, input: spec.node, value: () => undefined, setError: () => {} };
  const id = `f-${spec.name}`;
  let input;
  if (spec.type === 'select') {
    input = el('select', { class: 'input', id, name: spec.name },
      spec.options.map(([value, label]) => el('option', { value, selected: value === spec.value }, label)));
  } else if (spec.type === 'checks') {
    input = el('div', { class: 'picker', id, role: 'group', 'aria-label': spec.label },
      spec.options.length ? spec.options.map(([value, label]) => el('label', { class: 'check' },
        el('input', { type: 'checkbox', name: spec.name, value, checked: (spec.value || []).includes(value) }), label))
        : el('p', { class: 'muted small', text: '没有可选的教师' }));
  } else {
    input = el('input', { class: 'input', id, name: spec.name, type: spec.type || 'text', value: spec.value ?? '',
      readonly: spec.readonly, autocomplete: spec.autocomplete || 'off', spellcheck: 'false' });
  }
  const error = el('span', { class: 'error-text', id: `${id}-error`, role: 'alert' });
  if (spec.type !== 'checks') input.setAttribute('aria-describedby', `${id}-error`);
  const wrap = el('div', { class: 'field' },
    el(spec.type === 'checks' ? 'span' : 'label', spec.type === 'checks' ? { class: 'label' } : { for: id }, spec.label, spec.required ? ' *' : ''),
    input, spec.hint ? el('span', { class: 'hint', text: spec.hint }) : null, error);
  const value = () => {
    if (spec.type === 'checks') return [...input.querySelectorAll('input:checked')].map((c) => c.value);
    return input.value;
  };
  const setError = (text) => {
    error.textContent = text || '';
    if (spec.type !== 'checks') input.setAttribute('aria-invalid', text ? 'true' : 'false');
  };
  return { wrap, input, value, setError };
}

// A modal form. fields: field specs; submit(values) resolves with a success message or
// throws an error whose message is shown beside the field `fieldFor(message)` names, or
// above the buttons. Resolves true when the form was submitted successfully.
export function formDialog({ title, fields, submitText = '保存', submit, fieldFor = () => null }) {
  return new Promise((resolve) => {
    const parts = fields.map(field);
    const byName = Object.fromEntries(fields.map((f, i) => [f.name, parts[i]]));
    const formError = el('p', { class: 'form-message', role: 'alert' });
    const ok = el('button', { class: 'btn btn-primary', type: 'submit' }, icon('check'), submitText);
    const form = el('form', { novalidate: true },
      el('div', { class: 'dialog-head' }, el('h2', { text: title }),
        el('button', { class: 'btn btn-ghost btn-icon', type: 'button', 'aria-label': '关闭', onclick: () => dialog.close() }, icon('close'))),
      el('div', { class: 'dialog-body' }, parts.map((p) => p.wrap), formError),
      el('div', { class: 'dialog-foot' }, el('button', { class: 'btn', type: 'button', onclick: () => dialog.close() }, '取消'), ok));
    const dialog = el('dialog', { class: 'dialog' }, form);
    let done = false;
    form.addEventListener('submit', (e) => {
      e.preventDefault();
      withBusy(ok, async () => {
        for (const p of parts) p.setError('');
        formError.textContent = '';
        const values = Object.fromEntries(fields.map((f, i) => [f.name, parts[i].value()]));
        try {
          await submit(values);
          done = true;
          dialog.close();
        } catch (err) {
          const name = err.field || fieldFor(err.message);
          if (name && byName[name]) {
            byName[name].setError(err.message);
            byName[name].input.focus();
          } else {
            formError.textContent = err.message;
          }
        }
      }, '正在保存');
    });
    dialog.addEventListener('close', () => { dialog.remove(); resolve(done); });
    document.body.append(dialog);
    dialog.showModal();
    const first = parts.find((p) => p.input.tagName !== 'DIV' && !p.input.readOnly);
    if (first) first.input.focus();
  });
}

// An error that belongs beside one field of a form.
export function fieldError(field, message) {
  const e = new Error(message);
  e.field = field;
  return e;
}
