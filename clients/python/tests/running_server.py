"""A QuolvarApp in mocking mode for the client's tests. QUOLVAR_APP names the program (ctest
sets it)."""

import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

from quolvar_client import Server  # noqa: E402


def numpy_missing():
    """True in the run that hides numpy (run_without_numpy.py)."""
    return sys.modules.get("numpy", False) is None


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class RunningServer:
    """QuolvarApp in mocking mode on a free port, with a home and a data folder of its own."""

    def __init__(self, *options):
        self.home = tempfile.mkdtemp(prefix="qv-client-")
        self.data = os.path.join(self.home, "data")
        self.options = options
        for attempt in range(3):
            self.port = free_port()
            if self._start():
                return
        raise RuntimeError("the server did not start")

    def _start(self):
        program = os.environ.get("QUOLVAR_APP", "QuolvarApp")
        self.process = subprocess.Popen(
            [program, "-p", str(self.port), "--mock", "--data-folder", self.data, *self.options, "server"],
            env=dict(os.environ, HOME=self.home), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.PIPE)
        if self._answers():
            return True
        self.stop()
        return False

    def restart(self):
        """A new server process on the same port (an empty registry)."""
        self.stop()
        deadline = time.monotonic() + 15
        while not self._start():  # the port may take a moment to be free again
            if time.monotonic() > deadline:
                raise RuntimeError("the server did not start again")

    @property
    def url(self):
        return f"http://localhost:{self.port}"

    def _answers(self):
        with Server(self.url, timeout=0.5) as probe:
            deadline = time.monotonic() + 15
            while time.monotonic() < deadline:
                if self.process.poll() is not None:
                    return False
                if probe.alive():
                    return True
                time.sleep(0.02)  # polling interval
        return False

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        self.process.stderr.close()

    def remove(self):
        self.stop()
        shutil.rmtree(self.home, ignore_errors=True)


def wait_until(condition, within=15.0):
    deadline = time.monotonic() + within
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.02)  # polling interval
    raise AssertionError("condition not met in time")


class InstrumentTestCase(unittest.TestCase):
    """One server for the class; each test gets a fresh client on instrument 1002c1 (as
    `self.tagger`, also named `self.instrument`)."""

    @classmethod
    def setUpClass(cls):
        cls.running = RunningServer()

    @classmethod
    def tearDownClass(cls):
        cls.running.remove()

    def setUp(self):
        self.server = Server(self.running.url)
        self.tagger = self.instrument = self.server.open_instrument("1002c1")

    def tearDown(self):
        self.tagger.close()
        self.server.close()
