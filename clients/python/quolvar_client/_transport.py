"""HTTP to the server: one kept-alive connection, JSON envelopes, CBOR for measurement data."""

import http.client
import json
import math
import os
import socket
import urllib.parse

from . import _arrays, _cbor
from .errors import QuolvarError


def _constant(name):
    return {"NaN": math.nan, "Infinity": math.inf, "-Infinity": -math.inf}[name]


def _plain(value):
    """Arguments as JSON can carry them (numpy arrays and numbers become lists and numbers)."""
    if hasattr(value, "tolist"):
        return value.tolist()
    if isinstance(value, (list, tuple)):
        return [_plain(v) for v in value]
    if isinstance(value, dict):
        return {k: _plain(v) for k, v in value.items()}
    return value


def _process_start(pid):
    """When the process started (clock ticks after boot), or None when there is no such process."""
    try:
        with open(f"/proc/{int(pid)}/stat", encoding="utf-8", errors="replace") as file:
            fields = file.read().rsplit(")", 1)[1].split()
        return int(fields[19])  # field 22; the fields after the name start at field 3
    except (OSError, ValueError, IndexError):
        return None


def _local_server_token(host, port):
    """The token this user's server on this machine left for its clients, or None. Never for
    another host: that would hand this machine's token to it; never from a file whose server is
    gone: whatever listens on the port now is not that server."""
    if host not in ("localhost", "127.0.0.1", "::1", socket.gethostname(), socket.getfqdn()):
        return None
    path = os.path.join(os.path.expanduser("~"), ".quolvar-runtime", f"server-{port}.token")
    try:
        with open(path, encoding="utf-8") as file:
            token, owner = (file.read().split("\n") + [""])[:2]
        pid, start = owner.split()
        if _process_start(pid) != int(start):
            return None
        return token or None
    except (OSError, ValueError):
        return None


class Transport:
    def __init__(self, url, token=None, timeout=30.0):
        parts = urllib.parse.urlsplit(url)
        if parts.scheme not in ("http", ""):
            raise ValueError(f"only http:// URLs are served, not {url!r}")
        self.url = f"http://{parts.netloc or parts.path}".rstrip("/")
        self._host = parts.hostname or "localhost"
        self._port = parts.port or 50120
        self._timeout = timeout
        if token is None:
            token = _local_server_token(self._host, self._port)
        self._headers = {"Authorization": f"Bearer {token}"} if token else {}
        self._connection = None

    def close(self):
        if self._connection is not None:
            self._connection.close()
            self._connection = None

    def request(self, method, path, body=None, headers=None):
        """(status, reason, headers, body bytes); a connection the server closed meanwhile is
        opened again once, before anything of the request was answered."""
        all_headers = dict(self._headers, **(headers or {}))
        for attempt in (1, 2):
            reused = self._connection is not None
            if not reused:
                self._connection = http.client.HTTPConnection(self._host, self._port, timeout=self._timeout)
            try:
                self._connection.request(method, path, body=body, headers=all_headers)
                reply = self._connection.getresponse()
                data = reply.read()
            except (http.client.RemoteDisconnected, ConnectionResetError, BrokenPipeError) as e:
                self.close()
                if reused and attempt == 1:
                    continue
                raise QuolvarError("ConnectionError", f"{self.url}: {e}") from e
            except (OSError, http.client.HTTPException) as e:
                self.close()
                raise QuolvarError("ConnectionError", f"{self.url}: {e}") from e
            except BaseException:
                # Ctrl-C between a request and its answer leaves the connection mid-exchange.
                self.close()
                raise
            if reply.getheader("Connection", "").lower() == "close":
                self.close()
            return reply.status, reply.reason, reply, data
        raise AssertionError("unreachable")

    def rpc(self, path, method, args=(), kwargs=None, binary=False):
        """Runs the operation by name and answers its result (typed arrays as arrays)."""
        envelope = {"method": method, "params": {"args": _plain(list(args)), "kwargs": _plain(kwargs or {})}}
        headers = {"Content-Type": "application/json"}
        if binary:
            headers["Accept"] = "application/cbor, application/json;q=0.5"
        status, reason, reply, data = self.request("POST", path, json.dumps(envelope).encode(), headers)
        if status != 200:
            raise QuolvarError.from_reply(status, reason, data)
        if reply.getheader("Content-Type", "").startswith("application/cbor"):
            return _cbor.decode(data, _arrays.typed_array)
        return json.loads(data, parse_constant=_constant)

    def get(self, path):
        status, reason, _, data = self.request("GET", path)
        if status != 200:
            raise QuolvarError.from_reply(status, reason, data)
        return data
