// The settings of the channels a measurement shows, as the header rows of its exports: one row
// per channel, so a file read later says which delay or trigger level its data were taken with.

// The channel numbers of a measurement's constructor values, in parameter order, without the
// unused channel or repeats.
export function shownChannels(params, values, unused) {
  const numbers = [];
  for (const p of params) {
    if (!['channel', 'optionalChannel', 'channels'].includes(p.kind)) continue;
    const v = values[p.name];
    for (const n of Array.isArray(v) ? v : [v]) {
      if (Number.isInteger(n) && n !== unused && !numbers.includes(n)) numbers.push(n);
    }
  }
  return numbers;
}

// [key, text] rows: ['channel 2', 'name laser; trigger level 0.5 V; dead time 2250 ps; ...'].
export function channelSettingRows(numbers, channelDicts) {
  return numbers.map((n) => {
    const c = (channelDicts ?? []).find((d) => d.channelNumber === n);
    if (!c) return [`channel ${n}`, 'unknown'];
    const edge = c.virtual ? 'falling' : 'rising';
    return [`channel ${n}`, [`name ${c.name}`, `${edge} edge`, `trigger level ${c.triggerLevel} V`,
      `dead time ${c.deadtime} ps`, `delay ${c.inputDelay} ps`, `divider ${c.eventDivider}`,
      `test signal ${c.testSignal ? 'on' : 'off'}`].join('; ')];
  });
}
