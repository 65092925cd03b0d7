"""The client side of a WebSocket (RFC 6455) over a plain socket: the HTTP upgrade, masked frames
out, fragmented messages in, ping answered with pong, the closing handshake."""

from __future__ import annotations

import base64
import hashlib
import os
import socket
import struct
from typing import Dict, Optional, Tuple

from .errors import ServerUnreachable, error_from_reply

_GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
TEXT, BINARY, CLOSE, PING, PONG = 1, 2, 8, 9, 10
_MAX_HEAD = 64 * 1024


class Closed(ServerUnreachable):
    """The server closed the WebSocket, or the connection under it broke."""


def _mask(payload: bytes, key: bytes) -> bytes:
    n = len(payload)
    if n == 0:
        return payload
    keys = (key * (n // 4 + 1))[:n]
    return (int.from_bytes(payload, "little") ^ int.from_bytes(keys, "little")).to_bytes(n, "little")


def accept_key(key: str) -> str:
    return base64.b64encode(hashlib.sha1(key.encode() + _GUID).digest()).decode()


class WebSocket:
    """One open WebSocket. `recv` waits at most the socket's timeout (`socket.timeout` then)."""

    def __init__(self, sock: socket.socket, buffered: bytes = b""):
        self._sock = sock
        self._buffer = bytearray(buffered)
        self._partial: Tuple[Optional[int], list] = (None, [])
        self.closed = False

    @classmethod
    def connect(cls, host: str, port: int, path: str, headers: Dict[str, str], timeout: float,
                token_sent: bool = False) -> "WebSocket":
        """Opens the socket and upgrades it. Raises: `ServerUnreachable` when nothing answers,
        `AuthenticationError` or `HTTPError` when the server refuses the upgrade."""
        try:
            sock = socket.create_connection((host, port), timeout=timeout)
        except OSError as e:
            raise ServerUnreachable("ConnectionError", f"{host}:{port}: {e}") from e
        try:
            return cls._upgrade(sock, host, port, path, headers, token_sent)
        except BaseException:
            sock.close()
            raise

    @classmethod
    def _upgrade(cls, sock, host, port, path, headers, token_sent):
        key = base64.b64encode(os.urandom(16)).decode()
        shown = f"[{host}]" if ":" in host else host
        lines = [f"GET {path} HTTP/1.1", f"Host: {shown}:{port}", "Upgrade: websocket", "Connection: Upgrade",
                 f"Sec-WebSocket-Key: {key}", "Sec-WebSocket-Version: 13"]
        lines += [f"{name}: {value}" for name, value in headers.items()]
        try:
            sock.sendall(("\r\n".join(lines) + "\r\n\r\n").encode("latin-1"))
            head, rest = _read_head(sock)
        except OSError as e:
            raise ServerUnreachable("ConnectionError", f"{host}:{port}{path}: {e}") from e
        status, reason, fields = _parse_head(head)
        if status != 101:
            body = _read_body(sock, rest, int(fields.get("content-length", "0") or 0))
            raise error_from_reply(status, reason, body, token_sent=token_sent)
        if fields.get("sec-websocket-accept") != accept_key(key):
            raise ServerUnreachable("ConnectionError", f"{host}:{port}{path}: the upgrade's answer does not "
                                    f"match its key")
        return cls(sock, rest)

    def settimeout(self, seconds: Optional[float]) -> None:
        self._sock.settimeout(seconds)

    def send(self, opcode: int, payload: bytes) -> None:
        """One whole frame, masked. Raises: `Closed` when the connection broke."""
        n = len(payload)
        if n < 126:
            head = struct.pack("!BB", 0x80 | opcode, 0x80 | n)
        elif n < 1 << 16:
            head = struct.pack("!BBH", 0x80 | opcode, 0x80 | 126, n)
        else:
            head = struct.pack("!BBQ", 0x80 | opcode, 0x80 | 127, n)
        key = os.urandom(4)
        try:
            self._sock.sendall(head + key + _mask(payload, key))
        except OSError as e:
            raise Closed("ConnectionError", f"the live channel broke: {e}") from e

    def send_text(self, text: str) -> None:
        self.send(TEXT, text.encode("utf-8"))

    def recv(self) -> Tuple[int, bytes]:
        """The next whole message: (TEXT or BINARY, payload), or (PONG, payload) when a pong came
        (between messages or within one); pings are answered on the way.

        Raises: `Closed` when the server closes or the connection breaks, `socket.timeout` when
        nothing came within the socket's timeout.
        """
        opcode, parts = self._partial
        while True:
            fin, code, payload = self._frame()
            if code == PING:
                self.send(PONG, payload)
            elif code == PONG:
                return PONG, payload
            elif code == CLOSE:
                self._answer_close(payload)
            elif code == 0 and opcode is not None:
                parts.append(payload)
            elif code in (TEXT, BINARY) and opcode is None:
                opcode, parts = code, [payload]
            else:
                raise Closed("ConnectionError", f"the live channel sent an unexpected frame (opcode {code})")
            self._partial = (opcode, parts)  # a timeout between fragments loses none of them
            if opcode is not None and fin and code in (0, TEXT, BINARY):
                self._partial = (None, [])
                return opcode, b"".join(parts)

    def _answer_close(self, payload: bytes):
        code = struct.unpack("!H", payload[:2])[0] if len(payload) >= 2 else 1005
        try:
            self.send(CLOSE, payload[:2])
        except Closed:
            pass
        self._shut()
        reason = payload[2:].decode("utf-8", "replace")
        raise Closed("ConnectionError", f"the server closed the live channel ({code}{': ' + reason if reason else ''})")

    def _frame(self) -> Tuple[bool, int, bytes]:
        # Nothing is taken from the buffer before the whole frame is in: a timeout loses nothing.
        self._fill(2)
        first, second = self._buffer[0], self._buffer[1]
        size, at = second & 0x7F, 2
        if size >= 126:
            width = 2 if size == 126 else 8
            self._fill(at + width)
            size, at = int.from_bytes(self._buffer[at:at + width], "big"), at + width
        key_at, at = at, at + (4 if second & 0x80 else 0)
        self._fill(at + size)
        payload = bytes(self._buffer[at:at + size])
        if second & 0x80:
            payload = _mask(payload, bytes(self._buffer[key_at:key_at + 4]))
        del self._buffer[:at + size]
        return bool(first & 0x80), first & 0x0F, payload

    def _fill(self, n: int) -> None:
        while len(self._buffer) < n:
            try:
                chunk = self._sock.recv(max(n - len(self._buffer), 65536))
            except socket.timeout:
                raise
            except OSError as e:
                raise Closed("ConnectionError", f"the live channel broke: {e}") from e
            if not chunk:
                raise Closed("ConnectionError", "the server closed the live channel's connection")
            self._buffer += chunk

    def close(self) -> None:
        """Sends a normal close and shuts the socket (without waiting for the answer). Raises: nothing."""
        if not self.closed:
            try:
                self._sock.settimeout(0.5)
                self.send(CLOSE, struct.pack("!H", 1000))
            except (Closed, OSError):
                pass
        self._shut()

    def _shut(self):
        self.closed = True
        self._sock.close()


def _read_head(sock) -> Tuple[bytes, bytes]:
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(4096)
        if not chunk:
            raise ConnectionResetError("the server closed the connection before answering the upgrade")
        data += chunk
        if len(data) > _MAX_HEAD:
            raise ConnectionResetError("the upgrade's answer has no end of its head")
    head, _, rest = data.partition(b"\r\n\r\n")
    return head, rest


def _parse_head(head: bytes) -> Tuple[int, str, Dict[str, str]]:
    lines = head.decode("latin-1").split("\r\n")
    parts = lines[0].split(" ", 2)
    try:
        status = int(parts[1])
    except (IndexError, ValueError):
        raise ServerUnreachable("ConnectionError", f"not an HTTP answer: {lines[0]!r}") from None
    fields = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        fields[name.strip().lower()] = value.strip()
    return status, parts[2] if len(parts) > 2 else "", fields


def _read_body(sock, rest: bytes, length: int) -> bytes:
    body = rest
    try:
        while len(body) < length:
            chunk = sock.recv(length - len(body))
            if not chunk:
                break
            body += chunk
    except OSError:
        pass
    return body[:length]
