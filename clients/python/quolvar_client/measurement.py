"""A measurement on the server: its data, its run state, its settings (recordings: _recording.py)."""

from __future__ import annotations

import logging
import time
from typing import TYPE_CHECKING, Any, Dict, NamedTuple, Optional, Union

from . import _arrays, _live
from ._recording import Recordings
from .errors import MeasurementNotFound, OperationNotFound, ServerRestarted

if TYPE_CHECKING:  # pragma: no cover
    from .server import Server

log = logging.getLogger("quolvar_client")

PS_PER_SECOND = 10**12


class Normalized(NamedTuple):
    """A normalised correlation: the values and their error bars, one per bin."""

    values: Any
    errors: Any


class Measurement(Recordings):
    """A measurement on the server, by its id.

    Usable from several threads at once (through its `Server`). As a context manager it removes
    the measurement from the server on leaving the block. Every call raises `MeasurementNotFound`
    once the measurement is gone, and `ServerRestarted` when the server was restarted since the
    handle was made and the id now names another measurement (or the server says it is another
    run).
    """

    def __init__(self, server: "Server", serial: str, measurement_id: Union[str, int],
                 class_name: Optional[str] = None, name: Optional[str] = None):
        self.server = server
        self.serial = serial
        self.id = str(measurement_id)
        self.class_name = class_name
        self.name = name.strip() if isinstance(name, str) else name
        self._state = "running"
        self._run_id = server._transport.last_run_id()
        self._checked_epoch = server._transport.current_epoch()

    def __repr__(self) -> str:
        name = f" {self.name!r}" if self.name else ""
        return f"<Measurement {self.class_name or '?'}{name} {self.id} on {self.serial}, {self._state}>"

    def __enter__(self) -> "Measurement":
        return self

    def __exit__(self, *exc) -> None:
        if self._state != "removed":
            self.remove()

    @property
    def _path(self) -> str:
        return f"/rpc/{self.serial}/{self.id}"

    # ---- the one way to the server: checks that the id still names this measurement ----
    def _check(self, epoch: int) -> None:
        if self._checked_epoch >= epoch:
            return
        transport = self.server._transport
        found = self.server._registered_measurement(self.id, epoch)
        run_id = transport.last_run_id()
        if found is None:
            self._state = "removed"
            raise MeasurementNotFound("MeasurementNotFound", f"{self!r} is no longer on the server")
        serial, class_name = found
        restarted = self._run_id is not None and run_id is not None and run_id != self._run_id
        if restarted or serial != self.serial or (self.class_name and class_name != self.class_name):
            raise ServerRestarted("ServerRestarted", f"the server was restarted since {self!r} was made: "
                                  f"its id now names a {class_name} on {serial}")
        self._checked_epoch = epoch

    def _rpc(self, method: str, args=(), kwargs=None, binary=False, timeout=None) -> Any:
        transport = self.server._transport
        epoch = transport.current_epoch()
        if epoch > self._checked_epoch:
            self._check(epoch)
        result = transport.rpc(self._path, method, args, kwargs, binary, timeout, on_open=self._check)
        if result is None and method != "isRunning":
            # The server answers null both for an operation that returns nothing and for an id it
            # does not know: ask once more with an operation that always answers something.
            self._rpc("isRunning", timeout=timeout)
        elif result is None:
            self._state = "removed"
            raise MeasurementNotFound("MeasurementNotFound", f"{self!r} is no longer on the server "
                                      f"(removed, or the server was restarted)")
        return result

    def call(self, name: str, /, *args: Any, rpc_timeout: Optional[float] = None, **kwargs: Any) -> Any:
        """Any operation of the measurement (or of its library object) by name; ``rpc_timeout``
        (seconds) bounds this call instead of the server's timeout.

        Raises: `OperationNotFound` for a name the measurement lacks, `MeasurementNotFound`,
        `ServerError` subclasses for the server's refusal.
        """
        return self._rpc(name, args, kwargs, timeout=rpc_timeout)

    # ---- data ----
    def data(self, timeout: Optional[float] = None) -> Any:
        """The current data: one array (numpy when installed, else a list; counts, or counts per
        bin) for most classes; for a "Correlation" whose normalisation is on, a `Normalized`
        ``(values, errors)``; for a "Scope", a list with one array per channel, each of two rows:
        the step trace's x (picoseconds in the window) and y (logic level).

        Raises: `MeasurementNotFound`, `ServerRestarted`, `RequestTimeout` after `timeout`
        seconds (default: the server's).
        """
        return self._shaped(self._rpc("getData", binary=True, timeout=timeout))

    def _shaped(self, value: Any) -> Any:
        if self.class_name == "Scope":
            return [_arrays.as_array(channel) for channel in value]
        if self.class_name == "Correlation" and len(value) == 2 and not _arrays.is_number(value[0]):
            return Normalized(_arrays.as_array(value[0]), _arrays.as_array(value[1]))
        return _arrays.as_array(value)

    def stream(self, rate: float = 10, format: str = "cbor", idle: float = 15.0) -> "_live.Live":
        """A generator of the data as the server pushes them: ``(time, data, skipped)``, `time`
        when the server read them (seconds since 1970, UTC), `data` shaped as `data()` answers
        it, `skipped` the frames the server dropped since the last one because this reader was
        too slow. A "Countrate" yields its last hour first (one reading a second). `rate`:
        frames per second, above 0, at most 50 (the server takes more as 50); `format`: "cbor"
        or "json" on the wire (the data yielded are the same). A broken connection is opened
        again; frames already yielded are not yielded again.

        The generator ends (``StopIteration``) when the measurement is removed from the server,
        or was already gone (the handle then counts as removed). The connection opens and
        subscribes at once; closing the generator (`Live`) closes it.

        Raises: `ValueError` for another format or a rate not above 0; `AuthenticationError`
        without the server's token; `ServerRestarted` when the server is another run than the
        handle's (at once, or from ``next()`` after a break); `ServerUnreachable` when it cannot
        be reached (again) within the server's timeout.
        """
        transport = self.server._transport
        return _live.stream(transport, self.id, self._run_id, rate, format, self._shaped, self._ended, idle)

    def _ended(self) -> None:
        self._state = "removed"

    def index(self, timeout: Optional[float] = None) -> Any:
        """The x axis of the data (bin starts in picoseconds, channels, ...), for the classes
        that have one. Raises: `MeasurementNotFound`, `OperationNotFound` for other classes."""
        return _arrays.as_array(self._rpc("getIndex", binary=True, timeout=timeout))

    def capture_duration(self) -> float:
        """Seconds of data acquired so far (the library's capture duration, picoseconds / 10^12).

        Raises: `MeasurementNotFound`, `OperationNotFound` where the library lacks it.
        """
        return self._rpc("getCaptureDuration") / PS_PER_SECOND

    # ---- run state ----
    def start(self) -> None:
        """Starts (or resumes) acquiring. Raises: `MeasurementNotFound`."""
        self._rpc("start")
        self._state = "running"

    def stop(self) -> None:
        """Stops acquiring; the data stay. Raises: `MeasurementNotFound`."""
        self._rpc("stop")
        self._state = "stopped"

    def clear(self) -> None:
        """Empties the data (acquisition goes on if it was running). Raises: `MeasurementNotFound`."""
        self._rpc("clear")

    def is_running(self) -> bool:
        """Whether it acquires now. Raises: `MeasurementNotFound`."""
        running = bool(self._rpc("isRunning"))
        self._state = "running" if running else "stopped"
        return running

    def start_for(self, seconds: float, clear: bool = True) -> None:
        """Asks the instrument to acquire for `seconds` and stop by itself (its own clock).
        A simulated instrument accepts this and goes on as it was: use `acquire`.

        Raises: `MeasurementNotFound`.
        """
        self._rpc("startFor", [int(round(seconds * PS_PER_SECOND)), bool(clear)])

    def acquire(self, seconds: float, clear: bool = True, poll: float = 0.02) -> Any:
        """Acquires for `seconds` (from empty when `clear`), waits for the end and answers `data()`.

        The instrument times the run where it can (`start_for`); where it does not stop by itself
        (a simulated instrument), the client stops it once the server's capture duration, or else
        the wall clock, reaches `seconds`. Interrupted (Ctrl-C), the measurement is stopped.
        Raises: `ValueError` for a duration that is not positive, `MeasurementNotFound`.
        """
        if not seconds > 0:
            raise ValueError(f"the acquisition time must be positive, not {seconds!r}")
        try:
            if clear:
                self.clear()
            self.start()
            self.start_for(seconds, clear)
            if self._wait_for_end(seconds, poll):
                return self.data()
            # Read before stopping: a simulated measurement answers nothing once stopped.
            data = self.data()
            self.stop()
            return data
        except (MeasurementNotFound, ServerRestarted):
            raise
        except BaseException:
            self._stop_quietly()
            raise

    def _wait_for_end(self, seconds: float, poll: float) -> bool:
        """True when the instrument stopped by itself; False when the client must stop it."""
        began = time.monotonic()
        grace = max(0.5, 0.1 * seconds)
        while self.is_running():
            elapsed = time.monotonic() - began
            if elapsed >= seconds + grace:
                return False
            if elapsed >= seconds:
                try:
                    if self.capture_duration() >= seconds:
                        return False
                except OperationNotFound:
                    pass
            time.sleep(min(poll, max(seconds - elapsed, 0.001)))
        return True

    def _stop_quietly(self) -> None:
        try:
            self.stop()
        except Exception as e:  # the interruption is what the caller must see
            log.warning("could not stop %r: %s", self, e)

    def settings(self) -> Dict[str, Any]:
        """The measurement's settings as the page holds them. Raises: `MeasurementNotFound`."""
        return self._rpc("getSettings")

    def normalized(self, on: Optional[bool] = None) -> bool:
        """Whether `data()` answers normalised values (classes with that switch); with `on`,
        switches it first. Raises: `OperationNotFound` for a class without it."""
        if on is not None:
            self._rpc("setIfDataNormalized", [bool(on)])
        return bool(self._rpc("getIfDataNormalized"))

    def remove(self) -> None:
        """Removes the measurement from the server (its recording, if any, is closed); removing
        one already gone does nothing.

        Raises: `ServerRestarted` when its id names another measurement now (that one is left).
        """
        try:
            self._rpc("isRunning")  # the id must still name this measurement: never remove another
        except MeasurementNotFound:
            return
        self.server.call("removeMeasurementById", self.id)
        self._state = "removed"
