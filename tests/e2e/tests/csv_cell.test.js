// The CSV cells of the data viewer's export: quoting, and no formula ever reaches a
// spreadsheet from a student's answer. A plain module test; no browser needed.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { csvCell } from '../../../web/js/csv.js';

test('values a spreadsheet would run as formulas are shown as text', () => {
  const cases = [
    ['=1+1', "'=1+1"],
    ['+SUM(A1:A9)', "'+SUM(A1:A9)"],
    ['-2+3', "'-2+3"],
    ['@cmd', "'@cmd"],
    ['\t=1', "'\t=1"],
    ['\r=1', "\"'\r=1\""],
    ['=HYPERLINK("http://x","点我")', "\"'=HYPERLINK(\"\"http://x\"\",\"\"点我\"\")\""],
    ['=1,2', "\"'=1,2\""],
  ];
  for (const [value, cell] of cases) assert.equal(csvCell(value), cell, JSON.stringify(value));
});

test('ordinary values stay as they are, quoted only where CSV needs it', () => {
  const cases = [
    ['答案 B', '答案 B'],
    ['a,b', '"a,b"'],
    ['say "hi"', '"say ""hi"""'],
    ['two\nlines', '"two\nlines"'],
    [' padded', '" padded"'],
    ['1-2', '1-2'],
    ['', ''],
  ];
  for (const [value, cell] of cases) assert.equal(csvCell(value), cell, JSON.stringify(value));
});

test('values that are not text: absent ones give an empty cell, numbers their digits', () => {
  const cases = [[undefined, ''], [null, ''], [0, '0'], [-5, "'-5"], [2024001, '2024001']];
  for (const [value, cell] of cases) assert.equal(csvCell(value), cell, String(value));
});
