// Measurement forms: values from constructor parameters, the init-settings records the server
// stores, the constructor arguments taken back out of them, and the settings groups sent on
// creation and on every change.
import { UNUSED, measurementClass, spanParams } from './measurement_classes.js';
import { parseTime, formatTime } from './units.js';

// ctx: {unused: the instrument's unused-channel number, channels: its channel numbers}.
export function defaultValues(className, ctx) {
  const values = {};
  for (const p of measurementClass(className).params) values[p.name] = defaultOf(p, ctx);
  return values;
}

function defaultOf(param, ctx) {
  if (param.kind === 'channels') return ctx.channels.length ? [ctx.channels[0]] : [];
  if (param.kind === 'channel') return ctx.channels.length ? ctx.channels[0] : null;
  if (param.default === UNUSED) return ctx.unused;
  return param.default ?? null;
}

// One record per constructor parameter, in constructor order.
export function buildInitSettings(className, values, ctx) {
  return measurementClass(className).params.map((p) => {
    const record = { pyVarName: p.name, displayName: p.label, value: values[p.name], args: true,
      inputType: `${p.kind}Input`, required: Boolean(p.required) };
    const def = defaultOf(p, ctx);
    if (!p.required) record.defaultValue = def;
    if (p.kind === 'time') record.valueUnit = 'ps';
    if (p.min !== undefined) record.min = p.min;
    return record;
  });
}

// The records of a stored list with new values, every other key as it was, so that a
// change of one value is the only difference the server sees.
export function withValues(records, className, values) {
  const names = argNames(records, className);
  return records.map((record, i) => {
    const name = names[i];
    return name !== null && name in values ? { ...record, value: values[name] } : { ...record };
  });
}

// Values by parameter name. Exported documents may have lost every key but "value" and
// "args": those records are matched to the parameters by position.
export function valuesFromInitSettings(records, className) {
  const names = argNames(records, className);
  const values = {};
  records.forEach((record, i) => {
    if (names[i] !== null) values[names[i]] = record.value;
  });
  return values;
}

function argNames(records, className) {
  const params = measurementClass(className).params;
  let position = 0;
  return records.map((record) => {
    if (!record || !record.args) return null;
    const name = record.pyVarName ?? params[position]?.name ?? null;
    position += 1;
    return name;
  });
}

// The positional constructor arguments, as the server takes them from the records.
export function constructorArgs(records) {
  return records.filter((r) => r && r.args).map((r) => (r.value === undefined ? null : r.value));
}

// Order-free structural equality, the server's test for "init settings changed".
export function sameInitSettings(a, b) {
  return canonical(a) === canonical(b);
}

function canonical(value) {
  if (Array.isArray(value)) return `[${value.map(canonical).sort().join(',')}]`;
  if (value && typeof value === 'object') {
    return `{${Object.keys(value).sort().map((k) => `${JSON.stringify(k)}:${canonical(value[k])}`).join(',')}}`;
  }
  return JSON.stringify(value ?? null);
}

// Problems by parameter name; empty when the values can be sent.
export function validateValues(className, values, ctx) {
  const errors = {};
  for (const p of measurementClass(className).params) {
    const v = values[p.name];
    if (p.kind === 'channels') {
      if (!Array.isArray(v) || v.length === 0) errors[p.name] = 'Choose at least one channel';
      else if (v.some((c) => !ctx.channels.includes(c))) errors[p.name] = 'Unknown channel';
    } else if (p.kind === 'channel' || p.kind === 'optionalChannel') {
      if (v === null || v === undefined) errors[p.name] = 'Choose a channel';
      else if (!ctx.channels.includes(v) && !(p.kind === 'optionalChannel' && v === ctx.unused)) {
        errors[p.name] = 'Unknown channel';
      }
    } else if (p.kind === 'time' || p.kind === 'count') {
      if (!Number.isInteger(v) || v < (p.min ?? 1)) errors[p.name] = `A whole number of at least ${p.min ?? 1}`;
    } else if (p.kind === 'float' && !Number.isFinite(v)) {
      errors[p.name] = 'A number';
    }
  }
  return errors;
}

// A typed time ("2.5 ns", "2.5n", "2500") as whole picoseconds and the unit it was typed in
// (the menu's when none was typed), or an error text.
export function readTimeField(text, unit) {
  try {
    const { ps, exact, unit: typed } = parseTime(text, unit);
    if (ps < 1) return { error: 'At least 1 ps' };
    return { ps, unit: typed, note: ps === exact ? '' : `rounded to ${ps} ps` };
  } catch (error) {
    return { error: error.message };
  }
}

// "1000 bins × 1 ns = 1 µs", or '' when the class has no span.
export function spanText(className, values) {
  const pair = spanParams(measurementClass(className));
  if (!pair) return '';
  const [width, bins] = pair.map((name) => values[name]);
  if (!Number.isInteger(width) || !Number.isInteger(bins)) return '';
  return `${bins} × ${formatTime(width)} = ${formatTime(width * bins)}`;
}

// The display flags a class keeps on the server, in the order the server reports them.
export function flagNames(className) {
  const cls = measurementClass(className);
  const names = [];
  if (cls.normalization) names.push('ifDataNormalized');
  if (cls.log) names.push('hasLogYAxis');
  if (cls.stacking) names.push('toggleStacking');
  return names;
}

// The compact extra settings: display flags, name and comments.
export function compactExtraSettings(className, { name = '', comments = '', flags = {} } = {}) {
  const cls = measurementClass(className);
  const records = flagNames(className).map((pyVarName) => {
    const fallback = pyVarName === 'ifDataNormalized' && cls.normalization === 'threeway' ? 'off' : false;
    return { pyVarName, value: flags[pyVarName] ?? fallback };
  });
  records.push({ pyVarName: 'name', value: name }, { pyVarName: 'comments', value: comments });
  return records;
}

// Reads a compact list back: {name, comments, flags}.
export function readExtraSettings(records) {
  const out = { name: '', comments: '', flags: {} };
  for (const r of records || []) {
    if (r.pyVarName === 'name') out.name = r.value ?? '';
    else if (r.pyVarName === 'comments') out.comments = r.value ?? '';
    else out.flags[r.pyVarName] = r.value;
  }
  return out;
}

// Everything createMeasurement takes after the instrument id.
export function creationRequest(className, values, ctx, { name = '', comments = '', json = {}, flags = {} } = {}) {
  const init = buildInitSettings(className, values, ctx);
  return {
    pyClassName: className,
    args: constructorArgs(init),
    kwargs: {},
    init_settings: init,
    extra_settings: compactExtraSettings(className, { name, comments, flags }),
    read_settings: { name: className },
    json_settings: { version: 0, ...json },
  };
}
