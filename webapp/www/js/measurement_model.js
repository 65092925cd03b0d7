// One measurement as the server keeps it: its four settings groups, its running state, and the
// calls that change them. Views read it and ask it to act; only this module talks to the
// measurement's route. Every change is one setSettings with all groups, since the server
// replaces the json settings whole and needs name and comments each time.
import { measurement, registry, RpcError } from './rpc.js';
import { measurementClass } from './measurement_classes.js';
import { valuesFromInitSettings, readExtraSettings, compactExtraSettings, flagNames } from './forms.js';

export class MeasurementModel {
  constructor(serial, settings) {
    this.serial = serial;
    this.listeners = new Set();
    this.take(settings);
  }

  take(settings) {
    this.settings = settings;
    this.id = String(settings.id);
    this.className = settings.read_settings?.name ?? settings.settings?.pyClassName ?? this.className;
    this.cls = measurementClass(this.className);
    this.values = valuesFromInitSettings(settings.init_settings ?? [], this.className);
    this.extra = readExtraSettings(settings.extra_settings);
    const json = settings.json_settings;
    this.json = json && typeof json === 'object' && !Array.isArray(json) ? json : {};
    this.json.plot ??= {};
    this.running = settings.isRunning ?? true;
  }

  // fn(model) after every change the server accepted.
  onChange(fn) {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  }

  changed() {
    for (const fn of this.listeners) fn(this);
  }

  get title() {
    return (this.extra.name || this.settings.settings?.name || this.cls.label).trim();
  }

  get comments() {
    return this.extra.comments ?? '';
  }

  get hasLogFlag() {
    return flagNames(this.className).includes('hasLogYAxis');
  }

  get logY() {
    return Boolean(this.hasLogFlag ? this.extra.flags.hasLogYAxis : this.json.plot.logY);
  }

  get rateHz() {
    return this.json.plot.rateHz ?? this.cls.pollHz;
  }

  // What the plot needs to turn a reply into columns.
  get plotModel() {
    return { cls: this.cls, values: this.values, options: this.settings.settings ?? {}, flags: this.extra.flags,
      logY: this.logY };
  }

  // ---- calls ----
  call(method, args = [], kwargs = {}) {
    return measurement(this.serial, this.id, method, args, kwargs);
  }

  read() {
    return this.call('getData');
  }

  async readRunning() {
    this.running = Boolean(await this.call('isRunning'));
    return this.running;
  }

  async save({ init = this.settings.init_settings, extra = this.extra, json = this.json } = {}) {
    const extraRecords = compactExtraSettings(this.className, extra);
    await this.call('setSettings', [{ init_settings: init, extra_settings: extraRecords, json_settings: json }]);
    this.settings = { ...this.settings, init_settings: init, extra_settings: extraRecords, json_settings: json };
    this.extra = readExtraSettings(extraRecords);
    this.json = json;
    this.values = valuesFromInitSettings(init, this.className);
    this.changed();
  }

  saveJson(changes) {
    return this.save({ json: { ...this.json, ...changes } });
  }

  setFlag(name, value) {
    return this.save({ extra: { ...this.extra, flags: { ...this.extra.flags, [name]: value } } });
  }

  setPlotPref(key, value) {
    return this.saveJson({ plot: { ...this.json.plot, [key]: value } });
  }

  setLog(on) {
    return this.hasLogFlag ? this.setFlag('hasLogYAxis', on) : this.setPlotPref('logY', on);
  }

  // After a re-creation the option read-out (index, edges) may have changed.
  async reload() {
    this.take(await this.call('getSettings'));
    this.changed();
  }

  remove() {
    return registry('removeMeasurementById', [this.id]);
  }
}

// Makes a measurement from a creation request (forms.js) and answers its model.
export async function createMeasurement(serial, request) {
  let id;
  try {
    [id] = await registry('createMeasurement', [serial, request.pyClassName, request.args, request.kwargs,
      request.init_settings, request.extra_settings, request.read_settings, request.json_settings]);
  } catch (error) {
    throw explainCreationFailure(error, request.pyClassName);
  }
  const settings = await measurement(serial, id, 'getSettings');
  settings.read_settings ??= request.read_settings;
  return new MeasurementModel(serial, settings);
}

// The server's text, said plainly where the instrument library lacks the class.
export function explainCreationFailure(error, className) {
  if (!(error instanceof RpcError)) return error;
  const missing = /The class '([^']+)' does not exist/.exec(error.message);
  let message = error.message;
  if (missing) {
    message = `The instrument library on this server has no measurement class '${missing[1]}'. ` +
      `(The server said: ${error.message})`;
  } else if (error.kind && /without a reason/.test(error.message)) {
    message = `The server could not make a ${className} measurement and gave no reason (${error.kind}).`;
  }
  return new RpcError(message, { status: error.status, trace: error.trace, method: error.method, kind: error.kind });
}
