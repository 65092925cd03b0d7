"""The server: instruments, set-ups, recordings' files."""

from __future__ import annotations

import json
import os
import socket
import tempfile
import threading
import urllib.parse
from typing import Any, Dict, List, Optional, Tuple

from . import _classes, _live
from ._classes import MeasurementClass
from ._transport import Transport
from .errors import InstrumentNotFound, OperationNotFound, QuolvarError, RequestTimeout, error_from_reply
from .instrument import Instrument

# The registry's own operations (and the instrument library's functions it falls through to):
# a null answer from them is their result. Any other name answered with null was not run.
REGISTRY_OPERATIONS = frozenset("""
    runModuleFunction runQuolvarFunction runMeasurementFunction reset getQuolvars getQuolvarById
    quolvarExists getQuolvarsDict getMeasurements getMeasurementById measurementExists
    getMeasurementsByQuolvarId getBackEndVersion getBackEndVersionList handleUsageStatistics
    scanQuolvar textToResolution createQuolvar createQuolvarVirtual addQuolvar addQuolvarEntry
    removeQuolvarEntry deleteQuolvarsMeasurements deleteQuolvar deleteAllQuolvars
    removeMeasurementById createMeasurement toDict save getDict load loadFromString loadBackup
    listBackups manageQuolvars load_json_settings
    getVersion getQuolvarModel setFrontend setUsageStatisticsStatus getUsageStatisticsStatus
""".split())

_CHUNK = 1 << 20


class Server:
    """A Quolvar server, by its address (``http://host:port``, optionally ``?token=...`` as the
    server prints it).

    Thread-safe: each thread talks to the server over a connection of its own, so one `Server`
    (and its instruments and measurements) may be used from many threads at once. `timeout` is
    the deadline in seconds of each whole call (connecting, sending and the whole reply); the
    named methods take a ``timeout=`` of their own. Without a token, the one this user's server
    on this machine keeps for its clients is sent.

    Raises: `ValueError` for an address with a path, a fragment or another scheme than http.
    """

    def __init__(self, url: str = "http://localhost:50120", token: Optional[str] = None, timeout: float = 30.0):
        self._transport = Transport(url, token, timeout)
        self.url = self._transport.url
        self._scan_lock = threading.Lock()
        self._scans: Dict[int, List[Dict[str, Any]]] = {}

    def __repr__(self) -> str:
        return f"<Server {self.url}>"

    def __enter__(self) -> "Server":
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def close(self) -> None:
        """Closes the connections (the server keeps running). Raises: nothing."""
        self._transport.close()

    @property
    def run_id(self) -> Optional[str]:
        """The server's run id (it changes at every start), when its replies carry one; None before
        the first reply. Raises: nothing."""
        return self._transport.run_id

    def call(self, name: str, /, *args: Any, rpc_timeout: Optional[float] = None, **kwargs: Any) -> Any:
        """Any operation of the registry (or a function of the instrument library) by name;
        ``rpc_timeout`` (seconds) bounds this call instead of the server's timeout.

        Raises: `OperationNotFound` when the server answers null for a name that is none of its
        operations (it has no such operation, or the library's function of that name failed),
        `ServerError` subclasses for the server's refusal.
        """
        result = self._transport.rpc("/rpc/", name, args, kwargs, timeout=rpc_timeout)
        if result is None and name not in REGISTRY_OPERATIONS:
            raise OperationNotFound("FunctionNotFound", f"the server has no operation {name!r} (or the "
                                    f"instrument library's function of that name failed: see the server's log)",
                                    operation=name)
        return result

    def events(self, idle: float = 15.0) -> "_live.Live":
        """A generator (`Live`) of the server's notices, one per change whatever client made it, in
        revision order: `Notice` (re-read what it names) or `Resync` (notices were lost: re-read
        everything). A broken connection is opened again and resumed from the last revision
        seen, so no notice is lost or repeated. The connection opens at once: every change after
        this call is noticed. `idle` (seconds) of silence are answered with a ping, and a second silence as long
        counts as a broken connection. Closing the generator closes its connection.

        Raises: `AuthenticationError` when the server wants a token and none or a wrong one was
        sent, `ServerUnreachable` (at once); from ``next()``: `ServerRestarted` when the server answers after a break as
        another run (every id and revision held is void); `ServerUnreachable` when the server
        cannot be reached again within the server's timeout.
        """
        return _live.events(self._transport, idle)

    def scan(self, only_registered: bool = False, timeout: Optional[float] = None) -> List[Dict[str, Any]]:
        """Opened instruments first, then those found and not opened (each a mapping with "id",
        "active", "model", "measurements", ...).

        Raises: `ServerUnreachable`, `RequestTimeout`, `AuthenticationError` (as every call).
        """
        return self.call("scanQuolvar", only_registered, rpc_timeout=timeout)

    def _registered_measurement(self, measurement_id: str, epoch: int) -> Optional[Tuple[str, str]]:
        """(serial, class) of the measurement with that id, as the server lists it on the
        connection opened at `epoch` (one listing per connection), or None."""
        with self._scan_lock:
            scan = self._scans.get(epoch)
        if scan is None:
            scan = self.scan(only_registered=True)
            with self._scan_lock:
                self._scans = {epoch: scan}
        for element in scan:
            for m in element.get("measurements", []):
                if str(m.get("id")) == measurement_id:
                    return element.get("id"), m.get("pyClassName")
        return None

    def instrument(self, serial: Optional[str] = None) -> Instrument:
        """The opened instrument with exactly that serial (without one: the only opened one).
        Opening one is `open_instrument`.

        Raises: `InstrumentNotFound` when none (or, without a serial, more than one) matches.
        """
        opened = self.scan(only_registered=True)
        ids = [e.get("id") for e in opened]
        matches = [e for e in opened if serial is None or e.get("id") == serial]
        if len(matches) != 1:
            wanted = f"serial {serial!r}" if serial is not None else "one opened instrument"
            raise InstrumentNotFound("InstrumentNotFound", f"no single instrument with {wanted}: "
                                     f"opened are {ids}; open_instrument(serial) opens one")
        return Instrument(self, matches[0]["id"], _model(matches[0]))

    def open_instrument(self, serial: str = "", resolution: str = "Standard") -> Instrument:
        """Opens the instrument with that serial (one the server finds; an empty serial: the
        first free one) and answers it; an instrument already open is answered as it is.

        Raises: `InstrumentNotFound` for a serial the server does not find.
        """
        found = self.scan()
        ids = [e.get("id") for e in found]
        if serial and serial not in ids:
            raise InstrumentNotFound("InstrumentNotFound", f"the server finds no instrument {serial!r}; "
                                     f"it finds {ids}")
        element = self.call("createQuolvar", serial, resolution)
        return Instrument(self, element["id"], _model(element))

    def classes(self, timeout: Optional[float] = None) -> List[MeasurementClass]:
        """The measurement classes the server's page offers, each with its constructor parameters
        in order (name, label, kind, default, unit: times in picoseconds).

        Raises: `QuolvarError` when the server's class table cannot be read.
        """
        text = self._transport.get(_classes.TABLE_PATH, timeout).decode("utf-8")
        try:
            return _classes.parse_table(text)
        except (ValueError, SyntaxError, IndexError) as e:
            raise QuolvarError("ClassTableError", f"{self.url}{_classes.TABLE_PATH}: {e}") from e

    def save(self) -> Dict[str, Any]:
        """The whole set-up as a configuration document. Raises: `ServerError` subclasses."""
        return self.call("save")

    def load(self, document: Any) -> Any:
        """Restores a set-up from a document (a mapping, or its YAML or JSON text).

        Raises: `ServerError` subclasses for a document the server refuses.
        """
        text = document if isinstance(document, str) else json.dumps(document)
        return self.call("loadFromString", text)

    def stop(self) -> None:
        """Stops the server (every instrument is released first).

        Raises: `HTTPError` or `AuthenticationError` when the server refuses.
        """
        status, reason, _, data = self._transport.request("DELETE", "/")
        self._transport.close()
        if status != 200:
            raise error_from_reply(status, reason, data, token_sent=self._transport.token_sent)

    def alive(self) -> bool:
        """Whether the server answers (within the server's timeout). Raises: nothing."""
        try:
            status, _, _, data = self._transport.request("PUT", "/")
        except QuolvarError:
            return False
        return status == 200 and data == b"I am alive"

    # ---- recordings' files ----
    def recordings(self) -> List[Dict[str, Any]]:
        """The newest recording files: [{"file", "bytes", "modified"}] (sizes in bytes).

        Raises: `HTTPError` when the server refuses.
        """
        return json.loads(self._transport.get("/data/"))

    def download(self, file: str, path: Optional[str] = None, overwrite: bool = False,
                 timeout: Optional[float] = None) -> str:
        """Saves a recording file (a "file" of `recordings()` or of a recording's status) to
        `path` (a file, or a folder to put it in; by default its own name in the current folder)
        and answers the path. The file is streamed to disk, never held whole in memory.

        Raises: `FileExistsError` when the target exists and `overwrite` is false; `HTTPError`
        when the server has no such file; `RequestTimeout` after `timeout` seconds in all.
        """
        name = os.path.basename(file)
        if path is None:
            path = name
        elif os.path.isdir(path):
            path = os.path.join(path, name)
        if not overwrite and os.path.exists(path):
            raise FileExistsError(f"{path} exists; download(..., overwrite=True) replaces it")
        transport = self._transport
        status, reason, reply, _ = transport.request("GET", "/data/" + urllib.parse.quote(file),
                                                     timeout=timeout, stream=True)
        try:
            if status != 200:
                raise error_from_reply(status, reason, reply.read(), token_sent=transport.token_sent)
            _stream_to(reply, path, overwrite)
        except socket.timeout as e:
            raise RequestTimeout("TimeoutError", f"{self.url}: {file} did not arrive within the deadline") from e
        finally:
            transport.finish_stream(reply)
        return path


def _model(element: Dict[str, Any]) -> Optional[str]:
    return element.get("model") or (element.get("qvConfiguration") or {}).get("model")


def _stream_to(reply, path: str, overwrite: bool) -> None:
    """Writes the reply to a temporary file beside `path`, then puts it in place, so that a
    failed download leaves neither a partial file nor a damaged old one."""
    folder = os.path.dirname(os.path.abspath(path))
    handle, partial = tempfile.mkstemp(prefix=".download-", dir=folder)
    try:
        with os.fdopen(handle, "wb") as out:
            while True:
                chunk = reply.read(_CHUNK)
                if not chunk:
                    break
                out.write(chunk)
        if overwrite:
            os.replace(partial, path)
        else:
            os.link(partial, path)  # fails, rather than replaces, when the name was taken meanwhile
            os.unlink(partial)
    except BaseException:
        if os.path.exists(partial):
            os.unlink(partial)
        raise
