// Counter: one trace per channel of counts in the last bins, newest at the right; normalised,
// counts per second of bin width.
import { counterColumns } from '../plot_data.js';
import { channelNames, channelStyles } from './common.js';

export const counter = {
  controls: [],
  normalisedHint: 'Counts per second of bin width instead of counts per bin',
  view(m, reply, ctx) {
    const channels = m.values.channels ?? [];
    const perSecond = Boolean(m.flags.ifDataNormalized);
    const names = channelNames(channels, ctx);
    const cols = counterColumns(reply, m.values.binwidth ?? 1, names, perSecond);
    return { ...cols, draw: 'step', labels: names, ...channelStyles(channels, ctx), logY: Boolean(m.logY),
      yLabel: perSecond ? 'counts/s' : 'counts', legendLatest: true };
  },
};
