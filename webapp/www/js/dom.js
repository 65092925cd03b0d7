// Building DOM without a framework: h('button', {class: 'x', onclick}, 'text', child...).

export function h(tag, props = {}, ...children) {
  const el = document.createElement(tag);
  for (const [key, value] of Object.entries(props ?? {})) {
    if (value === undefined || value === null || value === false) continue;
    // A textarea has no value attribute, and a select's value needs its options: set last.
    if (key === 'value') continue;
    if (key === 'class') el.className = value;
    else if (key === 'text') el.textContent = value;
    else if (key === 'style' && typeof value === 'object') Object.assign(el.style, value);
    else if (key === 'dataset') Object.assign(el.dataset, value);
    else if (key.startsWith('on') && typeof value === 'function') el.addEventListener(key.slice(2), value);
    else if (key in el && typeof value !== 'string') el[key] = value;
    else el.setAttribute(key, value === true ? '' : value);
  }
  append(el, children);
  if (props?.value !== undefined && props.value !== null) el.value = props.value;
  return el;
}

function append(el, children) {
  for (const child of children.flat(Infinity)) {
    if (child === null || child === undefined || child === false) continue;
    el.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
}

export function clear(el, ...children) {
  el.replaceChildren();
  append(el, children);
  return el;
}

let uniqueCounter = 0;
export const uid = (prefix = 'id') => `${prefix}-${++uniqueCounter}`;

// A labelled field: the label's for= points at the control.
export function field(labelText, control, hint) {
  if (!control.id) control.id = uid('f');
  return h('div', { class: 'field' }, h('label', { for: control.id, text: labelText }), control,
    hint ? h('div', { class: 'hint' }, hint) : null);
}

// Saves a text or blob as a file the browser downloads.
export function download(name, content, type = 'text/plain') {
  const blob = content instanceof Blob ? content : new Blob([content], { type });
  const url = URL.createObjectURL(blob);
  const a = h('a', { href: url, download: name });
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
}

// True while the focus is in a place that takes typing (keys then belong to it).
export function typingTarget(target) {
  return Boolean(target.closest?.('input, textarea, select, [contenteditable="true"]'));
}

// Writes only what changed: a live page rewrites its texts many times a second, and every
// write makes the browser lay the page out again.
export function setText(el, text) {
  if (el.textContent !== text) el.textContent = text;
}

export function setClass(el, className) {
  if (el.className !== className) el.className = className;
}
