// The server's live channel: one WebSocket that says what changed. Views listen to
// 'live:notice' and re-read what they show; 'live:resync' asks for everything again and
// 'live:restarted' says the server started anew. When the socket cannot open (a proxy without
// WebSocket, a refused upgrade) the page goes on polling as before and says so once.
import { emit } from './events.js';
import { notify } from './notices.js';
import { log } from './log.js';

const RETRY_SECONDS = [1, 2, 3, 5, 8, 13, 20, 30];

export const live = {
  state: 'connecting', // connecting | live | polling
  runId: null,
  revision: null,
};

let attempt = 0;
let toldPolling = false;

function setState(state) {
  live.state = state;
  document.body.dataset.live = state;
  const pill = document.getElementById('live-state');
  if (pill) {
    pill.hidden = state !== 'polling';
    pill.textContent = 'polling';
  }
}

function address() {
  const url = new URL('live', window.location.href);
  url.protocol = url.protocol === 'https:' ? 'wss:' : 'ws:';
  url.search = '';
  return url.href;
}

function onMessage(socket, text) {
  let message;
  try {
    message = JSON.parse(text);
  } catch {
    return; // data frames in CBOR are not read here
  }
  if (message.kind === 'greeting') return greeted(socket, message);
  if (message.kind === 'notice') {
    live.revision = message.revision;
    return emit('live:notice', message);
  }
  if (message.kind === 'resync') {
    const restarted = live.runId !== null && message.runId !== live.runId;
    live.runId = message.runId;
    live.revision = message.revision;
    return emit(restarted ? 'live:restarted' : 'live:resync', message);
  }
  if (message.kind === 'error') log.warning('live channel', message.message);
  return emit(`live:${message.kind}`, message);
}

// A first greeting only sets the picture; a later one resumes from the last revision seen,
// or, with another run id, tells of a restart.
function greeted(socket, { runId, revision }) {
  attempt = 0;
  setState('live');
  const known = live.runId;
  if (known === null) {
    live.runId = runId;
    live.revision = revision;
    return;
  }
  if (known !== runId) {
    live.runId = runId;
    live.revision = revision;
    emit('live:restarted', { runId, revision });
    return;
  }
  if (revision !== live.revision) socket.send(JSON.stringify({ kind: 'resume', runId: known, revision: live.revision }));
}

function open() {
  let greetedOnce = false;
  let socket;
  try {
    socket = new WebSocket(address());
  } catch {
    return fellBack();
  }
  socket.addEventListener('message', (event) => {
    if (typeof event.data !== 'string') return;
    if (!greetedOnce) greetedOnce = true;
    onMessage(socket, event.data);
  });
  socket.addEventListener('close', () => {
    if (!greetedOnce) fellBack();
    else setState('connecting');
    const seconds = RETRY_SECONDS[Math.min(attempt, RETRY_SECONDS.length - 1)];
    attempt += 1;
    setTimeout(open, seconds * 1000);
  });
}

// The page already polls everything it shows: only the missing notices are said, once.
function fellBack() {
  setState('polling');
  if (toldPolling) return;
  toldPolling = true;
  notify('Live updates are unavailable here; the page reads the server at intervals.', { timeoutMs: 8000 });
}

export function startLive() {
  setState('connecting');
  open();
}
