import { test } from 'node:test';
import assert from 'node:assert/strict';
import { on } from '../../../webapp/www/js/events.js';

globalThis.location = { href: 'https://lab.example:50120/app/?token=secret' };
const { startLive, live } = await import('../../../webapp/www/js/live.js');

// A socket the test speaks for: what the server would send, and what the page sent.
class FakeSocket {
  static made = [];

  constructor(url) {
    this.url = url;
    this.sent = [];
    this.handlers = {};
    FakeSocket.made.push(this);
  }

  addEventListener(kind, fn) { this.handlers[kind] = fn; }

  send(text) { this.sent.push(JSON.parse(text)); }

  serve(message) { this.handlers.message({ data: JSON.stringify(message) }); }

  drop() { this.handlers.close({}); }
}

const heard = [];
for (const name of ['live:notice', 'live:resync', 'live:restarted', 'live:state']) on(name, (d) => heard.push([name, d]));
const pending = [];
const reconnect = () => pending.shift()();
const socket = () => FakeSocket.made.at(-1);
const take = () => heard.splice(0).map(([name, d]) => (name === 'live:state' ? `${name} ${d}` : name));

test('the channel resumes where it stopped, falls back to polling, and sees a restart', () => {
  startLive({ WebSocketClass: FakeSocket, schedule: (fn) => pending.push(fn) });
  assert.equal(socket().url, 'wss://lab.example:50120/app/live', 'same origin and path, no token in the address');

  // refused before any greeting: polling, and it keeps trying
  socket().drop();
  assert.deepEqual(take(), ['live:state polling']);
  assert.equal(pending.length, 1);
  reconnect();
  socket().serve({ kind: 'greeting', runId: 'aaaa', revision: 5 });
  assert.deepEqual(take(), ['live:state live']);
  assert.deepEqual(socket().sent, [], 'a first greeting needs no resume');
  socket().serve({ kind: 'notice', revision: 6, what: 'channel', ids: ['1000c1'], action: 'setSettings' });
  socket().serve({ kind: 'notice', revision: 7, what: 'measurement', ids: ['3'], action: 'removed' });
  assert.equal(live.revision, 7);
  assert.deepEqual(take(), ['live:notice', 'live:notice']);

  // [case, greeting after a reconnect, message sent, events]
  const cases = [
    ['same run, revisions missed', { runId: 'aaaa', revision: 9 }, [{ kind: 'resume', runId: 'aaaa', revision: 7 }],
      ['live:state connecting', 'live:state live', 'live:notice', 'live:notice']],
    ['same run, nothing missed', { runId: 'aaaa', revision: 7 }, [], ['live:state connecting', 'live:state live']],
    ['another run: the server restarted', { runId: 'bbbb', revision: 0 }, [], ['live:state connecting', 'live:state live', 'live:restarted']],
  ];
  for (const [name, greeting, sent, events] of cases) {
    live.revision = 7;
    live.runId = 'aaaa';
    socket().drop();
    reconnect();
    socket().serve({ kind: 'greeting', ...greeting });
    assert.deepEqual(socket().sent, sent, name);
    if (sent.length) {
      socket().serve({ kind: 'notice', revision: 8, what: 'clock', ids: ['1000c1'], action: 'setSoftwareClock' });
      socket().serve({ kind: 'notice', revision: 9, what: 'clock', ids: ['1000c1'], action: 'setSoftwareClock' });
    }
    assert.deepEqual(take(), events, name);
  }
  assert.equal(live.runId, 'bbbb', 'ids of the old run are void');

  // [case, message, event]
  const resyncs = [
    ['resync of the same run', { kind: 'resync', runId: 'bbbb', revision: 40 }, 'live:resync'],
    ['resync naming another run', { kind: 'resync', runId: 'cccc', revision: 2 }, 'live:restarted'],
  ];
  for (const [name, message, event] of resyncs) {
    socket().serve(message);
    assert.deepEqual(take(), [event], name);
    assert.equal(live.revision, message.revision, name);
  }
  socket().handlers.message({ data: 'not json' });
  assert.deepEqual(take(), [], 'an unreadable message is passed over');
});
