"""The client's HTTP side against small stand-in peers: addresses, one deadline per call, and
downloads streamed to disk."""

import json
import os
import shutil
import tempfile
import time
import tracemalloc
import unittest

from peers import Peer

from quolvar_client import HTTPError, RequestTimeout, Server
from quolvar_client._transport import parse_url


def trickle(connection, stop, request):
    """A reply whose head comes at once and whose body comes a byte every 0.2 s for a minute."""
    connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 300\r\n\r\n")
    for _ in range(300):
        if stop.wait(0.2):
            return
        connection.sendall(b" ")


def silent(connection, stop, request):
    stop.wait(60)


def closing(connection, stop, request):
    """A large reply after which its server closes the connection (as an HTTP/1.0 server does)."""
    body = json.dumps(["1002c1"] * 5000).encode()
    connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n"
                       b"Content-Length: %d\r\n\r\n%s" % (len(body), body))


class AddressTest(unittest.TestCase):
    def test_addresses_as_the_server_prints_them_and_refused_ones(self):
        cases = [
            ("http://localhost:50200/?token=abc", ("http://localhost:50200", "localhost", 50200, "abc")),
            ("http://127.0.0.1:50200/", ("http://127.0.0.1:50200", "127.0.0.1", 50200, None)),
            ("localhost:7", ("http://localhost:7", "localhost", 7, None)),
            ("http://[::1]:9/?token=t%2Bu", ("http://[::1]:9", "::1", 9, "t+u")),
            ("http://host", ("http://host:50120", "host", 50120, None)),
        ]
        for url, expected in cases:
            with self.subTest(url=url):
                self.assertEqual(parse_url(url), expected)
        for url in ("http://localhost:50200/rpc/", "https://localhost:1", "http://h:1/#x", "http://h:1/?tok=1",
                    "ftp://h"):
            with self.subTest(url=url), self.assertRaises(ValueError):
                parse_url(url)

    def test_the_token_of_the_address_is_sent_and_a_given_one_wins(self):
        self.assertEqual(Server("http://h:1/?token=abc")._transport._headers, {"Authorization": "Bearer abc"})
        self.assertEqual(Server("http://h:1/?token=abc", token="x")._transport._headers,
                         {"Authorization": "Bearer x"})


class DeadlineTest(unittest.TestCase):
    def test_a_reply_that_trickles_or_never_comes_ends_at_the_calls_deadline(self):
        for serve in (trickle, silent):
            peer = Peer(serve)
            try:
                with self.subTest(peer=serve.__name__), Server(f"http://127.0.0.1:{peer.port}", timeout=30) as s:
                    started = time.monotonic()
                    with self.assertRaises(RequestTimeout) as caught:
                        s.call("scanQuolvar", rpc_timeout=1.0)
                    self.assertIsInstance(caught.exception, TimeoutError)
                    # A minute of trickle; the call must end near its one-second deadline.
                    self.assertLess(time.monotonic() - started, 10)
            finally:
                peer.close()


class ClosingPeerTest(unittest.TestCase):
    def test_a_reply_its_server_closes_the_connection_after_is_read_whole(self):
        peer = Peer(closing)
        try:
            with Server(f"http://127.0.0.1:{peer.port}") as s:
                for _ in range(2):  # the second on a new connection
                    self.assertEqual(s.call("getQuolvars"), ["1002c1"] * 5000)
        finally:
            peer.close()


class DownloadTest(unittest.TestCase):
    SIZE = 48 << 20

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="qv-download-")
        block = b"q" * (1 << 20)

        def file(connection, stop, request):
            connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                               b"Content-Length: %d\r\n\r\n" % self.SIZE)
            for _ in range(self.SIZE // len(block)):
                connection.sendall(block)

        self.peer = Peer(file)
        self.server = Server(f"http://127.0.0.1:{self.peer.port}")

    def tearDown(self):
        self.server.close()
        self.peer.close()
        shutil.rmtree(self.folder)

    def test_a_download_goes_to_disk_in_pieces(self):
        tracemalloc.start()
        try:
            path = self.server.download("run.h5", self.folder)
            peak = tracemalloc.get_traced_memory()[1]
        finally:
            tracemalloc.stop()
        self.assertEqual(os.path.getsize(path), self.SIZE)
        self.assertLess(peak, self.SIZE // 8, "the file was held in memory")
        self.assertEqual(os.listdir(self.folder), ["run.h5"], "no partial file left beside it")

    def test_an_existing_file_is_kept_unless_overwriting_is_asked(self):
        target = os.path.join(self.folder, "run.h5")
        with open(target, "wb") as f:
            f.write(b"earlier")
        with self.assertRaises(FileExistsError):
            self.server.download("run.h5", self.folder)
        with open(target, "rb") as f:
            self.assertEqual(f.read(), b"earlier")
        self.server.download("run.h5", target, overwrite=True)
        self.assertEqual(os.path.getsize(target), self.SIZE)

    def test_a_refused_download_leaves_nothing(self):
        def missing(connection, stop, request):
            page = b"<html><title>404: Not Found</title><body>404: Not Found</body></html>"
            connection.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\n"
                               b"Content-Length: %d\r\n\r\n%s" % (len(page), page))

        peer = Peer(missing)
        try:
            with Server(f"http://127.0.0.1:{peer.port}") as s, self.assertRaises(HTTPError) as caught:
                s.download("gone.h5", self.folder)
            self.assertEqual(str(caught.exception), "HTTPError: 404 Not Found: 404: Not Found")
            self.assertEqual(os.listdir(self.folder), [])
        finally:
            peer.close()


if __name__ == "__main__":
    unittest.main()
