"""The one error the client raises for a failed request."""


class QuolvarError(Exception):
    """A request the server refused or could not run.

    ``kind`` is the server's error kind ("ValueError", "KeyError", ...; "HTTPError" for a refusal
    of the HTTP layer, "ConnectionError" when the server cannot be reached), ``message`` its text
    and ``trace`` the whole trace the server sent (the chain of operations that led to it).
    """

    def __init__(self, kind, message, trace="", status=None):
        super().__init__(f"{kind}: {message}" if message else kind)
        self.kind = kind
        self.message = message
        self.trace = trace
        self.status = status

    @classmethod
    def from_reply(cls, status, reason, body):
        text = body.decode("utf-8", "replace") if isinstance(body, bytes) else body
        lines = [line for line in text.splitlines() if line.strip()]
        if status == 500 and lines:
            # The last line is "Kind: message", or the kind alone when the error has no text.
            kind, _, message = lines[-1].partition(": ")
            if kind.replace(".", "").replace("_", "").isalnum():
                return cls(kind, message, text, status)
            return cls("Error", lines[-1], text, status)
        return cls("HTTPError", f"{status} {reason}" + (f": {text.strip()}" if text.strip() else ""), text, status)
