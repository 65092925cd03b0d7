// Recording a measurement to a file on the server: a "Rec" control on each card (interval, an
// optional duration and format, then start; the frames and size while it records; stop), and the
// newest files of the data folder with their download links. The server keeps recording with the
// page closed.
import { h, clear, setText } from '../dom.js';
import { showErrorIn, errorSlot } from '../notices.js';
import { parseTime } from '../units.js';

const STATUS_PERIOD_MS = 2000;

export function fileSize(bytes) {
  if (!(bytes >= 0)) return '';
  const units = ['B', 'kB', 'MB', 'GB', 'TB'];
  let value = bytes;
  let unit = 0;
  while (value >= 1000 && unit < units.length - 1) { value /= 1000; unit += 1; }
  return `${unit === 0 ? value : value.toFixed(value < 10 ? 1 : 0)} ${units[unit]}`;
}

// One line about a recording's status: what the card shows beside the control.
export function recordingSummary(status) {
  if (!status || !status.file) return '';
  const frames = `${status.frames} frame${status.frames === 1 ? '' : 's'}`;
  const size = fileSize(status.bytes);
  if (status.lastError) return `Stopped: ${status.lastError} (${frames}, ${size})`;
  const ended = { duration: ` (its ${status.duration} s are over)`, frames: ' (all it was to take)' }[status.endReason] ?? '';
  if (!status.active) return `Recorded ${frames}, ${size}${ended}`;
  return `${status.paused ? 'Paused' : 'Recording'} · ${frames} · ${size}`;
}

// The download address of a file of the data folder (each path segment escaped).
export function dataFileUrl(file) {
  return `data/${String(file).split('/').map(encodeURIComponent).join('/')}`;
}

export function recordControl(model) {
  const interval = h('input', { type: 'text', inputmode: 'decimal', value: 1, 'aria-label': 'Interval (s)', class: 'narrow',
    title: 'Seconds, or a time with its unit: 200 ms, 1 min' });
  const duration = h('input', { type: 'text', placeholder: 'no limit', 'aria-label': 'Recording duration', class: 'narrow',
    title: 'Stops by itself after this time: 20 s, 30 min, 1.5 h' });
  const format = h('select', { 'aria-label': 'Format' }, h('option', { value: 'hdf5', text: 'HDF5' }), h('option', { value: 'csv', text: 'CSV' }));
  const files = h('ul', { class: 'recent-files' });
  const slot = errorSlot('card-error');
  const summary = h('span', { class: 'muted small-text recording-status' });
  const startButton = h('button', { text: 'Start recording', onclick: () => start() });
  const stopButton = h('button', { text: 'Stop recording', hidden: true, onclick: () => stop() });
  const panel = h('div', { class: 'menu-list recording-panel', hidden: true },
    h('label', {}, 'Every ', interval, ' s'), h('label', {}, 'for ', duration), format, startButton, stopButton, slot,
    h('p', { class: 'muted small-text', text: 'Recent files' }), files);
  const button = h('button', { text: 'Rec ▾', 'aria-haspopup': 'true', onclick: () => toggle() });
  const element = h('div', { class: 'menu recording' }, button, panel, summary);
  let timer = null;
  let shown = null;  // the status last shown

  const call = (method, kwargs = {}) => model.call(method, [], kwargs);
  // An error stays until an action succeeds or the recording ends: then its cause is gone.
  const show = (status) => {
    if (shown?.active && !status?.active) showErrorIn(slot, null);
    shown = status;
    setText(summary, recordingSummary(status));
    const active = Boolean(status && status.active);
    // While it records, the controls say how, not what a new recording would take.
    if (active) {
      interval.value = status.interval;
      format.value = status.format;
      duration.value = status.duration ? `${status.duration} s` : '';
    }
    interval.disabled = active;
    duration.disabled = active;
    format.disabled = active;
    button.textContent = active ? '● Rec ▾' : 'Rec ▾';
    button.classList.toggle('recording-on', active);
    startButton.hidden = active;
    stopButton.hidden = !active;
    clearTimeout(timer);
    if (active && element.isConnected) timer = setTimeout(refresh, STATUS_PERIOD_MS);
  };
  const refresh = () => call('getRecordingStatus').then(show).catch(() => {});
  const listFiles = async () => {
    const response = await fetch('data/');
    const list = response.ok ? await response.json() : [];
    const growing = (f) => shown?.active && shown.file === f.file;
    clear(files, list.slice(0, 8).map((f) => h('li', {},
      h('a', { href: dataFileUrl(f.file), download: '', text: f.file.split('/').pop() }),
      h('span', { class: 'muted', text: growing(f) ? ' recording…' : ` ${fileSize(f.bytes)}` }))));
  };
  const toggle = () => {
    panel.hidden = !panel.hidden;
    if (panel.hidden) return;
    refresh();
    listFiles().catch((error) => showErrorIn(slot, error));
  };
  // A refusal may come from a recording started elsewhere: the status read after it shows that one.
  const failed = (error) => {
    showErrorIn(slot, error);
    refresh();
  };
  const succeeded = (status) => {
    showErrorIn(slot, null);
    show(status);
    return listFiles();
  };
  const limits = () => (duration.value.trim() ? { duration: duration.value.trim() } : {});
  const start = () => Promise.resolve().then(() => parseTime(interval.value, 's').exact / 1e12)
    .then((seconds) => call('startRecording', { interval: seconds, format: format.value, ...limits() }))
    .then(succeeded).catch(failed);
  const stop = () => call('stopRecording').then(succeeded).catch(failed);

  // A recording started earlier, or by a script, shows at once. The settings say whether there
  // is one: asking every card's status at load would send a burst to a serial server.
  if (model.settings.recording) refresh();
  return element;
}
