// How a channel is drawn, the same on every card: its input's colour, twelve of them before
// they repeat, and a line style that tells the falling edge from the rising one and an input
// from the one twelve places before it.
export const PALETTE = ['#1f6fd1', '#d1362b', '#2b9a3e', '#e07b00', '#8146c4', '#7a5230', '#cf3f9b', '#0e9aa7',
  '#5f6b76', '#9a9a12', '#1a1a1a', '#2a3590'];

// By round of the palette (index ÷ 12): rising edges solid, then long dashes, then dash-dot;
// falling edges dotted, then short dashes, then dots spaced wide.
const RISING_DASHES = [null, [10, 4], [10, 3, 2, 3]];
const FALLING_DASHES = [[2, 3], [5, 3], [1, 5]];

export function styleAt(index, falling = false) {
  const at = Math.max(0, index);
  const round = Math.floor(at / PALETTE.length);
  const dashes = falling ? FALLING_DASHES : RISING_DASHES;
  return { color: PALETTE[at % PALETTE.length], dash: dashes[round % dashes.length] };
}

// layout: the instrument's inputs (channel_layout.js). A number not in it takes its place among
// the instrument's numbers, past the inputs.
export function channelStyle(number, layout = [], numbers = []) {
  const input = layout.findIndex((i) => i.rising === number || i.falling === number);
  if (input >= 0) return styleAt(input, layout[input].falling === number);
  return styleAt(layout.length + Math.max(0, numbers.indexOf(number)));
}
