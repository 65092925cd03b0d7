// What the plot kinds share: channel names and styles, and a one-trace view.
import { channelLabel } from '../channel_layout.js';
import { channelStyle, styleAt } from '../channel_style.js';
import { isList } from '../plot_data.js';

export const channelNames = (channels, ctx) => channels.map((c) => channelLabel(c, ctx.names));

// Colours and dashes of a list of channels, in their order.
export function channelStyles(channels, ctx) {
  const styles = channels.map((c) => channelStyle(c, ctx.layout, ctx.numbers));
  return { colors: styles.map((s) => s.color), dashes: styles.map((s) => s.dash) };
}

// A view of one trace: its y column named by the columns' second name.
export function oneTrace(cols, logY, draw = 'step') {
  return { ...cols, draw, labels: [cols.columns[1]], colors: [styleAt(0).color], logY, yLabel: cols.columns[1] };
}

// Bin times: the measurement's index, or bin number × bin width where it has none; none at all
// when the x axis shows bin numbers.
export function binIndex(m, reply, extra) {
  if (extra.xAxis === 'bins') return null;
  return m.options.index ?? binTimes(reply, m.values.binwidth);
}

function binTimes(reply, binwidth) {
  if (!isList(reply) || !(binwidth > 0) || isList(reply[0])) return null;
  return Float64Array.from({ length: reply.length }, (_, i) => i * binwidth);
}
