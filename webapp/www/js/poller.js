// One timer per plot: the next read is scheduled only when the last one has answered, so at
// most one request per measurement is ever in flight. A slow answer (more than half the
// period) doubles the period up to the ceiling; quick answers bring it back step by step.

export class Poller {
  constructor(task, { periodMs, maxPeriodMs = 5000, timers = globalThis, now = () => performance.now(),
    onRate = () => {} } = {}) {
    this.task = task;
    this.basePeriod = periodMs;
    this.period = periodMs;
    this.maxPeriod = maxPeriodMs;
    this.timers = timers;
    this.now = now;
    this.onRate = onRate;
    this.timer = null;
    this.inFlight = false;
    this.wanted = false; // the owner wants it running
    this.visible = true; // the plot and the tab can be seen
    this.lastStart = null;
    this.rateHz = 0;
    this.notBefore = 0; // the first read's time: staggered starts survive a visibility change
  }

  setPeriod(ms) {
    this.basePeriod = ms;
    this.period = ms;
    this.reschedule(0);
  }

  start(delayMs = 0) {
    this.wanted = true;
    this.notBefore = this.now() + delayMs;
    this.reschedule(delayMs);
  }

  stop() {
    this.wanted = false;
    this.cancel();
  }

  setVisible(visible) {
    this.visible = visible;
    if (visible) this.reschedule(0);
    else this.cancel();
  }

  get active() {
    return this.wanted && this.visible;
  }

  // Reads once now (if nothing is in flight), then goes on at the period.
  poke() {
    this.reschedule(0);
  }

  cancel() {
    if (this.timer !== null) this.timers.clearTimeout(this.timer);
    this.timer = null;
  }

  reschedule(delayMs) {
    this.cancel();
    if (!this.active || this.inFlight) return;
    const wait = Math.max(delayMs, this.notBefore - this.now());
    this.timer = this.timers.setTimeout(() => this.run(), wait);
  }

  async run() {
    this.timer = null;
    if (!this.active || this.inFlight) return;
    this.inFlight = true;
    const started = this.now();
    if (this.lastStart !== null) {
      // smoothed, so that one extra read on a click does not make the rate jump
      const now = 1000 / Math.max(1, started - this.lastStart);
      this.rateHz = this.rateHz ? 0.8 * this.rateHz + 0.2 * now : now;
      this.onRate(this.rateHz, this.period);
    }
    this.lastStart = started;
    let keepGoing = true;
    try {
      keepGoing = (await this.task()) !== false;
    } catch {
      keepGoing = true; // the task reports its own errors; reading goes on
    } finally {
      this.inFlight = false;
    }
    this.adapt(this.now() - started);
    if (keepGoing && this.active) this.reschedule(Math.max(0, this.period - (this.now() - started)));
  }

  adapt(tookMs) {
    if (tookMs > this.period / 2) this.period = Math.min(this.maxPeriod, this.period * 2);
    else if (tookMs < this.period / 8 && this.period > this.basePeriod) {
      this.period = Math.max(this.basePeriod, this.period / 2);
    }
  }
}
