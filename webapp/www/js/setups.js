// The whole set-up as a file: saved from the server's configuration document, loaded by
// uploading one, or reset. After every change the page also keeps a copy of the document in
// the browser, so a server that restarted empty can be given its set-up back.
import { on, emit } from './events.js';
import { registry, RpcError, errorSummary } from './rpc.js';
import { refreshScan } from './state.js';
import { download } from './dom.js';
import { fileStamp } from './csv.js';
import { notify, notifyError, errorText } from './notices.js';
import { log } from './log.js';
import { forRestore, forFile } from './acquisition.js';
import { choose } from './dialog.js';
import { isTableRates } from './views/channel_rates.js';

const COPY_KEY = 'quolvar.setup-copy';

// The Channels table's count-rate measurement belongs to the page on screen, not to the set-up.
function setupOnly(document_) {
  for (const instrument of document_?.quolvars ?? []) {
    if (Array.isArray(instrument?.measurements)) instrument.measurements = instrument.measurements.filter((m) => !isTableRates(m));
  }
  return document_;
}
let copyTimer = null;

// Answers the file's name, or null when nothing was saved.
export async function saveSetupToFile() {
  try {
    const document_ = setupOnly(await registry('save'));
    if (!document_) throw new Error('This server cannot export its set-up');
    const name = `quolvar-setup_${fileStamp()}.json`;
    download(name, JSON.stringify(forFile(document_, Date.now()), null, 2), 'application/json');
    return name;
  } catch (error) {
    notifyError('Save set-up', error);
    return null;
  }
}

// What a question before a loss offers to keep first: the set-up, as a file.
export const SAVE_SETUP_FIRST = { label: 'Save set-up', run: saveSetupToFile, none: 'The set-up was not saved.' };

// A JSON set-up is marked as restored (acquisition.js) before it goes; YAML goes as it is, and
// the page then tells restored measurements by their new ids.
async function markedForRestore(file) {
  try {
    const document_ = JSON.parse(await file.text());
    if (!document_ || typeof document_ !== 'object') return file;
    return new File([JSON.stringify(forRestore(document_, Date.now()))], file.name, { type: 'application/json' });
  } catch {
    return file;
  }
}

// Sends the file to the upload endpoint as a browser form would.
export async function uploadSetup(file) {
  const form = new FormData();
  form.append('file', await markedForRestore(file), file.name);
  let response;
  try {
    response = await fetch('upload?method=load_configuration', { method: 'POST', body: form });
  } catch {
    emit('connection:failed', { method: 'upload' });
    throw new RpcError('The server cannot be reached');
  }
  emit('connection:ok');
  if (!response.ok) {
    const text = await response.text();
    throw new RpcError(errorSummary(text, response.status), { status: response.status, trace: text, method: 'upload' });
  }
}

export async function loadSetupFromFile(file) {
  let failure = null;
  try {
    await uploadSetup(file);
    notify(`Loaded the set-up from ${file.name}`);
  } catch (error) {
    notifyError(`Load ${file.name}`, error);
    failure = error;
  }
  await afterChange();
  if (failure) await offerBackup(failure);
}

// A restore the instruments refused half-way ends its text with where the server saved the
// set-up it was replacing: the file's name in the server's backup folder, or null.
const BACKUP_NOTE = 'The set-up before the restore was saved in ';
export function backupNamed(text) {
  const at = String(text ?? '').lastIndexOf(BACKUP_NOTE);
  if (at < 0) return null;
  return text.slice(at + BACKUP_NOTE.length).trim().split(/[\\/]/).pop() || null;
}

async function offerBackup(error) {
  const name = backupNamed(error?.message);
  if (!name) return;
  const answer = await choose({ title: 'The set-up was not loaded', message: errorText(error), actions: [
    { label: 'Leave it as it is', value: null }, { label: 'Load the set-up from before', value: 'load', kind: 'primary' }] });
  if (answer !== 'load') return;
  try {
    await registry('loadBackup', [name], {}, { long: true });
    notify('The set-up from before the restore is back');
  } catch (e) {
    notifyError('Load the set-up from before', e);
  }
  await afterChange();
}

export async function resetSetup() {
  try {
    await registry('reset', [], {}, { long: true });
    notify('Every instrument was closed');
  } catch (error) {
    notifyError('Reset', error);
  }
  await afterChange();
}

async function afterChange() {
  emit('setup:reloaded');
  try {
    await refreshScan();
  } catch (error) {
    notifyError('Scan', error);
  }
  keepCopySoon();
}

// The kept copy: null when there is none, or when it holds no instrument.
export function keptCopy() {
  try {
    const copy = JSON.parse(localStorage.getItem(COPY_KEY) ?? 'null');
    return copy?.document?.quolvars?.length ? copy : null;
  } catch {
    return null;
  }
}

export async function restoreKeptCopy() {
  const copy = keptCopy();
  if (!copy) return;
  let failure = null;
  try {
    const result = await registry('loadFromString', [JSON.stringify(forRestore(copy.document, Date.now()))], {}, { long: true });
    if (result?.error) throw new RpcError(result.error.message, { status: result.error.status });
    notify('The set-up was given back to the server');
  } catch (error) {
    notifyError('Restore the set-up', error);
    failure = error;
  }
  await afterChange();
  if (failure) await offerBackup(failure);
}

function keepCopySoon() {
  clearTimeout(copyTimer);
  copyTimer = setTimeout(async () => {
    try {
      const document_ = setupOnly(await registry('save'));
      // An empty registry (after a restart) must not overwrite the copy that can restore it.
      if (!document_?.quolvars?.length) return;
      localStorage.setItem(COPY_KEY, JSON.stringify({ savedAt: new Date().toISOString(), document: document_ }));
    } catch (error) {
      log.info('No set-up copy kept this time', error);
    }
  }, 2000);
}

export function startSetupCopies() {
  on('setup:changed', keepCopySoon);
}

export function forgetKeptCopy() {
  localStorage.removeItem(COPY_KEY);
}
