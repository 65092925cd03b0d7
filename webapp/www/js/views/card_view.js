// From a measurement's last reply to what its plot draws: the plot kind of its class decides.
import { plotKind } from '../plot_kinds/index.js';

// m: {cls, values (constructor values), options (option read-out), flags, logY}
// extra: what the kind keeps on the page (count rates), and xAxis: 'time' (default) or 'bins'.
export function plotView(m, reply, ctx, extra = {}) {
  return plotKind(m.cls.plot).view(m, reply, ctx, extra);
}
