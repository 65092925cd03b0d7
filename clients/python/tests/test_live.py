"""The live channel against a real server: notices of other clients' changes, resuming after a
broken connection, pushed data in the shape `data()` answers, the end of a stream, the token."""

import contextlib
import json
import signal
import socket
import struct
import threading
import time
import unittest
from unittest import mock

from peers import Peer
from running_server import InstrumentTestCase, RunningServer

from quolvar_client import AuthenticationError, Notice, Server, ServerRestarted, _websocket
from test_measurements import dims


def opened_sockets():
    """Patches the live channel so that every WebSocket it opens is listed, and answers the list."""
    sockets = []
    original = _websocket.WebSocket.__init__

    def record(self, *args, **kwargs):
        original(self, *args, **kwargs)
        sockets.append(self)

    return sockets, mock.patch.object(_websocket.WebSocket, "__init__", record)


@contextlib.contextmanager
def within(seconds):
    """Fails the block when it has not ended after `seconds`, rather than waiting for ever on a
    message that never comes (the reads of the live channel wait without a deadline)."""
    def expire(*_):
        raise AssertionError(f"no end within {seconds} s")

    previous = signal.signal(signal.SIGALRM, expire)
    signal.alarm(seconds)
    try:
        yield
    finally:
        signal.alarm(0)
        signal.signal(signal.SIGALRM, previous)


def next_notice(events, matches):
    """The first notice for which `matches` holds, with the notices before it."""
    seen = []
    with within(20):
        for event in events:
            seen.append(event)
            if isinstance(event, Notice) and matches(event):
                return event, seen
    raise AssertionError(f"the events ended before the notice; saw {seen}")


class LiveTest(InstrumentTestCase):
    def setUp(self):
        super().setUp()
        self.other = Server(self.running.url)

    def tearDown(self):
        self.other.close()
        super().tearDown()

    def test_a_change_by_another_client_is_noticed(self):
        events = self.server.events()
        try:
            created = self.other.instrument("1002c1").measure("Countrate", [1])
            notice, _ = next_notice(events, lambda n: n.what == "measurement" and n.ids == (created.id,))
            self.assertIsInstance(notice.revision, int)
            created.stop()
            stopped, seen = next_notice(events, lambda n: n.ids == (created.id,) and n.action == "stop")
            self.assertEqual([e.revision for e in seen], list(range(notice.revision + 1, stopped.revision + 1)))
        finally:
            events.close()

    def test_a_broken_connection_resumes_without_losing_a_notice(self):
        sockets, recording = opened_sockets()
        with recording:
            events = self.server.events()
            try:
                first = self.other.instrument("1002c1").measure("Countrate", [1])
                before, _ = next_notice(events, lambda n: n.ids == (first.id,))
                sockets[-1]._sock.shutdown(socket.SHUT_RDWR)  # the connection breaks under the reader
                first.stop()
                first.clear()
                after, seen = next_notice(events, lambda n: n.ids == (first.id,) and n.action == "clear")
            finally:
                events.close()
        self.assertEqual(len(sockets), 2)
        revisions = [e.revision for e in seen]
        self.assertEqual(revisions, list(range(before.revision + 1, after.revision + 1)))
        self.assertIn("stop", [e.action for e in seen])
        self.assertTrue(all(s.closed for s in sockets))

    def test_streamed_frames_have_the_shape_of_data(self):
        cases = [  # (class, arguments)
            ("Counter", ([1, 2], 10**9, 20)),
            ("Histogram", (1, 2, 10, 16)),
            ("Countrate", ([1, 2],)),
        ]
        for format in ("cbor", "json"):
            for class_name, args in cases:
                with self.subTest(format=format, class_name=class_name):
                    with self.tagger.measure(class_name, *args) as m:
                        frames = m.stream(rate=20, format=format)
                        try:
                            when, data, skipped = next(frames)
                        finally:
                            frames.close()
                        self.assertEqual(type(data), type(m.data()))
                        self.assertEqual(dims(data), dims(m.data()))
                        self.assertIsInstance(when, float)
                        self.assertGreaterEqual(skipped, 0)

    def test_a_countrate_stream_begins_with_its_history_in_time_order(self):
        with self.tagger.measure("Countrate", [1]) as rate:
            with rate.stream(rate=50) as live:  # live frames until the server kept a reading
                began = next(live)[0]
                while next(live)[0] < began + 1.5:
                    pass
            subscribed = time.time()
            with rate.stream(rate=50) as frames:
                times = [next(frames)[0] for _ in range(4)]
        self.assertLess(times[0], subscribed)  # read before the subscription: history
        self.assertEqual(times, sorted(set(times)))

    def test_a_stream_ends_when_its_measurement_is_removed(self):
        counter = self.tagger.measure("Counter", [1], 10**9, 10)
        frames = counter.stream(rate=20)
        next(frames)
        self.other.call("removeMeasurementById", counter.id)
        with within(20):
            rest = list(frames)  # ends, rather than waits for frames that never come
        self.assertTrue(all(len(frame) == 3 for frame in rest))
        self.assertIn("removed", repr(counter))

    def test_bad_arguments_are_refused_before_anything_is_sent(self):
        counter = self.tagger.measure("Counter", [1], 10**9, 10)
        for rate, format in [(10, "xml"), (0, "cbor"), (-1, "json")]:
            with self.subTest(rate=rate, format=format), self.assertRaises(ValueError):
                counter.stream(rate=rate, format=format)
        counter.remove()


class LiveRestartTest(unittest.TestCase):
    def test_a_restarted_server_ends_the_events_with_server_restarted(self):
        running = RunningServer()
        try:
            with Server(running.url) as server:
                events = server.events()
                running.restart()
                with self.assertRaises(ServerRestarted):
                    next(events)
                events.close()
        finally:
            running.remove()


def frame(opcode, payload, fin=True):
    """A server's frame (unmasked)."""
    n = len(payload)
    size = struct.pack("!B", n) if n < 126 else struct.pack("!BH", 126, n)
    return struct.pack("!B", (0x80 if fin else 0) | opcode) + size + payload


def read_client_frame(connection):
    """(opcode, payload) of one client frame, which must be masked."""
    first, second = connection.recv(2, socket.MSG_WAITALL)
    assert second & 0x80, "a client frame must be masked"
    n = second & 0x7F
    if n == 126:
        n = struct.unpack("!H", connection.recv(2, socket.MSG_WAITALL))[0]
    key = connection.recv(4, socket.MSG_WAITALL)
    data = connection.recv(n, socket.MSG_WAITALL) if n else b""
    return first & 0x0F, bytes(b ^ key[i % 4] for i, b in enumerate(data))


class WebSocketFramesTest(unittest.TestCase):
    """A stand-in server that fragments its messages and pings between the fragments."""

    def test_fragments_pings_and_the_closing_handshake(self):
        received = []
        done = threading.Event()

        def serve(connection, stop, request):
            key = next(line.split(b":")[1].strip() for line in request.split(b"\r\n")
                       if line.lower().startswith(b"sec-websocket-key"))
            connection.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                               b"Sec-WebSocket-Accept: %s\r\n\r\n" % _websocket.accept_key(key.decode()).encode())
            greeting = json.dumps({"kind": "greeting", "runId": "00ff", "revision": 3, "serverTime": 1.5}).encode()
            notice = json.dumps({"kind": "notice", "revision": 4, "what": "instrument", "ids": ["x" * 200],
                                 "action": "setSettings"}).encode()
            connection.sendall(frame(1, greeting[:5], fin=False) + frame(9, b"are you there") +
                               frame(0, greeting[5:20], fin=False) + frame(0, greeting[20:]) +
                               frame(1, notice[:150], fin=False) + frame(0, notice[150:]))
            received.append(read_client_frame(connection))
            received.append(read_client_frame(connection))
            done.set()

        peer = Peer(serve)
        try:
            with Server(f"http://127.0.0.1:{peer.port}") as server:
                events = server.events()
                notice = next(events)
                events.close()
            self.assertTrue(done.wait(10))
        finally:
            peer.close()
        self.assertEqual(notice, Notice(4, "instrument", ("x" * 200,), "setSettings"))
        self.assertEqual(received, [(10, b"are you there"), (8, struct.pack("!H", 1000))])


class LiveTokenTest(unittest.TestCase):
    def test_the_channel_wants_the_token(self):
        running = RunningServer("--token", "s3cret-token-0123")
        try:
            for token in (None, "wrong"):
                with self.subTest(token=token), Server(running.url, token=token) as server:
                    with self.assertRaises(AuthenticationError):
                        server.events()
            with Server(running.url, token="s3cret-token-0123") as server:
                events = server.events()
                server.open_instrument("1002c1")
                notice = next(events)
                events.close()
            self.assertEqual(notice.ids, ("1002c1",))
        finally:
            running.remove()


if __name__ == "__main__":
    unittest.main()
