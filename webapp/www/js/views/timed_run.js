// The dialog that starts a timed run.
import { h } from '../dom.js';
import { TIME_UNITS, psToUnit, trimNumber, formatTime } from '../units.js';
import { readTimeField } from '../forms.js';
import { newRunInfo } from '../timed.js';
import { dialogForm } from '../dialog.js';


export function askTimedRun(previous) {
  const unit = previous?.durationUnit ?? 's';
  const duration = h('input', { id: 'timed-duration', type: 'text', class: 'num', inputmode: 'decimal',
    value: previous?.duration ? trimNumber(psToUnit(previous.duration, unit), 12) : '10' });
  const unitSelect = h('select', { 'aria-label': 'Duration unit' },
    TIME_UNITS.map((u) => h('option', { value: u.unit, text: u.unit, selected: u.unit === unit })));
  const clearFirst = h('input', { type: 'checkbox', id: 'timed-clear', checked: previous?.startForType !== 'startFor' });
  const cyclic = h('input', { type: 'checkbox', id: 'timed-cyclic', checked: previous?.startForType === 'startForClearCyclic' });
  const problem = h('div', { class: 'field-error', role: 'alert' });
  // The time as it will be sent, so that a unit typed wrong shows before the run starts.
  const exact = h('span', { class: 'hint' });
  const showExact = () => {
    const read = readTimeField(duration.value, unitSelect.value);
    exact.textContent = read.error ? '' : `= ${formatTime(read.ps)} (${read.ps} ps)`;
  };
  duration.addEventListener('input', showExact);
  unitSelect.addEventListener('change', showExact);
  showExact();
  cyclic.addEventListener('change', () => { if (cyclic.checked) clearFirst.checked = true; });
  const fields = [
    h('div', { class: 'field' }, h('label', { for: 'timed-duration', text: 'Duration' }),
      h('div', { class: 'time-input' }, duration, unitSelect, exact), problem),
    h('label', { class: 'check', for: 'timed-clear' }, clearFirst, ' Clear the data first'),
    h('label', { class: 'check', for: 'timed-cyclic' }, cyclic, ' Repeat: clear and run again when done'),
  ];
  return dialogForm('Timed run', fields, 'Start', (finish) => {
    const read = readTimeField(duration.value, unitSelect.value);
    if (read.error) {
      problem.textContent = read.error;
      return;
    }
    const clearData = clearFirst.checked || cyclic.checked;
    finish({ duration: read.ps, clear: clearData,
      record: newRunInfo({ durationPs: read.ps, unit: read.unit ?? unitSelect.value, clear: clearData, cyclic: cyclic.checked }) });
  });
}
