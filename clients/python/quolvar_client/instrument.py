"""An instrument opened on the server: its settings, channels and measurements."""

from .measurement import Measurement


class Instrument:
    def __init__(self, server, serial):
        self.server = server
        self.serial = serial

    def __repr__(self):
        return f"<Instrument {self.serial} at {self.server.url}>"

    @property
    def _path(self):
        return f"/rpc/{self.serial}"

    def call(self, name, /, *args, **kwargs):
        """Any operation of the instrument (or of its library object) by name."""
        return self.server._transport.rpc(self._path, name, args, kwargs)

    @property
    def settings(self):
        """The instrument's whole dictionary: settings, channels, measurements, clock, sharing."""
        return self.call("getSettings")

    @settings.setter
    def settings(self, dictionary):
        self.call("setSettings", dictionary)

    @property
    def channels(self):
        """One dictionary per channel, as the page shows them."""
        return self.call("getSettings")["channels"]

    @channels.setter
    def channels(self, channels):
        self.call("setChannelSettings", {"channels": list(channels)})

    def set_channel(self, number, **changes):
        """Changes some settings of one channel (by its "channelNumber", negative for a falling
        edge) and keeps the others."""
        channels = self.channels
        for channel in channels:
            if channel.get("channelNumber") == number:
                channel.update(changes)
                break
        else:
            raise KeyError(number)
        self.channels = channels

    def measure(self, class_name, *args, **constructor_args):
        """Creates a measurement of the class (positional and named constructor arguments after
        the instrument, as the library takes them); it starts acquiring at once."""
        created = self.server.call("createMeasurement", self.serial, class_name, list(args), constructor_args)
        return Measurement(self.server, self.serial, created[0], class_name)

    def measurements(self):
        element = next((e for e in self.server.scan(only_registered=True) if e.get("id") == self.serial), {})
        return [Measurement(self.server, self.serial, m["id"], m.get("pyClassName"))
                for m in element.get("measurements", [])]

    def close(self):
        """Releases the instrument and removes its measurements."""
        return self.server.call("deleteQuolvar", self.serial)
