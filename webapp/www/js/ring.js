// A fixed-size history of (time, value per series): count rates kept for a rolling window
// without growing, however long the page stays open.

export class RingSeries {
  constructor(capacity, seriesCount) {
    this.capacity = capacity;
    this.seriesCount = seriesCount;
    this.times = new Float64Array(capacity);
    this.values = Array.from({ length: seriesCount }, () => new Float64Array(capacity));
    this.start = 0;
    this.length = 0;
  }

  push(time, values) {
    const at = (this.start + this.length) % this.capacity;
    this.times[at] = time;
    for (let s = 0; s < this.seriesCount; s++) this.values[s][at] = values[s] ?? NaN;
    if (this.length < this.capacity) this.length += 1;
    else this.start = (this.start + 1) % this.capacity;
  }

  clear() {
    this.start = 0;
    this.length = 0;
  }

  last() {
    if (!this.length) return null;
    const at = (this.start + this.length - 1) % this.capacity;
    return { time: this.times[at], values: this.values.map((v) => v[at]) };
  }

  // [times, series...] of the points not older than `since`, oldest first, as new arrays.
  arrays(since = -Infinity) {
    let first = 0;
    while (first < this.length && this.times[(this.start + first) % this.capacity] < since) first += 1;
    const n = this.length - first;
    const out = [new Float64Array(n), ...this.values.map(() => new Float64Array(n))];
    for (let i = 0; i < n; i++) {
      const at = (this.start + first + i) % this.capacity;
      out[0][i] = this.times[at];
      for (let s = 0; s < this.seriesCount; s++) out[s + 1][i] = this.values[s][at];
    }
    return out;
  }

  toJSON() {
    const [times, ...values] = this.arrays();
    return { capacity: this.capacity, times: Array.from(times), values: values.map((v) => Array.from(v)) };
  }

  static fromJSON(saved, seriesCount) {
    const ring = new RingSeries(saved.capacity, seriesCount);
    saved.times.forEach((t, i) => ring.push(t, saved.values.map((v) => v[i])));
    return ring;
  }
}
