"""HTTP to the server: one kept-alive connection per thread, one deadline per call, JSON
envelopes, CBOR for measurement data."""

from __future__ import annotations

import http.client
import io
import itertools
import json
import logging
import math
import os
import socket
import threading
import time
import urllib.parse
import weakref
from typing import Any, Callable, Optional, Tuple

from . import _arrays, _cbor
from .errors import RequestTimeout, ServerUnreachable, error_from_reply

log = logging.getLogger("quolvar_client")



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


def parse_url(url: str) -> Tuple[str, str, int, Optional[str]]:
    """(base URL, host, port, token of a ``?token=`` query); a URL with a path is refused, as
    the client would otherwise talk to the server's root while the caller meant something else."""
    parts = urllib.parse.urlsplit(url if "//" in url else "http://" + url)
    if parts.scheme != "http":
        raise ValueError(f"only http:// URLs are served, not {url!r}")
    if parts.path not in ("", "/"):
        raise ValueError(f"give the server's address without a path, not {url!r}")
    if parts.fragment:
        raise ValueError(f"an address with a fragment is not a server's address: {url!r}")
    query = urllib.parse.parse_qs(parts.query)
    unknown = set(query) - {"token"}
    if unknown:
        raise ValueError(f"an address whose query holds {sorted(unknown)} is not a server's address: {url!r}")
    token = query.get("token", [None])[-1]
    host = parts.hostname or "localhost"
    port = parts.port or 50120
    shown = f"[{host}]" if ":" in host else host
    return f"http://{shown}:{port}", host, port, token


_BARE_CALLS: dict = {}  # the request bodies of calls without arguments, by operation
_JSON_HEADERS = {"Content-Type": "application/json"}
_CBOR_HEADERS = {"Content-Type": "application/json", "Accept": "application/cbor, application/json;q=0.5"}


class _DeadlineSocket:
    """A socket whose every send and receive waits at most until the call's deadline, so that a
    reply trickling in byte by byte still ends when the call's time is up."""

    # The socket's own timeout is changed only when an operation started now would end more than
    # this (seconds) away from the deadline: a call overruns its deadline by at most this, and a
    # run of calls with one timeout each does not pay for a change of it.
    SLACK = 0.05

    def __init__(self, sock: socket.socket):
        self._sock = sock
        self.deadline: Optional[float] = None
        self._timeout = sock.gettimeout() or math.inf
        self._readers = 0
        self._closing = False

    def arm(self, deadline: float):
        self.deadline = deadline
        self._arm()

    def _arm(self):
        if self.deadline is None:
            return
        now = time.monotonic()
        left = self.deadline - now
        if abs(left - self._timeout) <= self.SLACK:
            return
        if left <= 0:
            raise socket.timeout("the call's deadline passed")
        self._sock.settimeout(left)
        self._timeout = left

    def recv_into(self, buffer, nbytes=0, flags=0):
        self._arm()
        return self._sock.recv_into(buffer, nbytes, flags)

    def sendall(self, data, flags=0):
        self._arm()
        return self._sock.sendall(data, flags)

    def makefile(self, mode="rb", buffering=-1, **_):
        self._readers += 1
        return io.BufferedReader(socket.SocketIO(self, "rb"), max(buffering, io.DEFAULT_BUFFER_SIZE))

    # As a socket does: closed while a reply still reads from it, it closes when that reply does.
    def _decref_socketios(self):
        self._readers -= 1
        if self._closing and self._readers <= 0:
            self._sock.close()

    def close(self):
        self._closing = True
        if self._readers <= 0:
            self._sock.close()

    def __getattr__(self, name):
        return getattr(self._sock, name)


class _Connection(http.client.HTTPConnection):
    epoch = 0  # when it was opened, in the transport's count of connections
    _hold_next = False
    _held = b""

    def send_in_one(self, method, path, body, headers):
        """Sends the head and the body of a request in one write: one packet, one wake-up of the
        server, where http.client writes them one after the other."""
        self._hold_next, self._held = bool(body), b""
        try:
            self.request(method, path, body=body, headers=headers)
        finally:
            self._hold_next, self._held = False, b""

    def send(self, data):
        if self._hold_next:
            self._hold_next, self._held = False, data
            return
        if self._held:
            data, self._held = self._held + data, b""
        super().send(data)

    def connect(self):
        super().connect()
        self.sock = _DeadlineSocket(self.sock)

    def arm(self, deadline):
        if self.sock is not None:
            self.sock.arm(deadline)


class Transport:
    """Sends requests to one server. Each thread gets a connection of its own, so replies never
    cross between threads; ``epoch`` counts the connections opened, and a handle checked at an
    epoch at least that of the connection in use has been checked against the server that
    connection reaches (a restarted server never keeps a connection)."""

    def __init__(self, url: str, token: Optional[str] = None, timeout: float = 30.0):
        self.url, self._host, self._port, url_token = parse_url(url)
        self.timeout = timeout
        if token is None:
            token = url_token
        if token is None:
            token = _local_server_token(self._host, self._port)
        self.token_sent = bool(token)
        self._headers = {"Authorization": f"Bearer {token}"} if token else {}
        self._local = threading.local()
        self._lock = threading.Lock()
        # Weak: a connection lives as long as its thread's storage, so one a finished thread
        # leaves behind is closed when it is collected rather than kept until close().
        self._open: "weakref.WeakSet[_Connection]" = weakref.WeakSet()
        self._epochs = itertools.count(1)
        self.epoch = 0
        self.run_id: Optional[str] = None  # the server's run id, when its replies carry one

    def close(self):
        """Closes every thread's connection."""
        with self._lock:
            connections, self._open = list(self._open), weakref.WeakSet()
        for connection in connections:
            connection.close()
        self._local = threading.local()

    def _drop(self, connection):
        connection.close()
        with self._lock:
            self._open.discard(connection)
        if getattr(self._local, "connection", None) is connection:
            self._local.connection = None

    def _connection(self, on_open):
        connection = getattr(self._local, "connection", None)
        if connection is not None:
            return connection, True
        connection = _Connection(self._host, self._port, timeout=self.timeout)
        with self._lock:
            connection.epoch = self.epoch = next(self._epochs)
            self._open.add(connection)
        self._local.connection = connection
        if on_open is not None:
            on_open(connection.epoch)
        return connection, False

    def current_epoch(self) -> int:
        connection = getattr(self._local, "connection", None)
        return connection.epoch if connection is not None else 0

    def request(self, method: str, path: str, body=None, headers=None, timeout=None,
                on_open: Optional[Callable[[int], None]] = None, stream=False, label=""):
        """(status, reason, response, body bytes, or None when `stream`) within one deadline.
        A kept connection the server closed meanwhile is opened again once, before anything of the
        request was answered; `on_open(epoch)` runs on every connection opened for this request,
        before the request is sent on it. Logged at DEBUG level, with `label` (the operation)."""
        started = time.monotonic()
        deadline = started + (self.timeout if timeout is None else timeout)
        all_headers = {**self._headers, **headers} if headers else self._headers
        for attempt in (1, 2):
            connection, reused = self._connection(on_open)
            try:
                if connection.sock is None:
                    connection.timeout = max(deadline - time.monotonic(), 0.001)
                    connection.connect()
                connection.arm(deadline)
                connection.send_in_one(method, path, body, all_headers)
                reply = connection.getresponse()
                data = None if stream else reply.read()
            except (http.client.RemoteDisconnected, ConnectionResetError, BrokenPipeError) as e:
                self._drop(connection)
                if reused and attempt == 1:
                    continue
                raise ServerUnreachable("ConnectionError", f"{self.url}: {e}") from e
            except socket.timeout as e:
                self._drop(connection)
                raise RequestTimeout("TimeoutError", f"{self.url}{path}: no whole reply within the deadline") from e
            except (OSError, http.client.HTTPException) as e:
                self._drop(connection)
                raise ServerUnreachable("ConnectionError", f"{self.url}: {e}") from e
            except BaseException:
                # Ctrl-C between a request and its answer leaves the connection mid-exchange.
                self._drop(connection)
                raise
            run_id, closes = None, False
            for name, value in reply.msg.raw_items():  # one pass: getheader parses at every call
                name = name.lower()
                if name == "x-quolvar-run-id":
                    run_id = value.strip()
                elif name == "connection":
                    closes = value.strip().lower() == "close"
            if run_id:
                self._local.run_id = run_id
                self.run_id = run_id
            if closes and not stream:
                self._drop(connection)
            if log.isEnabledFor(logging.DEBUG):
                log.debug("%s %s %s-> %d, %s bytes in %.1f ms", method, path, label + " " if label else "", reply.status,
                          "streamed" if stream else len(data), (time.monotonic() - started) * 1e3)
            return reply.status, reply.reason, reply, data
        raise AssertionError("unreachable")

    def last_run_id(self) -> Optional[str]:
        """The run id of this thread's last reply (None when the server sends none)."""
        return getattr(self._local, "run_id", None)

    def finish_stream(self, reply):
        """After a streamed reply was read to its end (or given up)."""
        connection = getattr(self._local, "connection", None)
        if connection is not None and (not reply.isclosed() or reply.getheader("Connection", "").lower() == "close"):
            self._drop(connection)

    def rpc(self, path: str, method: str, args=(), kwargs=None, binary=False, timeout=None,
            on_open=None) -> Any:
        """Runs the operation by name and answers its result (typed arrays as arrays)."""
        if args or kwargs:
            envelope = {"method": method, "params": {"args": _plain(list(args)), "kwargs": _plain(kwargs or {})}}
            body = json.dumps(envelope).encode()
        else:
            body = _BARE_CALLS.get(method) or _BARE_CALLS.setdefault(method, json.dumps(
                {"method": method, "params": {"args": [], "kwargs": {}}}).encode())
        headers = _CBOR_HEADERS if binary else _JSON_HEADERS
        status, reason, reply, data = self.request("POST", path, body, headers, timeout, on_open, label=method)
        if status != 200:
            raise error_from_reply(status, reason, data, method, path, self.token_sent)
        if reply.getheader("Content-Type", "").startswith("application/cbor"):
            return _cbor.decode(data, _arrays.typed_array)
        return json.loads(data, parse_constant=_constant)

    def get(self, path: str, timeout=None) -> bytes:
        status, reason, _, data = self.request("GET", path, timeout=timeout)
        if status != 200:
            raise error_from_reply(status, reason, data, token_sent=self.token_sent)
        return data
