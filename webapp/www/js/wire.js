// Replies may hold the bare words NaN, Infinity and -Infinity for non-finite numbers, which
// JSON.parse refuses. They become null: a gap in a plot, an empty cell in a CSV file.

export function parseReply(text) {
  try {
    return JSON.parse(text);
  } catch (error) {
    if (!/NaN|Infinity/.test(text)) throw error;
  }
  return JSON.parse(replaceNonFinite(text));
}

// Rewrites the non-finite words outside of strings as null.
export function replaceNonFinite(text) {
  const parts = [];
  let start = 0;
  let i = 0;
  const n = text.length;
  const cut = (from, length) => {
    parts.push(text.slice(start, from), 'null');
    i = from + length;
    start = i;
  };
  while (i < n) {
    const c = text.charCodeAt(i);
    if (c === 34) {
      i = endOfString(text, i);
    } else if (c === 78 && text.startsWith('NaN', i)) {
      cut(i, 3);
    } else if (c === 73 && text.startsWith('Infinity', i)) {
      cut(i, 8);
    } else if (c === 45 && text.startsWith('-Infinity', i)) {
      cut(i, 9);
    } else {
      i += 1;
    }
  }
  parts.push(text.slice(start));
  return parts.join('');
}

function endOfString(text, open) {
  let i = open + 1;
  while (i < text.length) {
    const c = text.charCodeAt(i);
    if (c === 92) i += 2;
    else if (c === 34) return i + 1;
    else i += 1;
  }
  return i;
}
