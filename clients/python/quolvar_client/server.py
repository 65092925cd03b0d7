"""The server: instruments, set-ups, recordings' files."""

import json
import os
import urllib.parse

from ._transport import Transport
from .errors import QuolvarError
from .instrument import Instrument


class Server:
    def __init__(self, url="http://localhost:50120", token=None, timeout=30.0):
        self._transport = Transport(url, token, timeout)
        self.url = self._transport.url

    def __repr__(self):
        return f"<Server {self.url}>"

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        """Closes the connection (the server keeps running)."""
        self._transport.close()

    def call(self, name, /, *args, **kwargs):
        """Any operation of the registry (or a function of the instrument library) by name."""
        return self._transport.rpc("/rpc/", name, args, kwargs)

    def scan(self, only_registered=False):
        """Opened instruments first, then those found and not opened."""
        return self.call("scanQuolvar", only_registered)

    def instrument(self, serial=""):
        """The instrument with that serial, opened first when it is not yet (an empty serial
        opens the first free one)."""
        for element in self.scan(only_registered=True):
            if serial and serial in element.get("id", ""):
                return Instrument(self, element["id"])
        return Instrument(self, self.call("createQuolvar", serial)["id"])

    def save(self):
        """The whole set-up as a configuration document."""
        return self.call("save")

    def load(self, document):
        """Restores a set-up from a document (a mapping, or its YAML or JSON text)."""
        text = document if isinstance(document, str) else json.dumps(document)
        return self.call("loadFromString", text)

    def stop(self):
        """Stops the server (every instrument is released first)."""
        status, reason, _, data = self._transport.request("DELETE", "/")
        self._transport.close()
        if status != 200:
            raise QuolvarError.from_reply(status, reason, data)

    def alive(self):
        try:
            status, _, _, data = self._transport.request("PUT", "/")
        except QuolvarError:
            return False
        return status == 200 and data == b"I am alive"

    # ---- recordings' files ----
    def recordings(self):
        """The newest recording files: [{"file", "bytes", "modified"}]."""
        return json.loads(self._transport.get("/data/"))

    def download(self, file, path=None):
        """Saves a recording file (a "file" of recordings() or of a recording's status) to
        `path` (a file, or a folder to put it in; by default its own name here)."""
        data = self._transport.get("/data/" + urllib.parse.quote(file))
        name = os.path.basename(file)
        if path is None:
            path = name
        elif os.path.isdir(path):
            path = os.path.join(path, name)
        with open(path, "wb") as out:
            out.write(data)
        return path
