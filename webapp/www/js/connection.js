// Watches whether the server is there. One failed call proves little (the server answers one
// request at a time, and some calls take long): only two failed alive probes in a row mark it
// gone. Then it probes again after 1, 1, 2, 3, 5, 8, 13, 20 s and every 30 s from there, never
// giving up, and says when it is back.
import { on, emit } from './events.js';
import { probe, isLongCallRunning } from './rpc.js';

const RETRY_SECONDS = [1, 1, 2, 3, 5, 8, 13, 20];
const LATER_SECONDS = 30;
const HEARTBEAT_MS = 5000;

export const connection = {
  state: 'online', // online | checking | busy | offline
  attempt: 0,
  nextRetryAt: 0,
  lastOk: Date.now(),
};

let timer = null;
let checking = false;

function setState(state) {
  if (connection.state === state) return;
  const was = connection.state;
  connection.state = state;
  emit('connection:state', { state, was });
}

async function check() {
  if (checking) return;
  checking = true;
  try {
    let failures = 0;
    while (failures < 2) {
      if (await probe(2000)) {
        recovered();
        return;
      }
      failures += 1;
    }
    if (isLongCallRunning()) {
      setState('busy');
      schedule(1000);
      return;
    }
    setState('offline');
    schedule(1000 * (RETRY_SECONDS[connection.attempt] ?? LATER_SECONDS));
    connection.attempt += 1;
  } finally {
    checking = false;
  }
}

function recovered() {
  connection.lastOk = Date.now();
  const wasGone = connection.state === 'offline' || connection.state === 'busy';
  connection.attempt = 0;
  setState('online');
  if (wasGone) emit('connection:back');
  schedule(HEARTBEAT_MS);
}

function schedule(ms) {
  clearTimeout(timer);
  connection.nextRetryAt = Date.now() + ms;
  timer = setTimeout(tick, ms);
}

// Offline or busy: probe again. Online: probe only when nothing else has answered lately,
// so an idle page still notices a stopped server, and a busy one adds no requests.
function tick() {
  if (connection.state !== 'online') return check();
  if (document.hidden) return schedule(HEARTBEAT_MS);
  if (Date.now() - connection.lastOk >= HEARTBEAT_MS) return check();
  return schedule(HEARTBEAT_MS - (Date.now() - connection.lastOk));
}

export function retryNow() {
  connection.attempt = Math.max(0, connection.attempt - 1);
  check();
}

export function startConnectionWatch() {
  on('connection:ok', () => {
    connection.lastOk = Date.now();
    if (connection.state !== 'online' && !checking) recovered();
  });
  on('connection:failed', () => {
    if (connection.state === 'online') {
      setState('checking');
      check();
    }
  });
  schedule(HEARTBEAT_MS);
}

export const isOnline = () => connection.state === 'online' || connection.state === 'checking';
