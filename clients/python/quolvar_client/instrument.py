"""An instrument opened on the server: its settings, channels and measurements."""

from __future__ import annotations

import math
import numbers
import warnings
from typing import TYPE_CHECKING, Any, Dict, List, Optional, Tuple

from .errors import InstrumentNotFound, ServerError
from .measurement import Measurement

if TYPE_CHECKING:  # pragma: no cover
    from .server import Server

# The channel settings the server keeps, under its own names, with their snake_case aliases.
CHANNEL_FIELDS = {
    "testSignal": "test_signal",
    "triggerLevel": "trigger_level",
    "deadtime": "deadtime",
    "inputDelay": "input_delay",
    "eventDivider": "event_divider",
    "name": "name",
    "virtual": "virtual",
}
_BY_ALIAS = {**{k: k for k in CHANNEL_FIELDS}, **{v: k for k, v in CHANNEL_FIELDS.items()}}


class RoundedWarning(UserWarning):
    """The instrument keeps another value than the one sent (it rounds or cuts it)."""


class Instrument:
    """An opened instrument, by its serial. Usable from several threads (through its `Server`).

    Calls raise `InstrumentNotFound` once it is closed on the server.
    """

    def __init__(self, server: "Server", serial: str, model: Optional[str] = None):
        self.server = server
        self.serial = serial
        self.model = model
        self._closed = False
        self._range: Optional[Tuple[float, float]] = None
        self._channel_numbers: Optional[List[int]] = None

    def __repr__(self) -> str:
        model = f" ({self.model})" if self.model else ""
        state = "closed" if self._closed else "open"
        return f"<Instrument {self.serial}{model} at {self.server.url}, {state}>"

    @property
    def _path(self) -> str:
        return f"/rpc/{self.serial}"

    def call(self, name: str, /, *args: Any, rpc_timeout: Optional[float] = None, **kwargs: Any) -> Any:
        """Any operation of the instrument (or of its library object) by name; ``rpc_timeout``
        (seconds) bounds this call instead of the server's timeout.

        Raises: `InstrumentNotFound` once the instrument is closed, `OperationNotFound` for a name
        it lacks, `ServerError` subclasses for the server's refusal.
        """
        try:
            return self.server._transport.rpc(self._path, name, args, kwargs, timeout=rpc_timeout)
        except ServerError as e:
            if "could not be found" in e.message and self.serial in e.message:
                self._closed = True
                raise InstrumentNotFound("InstrumentNotFound", f"{self!r}: {e.message}", e.trace, e.status) from e
            raise

    @property
    def settings(self) -> Dict[str, Any]:
        """The instrument's whole dictionary: settings, channels, measurements, clock, sharing
        (with large measurements this is large: prefer `channels` and `set_channel`).

        Raises: `InstrumentNotFound`.
        """
        return self.call("getSettings")

    @settings.setter
    def settings(self, dictionary: Dict[str, Any]) -> None:
        self.call("setSettings", dictionary)

    @property
    def channels(self) -> List[Dict[str, Any]]:
        """One dictionary per channel, as the page shows them (trigger levels in volts, dead time
        and input delay in picoseconds). Assigning sends every channel's settings.

        Raises: `InstrumentNotFound`.
        """
        return self.call("getChannelSettings")

    @channels.setter
    def channels(self, channels: List[Dict[str, Any]]) -> None:
        self.call("setChannelSettings", {"channels": list(channels)})

    def trigger_level_range(self) -> Tuple[float, float]:
        """The lowest and highest trigger level (volts) the instrument takes (asked once).

        Raises: `InstrumentNotFound`.
        """
        if self._range is None:
            low, high = self.call("getTriggerLevelRange")
            self._range = (float(low), float(high))
        return self._range

    def channel_numbers(self) -> List[int]:
        """Every channel number of the instrument (negative ones are falling edges; asked once).

        Raises: `InstrumentNotFound`.
        """
        if self._channel_numbers is None:
            self._channel_numbers = list(self.call("getAllChannels"))
        return self._channel_numbers

    def set_channel(self, number: int, **fields: Any) -> Dict[str, Any]:
        """Changes the named settings of one channel and nothing else; answers the channel's
        settings afterwards.

        Fields by the server's names or their snake_case aliases: ``trigger_level`` (volts, within
        `trigger_level_range`), ``deadtime`` and ``input_delay`` (picoseconds), ``event_divider``,
        ``test_signal``, ``name``, ``virtual``. Warns with `RoundedWarning` where the instrument
        keeps another value than the one sent.

        Raises: `KeyError` for a channel the instrument lacks, `TypeError` for an unknown field,
        `ValueError` for a trigger level outside the range (nothing is sent then).
        """
        if number not in self.channel_numbers():
            raise KeyError(f"{self.serial} has no channel {number!r} (it has {self.channel_numbers()})")
        unknown = sorted(set(fields) - set(_BY_ALIAS))
        if unknown:
            raise TypeError(f"unknown channel settings {unknown}; known: {sorted(_BY_ALIAS)}")
        mapping: Dict[str, Any] = {"channelNumber": number}
        for key, value in fields.items():
            mapping[_BY_ALIAS[key]] = value
        if "triggerLevel" in mapping:
            low, high = self.trigger_level_range()
            level = mapping["triggerLevel"]
            if not isinstance(level, numbers.Real) or math.isnan(level) or not low <= level <= high:
                raise ValueError(f"trigger level {level!r} V is outside the instrument's range [{low}, {high}] V")
        self.call("setChannelSettings", {"channels": [mapping]})
        kept = next(c for c in self.call("getChannelSettings") if c.get("channelNumber") == number)
        for key, sent in mapping.items():
            if key in kept and kept[key] != sent:
                warnings.warn(f"channel {number}: the instrument keeps {key} = {kept[key]!r}, not {sent!r}",
                              RoundedWarning, stacklevel=2)
        return kept

    def measure(self, class_name: str, *args: Any, **constructor_args: Any) -> Measurement:
        """Creates a measurement of the class (positional and named constructor arguments after
        the instrument, as the library takes them: channels by number, times in picoseconds); it
        starts acquiring at once. Use it as a context manager to remove it at the end:
        ``with tagger.measure("Histogram", 1, 2) as hist: ...``.

        Raises: `ServerError` when the class is unknown or the arguments do not fit it.
        """
        created = self.server.call("createMeasurement", self.serial, class_name, list(args), constructor_args)
        options = created[1] if len(created) > 1 and isinstance(created[1], dict) else {}
        return Measurement(self.server, self.serial, created[0], class_name, options.get("name"))

    def measurements(self) -> List[Measurement]:
        """The measurements on this instrument, in the order they were made.

        Raises: `InstrumentNotFound` when it is no longer opened.
        """
        element = next((e for e in self.server.scan(only_registered=True) if e.get("id") == self.serial), None)
        if element is None:
            self._closed = True
            raise InstrumentNotFound("InstrumentNotFound", f"{self!r} is not opened on the server")
        return [Measurement(self.server, self.serial, m["id"], m.get("pyClassName"))
                for m in element.get("measurements", [])]

    def close(self) -> None:
        """Releases the instrument and removes its measurements. Raises: `ServerError` subclasses."""
        self.server.call("deleteQuolvar", self.serial)
        self._closed = True
