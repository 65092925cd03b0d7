"""The errors the client raises. Each derives from `QuolvarError` and from the built-in exception
that fits, so ``except LookupError`` or ``except TimeoutError`` catch them as they would any
other."""

from __future__ import annotations

import re
from typing import Optional


class QuolvarError(Exception):
    """A request the server refused or could not run, or a reply the client cannot trust.

    ``kind`` is the server's error kind ("ValueError", "KeyError", ...; "HTTPError" for a refusal
    of the HTTP layer, "ConnectionError" when the server cannot be reached), ``message`` its text,
    ``trace`` the whole trace the server sent and ``status`` the HTTP status (None when no reply
    came).
    """

    def __init__(self, kind: str, message: str, trace: str = "", status: Optional[int] = None):
        super().__init__(f"{kind}: {message}" if message else kind)
        self.kind = kind
        self.message = message
        self.trace = trace
        self.status = status

    def __reduce__(self):
        return type(self), (self.kind, self.message, self.trace, self.status)


class ServerError(QuolvarError):
    """The operation ran on the server and failed there (HTTP 500): ``kind`` is its error class."""


class ServerValueError(ServerError, ValueError):
    """The server refused a value ("ValueError")."""


class ServerTypeError(ServerError, TypeError):
    """The server refused the arguments' types or number ("TypeError")."""


class ServerLookupError(ServerError, LookupError):
    """The server found no such key, index or object ("KeyError", "IndexError", "LookupError")."""


class OperationNotFound(QuolvarError, AttributeError):
    """The object on the server has no operation of that name; ``operation`` names it."""

    def __init__(self, kind: str, message: str, trace: str = "", status: Optional[int] = None,
                 operation: str = ""):
        super().__init__(kind, message, trace, status)
        self.operation = operation

    def __reduce__(self):
        return type(self), (self.kind, self.message, self.trace, self.status, self.operation)


class MeasurementNotFound(QuolvarError, LookupError):
    """The server has no measurement of that id (it was removed, or the server was restarted)."""


class InstrumentNotFound(QuolvarError, LookupError):
    """No opened instrument has that serial (or more than one matches it)."""


class ServerRestarted(QuolvarError):
    """The server was restarted since the handle was made: its id may name another object now."""


class AuthenticationError(QuolvarError, PermissionError):
    """The server asks for a token (HTTP 401), and none or a wrong one was sent."""


class HTTPError(QuolvarError):
    """The HTTP layer refused the request (a status other than 200 and 500)."""


class RequestTimeout(QuolvarError, TimeoutError):
    """No whole reply came within the call's deadline."""


class ServerUnreachable(QuolvarError, ConnectionError):
    """The server cannot be reached, or closed the connection mid-reply."""


_BY_KIND = {
    "ValueError": ServerValueError,
    "TypeError": ServerTypeError,
    "KeyError": ServerLookupError,
    "IndexError": ServerLookupError,
    "LookupError": ServerLookupError,
}


def _text_of_page(text: str) -> str:
    """The words of an HTML error page (its title or its text without tags), else the text."""
    if "<" not in text:
        return text.strip()
    title = re.search(r"<title>(.*?)</title>", text, re.S | re.I)
    if title and title.group(1).strip():
        return " ".join(title.group(1).split())
    return " ".join(re.sub(r"<[^>]*>", " ", text).split())


def error_from_reply(status: int, reason: str, body: bytes, operation: str = "", where: str = "",
                     token_sent: bool = False) -> QuolvarError:
    """The error for a reply other than 200: a server failure by its kind, or the HTTP refusal."""
    text = body.decode("utf-8", "replace") if isinstance(body, bytes) else body
    lines = [line for line in text.splitlines() if line.strip()]
    if status == 500 and lines:
        # The last line is "Kind: message", or the kind alone when the error has no text.
        kind, _, message = lines[-1].partition(": ")
        if not kind.replace(".", "").replace("_", "").isalnum():
            return ServerError("Error", lines[-1], text, status)
        if kind == "FunctionNotFound":
            detail = f"no operation {operation!r} on {where}" + (f" ({message})" if message else "")
            return OperationNotFound(kind, detail, text, status, operation)
        return _BY_KIND.get(kind, ServerError)(kind, message, text, status)
    if status == 401:
        why = ("the server refused the token sent" if token_sent else
               "the server asks for a token and none was sent (Server(url, token=...) or ?token= in the URL)")
        return AuthenticationError("HTTPError", f"401 {reason}: {why}", text, status)
    page = _text_of_page(text)
    return HTTPError("HTTPError", f"{status} {reason}" + (f": {page}" if page else ""), text, status)
