#!/usr/bin/env python3
"""Instrument.set_channel with two 10^6-bin Histograms open, beside the one hand-written POST of
setChannelSettings it comes down to (http.client, one channel's mapping) and beside reading the
whole instrument and writing all its channels back (what a client without a one-channel change
has to do).

    /usr/bin/python3 bench/client_set_channel.py [build/QuolvarApp] [N, default 200]
"""

import http.client
import json
import os
import statistics
import sys
import time
import warnings

from mock_server import mock_server

TARGET_MS = 5.0


def median_ms(run, n):
    times = []
    for i in range(n):
        t = time.perf_counter()
        run(i)
        times.append(time.perf_counter() - t)
    return statistics.median(times) * 1e3


def main():
    app = sys.argv[1] if len(sys.argv) > 1 else "build/QuolvarApp"
    n = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    with mock_server(app, timeout=120) as (client, port):
        tagger = client.open_instrument("1002c1")
        for _ in range(2):
            tagger.measure("Histogram", 1, 2, 1, 10**6)
        connection = http.client.HTTPConnection("localhost", port, timeout=120)

        def by_hand(i):
            mapping = {"channelNumber": 1, "triggerLevel": 0.001 * (i % 100)}
            body = json.dumps({"method": "setChannelSettings", "params": {"args": [{"channels": [mapping]}],
                                                                          "kwargs": {}}})
            connection.request("POST", "/rpc/1002c1", body, {"Content-Type": "application/json"})
            connection.getresponse().read()

        def whole(i):
            channels = tagger.call("getSettings")["channels"]
            channels[0]["triggerLevel"] = 0.001 * (i % 100)
            tagger.call("setChannelSettings", {"channels": channels})

        warnings.simplefilter("ignore")
        tagger.set_channel(1, trigger_level=0.0)  # the range and the channel list, asked once
        rounds = {"set_channel": [], "hand-written POST": []}
        for _ in range(3):  # interleaved rounds
            rounds["set_channel"].append(median_ms(lambda i: tagger.set_channel(1, trigger_level=0.001 * (i % 100)), n))
            rounds["hand-written POST"].append(median_ms(by_hand, n))
        whole_ms = median_ms(whole, 5)
        print(f"set_channel with two 10^6-bin Histograms open, median of {n}, best of 3 rounds, "
              f"load {os.getloadavg()[0]:.1f}")
        for name, values in rounds.items():
            print(f"  {name:28s} {min(values):8.3f} ms")
        print(f"  {'whole instrument read+write':28s} {whole_ms:8.3f} ms (median of 5)")
        print(f"  set_channel: {min(rounds['set_channel']):.3f} ms (target <= {TARGET_MS} ms)")


if __name__ == "__main__":
    main()
