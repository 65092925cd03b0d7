// Pairs an instrument's channel numbers into physical inputs (rising and falling edge) by the
// two numbering schemes: with negative numbers, -c is the falling edge of input c; without,
// the second half of the list holds the falling edges of the first half, in order.

export function channelLayout(numbers) {
  const schemeOne = numbers.some((c) => c < 0);
  const half = numbers.length / 2;
  const sorted = [...numbers].sort((a, b) => a - b);
  const physicalOf = (c) => (schemeOne ? Math.abs(c) : sorted.indexOf(c) % half + sorted[0]);
  const fallingOf = (c) => (schemeOne ? c < 0 : sorted.indexOf(c) >= half);
  const inputs = new Map();
  for (const c of numbers) {
    const physical = physicalOf(c);
    if (!inputs.has(physical)) inputs.set(physical, { physical, rising: null, falling: null });
    inputs.get(physical)[fallingOf(c) ? 'falling' : 'rising'] = c;
  }
  return [...inputs.values()].sort((a, b) => a.physical - b.physical);
}

// "3 ↑" / "3 ↓": a channel as people name it, with the edge.
export function channelLabel(number, names = {}) {
  const layout = names.layout ?? null;
  const input = layout?.find((i) => i.rising === number || i.falling === number);
  const name = names.byNumber?.[number];
  const edge = input ? (input.falling === number ? ' ↓' : ' ↑') : '';
  const base = name && name !== String(input?.physical) ? `${name} (${number})` : String(number);
  return `${base}${edge}`;
}
