// Heat maps: 2-D results as coloured cells (the log axis colours them logarithmically). A result
// of several histograms with only one row in it is drawn as that one histogram.
import { matrixOf, matrixColumns, isMatrix } from '../plot_data.js';
import { binsView } from './bins.js';

function heatView(reply, index, logY) {
  const matrix = matrixOf(reply);
  const cols = matrixColumns(matrix, index);
  return { ...cols, draw: 'heat', matrix, labels: [], colors: [], logColor: logY, logY: false };
}

export const heatMap = {
  controls: [],
  view: (m, reply) => heatView(reply, m.options.index_1, Boolean(m.logY)),
};

export const histograms = {
  controls: [],
  view(m, reply, ctx, extra = {}) {
    if (isMatrix(reply) && reply.length > 1) return heatView(reply, m.options.index, Boolean(m.logY));
    return binsView(m, reply, extra);
  },
};
