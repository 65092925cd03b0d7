// Times travel as whole picoseconds; people read and type them with a unit.

export const TIME_UNITS = [
  { unit: 'ps', factor: 1 },
  { unit: 'ns', factor: 1e3 },
  { unit: 'µs', factor: 1e6 },
  { unit: 'ms', factor: 1e9 },
  { unit: 's', factor: 1e12 },
  { unit: 'min', factor: 6e13 },
  { unit: 'h', factor: 3.6e15 },
];

const UNIT_ALIASES = {
  ps: 'ps', p: 'ps',
  ns: 'ns', n: 'ns',
  'µs': 'µs', 'μs': 'µs', us: 'µs', u: 'µs', 'µ': 'µs', 'μ': 'µs',
  ms: 'ms', m: 'ms',
  s: 's',
  min: 'min',
  h: 'h',
};

// A decimal comma ("0,25") and the typographic minus ("−80m", as pasted from documents) read as
// the point and the hyphen-minus. A comma is a decimal comma only where it is the one separator.
export function plainNumberText(text) {
  let out = String(text).replace(/[\u2212\u2012\u2013]/g, '-');
  if (!out.includes('.') && (out.match(/,/g) ?? []).length === 1) out = out.replace(',', '.');
  return out;
}

export function unitFactor(unit) {
  const found = TIME_UNITS.find((u) => u.unit === unit);
  if (!found) throw new Error(`Unknown time unit: ${unit}`);
  return found.factor;
}

// "2.5 ns", "2.5n", "2500" (in the default unit), "1e3ps" -> {ps, unit}; ps is a whole number.
// Throws with a readable text for anything else.
export function parseTime(text, defaultUnit = 'ps') {
  const match = /^\s*([+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?)\s*([a-zA-Zµμ]*)\s*$/.exec(plainNumberText(text));
  if (!match) throw new Error(`Not a time: "${text}" (try 2.5 ns)`);
  const unit = match[2] === '' ? defaultUnit : UNIT_ALIASES[match[2]];
  if (!unit) throw new Error(`Unknown time unit "${match[2]}" (ps, ns, µs, ms, s, min or h)`);
  const exact = Number(match[1]) * unitFactor(unit);
  if (!Number.isFinite(exact)) throw new Error(`Not a time: "${text}"`);
  return { ps: Math.round(exact), unit, exact };
}

// A number typed with an optional SI prefix and unit symbol: "250m", "250 mV", "0.25 V", "10M",
// "10 MHz", "1e7". Prefixes: p n µ/u m k M G; m is milli, M is mega. Throws a readable text.
const SI_INPUT = { p: 1e-12, n: 1e-9, u: 1e-6, 'µ': 1e-6, 'μ': 1e-6, m: 1e-3, '': 1, k: 1e3, K: 1e3, M: 1e6, G: 1e9 };

export function parseSI(text, unit = '') {
  const match = /^\s*([+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?)\s*([a-zA-Zµμ]*)\s*$/.exec(plainNumberText(text));
  if (!match) throw new Error(`Not a number: "${text}"${unit ? ` (try 250m or 0.25 ${unit})` : ''}`);
  let suffix = match[2];
  if (unit && suffix.toLowerCase().endsWith(unit.toLowerCase())) suffix = suffix.slice(0, suffix.length - unit.length);
  if (!(suffix in SI_INPUT)) throw new Error(`Unknown prefix or unit "${match[2]}"${unit ? ` (p, n, µ, m, k, M, G before ${unit})` : ''}`);
  const value = Number(match[1]) * SI_INPUT[suffix];
  if (!Number.isFinite(value)) throw new Error(`Not a number: "${text}"`);
  // 250 × 1e-3 is 0.25000000000000006: keep the digits that were typed.
  return Number(value.toPrecision(15));
}

// The largest unit in which the time is at least 1.
export function bestTimeUnit(ps) {
  const size = Math.abs(ps);
  let best = TIME_UNITS[0];
  for (const u of TIME_UNITS) if (size >= u.factor) best = u;
  return best.unit;
}

export function psToUnit(ps, unit) {
  return ps / unitFactor(unit);
}

// 2500 -> "2.5 ns"; at most `digits` significant digits, trailing zeros dropped.
export function formatTime(ps, unit = bestTimeUnit(ps), digits = 6) {
  return `${trimNumber(psToUnit(ps, unit), digits)} ${unit}`;
}

export function trimNumber(value, digits = 6) {
  if (!Number.isFinite(value)) return String(value);
  if (value === 0) return '0';
  return String(Number(value.toPrecision(digits)));
}

const SI_PREFIXES = [
  { prefix: 'G', factor: 1e9 },
  { prefix: 'M', factor: 1e6 },
  { prefix: 'k', factor: 1e3 },
];

// Three significant digits and an SI prefix: 12345 -> "12.3k", 0.5 -> "0.5".
export function formatSI(value, digits = 3) {
  if (value === null || value === undefined || Number.isNaN(value)) return '–';
  if (!Number.isFinite(value)) return value > 0 ? '∞' : '−∞';
  const size = Math.abs(value);
  for (const { prefix, factor } of SI_PREFIXES) {
    if (size >= factor * 0.9995) return `${trimNumber(value / factor, digits)}${prefix}`;
  }
  return trimNumber(value, digits);
}
