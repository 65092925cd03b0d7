// Confirmations that say what will be lost, with the way out offered first.
import { h, clear } from './dom.js';

// Shows what build(finish) returns ({content, focus}) in the page's one dialog; resolves with
// the value handed to finish, or null when the dialog is closed with Escape.
export function openDialog(build) {
  const dialog = document.getElementById('dialog');
  return new Promise((resolve) => {
    const finish = (value) => {
      dialog.removeEventListener('close', onClose);
      if (dialog.open) dialog.close();
      resolve(value);
    };
    // The close event comes after close() returns: one from a dialog just answered must not
    // close the next one shown in the same element.
    const onClose = () => { if (!dialog.open) finish(null); };
    const { content, focus } = build(finish);
    clear(dialog, content);
    dialog.addEventListener('close', onClose);
    dialog.showModal();
    focus?.focus();
    if (focus?.select) focus.select();
  });
}

// actions: [{label, value, kind: 'primary'|'danger'|''}]; resolves to the chosen value.
export function choose({ title, message, actions }) {
  return openDialog((finish) => {
    const buttons = actions.map((a) => h('button', { class: a.kind ?? '', text: a.label, onclick: () => finish(a.value) }));
    return {
      content: [h('h2', { text: title }), h('p', { class: 'dialog-message', text: message }),
        h('div', { class: 'dialog-actions' }, buttons)],
      focus: buttons.find((b) => !b.classList.contains('danger')) ?? buttons[0],
    };
  });
}

// Asks before something is lost, offering to keep it first. Keeping answers nothing: the
// question comes again, saying what was kept, and only a plain answer goes on, so a click on
// "… first" never loses anything. keep: {label ('Export CSV'), run() answering the file name or
// null, none (said when nothing was kept)}. True to go on.
export async function confirmLoss({ title, message, label, keep }) {
  let note = '';
  for (;;) {
    const answer = await choose({ title, message: note ? `${note} ${message}` : message, actions: [
      { label: 'Cancel', value: null }, { label: `${keep.label} ${note ? 'again' : 'first'}`, value: 'keep' },
      { label, value: 'go', kind: 'danger' }] });
    if (answer !== 'keep') return answer === 'go';
    const name = await keep.run();
    note = name ? `Saved ${name}.` : keep.none;
  }
}

// A form in the dialog; submit(finish) decides what it answers.
export function dialogForm(title, fields, submitLabel, submit) {
  return openDialog((finish) => {
    const form = h('form', { method: 'dialog' }, h('h2', { text: title }), fields,
      h('div', { class: 'dialog-actions' },
        h('button', { type: 'button', text: 'Cancel', onclick: () => finish(null) }),
        h('button', { type: 'submit', class: 'primary', text: submitLabel })));
    form.addEventListener('submit', (event) => {
      event.preventDefault();
      submit(finish);
    });
    return { content: form, focus: form.querySelector('input, select') };
  });
}

// Asks for one line of text; null when cancelled.
export function askText({ title, label, value = '', pattern, hint, confirmLabel = 'OK' }) {
  const input = h('input', { id: 'dialog-input', value, required: true, pattern, autocomplete: 'off' });
  const field = h('div', { class: 'field' }, h('label', { for: 'dialog-input', text: label }), input,
    hint ? h('div', { class: 'hint', text: hint }) : null);
  return dialogForm(title, field, confirmLabel, (finish) => {
    if (input.reportValidity()) finish(input.value.trim());
  });
}
