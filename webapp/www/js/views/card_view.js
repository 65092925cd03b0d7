// From a measurement's last reply to what its plot draws: one function per kind of plot.
import {
  binsColumns, counterColumns, correlationColumns, startStopColumns, logBinsColumns, scopeColumns,
  rateColumns, matrixOf, matrixColumns, isMatrix, isList, breakAtGaps,
} from '../plot_data.js';
import { channelStyle, styleAt } from '../channel_style.js';
import { channelLabel } from '../channel_layout.js';

// m: {cls, values (constructor values), options (option read-out), flags, logY}
// extra: {nowSeconds, rateArrays, gapSeconds (a longer step between readings is a gap)} for count rates; xAxis: 'time' (default) or 'bins'.
export function plotView(m, reply, ctx, extra = {}) {
  const names = (channels) => channels.map((c) => channelLabel(c, ctx.names));
  const styles = (channels) => channels.map((c) => channelStyle(c, ctx.layout, ctx.numbers));
  const colorsOf = (channels) => styles(channels).map((s) => s.color);
  const dashesOf = (channels) => styles(channels).map((s) => s.dash);
  const logY = Boolean(m.logY);
  const kind = m.cls.plot;
  if (kind === 'rate') {
    const channels = m.values.channels ?? [];
    const cols = rateColumns(extra.rateArrays, extra.nowSeconds, names(channels));
    cols.data = breakAtGaps(cols.data, extra.gapSeconds ?? Infinity);
    return { ...cols, draw: 'line', labels: names(channels), colors: colorsOf(channels), dashes: dashesOf(channels), logY, yLabel: 'counts/s',
      legendLatest: true };
  }
  if (kind === 'counter') {
    const channels = m.values.channels ?? [];
    const perSecond = Boolean(m.flags.ifDataNormalized);
    const cols = counterColumns(reply, m.values.binwidth ?? 1, names(channels), perSecond);
    return { ...cols, draw: 'step', labels: names(channels), colors: colorsOf(channels), dashes: dashesOf(channels), logY,
      yLabel: perSecond ? 'counts/s' : 'counts',
      legendLatest: true };
  }
  if (kind === 'scope') {
    const channels = m.values.channels ?? [];
    const stacked = Boolean(m.flags.toggleStacking);
    const cols = scopeColumns(reply, names(channels), stacked);
    return { ...cols, draw: 'step', labels: names(channels), colors: colorsOf(channels), dashes: dashesOf(channels), logY: false,
      yTicks: stacked ? [...names(channels)].reverse() : null, yLabel: 'level', edges: true };
  }
  const one = (cols, draw = 'step') => ({ ...cols, draw, labels: [cols.columns[1]], colors: [styleAt(0).color], logY,
    yLabel: cols.columns[1] });
  const bins = extra.xAxis === 'bins';
  // Bin times: the measurement's index, or bin number × bin width where it has none.
  const index = bins ? null : m.options.index ?? binTimes(reply, m.values.binwidth);
  if (kind === 'correlation') {
    const cols = correlationColumns(reply, index, Boolean(m.flags.ifDataNormalized));
    if (cols.xUnit === 'ps') cols.columns = ['delay (ps)', ...cols.columns.slice(1)];
    const view = one({ ...cols, data: cols.data.slice(0, 2) });
    view.xLabel = cols.xUnit === 'ps' ? 'delay' : 'bin';
    if (cols.band) Object.assign(view, { band: cols.band, exportColumns: cols });
    return view;
  }
  if (kind === 'startstop') return one(startStopColumns(reply, index));
  if (kind === 'markers') return one(binsColumns(reply, null, 'counts/s'), 'bars');
  if (kind === 'logbins') return { ...one(logBinsColumns(reply, m.options.binEdges)), logX: true };
  if (kind === 'heatmap' || (kind === 'bins2d' && isMatrix(reply) && reply.length > 1)) {
    const matrix = matrixOf(reply);
    const cols = matrixColumns(matrix, kind === 'heatmap' ? m.options.index_1 : m.options.index);
    return { ...cols, draw: 'heat', matrix, labels: [], colors: [], logColor: logY, logY: false };
  }
  return one(binsColumns(isList(reply) && isMatrix(reply) ? reply[0] : reply, bins ? null : m.options.index));
}

function binTimes(reply, binwidth) {
  if (!isList(reply) || !(binwidth > 0) || isList(reply[0])) return null;
  return Float64Array.from({ length: reply.length }, (_, i) => i * binwidth);
}
