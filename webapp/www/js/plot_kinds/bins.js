// Histograms and their kin: one trace of bins over time (or bin numbers), drawn as steps or bars.
import { binsColumns, startStopColumns, logBinsColumns, isList, isMatrix } from '../plot_data.js';
import { oneTrace, binIndex } from './common.js';

// m: {cls, values, options, flags, logY}; extra: {xAxis}
// The bins of a histogram (the first row of a 2-D result), at the measurement's index.
export function binsView(m, reply, extra = {}) {
  return oneTrace(binsColumns(firstRow(reply), extra.xAxis === 'bins' ? null : m.options.index), Boolean(m.logY));
}

export const bins = {
  controls: ['xAxis'],
  view: (m, reply, ctx, extra) => binsView(m, reply, extra),
};

export const markers = {
  controls: [],
  view: (m, reply) => oneTrace(binsColumns(reply, null, 'counts/s'), Boolean(m.logY), 'bars'),
};

// Start-stop data are (time difference, count) pairs: there are no bin numbers to show instead.
export const startStop = {
  controls: [],
  view: (m, reply, ctx, extra = {}) => oneTrace(startStopColumns(reply, binIndex(m, reply, extra)), Boolean(m.logY)),
};

export const logBins = {
  controls: [],
  view: (m, reply) => ({ ...oneTrace(logBinsColumns(reply, m.options.binEdges), Boolean(m.logY)), logX: true }),
};

const firstRow = (reply) => (isList(reply) && isMatrix(reply) ? reply[0] : reply);
