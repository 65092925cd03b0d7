"""A QuolvarApp in mocking mode on a free port for the client benchmarks, with a home of its own."""

import contextlib
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "clients", "python"))
from quolvar_client import Server  # noqa: E402


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@contextlib.contextmanager
def mock_server(app, port=None, timeout=30.0):
    """Yields (a Server connected to it, its port); the process ends with the block."""
    home = tempfile.mkdtemp(prefix="qv-bench-client-")
    port = port or free_port()
    process = subprocess.Popen([app, "-p", str(port), "--mock", "server"], env=dict(os.environ, HOME=home),
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    client = Server(f"http://localhost:{port}", timeout=timeout)
    try:
        deadline = time.monotonic() + 15
        while not client.alive():
            if time.monotonic() > deadline:
                raise RuntimeError("the server did not start")
            time.sleep(0.05)  # polling interval
        yield client, port
    finally:
        client.close()
        process.kill()
        process.wait()
        shutil.rmtree(home, ignore_errors=True)
