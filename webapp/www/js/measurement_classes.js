// The measurement classes a user can create: constructor parameters in the library's order with
// their defaults, how the data is drawn, how often it is read, and which display flags exist.
// UNUSED stands for the instrument's "unused channel" number, asked of the server.

export const UNUSED = Symbol('unused channel');

const ch = (name, label) => ({ name, label, kind: 'channel', required: true });
const optCh = (name, label) => ({ name, label, kind: 'optionalChannel', default: UNUSED });
const chans = (name = 'channels', label = 'Channels') => ({ name, label, kind: 'channels', required: true });
const time = (name, label, def) => ({ name, label, kind: 'time', default: def, min: 1 });
const count = (name, label, def) => ({ name, label, kind: 'count', default: def, min: 1 });
const real = (name, label, def) => ({ name, label, kind: 'float', default: def });

export const MEASUREMENT_CLASSES = [
  { className: 'Countrate', label: 'Count rate', plot: 'rate', pollHz: 5,
    params: [chans()] },
  { className: 'Counter', label: 'Counter', plot: 'counter', pollHz: 5, log: true, normalization: 'onoff',
    params: [chans(), time('binwidth', 'Bin width', 1000), count('n_values', 'Number of bins', 1)] },
  { className: 'Histogram', label: 'Histogram', plot: 'bins', pollHz: 2, log: true,
    params: [ch('click_channel', 'Click channel'), optCh('start_channel', 'Start channel'),
      time('binwidth', 'Bin width', 1000), count('n_bins', 'Number of bins', 1000)] },
  { className: 'Correlation', label: 'Correlation', plot: 'correlation', pollHz: 2, log: true, normalization: 'onoff',
    params: [ch('channel_1', 'Channel 1'), optCh('channel_2', 'Channel 2'),
      time('binwidth', 'Bin width', 1000), count('n_bins', 'Number of bins', 1000)] },
  { className: 'CountBetweenMarkers', label: 'Count between markers', plot: 'markers', pollHz: 2, log: true,
    params: [ch('click_channel', 'Click channel'), ch('begin_channel', 'Begin channel'),
      optCh('end_channel', 'End channel'), count('n_values', 'Number of values', 1000)] },
  { className: 'TimeDifferences', label: 'Time differences', plot: 'bins2d', pollHz: 2,
    params: [ch('click_channel', 'Click channel'), optCh('start_channel', 'Start channel'),
      optCh('next_channel', 'Next channel'), optCh('sync_channel', 'Sync channel'),
      time('binwidth', 'Bin width', 1000), count('n_bins', 'Number of bins', 1000),
      count('n_histograms', 'Number of histograms', 1)] },
  { className: 'Flim', label: 'FLIM', plot: 'bins2d', pollHz: 2,
    params: [ch('click_channel', 'Click channel'), ch('start_channel', 'Start channel'),
      ch('next_channel', 'Next channel'), time('binwidth', 'Bin width', 1000),
      count('n_bins', 'Number of bins', 1000), count('n_histograms', 'Number of histograms', 1)] },
  { className: 'StartStop', label: 'Start-stop', plot: 'startstop', pollHz: 2,
    params: [ch('click_channel', 'Click channel'), optCh('start_channel', 'Start channel'),
      time('binwidth', 'Bin width', 1000)] },
  { className: 'Scope', label: 'Scope', plot: 'scope', pollHz: 2, stacking: true,
    params: [chans(), ch('trigger', 'Trigger channel'), time('window_size', 'Window', 1000000000),
      count('n_traces', 'Number of traces', 1), count('n_max_events', 'Maximum events', 1000)] },
  { className: 'HistogramLogBins', label: 'Histogram, log bins', plot: 'logbins', pollHz: 2, log: true,
    normalization: 'threeway',
    params: [ch('click_channel', 'Click channel'), ch('start_channel', 'Start channel'),
      real('exp_start', 'First edge, log10(s)', -11), real('exp_stop', 'Last edge, log10(s)', -8),
      count('n_bins', 'Number of bins', 300)] },
  { className: 'Histogram2D', label: 'Histogram 2-D', plot: 'heatmap', pollHz: 1,
    params: [ch('start_channel', 'Start channel'), ch('stop_channel_1', 'Stop channel 1'),
      ch('stop_channel_2', 'Stop channel 2'), time('binwidth_1', 'Bin width 1', 1000),
      time('binwidth_2', 'Bin width 2', 1000), count('n_bins_1', 'Bins 1', 100),
      count('n_bins_2', 'Bins 2', 100)] },
];

export function measurementClass(className) {
  const found = MEASUREMENT_CLASSES.find((c) => c.className === className);
  if (!found) throw new Error(`Unknown measurement class: ${className}`);
  return found;
}

// The constructor time span that a class's form shows beside its bin width: width × bins.
export function spanParams(cls) {
  const names = cls.params.map((p) => p.name);
  if (names.includes('binwidth') && names.includes('n_bins')) return ['binwidth', 'n_bins'];
  if (names.includes('binwidth') && names.includes('n_values')) return ['binwidth', 'n_values'];
  return null;
}
