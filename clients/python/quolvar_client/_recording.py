"""A measurement's recordings to files on the server: start, stop, status, download."""

from __future__ import annotations

import logging
import time
from typing import TYPE_CHECKING, Any, Dict, Optional

if TYPE_CHECKING:  # pragma: no cover
    from .server import Server

log = logging.getLogger("quolvar_client")


class Recordings:
    """The recording operations of `Measurement`, sent through its `_rpc`."""

    server: "Server"

    def _rpc(self, method: str, args=(), kwargs=None, binary=False, timeout=None) -> Any:
        raise NotImplementedError

    def record(self, interval: float = 1.0, format: str = "hdf5", name: Optional[str] = None,
               duration: Optional[float] = None) -> Dict[str, Any]:
        """Starts recording one frame per `interval` seconds to a file on the server ("hdf5" or
        "csv"); with `duration` (seconds) waits that long, stops and answers the final status.
        Interrupted while waiting (Ctrl-C), the recording is stopped before the interruption goes
        on. Raises: `ServerValueError` for an interval below 0.1 s or an unknown format."""
        kwargs: Dict[str, Any] = {"interval": interval, "format": format}
        if name is not None:
            kwargs["name"] = name
        status = self._rpc("startRecording", kwargs=kwargs)
        if duration is None:
            return status
        try:
            time.sleep(duration)
        except BaseException:
            try:
                self.stop_recording()
            except Exception as e:
                log.warning("could not stop the recording of %r: %s", self, e)
            raise
        return self.stop_recording()

    def stop_recording(self) -> Dict[str, Any]:
        """Stops the recording; answers its final status (see `recording`).

        Raises: `MeasurementNotFound`.
        """
        return self._rpc("stopRecording")

    def recording(self) -> Dict[str, Any]:
        """The recording's status: {active, file, frames, bytes, started, interval (seconds),
        lastError, ...}. Raises: `MeasurementNotFound`."""
        return self._rpc("getRecordingStatus")

    def download(self, path: Optional[str] = None, overwrite: bool = False, timeout: float = 10.0) -> str:
        """Saves the latest recording's file (to `path`, or its own name here) and answers its
        path. After a recording ended, waits (at most `timeout` seconds) until the server has
        written its last frames: the file's frames and size no longer change.

        Raises: `ValueError` when there is no recording, `FileExistsError` (see `Server.download`).
        """
        status = self.recording()
        if not status or not status.get("file"):
            raise ValueError(f"{self!r} has no recording")
        if not status.get("active"):
            self._wait_until_written(status, timeout)
        return self.server.download(status["file"], path, overwrite=overwrite)

    def _wait_until_written(self, status: Dict[str, Any], timeout: float) -> None:
        # The server writes and closes the file on a thread of its own after the recording ends,
        # and its status does not say when that is done: wait until nothing changes any more.
        seen, steady = None, 0
        deadline = time.monotonic() + timeout
        while steady < 3 and time.monotonic() < deadline:
            listed = next((r.get("bytes") for r in self.server.recordings() if r.get("file") == status["file"]), None)
            now = (status.get("frames"), status.get("bytes"), listed)
            steady = steady + 1 if now == seen else 0
            seen = now
            time.sleep(0.05)  # the writer's pace, not a wait for the server to start
            status = self.recording()
