"""One Server shared by many threads: every reply reaches the call that asked for it."""

import gc
import os
import threading
import unittest

from running_server import RunningServer

from quolvar_client import Server


class ThreadsTest(unittest.TestCase):
    THREADS = 8
    READS = 150

    def test_eight_threads_on_one_server_each_get_their_own_replies(self):
        running = RunningServer()
        try:
            with Server(running.url) as server:
                tagger = server.open_instrument("1002c1")
                # Each thread's measurement answers a length no other one does.
                measurements = [tagger.measure("Histogram", 1, 2, 10, 50 + i) if i % 2 else
                                tagger.measure("Countrate", list(range(1, 2 + i))) for i in range(self.THREADS)]
                expected = [50 + i if i % 2 else 1 + i for i in range(self.THREADS)]
                wrong, failures = [], []
                start = threading.Barrier(self.THREADS)

                def read(i):
                    try:
                        start.wait()
                        for _ in range(self.READS):
                            n = len(measurements[i].data())
                            if n != expected[i]:
                                wrong.append((i, n))
                            if measurements[i].is_running() is not True:
                                wrong.append((i, "isRunning"))
                    except Exception as e:  # reported below, with the thread it came from
                        failures.append((i, repr(e)))

                threads = [threading.Thread(target=read, args=(i,)) for i in range(self.THREADS)]
                for t in threads:
                    t.start()
                for t in threads:
                    t.join()
                self.assertEqual(failures, [])
                self.assertEqual(wrong, [])
        finally:
            running.remove()

    @unittest.skipUnless(os.path.isdir("/proc/self/fd"), "counts open files in /proc")
    def test_the_connections_of_finished_threads_are_closed(self):
        running = RunningServer()
        try:
            with Server(running.url) as server:
                server.scan()
                before = len(os.listdir("/proc/self/fd"))
                for _ in range(30):
                    thread = threading.Thread(target=server.scan)
                    thread.start()
                    thread.join()
                gc.collect()
                self.assertLess(len(os.listdir("/proc/self/fd")) - before, 5)
                self.assertIsInstance(server.scan(), list)
        finally:
            running.remove()


if __name__ == "__main__":
    unittest.main()
