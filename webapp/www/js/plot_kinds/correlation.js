// Correlation: coincidences over the delay between two channels; normalised, the values come with
// their errors, drawn as a band (and whiskers where few bins are in view).
import { correlationColumns } from '../plot_data.js';
import { oneTrace, binIndex } from './common.js';

export const correlation = {
  controls: ['xAxis'],
  xAxisLabel: 'x: delay',
  normalisedHint: 'Normalised to the coincidences of uncorrelated signals, with error bars',
  view(m, reply, ctx, extra = {}) {
    const cols = correlationColumns(reply, binIndex(m, reply, extra), Boolean(m.flags.ifDataNormalized));
    if (cols.xUnit === 'ps') cols.columns = ['delay (ps)', ...cols.columns.slice(1)];
    const view = oneTrace({ ...cols, data: cols.data.slice(0, 2) }, Boolean(m.logY));
    view.xLabel = cols.xUnit === 'ps' ? 'delay' : 'bin';
    if (cols.band) Object.assign(view, { band: cols.band, exportColumns: cols });
    return view;
  },
};
