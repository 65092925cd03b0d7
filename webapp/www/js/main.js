// Starts the page: top bar, instrument rail, the instrument on screen, and the watch on the
// server's presence.
import { on, emit } from './events.js';
import { registry } from './rpc.js';
import { state, refreshScan, activeInstruments } from './state.js';
import { connection, startConnectionWatch, retryNow } from './connection.js';
import { mountRail } from './views/rail.js';
import { showInstrument, closeInstrumentView } from './views/instrument.js';
import { visibility } from './visibility.js';
import { notify, notifyError } from './notices.js';
import { choose, confirmLoss } from './dialog.js';
import { saveSetupToFile, SAVE_SETUP_FIRST, loadSetupFromFile, resetSetup, startSetupCopies, keptCopy, restoreKeptCopy, forgetKeptCopy } from './setups.js';
import { trimNumber } from './units.js';
import { typingTarget } from './dom.js';
import { log } from './log.js';
import { KEYS_HELP } from './views/card_keys.js';
import { askBeforeLeavingWithEdits } from './views/channel_edits.js';
import { startLive } from './live.js';

const $ = (id) => document.getElementById(id);

function topBar() {
  if (globalThis.QUOLVAR?.DEMO_MODE === true) $('demo-banner').hidden = false;
  const menu = $('setup-menu');
  const list = menu.querySelector('.menu-list');
  const button = $('setup-button');
  const toggle = (open) => {
    list.hidden = !open;
    button.setAttribute('aria-expanded', String(open));
  };
  button.addEventListener('click', () => toggle(list.hidden));
  document.addEventListener('click', (e) => {
    if (!menu.contains(e.target)) toggle(false);
    for (const open of document.querySelectorAll('.card .menu-list:not([hidden])')) {
      if (!open.parentElement.contains(e.target)) open.hidden = true;
    }
  });
  list.addEventListener('click', async (e) => {
    const action = e.target.dataset.action;
    if (!action) return;
    toggle(false);
    if (action === 'save') await saveSetupToFile();
    if (action === 'load') {
      if (await askBeforeReplacing('Load a set-up?', 'Load a file')) $('setup-file').click();
    }
    if (action === 'reset' && await askBeforeReplacing('Close everything?', 'Reset')) {
      forgetKeptCopy();
      await resetSetup();
    }
  });
  $('setup-file').addEventListener('change', async (e) => {
    const file = e.target.files[0];
    e.target.value = '';
    if (file) await loadSetupFromFile(file);
  });
  $('keys-button').addEventListener('click', () => choose({
    title: 'Keys',
    message: `On a focused measurement card: ${KEYS_HELP}. The mouse wheel over a plot zooms its x axis, a drag zooms to a range, a double click goes back to live. Tab moves between controls; no key acts while you type in a field.`,
    actions: [{ label: 'Close', value: true, kind: 'primary' }],
  }));
  setInterval(() => {
    const rate = visibility.totalRate();
    $('poll-rate').textContent = rate ? `${trimNumber(rate, 2)} reads/s` : '';
  }, 2000);
}

// Loading or resetting replaces the server's set-up: offer to save it first.
async function askBeforeReplacing(title, label) {
  if (!activeInstruments().length) return true;
  return confirmLoss({ title, message: 'Every open instrument and measurement on the server is closed and their data lost.',
    label, keep: SAVE_SETUP_FIRST });
}

function serverState() {
  const pill = $('server-state');
  const overlay = $('offline');
  let countdown = null;
  let hadBeforeLoss = 0;
  const texts = { online: ['Connected', 'ok'], checking: ['Checking…', 'warn'], busy: ['Server busy', 'warn'], offline: ['Offline', 'bad'] };
  on('connection:state', ({ state: s, was }) => {
    const [text, kind] = texts[s];
    pill.textContent = text;
    pill.className = `pill ${kind}`;
    if (was === 'online') hadBeforeLoss = activeInstruments().length;
    overlay.hidden = s !== 'offline';
    clearInterval(countdown);
    if (s === 'offline') {
      const tick = () => {
        const seconds = Math.max(0, Math.ceil((connection.nextRetryAt - Date.now()) / 1000));
        $('offline-text').textContent = `The page keeps trying and reconnects by itself. Next try in ${seconds} s.`;
      };
      tick();
      countdown = setInterval(tick, 500);
    }
  });
  $('offline-retry').addEventListener('click', () => retryNow());
  on('connection:back', async () => {
    notify('The server is back');
    closeInstrumentView();
    try {
      await refreshScan();
    } catch (error) {
      notifyError('Scan', error);
      return;
    }
    if (hadBeforeLoss && !activeInstruments().length) offerRestore();
  });
}

async function offerRestore() {
  const copy = keptCopy();
  const message = copy
    ? `The server restarted with nothing open. The page kept a copy of the set-up from ${new Date(copy.savedAt).toLocaleString()}.`
    : 'The server restarted with nothing open.';
  const answer = await choose({ title: 'The server restarted', message, actions: copy
    ? [{ label: 'Leave it empty', value: null }, { label: 'Restore the set-up', value: 'restore', kind: 'primary' }]
    : [{ label: 'OK', value: null, kind: 'primary' }] });
  if (answer === 'restore') await restoreKeptCopy();
}

// What the live channel says of the whole registry: the instrument list, or everything.
function followLive() {
  const rescan = () => refreshScan().catch((e) => log.info('scan', e));
  const reloadAll = () => {
    closeInstrumentView();
    rescan();
  };
  on('live:notice', ({ what, action }) => {
    if (what === 'registry') reloadAll();
    else if (what === 'instrument' && (action === 'opened' || action === 'freed' || action === 'deleteQuolvar')) rescan();
    else if (what === 'measurement' && (action === 'created' || action === 'removed')) rescanSoon(); // the rail's counts
  });
  on('live:resync', reloadAll);
  let toldPolling = false;
  on('live:state', (liveState) => {
    document.body.dataset.live = liveState;
    $('live-state').hidden = liveState !== 'polling';
    if (liveState !== 'polling' || toldPolling) return;
    toldPolling = true; // the page works as before: said once
    notify('Live updates are unavailable here; the page reads the server at intervals.', { timeoutMs: 8000 });
  });
  on('live:restarted', () => {
    notify('The server restarted: the page shows what it holds now');
    reloadAll();
  });
}

let scanTimer = null;
function rescanSoon() {
  clearTimeout(scanTimer);
  scanTimer = setTimeout(() => refreshScan().catch((e) => log.info('scan', e)), 1000);
}

// The server answered the address with the token by setting its cookie: the token leaves the
// address bar, the history and any link copied from it.
function forgetTokenInAddress() {
  const address = new URL(window.location.href);
  if (!address.searchParams.has('token')) return;
  address.searchParams.delete('token');
  window.history.replaceState(window.history.state, '', address);
}

// Only the simulated library answers for a serial's internal model; the instrument library has no
// such function, and the server then answers null.
async function showIfSimulated() {
  const serial = state.scan[0]?.id;
  if (!serial) return;
  try {
    const model = await registry('_getQuolvarInternalModel', [serial]);
    $('simulated-banner').hidden = typeof model !== 'string';
  } catch (error) {
    log.info('simulated', error);
  }
}

async function boot() {
  forgetTokenInAddress();
  topBar();
  serverState();
  mountRail($('rail'));
  const main = $('main');
  on('scan', () => showInstrument(main));
  on('setup:changed', rescanSoon);
  on('setup:reloaded', () => {
    closeInstrumentView();
    state.selected = null;
  });
  startConnectionWatch();
  followLive();
  startSetupCopies();
  askBeforeLeavingWithEdits();
  document.addEventListener('keydown', (e) => {
    if (e.key === '?' && !typingTarget(e.target)) $('keys-button').click();
  });
  window.addEventListener('pagehide', () => emit('page:hide'));
  try {
    await refreshScan();
  } catch (error) {
    notifyError('Reading the instruments', error);
  }
  document.body.dataset.ready = 'true';
  startLive();
  // Only exports need it: asked once the first reads of the plots are out of the way.
  setTimeout(() => registry('getBackEndVersion').then((v) => { globalThis.QUOLVAR.libraryVersion = v; })
    .catch((e) => log.info('version', e)), 2000);
  setTimeout(showIfSimulated, 800);
}

boot();
