// One CSV cell from a value (absent values give an empty cell). Text a spreadsheet would read
// as a formula (beginning with "=", "+", "-", "@", a tab or a carriage return) is shown as
// text by a leading "'", so an answer such as =HYPERLINK(...) never runs when the teacher
// opens the export. Leading or trailing white space is quoted so it survives the round trip.
export function csvCell(value) {
  const s = String(value ?? '');
  const text = /^[=+\-@\t\r]/.test(s) ? `'${s}` : s;
  return /[",\r\n]/.test(text) || /^\s|\s$/.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
}
