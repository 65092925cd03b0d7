"""A measurement on the server: its data, its run state, its settings and its recordings."""

import time
import urllib.parse

from . import _arrays


class Measurement:
    def __init__(self, server, serial, measurement_id, class_name=None):
        self.server = server
        self.serial = serial
        self.id = str(measurement_id)
        self.class_name = class_name

    def __repr__(self):
        return f"<Measurement {self.class_name or '?'} {self.id} on {self.serial}>"

    @property
    def _path(self):
        return f"/rpc/{self.serial}/{self.id}"

    def call(self, name, /, *args, **kwargs):
        """Any operation of the measurement (or of its library object) by name."""
        return self.server._transport.rpc(self._path, name, args, kwargs)

    def data(self):
        """The current data (numpy array when numpy is installed)."""
        return _arrays.as_array(self.server._transport.rpc(self._path, "getData", binary=True))

    def index(self):
        """The x axis of the data (bin times, channels, ...), for classes that have one."""
        return _arrays.as_array(self.server._transport.rpc(self._path, "getIndex", binary=True))

    def start(self):
        return self.call("start")

    def stop(self):
        return self.call("stop")

    def clear(self):
        return self.call("clear")

    def is_running(self):
        return bool(self.call("isRunning"))

    def settings(self):
        return self.call("getSettings")

    def remove(self):
        """Removes the measurement from the server (its recording, if any, is closed)."""
        return self.server.call("removeMeasurementById", self.id)

    # ---- recording to a file on the server ----
    def record(self, interval=1.0, format="hdf5", name=None, duration=None):
        """Starts recording one frame per `interval` seconds to a file on the server; with
        `duration` (seconds) waits that long, stops and answers the final status."""
        kwargs = {"interval": interval, "format": format}
        if name is not None:
            kwargs["name"] = name
        status = self.call("startRecording", **kwargs)
        if duration is None:
            return status
        time.sleep(duration)
        return self.stop_recording()

    def stop_recording(self):
        return self.call("stopRecording")

    def recording(self):
        """{active, file, frames, bytes, started, interval, lastError, ...}"""
        return self.call("getRecordingStatus")

    def download(self, path=None):
        """Saves the latest recording's file (to `path`, or its own name here); answers the path."""
        status = self.recording()
        if not status or not status.get("file"):
            raise ValueError(f"{self!r} has no recording")
        return self.server.download(status["file"], path)
