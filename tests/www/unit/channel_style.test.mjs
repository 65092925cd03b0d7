import { test } from 'node:test';
import assert from 'node:assert/strict';
import { PALETTE, styleAt, channelStyle } from '../../../webapp/www/js/channel_style.js';
import { channelLayout } from '../../../webapp/www/js/channel_layout.js';

// CIE L*a*b* of an sRGB colour, for how far apart two colours look.
function lab(hex) {
  const [r, g, b] = [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16) / 255)
    .map((c) => (c > 0.04045 ? ((c + 0.055) / 1.055) ** 2.4 : c / 12.92));
  const xyz = [(0.4124 * r + 0.3576 * g + 0.1805 * b) / 0.9505, 0.2126 * r + 0.7152 * g + 0.0722 * b,
    (0.0193 * r + 0.1192 * g + 0.9505 * b) / 1.089];
  const f = (t) => (t > 0.008856 ? Math.cbrt(t) : 7.787 * t + 16 / 116);
  const [fx, fy, fz] = xyz.map(f);
  return [116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz)];
}

test('twelve channel colours, each far from every other', () => {
  assert.ok(PALETTE.length >= 12);
  let closest = Infinity;
  for (let i = 0; i < PALETTE.length; i++) {
    for (let j = i + 1; j < PALETTE.length; j++) {
      const [a, b] = [lab(PALETTE[i]), lab(PALETTE[j])];
      closest = Math.min(closest, Math.hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]));
    }
  }
  assert.ok(closest > 20, `two colours only ${closest.toFixed(1)} apart`);
});

test('inputs past the palette and falling edges differ by their line', () => {
  const seen = new Set();
  for (let i = 0; i < 3 * PALETTE.length; i++) {
    for (const falling of [false, true]) {
      const { color, dash } = styleAt(i, falling);
      const key = `${color} ${JSON.stringify(dash)}`;
      assert.ok(!seen.has(key), `input ${i}${falling ? ' falling' : ''} looks like another`);
      seen.add(key);
    }
  }
  assert.equal(styleAt(0).dash, null, 'the first twelve rising edges are solid');
});

test('a channel takes its input\'s colour, whatever the numbering', () => {
  const interleaved = [1, -1, 2, -2, 3, -3, 4, -4, 5, -5, 6, -6, 7, -7, 8, -8];
  const layout = channelLayout(interleaved);
  const colours = [1, 2, 3, 4, 5, 6, 7, 8].map((c) => channelStyle(c, layout, interleaved).color);
  assert.equal(new Set(colours).size, 8);
  assert.equal(channelStyle(-6, layout, interleaved).color, channelStyle(6, layout, interleaved).color);
  assert.notDeepEqual(channelStyle(-6, layout, interleaved).dash, channelStyle(6, layout, interleaved).dash);
  const zeroScheme = [0, 1, 2, 3, 4, 5, 6, 7];
  assert.equal(channelStyle(4, channelLayout(zeroScheme), zeroScheme).color, channelStyle(0, channelLayout(zeroScheme), zeroScheme).color);
});
