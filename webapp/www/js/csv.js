// Exported data: a "# key: value" header that says what was measured, then one row per point,
// every number at full precision.

export function csvField(value) {
  if (value === null || value === undefined) return '';
  if (typeof value === 'number') return Number.isFinite(value) ? String(value) : '';
  const text = String(value);
  return /[",\r\n]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
}

// meta: [[key, value], ...]; columns: names; data: one array (or typed array) per column.
// Columns of different lengths leave the missing cells empty.
export function toCsv({ meta = [], columns, data }) {
  const lines = meta.map(([key, value]) => `# ${key}: ${String(value).replace(/[\r\n]+/g, ' ')}`);
  lines.push(columns.map(csvField).join(','));
  const rows = Math.max(0, ...data.map((column) => column.length));
  for (let r = 0; r < rows; r++) {
    let line = '';
    for (let c = 0; c < data.length; c++) {
      if (c) line += ',';
      line += csvField(data[c][r]);
    }
    lines.push(line);
  }
  return `${lines.join('\n')}\n`;
}

// Reads back what toCsv wrote: the header as a mapping, the columns as numbers (empty: null).
export function parseCsv(text) {
  const meta = {};
  const rows = [];
  for (const line of text.split('\n')) {
    if (line === '') continue;
    const header = /^# ([^:]+): (.*)$/.exec(line);
    if (header) meta[header[1]] = header[2];
    else rows.push(splitCsvLine(line));
  }
  const [columns = [], ...body] = rows;
  const data = columns.map((_, c) => body.map((row) => (row[c] === '' ? null : Number(row[c]))));
  return { meta, columns, data };
}

function splitCsvLine(line) {
  const fields = [];
  let field = '';
  let quoted = false;
  for (let i = 0; i < line.length; i++) {
    const ch = line[i];
    if (quoted) {
      if (ch === '"' && line[i + 1] === '"') { field += '"'; i++; }
      else if (ch === '"') quoted = false;
      else field += ch;
    } else if (ch === '"') quoted = true;
    else if (ch === ',') { fields.push(field); field = ''; }
    else field += ch;
  }
  fields.push(field);
  return fields;
}

// "YYYYMMDD-HHMMSS" in local time.
export function fileStamp(date = new Date()) {
  const two = (n) => String(n).padStart(2, '0');
  return `${date.getFullYear()}${two(date.getMonth() + 1)}${two(date.getDate())}-` +
    `${two(date.getHours())}${two(date.getMinutes())}${two(date.getSeconds())}`;
}

// A file name from free texts: letters, digits, dot, dash and underscore kept, each text cut to
// NAME_PART_MAX characters (long names made names no file system takes).
export const NAME_PART_MAX = 40;

export function exportName(parts, date = new Date(), extension = 'csv') {
  const safe = parts.map((p) => String(p).trim().replace(/[^\w.-]+/g, '-').slice(0, NAME_PART_MAX).replace(/^-+|-+$/g, ''))
    .filter((p) => p !== '');
  return `${[...safe, fileStamp(date)].join('_')}.${extension}`;
}
