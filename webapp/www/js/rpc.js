// The one place that talks to the server: posts an envelope, turns a failure's trace into an
// error that carries the server's own text, and tells the connection monitor what it saw.
import { parseReply } from './wire.js';
import { decodeCbor } from './cbor.js';
import { log } from './log.js';
import { emit } from './events.js';

export class RpcError extends Error {
  constructor(message, { status, trace = '', method = '', kind = '' } = {}) {
    super(message);
    this.name = 'RpcError';
    this.status = status;
    this.kind = kind;
    this.trace = trace;
    this.method = method;
  }
}

// The server could not be reached at all.
export class ConnectionLost extends Error {
  constructor(method) {
    super('The server cannot be reached');
    this.name = 'ConnectionLost';
    this.method = method;
  }
}

let longCalls = 0;
export const isLongCallRunning = () => longCalls > 0;

// A failure's trace: "Traceback ...", the chain of operations ("  in QVDB.createMeasurement"),
// then the error's kind and its text (which may run over several lines). Other bodies (a status
// page) are taken as they are.
export function errorParts(trace, status = 0) {
  const body = String(trace ?? '');
  if (/^\s*</.test(body)) return { kind: `HTTP ${status}`, text: body.replace(/<[^>]*>/g, ' ').replace(/\s+/g, ' ').trim() };
  const lines = body.split('\n').filter((l) => l.trim() !== '');
  if (/^Traceback/.test(lines[0] ?? '')) lines.shift();
  while (lines.length && /^\s+in /.test(lines[0])) lines.shift();
  const rest = lines.join('\n').trim();
  const match = /^([A-Za-z_][\w.]*)(?::\s*([\s\S]*))?$/.exec(rest);
  if (!match) return { kind: '', text: rest };
  return { kind: match[1], text: (match[2] ?? '').trim() };
}

// What a person reads: the server's own text; a key error names its kind, since its text is
// only the key; an error without text says so.
export function errorSummary(trace, status = 0) {
  const { kind, text } = errorParts(trace, status);
  if (!text) return kind ? `The server reported ${kind} without a reason` : 'The server reported an error without text';
  return kind === 'KeyError' ? `${kind}: ${text}` : text;
}

// Measurement data travels as CBOR: numeric lists arrive as Float64Array, no text to parse.
const BINARY_METHODS = new Set(['getData', 'getIndex']);

// target: '' (the registry), a serial, or "serial/measurementId". long: a call known to hold
// the server for a while (opening an instrument, locking a clock, loading a set-up). binary:
// ask for CBOR (the server may still answer JSON). keepalive: sent even if the page goes meanwhile.
export async function rpc(target, method, args = [], kwargs = {}, { long = false, binary = false, keepalive = false } = {}) {
  const body = JSON.stringify({ method, params: { args, kwargs } });
  const headers = { 'Content-Type': 'application/json' };
  if (binary) headers.Accept = 'application/cbor';
  if (long) longCalls += 1;
  let response;
  try {
    response = await fetch(`rpc/${target}`, { method: 'POST', headers, body, keepalive });
  } catch {
    emit('connection:failed', { method });
    throw new ConnectionLost(method);
  } finally {
    if (long) longCalls -= 1;
  }
  emit('connection:ok');
  if (response.ok && (response.headers.get('Content-Type') ?? '').startsWith('application/cbor')) {
    log.debug(method, target, args, kwargs);
    return decodeCbor(await response.arrayBuffer());
  }
  const text = await response.text();
  if (!response.ok) {
    log.warning(`${method} on /rpc/${target} failed (${response.status})`, text);
    throw new RpcError(errorSummary(text, response.status), { status: response.status, trace: text, method,
      kind: errorParts(text, response.status).kind });
  }
  log.debug(method, target, args, kwargs);
  return parseReply(text);
}

export const registry = (method, args, kwargs, options) => rpc('', method, args, kwargs, options);
export const instrument = (serial, method, args, kwargs, options) =>
  rpc(encodeURIComponent(serial), method, args, kwargs, options);
export const measurement = (serial, id, method, args, kwargs, options = {}) =>
  rpc(`${encodeURIComponent(serial)}/${encodeURIComponent(id)}`, method, args, kwargs,
    { binary: BINARY_METHODS.has(method), ...options });

// The alive probe: true when the server answers "I am alive" within the time.
export async function probe(timeoutMs = 2000) {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), timeoutMs);
  try {
    const response = await fetch('./', { method: 'PUT', signal: controller.signal });
    return response.ok;
  } catch {
    return false;
  } finally {
    clearTimeout(timer);
  }
}
