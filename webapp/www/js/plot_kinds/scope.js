// Scope: the levels of each channel over one window, overlaid or stacked with the channel names
// as y ticks. A log axis means nothing here, and traces that change their length with every read
// cannot be recorded.
import { scopeColumns } from '../plot_data.js';
import { channelNames, channelStyles } from './common.js';

export const scope = {
  controls: [],
  noLog: true,
  recordable: false,
  view(m, reply, ctx) {
    const channels = m.values.channels ?? [];
    const stacked = Boolean(m.flags.toggleStacking);
    const names = channelNames(channels, ctx);
    const cols = scopeColumns(reply, names, stacked);
    return { ...cols, draw: 'step', labels: names, ...channelStyles(channels, ctx), logY: false,
      yTicks: stacked ? [...names].reverse() : null, yLabel: 'level', edges: true };
  },
};
