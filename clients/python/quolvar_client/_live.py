"""The server's live channel: notices of every change, and measurement data pushed at a rate."""

from __future__ import annotations

import json
import logging
import socket
import time
from typing import Any, Callable, Dict, Iterator, List, NamedTuple, Optional, Tuple

from . import _arrays, _cbor
from ._transport import Transport, _constant
from ._websocket import BINARY, PING, PONG, Closed, WebSocket
from .errors import QuolvarError, ServerRestarted, ServerUnreachable

log = logging.getLogger("quolvar_client")

PATH = "/live"
FORMATS = ("cbor", "json")


class Notice(NamedTuple):
    """Something changed on the server: re-read it. `what` is "instrument", "channel", "clock",
    "sharing", "measurement" or "registry" (re-read everything); `ids` the instrument's or the
    measurement's id (empty for "registry"); `action` the operation called ("setSettings",
    "start", ...) or what happened by itself ("created", "removed", "stopped", ...)."""

    revision: int
    what: str
    ids: Tuple[str, ...]
    action: str


class Resync(NamedTuple):
    """Notices were lost (a resume too far back, or a reader too slow for the server): re-read
    everything; the notices after this one follow from `revision`."""

    run_id: str
    revision: int


class _Channel:
    """One live connection at a time to the transport's server, opened again after a break."""

    def __init__(self, transport: Transport, idle: float):
        self._transport = transport
        self._idle = idle
        self._socket: Optional[WebSocket] = None

    def open(self, retry: bool) -> Dict[str, Any]:
        """Connects and answers the greeting. With `retry`, a server that does not answer is
        tried again until the transport's timeout has passed."""
        self.close()
        deadline = time.monotonic() + self._transport.timeout
        pause = 0.05
        while True:
            try:
                t = self._transport
                self._socket = WebSocket.connect(t._host, t._port, PATH, t._headers, t.timeout, t.token_sent)
                greeting = self._next(self._transport.timeout)
                break
            except (ServerUnreachable, socket.timeout) as e:
                self.close()
                if not retry or time.monotonic() + pause > deadline:
                    raise ServerUnreachable("ConnectionError", f"{self._transport.url}{PATH}: {e}") from e
                time.sleep(pause)  # back-off between attempts to reconnect
                pause = min(pause * 2, 1.0)
        if greeting.get("kind") != "greeting":
            raise QuolvarError("LiveChannelError", f"the live channel began with {greeting.get('kind')!r}")
        return greeting

    def send(self, message: Dict[str, Any]) -> None:
        self._socket.send_text(json.dumps(message))

    def messages(self) -> Iterator[Dict[str, Any]]:
        """The server's messages, decoded, until the connection breaks (`Closed`). A silence of
        `idle` seconds is answered with a ping, a second one counts as a broken connection."""
        while True:
            yield self._next(self._idle, pings=True)

    def _next(self, wait: float, pings: bool = False) -> Dict[str, Any]:
        self._socket.settimeout(wait)
        pinged = False
        while True:
            try:
                opcode, payload = self._socket.recv()
            except socket.timeout:
                if not pings or pinged:
                    raise Closed("ConnectionError", f"the live channel was silent for {wait} s") from None
                self._socket.send(PING, b"")
                pinged = True
                continue
            if opcode == PONG:
                pinged = False
                continue
            if opcode == BINARY:
                return _cbor.decode(payload, _arrays.typed_array)
            return json.loads(payload, parse_constant=_constant)

    def close(self) -> None:
        if self._socket is not None:
            self._socket.close()
            self._socket = None


def _check_run(run_id: Optional[str], greeting: Dict[str, Any], what: str) -> None:
    if run_id is not None and greeting.get("runId") != run_id:
        raise ServerRestarted("ServerRestarted", f"the server was restarted (run {run_id} is now "
                              f"{greeting.get('runId')}): {what} no longer holds")


def _refused(message: Dict[str, Any]) -> QuolvarError:
    return QuolvarError("LiveChannelError", f"the live channel refused a request: {message.get('message')}")


class Live:
    """A generator over an open live connection (opened at once, so that nothing that happens
    after the call is missed); closing it closes the connection, whether it was started or not."""

    def __init__(self, channel: _Channel, generator: Iterator[Any]):
        self._channel = channel
        self._generator = generator

    def __iter__(self) -> "Live":
        return self

    def __next__(self) -> Any:
        return next(self._generator)

    def send(self, value: Any) -> Any:
        return self._generator.send(value)

    def throw(self, *args: Any) -> Any:
        return self._generator.throw(*args)

    def close(self) -> None:
        self._generator.close()
        self._channel.close()

    def __enter__(self) -> "Live":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()

    def __del__(self) -> None:
        self.close()


def events(transport: Transport, idle: float) -> Live:
    """Backs `Server.events`."""
    channel = _Channel(transport, idle)
    greeting = channel.open(retry=False)
    return Live(channel, _events(channel, greeting))


def _events(channel: _Channel, greeting: Dict[str, Any]) -> Iterator[Any]:
    run_id, revision = greeting["runId"], greeting["revision"]
    try:
        while True:
            try:
                for message in channel.messages():
                    kind = message.get("kind")
                    if kind == "notice":
                        revision = message["revision"]
                        yield Notice(revision, message["what"], tuple(message.get("ids", ())), message["action"])
                    elif kind == "resync":
                        run_id, revision = message["runId"], message["revision"]
                        yield Resync(run_id, revision)
                    elif kind == "error":
                        raise _refused(message)
            except Closed as e:
                log.info("the live channel broke (%s); resuming after revision %s", e, revision)
            greeting = channel.open(retry=True)
            _check_run(run_id, greeting, f"the picture up to revision {revision}")
            channel.send({"kind": "resume", "runId": run_id, "revision": revision})
    finally:
        channel.close()


def stream(transport: Transport, measurement_id: str, run_id: Optional[str], rate: float, format: str,
           shape: Callable[[Any], Any], on_end: Callable[[], None], idle: float) -> Live:
    """Backs `Measurement.stream`."""
    if format not in FORMATS:
        raise ValueError(f"format must be one of {FORMATS}, not {format!r}")
    if not rate > 0:
        raise ValueError(f"the rate must be above 0 frames per second, not {rate!r}")
    subscribe = {"kind": "subscribe", "measurement": measurement_id, "rate": rate, "format": format}
    channel = _Channel(transport, idle)
    greeting = channel.open(retry=False)
    try:
        _check_run(run_id, greeting, f"measurement {measurement_id}")
        channel.send(subscribe)
    except BaseException:
        channel.close()
        raise
    return Live(channel, _stream(channel, greeting["runId"], measurement_id, subscribe, shape, on_end))


def _stream(channel: _Channel, run_id: str, measurement_id: str, subscribe: Dict[str, Any],
            shape: Callable[[Any], Any], on_end: Callable[[], None]) -> Iterator[Tuple[float, Any, int]]:
    last = -float("inf")  # the newest time yielded: frames sent again after a reconnect are left out
    try:
        while True:
            try:
                for message in channel.messages():
                    if message.get("measurement") != measurement_id and message.get("kind") != "error":
                        continue
                    for when, data, skipped in _frames(message):
                        if when > last:
                            last = when
                            yield when, shape(data), skipped
                    if message.get("kind") == "ended":
                        on_end()
                        return
            except Closed as e:
                log.info("the live channel broke (%s); subscribing again", e)
            _check_run(run_id, channel.open(retry=True), f"measurement {measurement_id}")
            channel.send(subscribe)
    finally:
        channel.close()


def _frames(message: Dict[str, Any]) -> List[Tuple[float, Any, int]]:
    kind = message.get("kind")
    if kind == "data":
        return [(message["time"], message["data"], message.get("skipped", 0))]
    if kind == "history":
        return [(when, data, 0) for when, data in zip(message["times"], message["data"])]
    if kind == "error":
        raise _refused(message)
    return []
