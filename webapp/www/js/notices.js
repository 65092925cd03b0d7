// Messages to the user: transient notices in a corner, and errors placed beside the control
// that failed, with the server's whole trace folded away under "details".
import { h, clear } from './dom.js';

export function errorText(error) {
  return error?.message ?? String(error);
}

function details(error) {
  return error?.trace ? h('details', {}, h('summary', { text: 'details' }), h('pre', { text: error.trace })) : null;
}

// Shows the error inside `slot` (an element kept for it beside the control); null clears it.
export function showErrorIn(slot, error) {
  if (!slot) return;
  if (!error) {
    if (slot.hidden) return; // nothing to take away: no DOM write, no relayout
    clear(slot);
    slot.hidden = true;
    return;
  }
  slot.hidden = false;
  clear(slot, h('span', { class: 'error-text', text: errorText(error) }), details(error));
}

export function errorSlot(extraClass = '') {
  return h('div', { class: `error-slot ${extraClass}`, role: 'alert', hidden: true });
}

// A notice in the corner; errors stay until closed, others fade.
export function notify(text, { kind = 'info', error = null, timeoutMs = 5000 } = {}) {
  const area = document.getElementById('notices');
  const close = h('button', { class: 'icon', 'aria-label': 'Close notice', text: '×' });
  const note = h('div', { class: `notice ${kind}`, role: kind === 'error' ? 'alert' : 'status' },
    h('div', { class: 'notice-body' }, h('span', { text }), error ? details(error) : null), close);
  close.addEventListener('click', () => note.remove());
  area.append(note);
  if (kind !== 'error') setTimeout(() => note.remove(), timeoutMs);
  return note;
}

export function notifyError(context, error) {
  return notify(`${context}: ${errorText(error)}`, { kind: 'error', error });
}

// Runs fn; its failure is shown in the slot, its success clears the slot. Answers fn's result,
// or undefined after a failure.
export async function attempt(slot, fn) {
  try {
    const result = await fn();
    showErrorIn(slot, null);
    return result;
  } catch (error) {
    showErrorIn(slot, error);
    return undefined;
  }
}
