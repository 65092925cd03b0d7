// The server's live channel: one WebSocket that says what changed. Views listen to
// 'live:notice' and re-read what they show; 'live:resync' asks for everything again and
// 'live:restarted' says the server started anew. When the socket cannot open (a proxy without
// WebSocket, a refused upgrade) the page goes on polling as before: 'live:state' says which.
import { emit } from './events.js';
import { log } from './log.js';

const RETRY_SECONDS = [1, 2, 3, 5, 8, 13, 20, 30];

export const live = {
  state: 'connecting', // connecting | live | polling
  runId: null,
  revision: null,
};

let attempt = 0;
let socketClass = null;
let later = null;

function setState(state) {
  if (live.state === state) return;
  live.state = state;
  emit('live:state', state);
}

function address() {
  const url = new URL('live', globalThis.location.href);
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
    socket = new socketClass(address());
  } catch {
    setState('polling');
    return;
  }
  socket.addEventListener('message', (event) => {
    if (typeof event.data !== 'string') return;
    if (!greetedOnce) greetedOnce = true;
    onMessage(socket, event.data);
  });
  socket.addEventListener('close', () => {
    // Never greeted: the upgrade was refused. The page polls all it shows anyway.
    setState(greetedOnce ? 'connecting' : 'polling');
    const seconds = RETRY_SECONDS[Math.min(attempt, RETRY_SECONDS.length - 1)];
    attempt += 1;
    later(open, seconds * 1000);
  });
}

// socket and timer: the browser's, or stand-ins in tests.
export function startLive({ WebSocketClass = globalThis.WebSocket, schedule = (fn, ms) => setTimeout(fn, ms) } = {}) {
  socketClass = WebSocketClass;
  later = schedule;
  open();
}
