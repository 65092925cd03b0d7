// What a typed setting may be (outside: refused, with the range) and what it usually is
// (outside: sent, with a warning that says why it looks wrong). Times in picoseconds.
import { formatTime } from './units.js';

const time = (ps) => formatTime(ps);
const count = (n) => String(n);

export const CHANNEL_LIMITS = {
  deadtime: { label: 'dead time', show: time, min: 0, max: 1e12, usual: [1000, 1e8],
    low: 'shorter than an input recovers from a pulse: the instrument may raise it',
    high: 'every event closer than that to the one before is dropped' },
  inputDelay: { label: 'input delay', show: time, min: -1e12, max: 1e12, usual: [-1e6, 1e6],
    low: 'cables and electronics differ by nanoseconds, not more: is the unit right?',
    high: 'cables and electronics differ by nanoseconds, not more: is the unit right?' },
  eventDivider: { label: 'event divider', show: count, min: 1, max: 65535, usual: [1, 1000],
    low: '', high: 'only one event in that many is kept' },
};

// {error} for a value outside the limits, {warning} for one outside the usual band, else {}.
export function checkSetting(key, value) {
  const limits = CHANNEL_LIMITS[key];
  if (!limits) return {};
  const { label, show, min, max, usual } = limits;
  if (!Number.isInteger(value)) return { error: `${label} must be a whole number${show === time ? ' of ps' : ''}` };
  if (value < min || value > max) return { error: `${label} must lie between ${show(min)} and ${show(max)}` };
  if (value < usual[0]) return { warning: `${label} ${show(value)} is below ${show(usual[0])}: ${limits.low}` };
  if (value > usual[1]) return { warning: `${label} ${show(value)} is above ${show(usual[1])}: ${limits.high}` };
  return {};
}

// A histogram's span (bin width × bins) longer than this is almost always a unit typed wrong.
export const LONGEST_USUAL_SPAN_PS = 1e12;

export function spanWarning(widthPs, bins) {
  if (!Number.isInteger(widthPs) || !Number.isInteger(bins) || widthPs < 1 || bins < 1) return '';
  const span = widthPs * bins;
  if (span <= LONGEST_USUAL_SPAN_PS) return '';
  return `The bins span ${formatTime(span)}, more than ${formatTime(LONGEST_USUAL_SPAN_PS)}: is the bin width's unit right?`;
}
