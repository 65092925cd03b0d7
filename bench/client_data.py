#!/usr/bin/env python3
"""Measurement.data() through the Python client beside a hand-written read of the same reply.

A 1000-bin Histogram read N times: the client on its kept-alive connection (CBOR read into numpy
when numpy is installed, lists otherwise); the reference is the least a script can do for the
same answer: http.client on one kept-alive connection, the same POST with Accept: CBOR, and the
typed array cut out of the reply by hand (numpy.frombuffer, or array.array without numpy).

    /usr/bin/python3 bench/client_data.py [build/QuolvarApp] [N, default 2000] [port, default a free one]
"""

import array
import http.client
import json
import os
import sys
import time

from mock_server import mock_server

from quolvar_client import _arrays

numpy = _arrays.numpy
TARGET = 1.2


def hand_written_reader(port, path):
    """One POST of getData and its float64 typed array (CBOR tag 86 then a byte string)."""
    connection = http.client.HTTPConnection("localhost", port, timeout=30)
    body = json.dumps({"method": "getData", "params": {"args": [], "kwargs": {}}}).encode()
    headers = {"Content-Type": "application/json", "Accept": "application/cbor"}

    def read():
        connection.request("POST", path, body, headers)
        data = connection.getresponse().read()
        # d8 56 (tag 86), then a byte string head: 0x5a + 4-byte length or 0x59 + 2-byte length.
        at = 3 + {0x59: 2, 0x5A: 4, 0x5B: 8}[data[2]]
        if numpy is not None:
            return numpy.frombuffer(data, dtype="<f8", offset=at).copy()
        values = array.array("d")
        values.frombytes(data[at:])
        return values.tolist()

    return read


def main():
    app = sys.argv[1] if len(sys.argv) > 1 else "build/QuolvarApp"
    n = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
    port = int(sys.argv[3]) if len(sys.argv) > 3 else None
    with mock_server(app, port) as (client, port):
        hist = client.open_instrument("1002c1").measure("Histogram", 1, 2, 10, 1000)
        by_hand = hand_written_reader(port, f"/rpc/1002c1/{hist.id}")
        if not len(by_hand()) == len(hist.data()) == 1000:
            raise RuntimeError("the two reads differ")
        readers = {"client": hist.data, "hand-written": by_hand}
        rounds = {name: [] for name in readers}
        for _ in range(5):  # interleaved rounds: the machine's load falls on both alike
            for name, read in readers.items():
                t = time.perf_counter()
                for _ in range(n):
                    read()
                rounds[name].append((time.perf_counter() - t) / n)
        best = {k: min(v) * 1e3 for k, v in rounds.items()}
        kind = "numpy from CBOR" if numpy is not None else "lists from CBOR"
        print(f"getData of a 1000-bin Histogram, {n} reads, best of 5 rounds ({kind}), load {os.getloadavg()[0]:.1f}")
        for name, ms in best.items():
            print(f"  {name:14s} {ms:8.3f} ms per read")
        ratio = best["client"] / best["hand-written"]
        print(f"  client / hand-written: {ratio:.2f} (target <= {TARGET})")


if __name__ == "__main__":
    main()
