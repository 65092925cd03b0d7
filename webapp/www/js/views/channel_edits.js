// Channel values typed but not applied, kept per instrument as they were typed: switching to
// another instrument or reloading the page brings them back, and closing the page with some
// left asks first.
const KEY = 'quolvar.channel-edits';

function readAll() {
  try {
    const all = JSON.parse(sessionStorage.getItem(KEY) ?? '{}');
    return all && typeof all === 'object' ? all : {};
  } catch {
    return {};
  }
}

function writeAll(all) {
  try {
    sessionStorage.setItem(KEY, JSON.stringify(all));
  } catch { /* storage full or off: the edits stay on screen only */ }
}

// The cell's content as typed: a box's tick, else its text.
const cellValue = (control) => (control.type === 'checkbox' ? control.checked : control.value);

// list: the changed cells (channels.js changes()); rows: channel number -> {inputs}.
export function keepEdits(serial, rows, list) {
  const edits = {};
  for (const { number, changed } of list) {
    const inputs = rows.get(number).inputs;
    edits[number] = Object.fromEntries(Object.keys(changed).map((key) => [key, cellValue(inputs[key])]));
  }
  const all = readAll();
  if (Object.keys(edits).length) all[serial] = edits;
  else delete all[serial];
  writeAll(all);
}

export function restoreEdits(serial, rows) {
  const edits = readAll()[serial] ?? {};
  for (const [number, cells] of Object.entries(edits)) {
    const row = rows.get(Number(number));
    if (!row) continue;
    for (const [key, value] of Object.entries(cells)) {
      const control = row.inputs[key];
      if (!control || control.disabled) continue;
      if (control.type === 'checkbox') control.checked = Boolean(value);
      else control.value = String(value);
    }
  }
}

// How many cells of the instrument wait to be applied (every instrument's without a serial).
export function pendingEdits(serial = null) {
  const all = readAll();
  const count = (edits) => Object.values(edits).reduce((n, cells) => n + Object.keys(cells).length, 0);
  return serial === null ? Object.values(all).reduce((n, edits) => n + count(edits), 0) : count(all[serial] ?? {});
}

export function dropEdits(serial) {
  const all = readAll();
  delete all[serial];
  writeAll(all);
}

// The browser's own question before a page with unapplied edits is closed or reloaded.
export function askBeforeLeavingWithEdits() {
  window.addEventListener('beforeunload', (event) => {
    if (!pendingEdits()) return;
    event.preventDefault();
    event.returnValue = '';
  });
}
