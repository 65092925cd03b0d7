"""The client against the real server in mocking mode: instruments, measurements, recordings,
errors and the access token. QUOLVAR_APP names the program (ctest sets it)."""

import csv
import http.client
import io
import os
import shutil
import subprocess
import tempfile
import unittest
from unittest import mock

from running_server import InstrumentTestCase, RunningServer, free_port, wait_until

from quolvar_client import InstrumentNotFound, QuolvarError, Server
from quolvar_client import _arrays, _transport

try:
    import h5py
except ImportError:
    h5py = None


class ClientTest(InstrumentTestCase):
    def test_instruments_and_measurements_by_their_operations(self):
        self.assertEqual(repr(self.server), f"<Server {self.running.url}>")
        self.assertEqual(repr(self.instrument), f"<Instrument 1002c1 (Quolvar Summit) at {self.running.url}, open>")
        scan = self.server.scan()
        self.assertEqual(scan[0]["id"], "1002c1")
        self.assertEqual(scan[0]["active"], 1)
        self.assertGreater(len(scan), 1)
        self.assertEqual(self.server.instrument("1002c1").serial, "1002c1", "an opened one is found again")
        self.assertEqual(self.server.instrument().serial, "1002c1", "the only opened one")
        for serial in ("1002", "1", "9999x"):
            with self.subTest(serial=serial), self.assertRaises(InstrumentNotFound):
                self.server.instrument(serial)
        with self.assertRaises(InstrumentNotFound):
            self.server.open_instrument("9999x")
        self.assertEqual([e["id"] for e in self.server.scan(only_registered=True)], ["1002c1"], "nothing opened")

        hist = self.instrument.measure("Histogram", 1, 2, binwidth=10, n_bins=64)
        self.assertRegex(repr(hist), r"^<Measurement Histogram 'Histogram( \d+)?' \d+ on 1002c1, running>$")
        data, index = hist.data(), hist.index()
        self.assertEqual(len(data), 64)
        self.assertEqual(list(index[:3]), [0, 10, 20])
        if _arrays.numpy is not None:
            self.assertEqual(type(data).__name__, "ndarray")
        hist.stop()
        self.assertFalse(hist.is_running())
        hist.clear()
        hist.start()
        self.assertTrue(hist.settings()["isRunning"])
        self.assertEqual(hist.call("getPyClassName"), "Histogram")

        counter = self.instrument.measure("Counter", [1, 2], 1000000, 50)
        self.assertEqual(len(counter.data()), 2)
        self.assertEqual([m.id for m in self.instrument.measurements()], [hist.id, counter.id])
        counter.remove()
        self.assertEqual([m.id for m in self.instrument.measurements()], [hist.id])

    def test_channels_read_and_written(self):
        channels = self.instrument.channels
        first = channels[0]
        self.instrument.set_channel(first["channelNumber"], triggerLevel=0.25)
        again = self.instrument.channels
        self.assertEqual(again[0]["triggerLevel"], 0.25)
        self.assertEqual(len(again), len(channels))
        with self.assertRaises(KeyError):
            self.instrument.set_channel(12345, triggerLevel=0.1)

    def test_set_up_saved_and_loaded(self):
        self.instrument.measure("Countrate", [1, 2])
        document = self.server.save()
        self.assertEqual([q["id"] for q in document["quolvars"]], ["1002c1"])
        result = self.server.load(document)
        self.assertNotIn("error", result)
        self.assertEqual(len(self.instrument.measurements()), 1)

    def test_failures_carry_the_servers_kind_message_and_trace(self):
        hist = self.instrument.measure("Histogram", 1, 2, 10, 64)
        cases = [
            (lambda: hist.record(interval=0.01), "ValueError",
             "The recording interval must be at least 0.1 seconds, not 0.01"),
            (lambda: self.instrument.call("noSuchOperation"), "FunctionNotFound", None),
            (lambda: hist.call("getName", 1, 2), "TypeError", None),
            (lambda: self.server.instrument("1002c1").call("setChannelSettings"), "TypeError", None),
        ]
        for run, kind, message in cases:
            with self.subTest(kind=kind):
                with self.assertRaises(QuolvarError) as caught:
                    run()
                self.assertEqual(caught.exception.kind, kind)
                self.assertEqual(caught.exception.status, 500)
                self.assertIn("Traceback", caught.exception.trace)
                if message:
                    self.assertEqual(caught.exception.message, message)
        with self.assertRaises(QuolvarError) as caught:
            self.server.download("../outside.txt")
        self.assertEqual(caught.exception.kind, "HTTPError")
        self.assertIn(caught.exception.status, (403, 404))
        with self.assertRaises(QuolvarError) as caught, Server(f"http://localhost:{free_port()}") as nobody:
            nobody.scan()
        self.assertEqual(caught.exception.kind, "ConnectionError")

    def test_a_request_cut_short_leaves_the_connection_usable(self):
        # Ctrl-C in a notebook lands between sending a request and reading its answer.
        self.server.scan()
        for cut in (KeyboardInterrupt, http.client.IncompleteRead(b"")):
            with self.subTest(cut=type(cut).__name__):
                with mock.patch.object(http.client.HTTPConnection, "getresponse", side_effect=cut):
                    with self.assertRaises((KeyboardInterrupt, QuolvarError)):
                        self.server.scan()
                self.assertEqual(self.server.scan()[0]["id"], "1002c1")

    def test_recording_to_hdf5_read_back(self):
        hist = self.instrument.measure("Histogram", 1, 2, 10, 64)
        status = hist.record(interval=0.1, name="notebook")
        self.assertTrue(status["active"])
        wait_until(lambda: hist.recording()["frames"] >= 5)
        final = hist.stop_recording()
        self.assertFalse(final["active"])
        self.assertEqual(self.instrument.call("getSettings")["measurements"][0]["recording"], False)
        listed = wait_until(lambda: [r for r in self.server.recordings() if r["file"] == status["file"]])
        self.assertGreater(listed[0]["bytes"], 0)
        if h5py is None:
            self.skipTest("h5py cannot be imported (Debian: python3-h5py)")
        target = tempfile.mkdtemp(prefix="qv-download-")
        try:
            path = wait_until(lambda: self._closed_download(hist, target))
            with h5py.File(path, "r") as f:
                self.assertEqual(f["data"].shape[1], 64)
                self.assertEqual(f["data"].shape[0], hist.recording()["frames"])
                self.assertEqual(f.attrs["class"], "Histogram")
                self.assertEqual(list(f["index"][:2]), [0, 10])
        finally:
            shutil.rmtree(target)

    def _closed_download(self, measurement, target):
        path = measurement.download(target)
        try:
            with h5py.File(path, "r") as f:
                return path if f["time"].shape[0] == measurement.recording()["frames"] else None
        except OSError:
            return None

    def test_recording_to_csv_downloaded(self):
        rate = self.instrument.measure("Countrate", [1, 2, 3])
        rate.record(interval=0.1, format="csv")
        wait_until(lambda: rate.recording()["frames"] >= 3)
        rate.stop_recording()
        target = tempfile.mkdtemp(prefix="qv-download-")
        try:
            path = rate.download(os.path.join(target, "rates.csv"))
            with open(path, newline="") as f:
                lines = f.read().splitlines()
            header = [line for line in lines if line.startswith("# ")]
            rows = list(csv.reader(io.StringIO("\n".join(line for line in lines if not line.startswith("# ")))))
            self.assertIn("# class: Countrate", header)
            names = ["time (s)"] + ["%d \u2191 (counts/s)" % c for c in (1, 2, 3)]
            self.assertEqual(rows[0], names)
            self.assertGreaterEqual(len(rows) - 1, 3)
            self.assertTrue(all(len(row) == 4 for row in rows[1:]))
        finally:
            shutil.rmtree(target)


class TokenTest(unittest.TestCase):
    def test_the_token_is_sent_as_a_bearer_header(self):
        running = RunningServer("--token", "s3cret-token-0123")
        try:
            with Server(running.url, token="s3cret-token-0123") as server:
                self.assertIsInstance(server.scan(), list)
            with self.assertRaises(QuolvarError) as caught, Server(running.url) as anonymous:
                anonymous.scan()
            self.assertEqual(caught.exception.kind, "HTTPError")
            self.assertIn(caught.exception.status, (401, 403))
        finally:
            running.remove()

    def test_a_server_of_this_user_on_this_machine_lends_its_token(self):
        running = RunningServer("--token", "s3cret-token-0123")
        home = os.environ.get("HOME")
        os.environ["HOME"] = running.home  # the server's user, as far as the client can tell
        try:
            with Server(running.url) as server:
                self.assertIsInstance(server.scan(), list)
            # Never handed to another host, and a token given is the one sent.
            for elsewhere in ("192.0.2.7", "127.0.0.2"):
                self.assertIsNone(_transport._local_server_token(elsewhere, running.port), elsewhere)
            with Server(running.url, token="wrong") as other, self.assertRaises(QuolvarError) as caught:
                other.scan()
            self.assertIn(caught.exception.status, (401, 403))
        finally:
            if home is None:
                del os.environ["HOME"]
            else:
                os.environ["HOME"] = home
            running.remove()

    def test_a_file_whose_server_is_gone_is_not_read(self):
        home = tempfile.mkdtemp(prefix="qv-client-")
        gone = subprocess.Popen(["true"])
        gone.wait()
        alive_start = _transport._process_start(os.getpid())
        self.assertIsNotNone(alive_start)
        port = free_port()
        folder = os.path.join(home, ".quolvar-runtime")
        os.makedirs(folder)
        cases = [
            ("a process that ended", f"{gone.pid} 1", None),
            ("another process under a reused id", f"{os.getpid()} {alive_start + 1}", None),
            ("the running process", f"{os.getpid()} {alive_start}", "file-token-0123456789"),
            ("no process named", "", None),
        ]
        try:
            with mock.patch.dict(os.environ, {"HOME": home}):
                for what, owner, expected in cases:
                    with open(os.path.join(folder, f"server-{port}.token"), "w", encoding="utf-8") as file:
                        file.write(f"file-token-0123456789\n{owner}\n")
                    self.assertEqual(_transport._local_server_token("localhost", port), expected, what)
        finally:
            shutil.rmtree(home)


if __name__ == "__main__":
    unittest.main()
