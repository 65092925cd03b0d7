// The form of a measurement class, built from its constructor parameters: channels picked
// from the instrument's own, times typed with a unit, defaults filled in. Used to create a
// measurement and to change one.
import { h, field, uid } from '../dom.js';
import { MEASUREMENT_CLASSES, measurementClass, spanParams } from '../measurement_classes.js';
import { spanWarning } from '../plausibility.js';
import { defaultValues, validateValues, readTimeField, spanText } from '../forms.js';
import { TIME_UNITS, bestTimeUnit, psToUnit, trimNumber, parseSI } from '../units.js';
import { channelLabel } from '../channel_layout.js';

// options: {className, values, units, name, comments, lockClass}
// Returns {element, read() -> {className, values, units, name, comments} or null when invalid}.
export function measurementForm(ctx, options = {}) {
  const chCtx = { unused: ctx.unused, channels: ctx.numbers };
  let className = options.className ?? 'Countrate';
  const root = h('div', { class: 'mform' });
  const classSelect = h('select', { disabled: options.lockClass },
    MEASUREMENT_CLASSES.map((c) => h('option', { value: c.className, text: c.label, selected: c.className === className })));
  const params = h('div', { class: 'mform-params' });
  const span = h('div', { class: 'span-text', 'aria-live': 'polite' });
  const spanWarn = h('div', { class: 'field-warning', role: 'status' });
  const name = h('input', { type: 'text', value: options.name ?? '', placeholder: 'default: the class name and a number' });
  const comments = h('textarea', { rows: 2, value: options.comments ?? '' });
  root.append(field('Measurement', classSelect), params, span, spanWarn, field('Name', name), field('Comments', comments));

  let controls = {};
  const build = (values, units) => {
    controls = {};
    params.replaceChildren();
    for (const p of measurementClass(className).params) {
      const control = paramControl(p, values[p.name], units?.[p.name], ctx, chCtx, () => update());
      controls[p.name] = control;
      params.append(control.element);
    }
    update();
  };
  const currentValues = () => Object.fromEntries(Object.entries(controls).map(([k, c]) => [k, c.value()]));
  const update = () => {
    const values = currentValues();
    span.textContent = spanText(className, values);
    const pair = spanParams(measurementClass(className));
    spanWarn.textContent = pair ? spanWarning(values[pair[0]], values[pair[1]]) : '';
  };
  classSelect.addEventListener('change', () => {
    className = classSelect.value;
    build(defaultValues(className, chCtx), {});
  });
  build(options.values ?? defaultValues(className, chCtx), options.units ?? {});

  return {
    element: root,
    read() {
      const values = currentValues();
      const errors = validateValues(className, values, chCtx);
      let ok = true;
      for (const [key, control] of Object.entries(controls)) {
        const problem = control.problem() ?? errors[key] ?? '';
        control.showProblem(problem);
        if (problem) ok = false;
      }
      if (!ok) return null;
      const units = Object.fromEntries(Object.entries(controls).filter(([, c]) => c.unit).map(([k, c]) => [k, c.unit()]));
      return { className, values, units, name: name.value.trim(), comments: comments.value };
    },
  };
}

function paramControl(p, value, unit, ctx, chCtx, onChange) {
  const problemEl = h('div', { class: 'field-error', role: 'alert' });
  const { label } = p;
  const wrap = (control, extra) => {
    const element = field(label, control, extra);
    element.append(problemEl);
    return element;
  };
  const base = { problem: () => null, showProblem: (text) => { problemEl.textContent = text; } };
  const option = (c) => h('option', { value: c, text: channelLabel(c, ctx.names) });

  if (p.kind === 'channels') {
    const chosen = new Set(value ?? []);
    const group = h('fieldset', { class: 'chips' }, h('legend', { class: 'sr-only', text: p.label }),
      ctx.numbers.map((c) => h('label', { class: 'chip' },
        h('input', { type: 'checkbox', value: c, checked: chosen.has(c), onchange: onChange }), channelLabel(c, ctx.names))));
    const element = h('div', { class: 'field' }, h('div', { class: 'label', text: p.label }), group, problemEl);
    return { ...base, element, value: () => [...group.querySelectorAll('input:checked')].map((i) => Number(i.value)) };
  }
  if (p.kind === 'channel' || p.kind === 'optionalChannel') {
    const select = h('select', { onchange: onChange },
      p.kind === 'optionalChannel' ? h('option', { value: chCtx.unused, text: 'unused' }) : null,
      ctx.numbers.map(option));
    select.value = String(value ?? (p.kind === 'optionalChannel' ? chCtx.unused : ctx.numbers[0]));
    return { ...base, element: wrap(select), value: () => Number(select.value) };
  }
  if (p.kind === 'time') {
    const shownUnit = unit ?? bestTimeUnit(value ?? 1);
    const text = h('input', { type: 'text', inputmode: 'decimal', class: 'num',
      value: value === null || value === undefined ? '' : trimNumber(psToUnit(value, shownUnit), 12) });
    const unitSelect = h('select', { 'aria-label': `${p.label} unit` }, TIME_UNITS.map((u) =>
      h('option', { value: u.unit, text: u.unit, selected: u.unit === shownUnit })));
    const exact = h('span', { class: 'hint' });
    let lastUnit = shownUnit;
    const read = () => readTimeField(text.value, unitSelect.value);
    const refresh = () => {
      const r = read();
      exact.textContent = r.error ? '' : `${r.ps} ps${r.note ? ` (${r.note})` : ''}`;
      text.title = r.error ?? `${r.ps} ps`;
      onChange();
    };
    text.addEventListener('input', refresh);
    // A new unit keeps the time and rewrites the number in it.
    unitSelect.addEventListener('change', () => {
      const r = readTimeField(text.value, lastUnit);
      if (!r.error) text.value = trimNumber(psToUnit(r.ps, unitSelect.value), 12);
      lastUnit = unitSelect.value;
      refresh();
    });
    const id = uid('f');
    text.id = id;
    // A unit typed with the number ("100p", "100 ms") is the one kept: the field shows the
    // number in it and the menu follows.
    text.addEventListener('change', () => {
      const r = read();
      if (r.error || r.unit === unitSelect.value) return;
      unitSelect.value = r.unit;
      lastUnit = r.unit;
      text.value = trimNumber(psToUnit(r.ps, r.unit), 12);
      refresh();
    });
    const element = h('div', { class: 'field' }, h('label', { for: id, text: label }),
      h('div', { class: 'time-input' }, text, unitSelect, exact), problemEl);
    refresh();
    return { ...base, element, value: () => read().ps ?? NaN, unit: () => read().unit ?? unitSelect.value,
      problem: () => read().error ?? null };
  }
  if (p.kind === 'float') {
    // Text, so that "−11" or "0,5" as pasted are taken.
    const text = h('input', { type: 'text', inputmode: 'decimal', class: 'num', value: value ?? '', oninput: onChange });
    const read = () => {
      try {
        return parseSI(text.value);
      } catch {
        return NaN;
      }
    };
    return { ...base, element: wrap(text), value: read };
  }
  const input = h('input', { type: 'number', class: 'num', value: value ?? '', step: 1, min: p.min, oninput: onChange });
  return { ...base, element: wrap(input), value: () => (input.value === '' ? NaN : Number(input.value)) };
}
