// One uPlot per card. The card hands it a view (columns and how to draw them); the plot keeps
// its zoom while the user looks closer, drawing new data inside it ("Follow live" lets go),
// rebuilds itself only when the shape changes, and draws heat maps and error whiskers in draw
// hooks.
import uPlot from '../vendor/uplot/uPlot.esm.js';
import { formatTime, formatSI, trimNumber } from './units.js';
import { logSafe, forEachEdgePoint, whiskerX } from './plot_data.js';

// typed array with NaN gaps -> array with nulls, which uPlot reads as gaps
function gaps(values) {
  let hasNaN = false;
  for (let i = 0; i < values.length; i++) if (Number.isNaN(values[i])) { hasNaN = true; break; }
  return hasNaN ? Array.from(values, (v) => (Number.isNaN(v) ? null : v)) : values;
}

function xTick(unit) {
  if (unit === 'ps') return (v) => (v === 0 ? '0' : formatTime(v, undefined, 3));
  if (unit === 's') return (v) => `${trimNumber(v, 3)} s`;
  return (v) => trimNumber(v, 4);
}

// A wheel turned while the page scrolls goes on scrolling it: only a wheel that begins over a
// plot at rest zooms, so that scrolling down a grid of plots does not catch on each of them.
const SCROLL_GRACE_MS = 400;
let lastScroll = -Infinity;
document.addEventListener('scroll', () => { lastScroll = performance.now(); }, { capture: true, passive: true });

export class LivePlot {
  constructor(host, { height = 250, onFreeze = () => {} } = {}) {
    this.host = host;
    this.height = height;
    this.u = null;
    this.signature = '';
    this.frozen = false;
    this.onFreeze = onFreeze;
    this.view = null;
    this.hiddenBins = 0;
    this.resizer = new ResizeObserver(() => this.fit());
    this.resizer.observe(host);
    // The wheel zooms the x axis around the pointer while it is over the plotting area (unless the
    // page is scrolling).
    this.onWheel = (event) => this.wheel(event);
    host.addEventListener('wheel', this.onWheel, { passive: false });
  }

  setHeight(height) {
    this.height = height;
    if (this.u) this.u.setSize({ width: this.width(), height });
  }

  wheel(event) {
    if (!this.u || event.ctrlKey || performance.now() - lastScroll < SCROLL_GRACE_MS) return;
    const rect = this.u.over.getBoundingClientRect();
    const x = event.clientX - rect.left;
    if (x < 0 || x > rect.width || event.clientY < rect.top || event.clientY > rect.bottom) return;
    event.preventDefault();
    const { min, max } = this.u.scales.x;
    if (min === null || max === null) return;
    const at = this.u.posToVal(x, 'x');
    const factor = event.deltaY > 0 ? 1.25 : 0.8;
    this.freeze();
    this.u.setScale('x', { min: at - (at - min) * factor, max: at + (max - at) * factor });
  }

  // What the plot cannot show as it is: bins hidden by the log axis, edges too dense to tell apart.
  note() {
    const parts = [];
    if (this.hiddenBins) parts.push(`${this.hiddenBins} empty bins hidden (log axis)`);
    const dense = this.view?.edges && this.u ? this.edgesPerPixel() : 0;
    if (dense > 1) parts.push(`${trimNumber(dense, 2)} edges per pixel: zoom in (wheel, +) to see single pulses`);
    return parts.join(' · ');
  }

  edgesPerPixel() {
    const x = this.u.data[0];
    const { min, max } = this.u.scales.x;
    if (!x?.length || min === null || max === null || max <= min) return 0;
    let n = 0;
    for (let i = 0; i < x.length; i++) if (x[i] >= min && x[i] <= max) n += 1;
    return n / Math.max(1, this.u.bbox.width / devicePixelRatio);
  }

  width() {
    return Math.max(200, Math.floor(this.host.clientWidth || 480));
  }

  fit() {
    if (this.u && Math.abs(this.u.width - this.width()) > 1) this.u.setSize({ width: this.width(), height: this.height });
  }

  // view: {columns, data, xUnit, draw: 'line'|'step'|'bars'|'heat', labels, colors, logY, logX,
  //        band, yTicks, matrix, logColor, yLabel}
  render(view) {
    this.view = view;
    const signature = [view.draw, view.data.length, view.labels.join('|'), view.logY, view.logX, view.xUnit, view.xLabel, view.yLabel,
      Boolean(view.band), view.yTicks ? view.yTicks.join('|') : '', view.matrix ? view.matrix.length : 0,
      view.logColor].join('/');
    const data = this.plotData(view);
    if (!this.u || signature !== this.signature) {
      this.destroyPlot();
      this.signature = signature;
      this.frozen = false;
      this.u = new uPlot(this.options(view), data, this.host);
      this.u.over.addEventListener('dblclick', () => this.follow());
      return;
    }
    // A zoomed plot keeps drawing: the x scale holds its range while frozen (see options), the
    // y scale follows the data in view.
    this.u.setData(data);
    this.showLatest();
  }

  // Off-hover, the legend of a time trace shows the newest values.
  showLatest() {
    if (!this.view.legendLatest || this.u.cursor.idx !== null && this.u.cursor.idx !== undefined) return;
    const n = this.u.data[0].length;
    if (n) this.u.setLegend({ idx: n - 1 });
  }

  plotData(view) {
    if (view.draw === 'heat') {
      const cols = view.matrix[0]?.length ?? 0;
      const x = view.data[0];
      return [[x[0] ?? 0, x[cols - 1] ?? 1], [0, view.matrix.length]];
    }
    this.hiddenBins = 0;
    const ys = view.data.slice(1).map((col) => {
      if (!view.logY) return gaps(col);
      const safe = logSafe(col);
      this.hiddenBins += safe.hidden;
      return gaps(safe.values);
    });
    return [view.data[0], ...ys];
  }

  options(view) {
    const pathFor = { step: uPlot.paths.stepped({ align: 1 }), bars: uPlot.paths.bars({ size: [1, Infinity] }) };
    const series = [{ label: view.xLabel ?? (view.xUnit === 'ps' || view.xUnit === 's' ? 'time' : 'bin'),
      value: (u, v) => (v === null ? '–' : xTick(view.xUnit)(v)) }];
    view.labels.forEach((label, i) => series.push({
      label,
      stroke: view.colors[i],
      dash: view.dashes?.[i] ?? undefined,
      width: 1.5,
      paths: pathFor[view.draw],
      fill: view.draw === 'bars' ? `${view.colors[i]}55` : undefined,
      points: { show: false },
      value: (u, v) => (v === null ? '–' : formatSI(v)),
      show: view.draw !== 'heat',
    }));
    const hooks = { setSelect: [(u) => { if (u.select.width > 0) this.freeze(); }], draw: [] };
    if (view.draw === 'heat') hooks.draw.push((u) => drawHeat(u, view));
    if (view.band) hooks.draw.push((u) => drawErrors(u, this.view ?? view));
    return {
      width: this.width(),
      height: this.height,
      series,
      // A dashed or dotted line has a marker to match.
      legend: { live: true, markers: { dash: (u, i) => (!u.series[i].dash ? 'solid' : u.series[i].dash[0] <= 2 ? 'dotted' : 'dashed') } },
      ...(view.draw === 'heat' ? { padding: [8, 76, 0, 0] } : {}), // room for the colour bar
      cursor: { drag: { x: true, y: false }, points: { size: 5 } },
      scales: {
        x: { time: false, distr: view.logX ? 3 : 1,
          ...(view.draw === 'heat' ? { auto: false, range: (u) => [u.data[0][0], u.data[0][1]] } : { auto: () => !this.frozen }) },
        y: view.draw === 'heat' ? { auto: false, range: (u) => [0, u.data[1][1]] }
          : { distr: view.logY ? 3 : 1, ...(view.band && !view.logY ? { range: (u, min, max) => this.bandRange(min, max) } : {}) },
      },
      axes: [
        { values: (u, splits) => splits.map((v) => (v === null ? '' : xTick(view.xUnit)(v))), size: 36,
          ...(view.xLabel ? { label: view.xLabel, labelSize: 16 } : {}) },
        view.yTicks
          ? { values: (u, splits) => splits.map((v) => view.yTicks[Math.round(v / 1.5)] ?? ''), splits: () => view.yTicks.map((_, i) => i * 1.5 + 0.5), size: 60 }
          // log axes hand over null for the ticks they leave unlabelled
          : { values: (u, splits) => splits.map((v) => (v === null ? '' : formatSI(v))), size: 52, label: view.yLabel,
            labelSize: view.yLabel ? 18 : 0 },
      ],
      hooks,
    };
  }

  // The y range that holds the error band too.
  bandRange(min, max) {
    let low = min;
    let high = max;
    for (const v of this.view.band.low) if (v < low) low = v;
    for (const v of this.view.band.high) if (v > high) high = v;
    return uPlot.rangeNum(low, high, 0.1, true);
  }

  freeze() {
    this.frozen = true;
    this.onFreeze(true);
  }

  follow() {
    this.frozen = false;
    this.onFreeze(false);
    if (this.u && this.view) this.u.setData(this.plotData(this.view));
  }

  // Keyboard pan and zoom of the x axis: dir -1/1 pans by a quarter, zoom 0.5/2 narrows or widens.
  nudge({ pan = 0, zoom = 1 }) {
    if (!this.u) return;
    const { min, max } = this.u.scales.x;
    if (min === null || max === null) return;
    const span = max - min;
    const mid = (min + max) / 2 + pan * span * 0.25;
    const half = (span * zoom) / 2;
    this.freeze();
    this.u.setScale('x', { min: mid - half, max: mid + half });
  }

  destroyPlot() {
    if (this.u) this.u.destroy();
    this.u = null;
  }

  destroy() {
    this.resizer.disconnect();
    this.host.removeEventListener('wheel', this.onWheel);
    this.destroyPlot();
  }

  // The plot with its legend and a footer of facts, at twice the size, as a PNG blob.
  async toPng(footerLines) {
    if (!this.u) return null;
    const scale = 2;
    const source = this.u.ctx.canvas;
    const legendRows = this.view.labels.length ? 1 : 0;
    const lines = wrapLines(footerLines, this.u.width - 16, '11px sans-serif');
    const width = this.u.width * scale;
    const plotHeight = this.u.height * scale;
    const height = plotHeight + (legendRows * 22 + lines.length * 18 + 20) * scale;
    const canvas = Object.assign(document.createElement('canvas'), { width, height });
    const ctx = canvas.getContext('2d');
    ctx.fillStyle = '#fff';
    ctx.fillRect(0, 0, width, height);
    ctx.drawImage(source, 0, 0, width, plotHeight);
    ctx.scale(scale, scale);
    let y = this.u.height + 18;
    let x = 8;
    ctx.font = '13px sans-serif';
    this.view.labels.forEach((label, i) => {
      ctx.fillStyle = this.view.colors[i];
      ctx.fillRect(x, y - 9, 14, 4);
      ctx.fillStyle = '#222';
      ctx.fillText(label, x + 18, y - 3);
      x += ctx.measureText(label).width + 36;
    });
    ctx.font = '11px sans-serif';
    ctx.fillStyle = '#444';
    for (const line of lines) {
      y += 18;
      ctx.fillText(line, 8, y);
    }
    return new Promise((resolve) => canvas.toBlob(resolve, 'image/png'));
  }
}

// Footer lines broken at blanks to fit the width (a long one at any character).
function wrapLines(lines, width, font) {
  const ctx = document.createElement('canvas').getContext('2d');
  ctx.font = font;
  const out = [];
  for (const line of lines) {
    let current = '';
    for (const word of line.split(' ')) {
      const next = current ? `${current} ${word}` : word;
      if (ctx.measureText(next).width <= width || !current) current = next;
      else {
        out.push(current);
        current = word;
      }
      while (ctx.measureText(current).width > width && current.length > 1) {
        let cut = current.length - 1;
        while (cut > 1 && ctx.measureText(current.slice(0, cut)).width > width) cut -= 1;
        out.push(current.slice(0, cut));
        current = current.slice(cut);
      }
    }
    out.push(current);
  }
  return out;
}

// Heat map: one cell per value, through an off-screen image scaled into the plotting area.
const VIRIDIS = [[68, 1, 84], [59, 82, 139], [33, 145, 140], [94, 201, 98], [253, 231, 37]];

function colorAt(t) {
  const p = Math.min(1, Math.max(0, t)) * (VIRIDIS.length - 1);
  const i = Math.min(VIRIDIS.length - 2, Math.floor(p));
  const f = p - i;
  return VIRIDIS[i].map((c, k) => Math.round(c + (VIRIDIS[i + 1][k] - c) * f));
}

function drawHeat(u, view) {
  const rows = view.matrix.length;
  const cols = view.matrix[0]?.length ?? 0;
  if (!rows || !cols) return;
  let min = Infinity;
  let max = -Infinity;
  for (const row of view.matrix) for (const v of row) if (v !== null) { min = Math.min(min, v); max = Math.max(max, v); }
  const scale = view.logColor
    ? (v) => (v > 0 && max > 0 ? Math.log10(v) / Math.log10(Math.max(max, 1.0001)) : 0)
    : (v) => (max > min ? (v - min) / (max - min) : 0);
  const image = new ImageData(cols, rows);
  for (let r = 0; r < rows; r++) {
    for (let c = 0; c < cols; c++) {
      const [red, green, blue] = colorAt(scale(view.matrix[rows - 1 - r][c] ?? 0));
      const at = (r * cols + c) * 4;
      image.data[at] = red;
      image.data[at + 1] = green;
      image.data[at + 2] = blue;
      image.data[at + 3] = 255;
    }
  }
  const off = Object.assign(document.createElement('canvas'), { width: cols, height: rows });
  off.getContext('2d').putImageData(image, 0, 0);
  const { left, top, width, height } = u.bbox;
  u.ctx.save();
  u.ctx.imageSmoothingEnabled = false;
  u.ctx.drawImage(off, left, top, width, height);
  drawColorBar(u.ctx, { x: left + width + 10 * devicePixelRatio, top, height }, min, max, view.logColor);
  u.ctx.restore();
}

// The colour scale beside the map, lowest at the bottom, with its two ends written out.
function drawColorBar(ctx, { x, top, height }, min, max, log) {
  const w = 10 * devicePixelRatio;
  for (let i = 0; i < height; i++) {
    const [r, g, b] = colorAt(1 - i / height);
    ctx.fillStyle = `rgb(${r},${g},${b})`;
    ctx.fillRect(x, top + i, w, 1);
  }
  ctx.fillStyle = '#333';
  ctx.font = `${11 * devicePixelRatio}px sans-serif`;
  ctx.textAlign = 'left';
  ctx.textBaseline = 'top';
  ctx.fillText(formatSI(max), x + w + 3, top);
  ctx.textBaseline = 'bottom';
  ctx.fillText(log ? 'log' : formatSI(min), x + w + 3, top + height);
}

// Error bars: a band of value ± error, and whiskers as well while few bins are in view. Both
// follow the trace: over each step of a stepped trace, at the points of a line.
function drawErrors(u, view) {
  if (!view?.band) return;
  const [x] = u.data;
  const { high, low } = view.band;
  const stepped = view.draw === 'step';
  const floor = view.logY ? Number.MIN_VALUE : -Infinity;
  const xPos = (v) => u.valToPos(v, 'x', true);
  const yPos = (v) => u.valToPos(Math.max(v, floor), 'y', true);
  const ok = (i) => Number.isFinite(high[i]) && Number.isFinite(low[i]) && (!view.logY || high[i] > 0);
  const runs = [];
  for (let i = 0; i < x.length; i++) {
    if (!ok(i)) continue;
    const start = i;
    while (i + 1 < x.length && ok(i + 1)) i += 1;
    runs.push([start, i]);
  }
  const { ctx } = u;
  ctx.save();
  ctx.beginPath();
  ctx.rect(u.bbox.left, u.bbox.top, u.bbox.width, u.bbox.height);
  ctx.clip();
  let first = true;
  const to = (xv, yv) => {
    if (first) ctx.moveTo(xPos(xv), yPos(yv)); else ctx.lineTo(xPos(xv), yPos(yv));
    first = false;
  };
  ctx.fillStyle = `${view.colors[0]}40`;
  ctx.beginPath();
  for (const [start, end] of runs) {
    first = true;
    forEachEdgePoint(x, high, start, end, { stepped }, to);
    forEachEdgePoint(x, low, start, end, { stepped, reverse: true }, to);
    ctx.closePath();
  }
  ctx.fill();
  // The band's edges as thin lines: a filled band alone fades into the trace.
  ctx.strokeStyle = `${view.colors[0]}99`;
  ctx.lineWidth = 1;
  ctx.beginPath();
  for (const edge of [high, low]) {
    for (const [start, end] of runs) {
      first = true;
      forEachEdgePoint(x, edge, start, end, { stepped }, to);
    }
  }
  ctx.stroke();
  const visible = x.filter((v) => v >= u.scales.x.min && v <= u.scales.x.max).length;
  if (visible <= 200) {
    ctx.strokeStyle = view.colors[0];
    ctx.beginPath();
    for (let i = 0; i < x.length; i++) {
      if (!ok(i)) continue;
      const at = xPos(whiskerX(x, i, stepped));
      ctx.moveTo(at, yPos(high[i]));
      ctx.lineTo(at, yPos(low[i]));
    }
    ctx.stroke();
  }
  ctx.restore();
}
