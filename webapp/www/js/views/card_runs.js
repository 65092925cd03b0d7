// Runs of one measurement: start, stop, clear, timed runs followed on the page's clock, and the
// acquisition time of the data it holds, kept in the json settings (acquisition.js) so that a
// reload or a restore shows it again.
import { freshRecord, started, stopped, acquiredMs, recordFor, durationText } from '../acquisition.js';
import { timedProgress, runIsOver, nextRunInfo, completedRunInfo, endedRunInfo } from '../timed.js';
import { psToUnit, trimNumber, bestTimeUnit } from '../units.js';

export class RunControl {
  // model: MeasurementModel; fresh: made just now by this page.
  constructor(model, { fresh = false, now = () => Date.now() } = {}) {
    this.model = model;
    this.now = now;
    if (fresh) {
      this.record = freshRecord(model.id, model.running, now());
      this.pending = true;
    } else {
      const { record, changed } = recordFor(model.json.acquisition, model.id, model.running, now());
      this.record = record;
      this.pending = changed;
      // A timed run of a measurement made anew (a restore) did not survive it: the card says so
      // until a run starts again.
      const info = model.json.runStartForInfo;
      if (changed && info?.duration > 0 && model.json.acquisition?.id !== model.id && !info.completedAt) {
        this.timedInfo = { ...endedRunInfo(info), endedBy: 'restore' };
      }
    }
  }

  get running() {
    return this.model.running;
  }

  get timed() {
    return this.timedInfo ?? this.model.json.runStartForInfo ?? null;
  }

  // Saves what changed locally (a record made on mount) with the next save, or now.
  async saveIfPending() {
    if (!this.pending) return;
    await this.save({});
  }

  async save(changes) {
    const json = { acquisition: this.record, ...changes };
    if (this.timedInfo !== undefined && !('runStartForInfo' in changes)) json.runStartForInfo = this.timedInfo;
    if (!json.acquisition) delete json.acquisition;
    await this.model.saveJson(json);
    this.pending = false;
    this.timedInfo = undefined;
  }

  // ---- what the user asks ----
  async start() {
    await this.model.call('start');
    this.model.running = true;
    this.record = this.record ? started(this.record, this.now()) : freshRecord(this.model.id, true, this.now());
    const { endedBy, ...timed } = this.timed ?? {};
    await this.save(endedBy ? { runStartForInfo: timed } : {});
  }

  async stop() {
    await this.model.call('stop');
    this.model.running = false;
    if (this.record) this.record = stopped(this.record, this.now());
    await this.save(this.timed?.startedAt ? { runStartForInfo: endedRunInfo(this.timed) } : {});
  }

  async clear() {
    await this.model.call('clear');
    this.record = freshRecord(this.model.id, this.model.running, this.now());
    await this.save({});
  }

  // info: {duration (ps), clear, record (the runStartForInfo)}.
  async startTimed(info) {
    if (info.clear) await this.model.call('clear');
    await this.model.call('startFor', [info.duration], { clear: info.clear });
    this.model.running = true;
    const now = this.now();
    this.record = info.clear || !this.record ? freshRecord(this.model.id, true, now) : started(this.record, now);
    await this.save({ runStartForInfo: info.record });
  }

  async stopTimed() {
    if (!this.timed) return;
    await this.stop();
  }

  // ---- what polling finds ----
  // The running state read from the server; a change nobody here made is recorded too.
  async noticeRunning(running) {
    if (!this.record || Boolean(this.record.runningSince) === running) return;
    this.record = running ? started(this.record, this.now()) : stopped(this.record, this.now());
    await this.save({});
  }

  // At the end of a timed run the library has stopped (or is told to); a cyclic run starts its
  // next round. Answers true when something changed.
  async followTimed() {
    const info = this.timed;
    if (!runIsOver(info, this.model.running, this.now())) return false;
    if (this.model.running) await this.model.call('stop');
    this.model.running = false;
    const next = nextRunInfo(info, new Date(this.now()));
    if (next) {
      await this.model.call('clear');
      await this.model.call('startFor', [next.duration], { clear: true });
      this.model.running = true;
      this.record = freshRecord(this.model.id, true, this.now());
    } else if (this.record) {
      // The run held exactly its duration of data, whatever the page's clock says.
      const runMs = info.duration / 1e9;
      this.record = { ...stopped(this.record, this.now()), accumulatedMs: Math.min(acquiredMs(this.record, this.now()), runMs) };
    }
    await this.save({ runStartForInfo: next ?? completedRunInfo(info, new Date(this.now())) });
    return true;
  }

  // ---- what the card shows ----
  // {text, on, progress (0…1 or null)}
  state() {
    const info = this.timed;
    const progress = timedProgress(info, this.now());
    if (this.model.running && progress !== null) {
      return { text: `Timed ${Math.min(100, Math.floor(progress * 100))} %`, on: true, progress: Math.min(1, progress) };
    }
    if (this.model.running) return { text: 'Running', on: true, progress: null };
    if (info?.completedAt) return { text: `Completed ${durationOf(info)}`, on: false, progress: null };
    return { text: 'Stopped', on: false, progress: null };
  }

  acquiredMs() {
    return this.record ? acquiredMs(this.record, this.now()) : null;
  }

  // The foot line: how much data the card holds.
  acquiredText() {
    const ms = this.acquiredMs();
    if (ms === null) return 'acquisition time unknown';
    const info = this.timed;
    if (!this.model.running && info?.completedAt) return `completed ${durationOf(info)}`;
    const text = `${this.model.running ? 'acquiring' : 'acquired'} ${durationText(ms)}`;
    return this.restoreNote() ? `${text} · ${this.restoreNote()}` : text;
  }

  // Why a restored measurement is not on its timed run.
  restoreNote() {
    const info = this.timed;
    if (info?.endedBy !== 'restore') return '';
    return `its timed run of ${durationOf(info)} did not survive the restore: Timed ▾ starts it again`;
  }

  // The data began at this time (ms since the epoch), or null when unknown.
  dataSinceMs() {
    const since = Date.parse(this.record?.dataSince ?? '');
    return Number.isNaN(since) ? null : since;
  }

  // Rows of the export header.
  metaRows() {
    const ms = this.acquiredMs();
    const since = this.dataSinceMs();
    const info = this.timed;
    const rows = [
      ['state', this.state().text.toLowerCase()],
      ['data since', since === null ? 'unknown' : new Date(since).toISOString()],
      ['acquisition time (s)', ms === null ? 'unknown' : String(ms / 1000)],
    ];
    if (info?.duration > 0) {
      const what = info.completedAt ? `completed ${durationOf(info)} at ${info.completedAt}`
        : info.startedAt ? `running, ${durationOf(info)} from ${info.startedAt}` : `${durationOf(info)}, not running`;
      rows.push(['timed run', what]);
    }
    return rows;
  }

  // What a clear or re-creation would lose, for the confirmation; null when it is too little to ask.
  lossText() {
    const ms = this.acquiredMs();
    if (ms === null) return this.model.running ? 'Data gathered since before this page knew of it' : null;
    return ms > 60000 ? `${durationText(ms)} of data` : null;
  }
}

function durationOf(info) {
  const unit = info.durationUnit ?? bestTimeUnit(info.duration);
  return `${trimNumber(psToUnit(info.duration, unit), 6)} ${unit}`;
}
