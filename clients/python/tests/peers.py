"""Stand-in peers for the client's tests: a listening socket whose connections a function serves."""

import json
import socket
import threading

import running_server  # noqa: F401  (puts the client on the path)


class Peer:
    """A listening socket whose every connection is served by `serve(connection, stop, request)`
    in a thread of its own, `request` being the first bytes received."""

    def __init__(self, serve):
        self._listener = socket.socket()
        self._listener.bind(("127.0.0.1", 0))
        self._listener.listen()
        self.port = self._listener.getsockname()[1]
        self._serve = serve
        self._stop = threading.Event()
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while not self._stop.is_set():
            try:
                connection, _ = self._listener.accept()
            except OSError:
                return
            threading.Thread(target=self._run, args=(connection,), daemon=True).start()

    def _run(self, connection):
        with connection:
            try:
                self._serve(connection, self._stop, connection.recv(65536))
            except OSError:
                pass

    def close(self):
        self._stop.set()
        self._listener.close()


class RpcPeer(Peer):
    """Answers each POST on a kept-alive connection with `answer(method)`'s JSON and the header
    X-Quolvar-Run-Id: `run_id`. `restart()` changes the run id and drops every connection."""

    def __init__(self, answer, run_id):
        self.run_id = run_id
        self._answer = answer
        self._connections = []
        super().__init__(self._serve_rpc)

    def restart(self, run_id):
        self.run_id = run_id
        for connection in self._connections:
            connection.shutdown(socket.SHUT_RDWR)
        self._connections = []

    def _serve_rpc(self, connection, stop, data):
        self._connections.append(connection)
        while data and not stop.is_set():
            head, _, rest = data.partition(b"\r\n\r\n")
            length = next((int(line.split(b":")[1]) for line in head.split(b"\r\n")
                           if line.lower().startswith(b"content-length:")), 0)
            while len(rest) < length:
                rest += connection.recv(65536)
            body = json.dumps(self._answer(json.loads(rest[:length])["method"])).encode()
            connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nX-Quolvar-Run-Id: %s\r\n"
                               b"Content-Length: %d\r\n\r\n%s" % (self.run_id.encode(), len(body), body))
            data = rest[length:] or connection.recv(65536)
