// Turns what getData answers into the columns a plot draws and a CSV file holds: one x column
// and one column per trace, with names that carry their units. Nothing is decimated here.

// A list as either reply form gives it: an Array (JSON) or a typed array (CBOR).
export const isList = (a) => Array.isArray(a) || (ArrayBuffer.isView(a) && !(a instanceof DataView));
export const isNumberArray = (a) => ArrayBuffer.isView(a) ? isList(a) :
  Array.isArray(a) && a.every((v) => v === null || typeof v === 'number');
export const isMatrix = (a) => Array.isArray(a) && a.length > 0 && a.every(isNumberArray) &&
  a.every((row) => row.length === a[0].length);

// x positions of bins: the index when it fits the data, else bin numbers.
export function binPositions(n, index) {
  if (isList(index) && index.length === n) return Float64Array.from(index);
  return Float64Array.from({ length: n }, (_, i) => i);
}

export function binsColumns(data, index, yName = 'counts') {
  const values = isList(data) ? data : [];
  const fits = isList(index) && index.length === values.length;
  return {
    columns: [fits ? 'time (ps)' : 'bin', yName],
    data: [binPositions(values.length, index), Float64Array.from(values, nullToNaN)],
    xUnit: fits ? 'ps' : 'bin',
  };
}

const nullToNaN = (v) => (v === null || v === undefined ? NaN : v);

// Counter: one trace per channel, newest bin last, x in seconds before now. Normalised: each
// bin's counts per second of bin width.
export function counterColumns(data, binwidthPs, channelNames, perSecond = false) {
  const rows = isMatrix(data) ? data : [];
  const n = rows[0]?.length ?? 0;
  const x = Float64Array.from({ length: n }, (_, i) => ((i - (n - 1)) * binwidthPs) / 1e12);
  const scale = perSecond ? 1e12 / binwidthPs : 1;
  const unit = perSecond ? 'counts/s' : 'counts';
  return {
    columns: ['time (s)', ...rows.map((_, c) => `${channelNames[c] ?? `trace ${c + 1}`} (${unit})`)],
    data: [x, ...rows.map((r) => Float64Array.from(r, (v) => nullToNaN(v) * scale))],
    xUnit: 's',
  };
}

// Normalised correlation arrives as [values, errors]: a trace and its band.
export function correlationColumns(data, index, normalized) {
  if (normalized && isList(data) && data.length === 2 && isNumberArray(data[0]) &&
      isNumberArray(data[1]) && data[0].length === data[1].length) {
    const [values, errors] = data;
    const base = binsColumns(values, index, 'normalised');
    const y = base.data[1];
    const e = Float64Array.from(errors, nullToNaN);
    return {
      columns: [base.columns[0], 'normalised', 'error'],
      data: [base.data[0], y, e],
      band: { low: y.map((v, i) => v - e[i]), high: y.map((v, i) => v + e[i]) },
      xUnit: base.xUnit,
    };
  }
  return binsColumns(data, index);
}

// Start-stop data is a list of (time difference, count) pairs in the library; plain bins
// otherwise.
export function startStopColumns(data, index) {
  if (Array.isArray(data) && data.length && data.every((p) => isNumberArray(p) && p.length === 2)) {
    return {
      columns: ['time (ps)', 'counts'],
      data: [Float64Array.from(data, (p) => p[0]), Float64Array.from(data, (p) => nullToNaN(p[1]))],
      xUnit: 'ps',
    };
  }
  return binsColumns(data, index);
}

// Log bins: x at the geometric centre of each bin's edges (edges in ps).
export function logBinsColumns(data, binEdges) {
  const values = isList(data) ? data : [];
  if (!isList(binEdges) || binEdges.length !== values.length + 1) return binsColumns(values, null);
  const x = Float64Array.from(values, (_, i) => Math.sqrt(binEdges[i] * binEdges[i + 1]));
  return { columns: ['time (ps)', 'counts'], data: [x, Float64Array.from(values, nullToNaN)], xUnit: 'ps' };
}

// Scope: per channel a pair (x, y) of step traces, every event twice (start and end). The plot
// needs one shared x: the union of the event times, each trace holding its level from its
// event to the next. Stacked traces sit 1.5 apart, the first on top.
export function scopeColumns(traces, channelNames, stacked) {
  const channels = Array.isArray(traces) ? traces : [];
  const events = channels.map((pair) => {
    const [xs = [], ys = []] = isList(pair) ? pair : [];
    const list = [];
    for (let i = 0; i + 1 < xs.length; i += 2) list.push([xs[i], ys[i]]);
    return { list, end: xs.length ? xs[xs.length - 1] : null };
  });
  const times = new Set();
  for (const { list, end } of events) {
    for (const [t] of list) times.add(t);
    if (end !== null) times.add(end);
  }
  const x = Float64Array.from([...times].sort((a, b) => a - b));
  const count = channels.length;
  const series = events.map(({ list }, c) => {
    const offset = stacked ? (count - 1 - c) * 1.5 : 0;
    const y = new Float64Array(x.length).fill(NaN);
    let e = -1;
    for (let i = 0; i < x.length; i++) {
      while (e + 1 < list.length && list[e + 1][0] <= x[i]) e += 1;
      if (e >= 0) y[i] = list[e][1] + offset;
    }
    return y;
  });
  return {
    columns: ['time (ps)', ...channels.map((_, c) => `${channelNames[c] ?? `trace ${c + 1}`} (level)`)],
    data: [x, ...series],
    xUnit: 'ps',
    offsets: channels.map((_, c) => (stacked ? (count - 1 - c) * 1.5 : 0)),
  };
}

// Count rates: seconds relative to now, one trace per channel.
export function rateColumns(arrays, nowSeconds, channelNames) {
  const [times, ...values] = arrays;
  return {
    columns: ['time (s)', ...values.map((_, c) => `${channelNames[c] ?? `channel ${c + 1}`} (counts/s)`)],
    data: [times.map((t) => t - nowSeconds), ...values],
    xUnit: 's',
  };
}

// The points along one edge of an error band over bins start…end, handed to fn(x, y) in order
// (backwards with reverse). A stepped trace holds bin i from its x to the next bin's, so its
// band does too; the last bin, like its trace, ends at its x. A line's band joins the bins' x.
export function forEachEdgePoint(x, values, start, end, { stepped = false, reverse = false } = {}, fn) {
  const step = reverse ? -1 : 1;
  for (let i = reverse ? end : start; reverse ? i >= start : i <= end; i += step) {
    const next = stepped && i + 1 < x.length ? x[i + 1] : x[i];
    if (reverse) { fn(next, values[i]); fn(x[i], values[i]); } else { fn(x[i], values[i]); fn(next, values[i]); }
  }
}

// Where bin i's whisker stands: the middle of the step a stepped trace holds, else the bin's x.
export function whiskerX(x, i, stepped) {
  return stepped && i + 1 < x.length ? (x[i] + x[i + 1]) / 2 : x[i];
}

// Readings more than maxStep apart (the card was off screen, the tab hidden, the server gone)
// get a gap between them: a NaN row half-way, so that no line is drawn across time nobody read.
export function breakAtGaps(data, maxStep) {
  const [x] = data;
  const breaks = [];
  for (let i = 1; i < x.length; i++) if (x[i] - x[i - 1] > maxStep) breaks.push(i);
  if (!breaks.length) return data;
  return data.map((column, c) => {
    const out = new Float64Array(column.length + breaks.length);
    let j = 0;
    let k = 0;
    for (let i = 0; i < column.length; i++) {
      if (breaks[k] === i) {
        out[j++] = c === 0 ? (x[i - 1] + x[i]) / 2 : NaN;
        k += 1;
      }
      out[j++] = column[i];
    }
    return out;
  });
}

// Log axes cannot show zero or less: such values become gaps, and the plot says how many.
export function logSafe(values) {
  let hidden = 0;
  const out = Float64Array.from(values, (v) => {
    if (v > 0) return v;
    if (!Number.isNaN(v)) hidden += 1;
    return NaN;
  });
  return { values: out, hidden };
}

// A 2-D result as rows of equal length (a flat list is one row).
export function matrixOf(data) {
  if (isMatrix(data)) return data;
  if (isNumberArray(data)) return [data];
  return [];
}

export function matrixColumns(matrix, index) {
  const n = matrix[0]?.length ?? 0;
  const fits = isList(index) && index.length === n;
  return {
    columns: [fits ? 'time (ps)' : 'bin', ...matrix.map((_, r) => `row ${r} (counts)`)],
    data: [binPositions(n, index), ...matrix.map((row) => Float64Array.from(row, nullToNaN))],
    xUnit: fits ? 'ps' : 'bin',
  };
}
