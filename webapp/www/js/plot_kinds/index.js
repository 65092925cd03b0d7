// The plot kinds by the name a measurement class's row gives (measurement_classes.js `plot`).
// A kind: {view(m, reply, ctx, extra) -> plot view; controls: names of its own toolbar controls
// ('xAxis', 'window', 'mode', 'readout'); xAxisLabel; normalisedHint; noLog (a log axis means
// nothing); recordable: false where the server cannot record its data; live(card) -> what it
// keeps on the page between reads, or absent}.
import { rates } from './rates.js';
import { counter } from './counter.js';
import { bins, markers, startStop, logBins } from './bins.js';
import { correlation } from './correlation.js';
import { scope } from './scope.js';
import { heatMap, histograms } from './heat_map.js';

const KINDS = {
  rate: rates, counter, bins, markers, startstop: startStop, logbins: logBins, correlation, scope,
  heatmap: heatMap, bins2d: histograms,
};

export function plotKind(name) {
  const kind = KINDS[name];
  if (!kind) throw new Error(`No plot kind '${name}'`);
  return kind;
}
