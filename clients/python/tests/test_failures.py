"""Every failure is loud and can be told apart: gone measurements, unknown operations, the
server's error kinds as built-in exceptions, tokens, restarts."""

import logging
import unittest

from peers import RpcPeer
from running_server import InstrumentTestCase, RunningServer, free_port

from quolvar_client import (AuthenticationError, InstrumentNotFound, Measurement, MeasurementNotFound,
                            OperationNotFound, QuolvarError, Server, ServerRestarted, ServerUnreachable)


class FailureTest(InstrumentTestCase):
    def test_a_removed_measurement_raises_on_every_call_naming_it(self):
        hist = self.instrument.measure("Histogram", 1, 2, 10, 64)
        other = self.instrument.measure("Histogram", 1, 2, 10, 64)
        self.server.call("removeMeasurementById", hist.id)  # as another client would
        calls = {"data": hist.data, "stop": hist.stop, "start": hist.start, "clear": hist.clear,
                 "is_running": hist.is_running, "settings": hist.settings,
                 "call": lambda: hist.call("getName"), "record": hist.record}
        for name, run in calls.items():
            with self.subTest(call=name), self.assertRaises(MeasurementNotFound) as caught:
                run()
            self.assertIsInstance(caught.exception, LookupError)
            self.assertIn("Histogram 'Histogram", str(caught.exception))
            self.assertIn(f" {hist.id} on 1002c1", str(caught.exception))
        self.assertEqual(len(other.data()), 64, "another measurement is not affected")
        other.stop()
        self.assertIsNone(other.call("clear"), "an operation that answers nothing answers None")

    def test_unknown_operations_raise_naming_them(self):
        hist = self.instrument.measure("Histogram", 1, 2, 10, 64)
        cases = [(lambda: self.server.call("scan"), "scan"),
                 (lambda: self.instrument.call("setTriggerLevl", 1, 0.1), "setTriggerLevl"),
                 (lambda: hist.call("getDta"), "getDta")]
        for run, name in cases:
            with self.subTest(operation=name), self.assertRaises(OperationNotFound) as caught:
                run()
            self.assertIsInstance(caught.exception, AttributeError)
            self.assertEqual(caught.exception.operation, name)
            self.assertIn(repr(name), str(caught.exception))
        self.assertIsNone(self.server.call("removeMeasurementById", "12345"), "a registry operation's None stays")

    def test_the_servers_error_kinds_are_built_in_exceptions_with_the_servers_text(self):
        hist = self.instrument.measure("Histogram", 1, 2, 10, 64)
        cases = [
            (lambda: hist.record(interval=0.01), ValueError,
             "The recording interval must be at least 0.1 seconds, not 0.01"),
            (lambda: hist.call("getName", 1, 2), TypeError, None),
            (lambda: self.instrument.measure("Histogram", 1, 2, 10, 64, 5, 6), QuolvarError, None),
        ]
        for run, builtin, message in cases:
            with self.subTest(builtin=builtin.__name__), self.assertRaises(builtin) as caught:
                run()
            self.assertIsInstance(caught.exception, QuolvarError)
            self.assertIn("Traceback", caught.exception.trace)
            self.assertEqual(caught.exception.status, 500)
            if message:
                self.assertEqual(caught.exception.message, message)

    def test_a_closed_instrument_and_an_unreachable_server(self):
        other = self.server.open_instrument("1000c1")
        other.close()
        with self.assertRaises(InstrumentNotFound) as caught:
            other.call("getTriggerLevelRange")
        self.assertIn("1000c1", str(caught.exception))
        self.assertIn("closed", repr(other))
        with Server(f"http://localhost:{free_port()}") as nobody, self.assertRaises(ServerUnreachable) as caught:
            nobody.scan()
        self.assertIsInstance(caught.exception, ConnectionError)

    def test_every_request_is_logged_at_debug_level(self):
        with self.assertLogs("quolvar_client", logging.DEBUG) as logs:
            self.instrument.call("getTriggerLevelRange")
        self.assertEqual(len(logs.records), 1)
        self.assertIn("/rpc/1002c1 getTriggerLevelRange -> 200", logs.output[0])


class TokenTextTest(unittest.TestCase):
    def test_a_missing_and_a_wrong_token_are_told_apart(self):
        running = RunningServer("--token", "s3cret-token-0456")
        try:
            texts = {}
            for token in (None, "wrong"):
                with Server(running.url, token=token) as s, self.assertRaises(AuthenticationError) as caught:
                    s.scan()
                self.assertIsInstance(caught.exception, PermissionError)
                texts[token] = str(caught.exception)
            self.assertIn("none was sent", texts[None])
            self.assertIn("refused the token", texts["wrong"])
            with Server(f"{running.url}/?token=s3cret-token-0456") as s:
                self.assertIsInstance(s.scan(), list)
        finally:
            running.remove()


class RestartTest(unittest.TestCase):
    def test_a_handle_from_before_a_restart_raises(self):
        running = RunningServer()
        try:
            with Server(running.url) as server:
                tagger = server.open_instrument("1002c1")
                hist = tagger.measure("Histogram", 1, 2, 10, 64)
                spare = tagger.measure("Histogram", 1, 2, 10, 64)
                self.assertEqual(len(hist.data()), 64)
                running.restart()
                # The same ids now name other measurements, or none.
                tagger = server.open_instrument("1002c1")
                rate = tagger.measure("Countrate", [1, 2])
                self.assertEqual(rate.id, hist.id, "the server gives ids out again from the start")
                for run in (hist.data, hist.remove):
                    with self.subTest(call=run.__name__), self.assertRaises(ServerRestarted):
                        run()
                with self.assertRaises(MeasurementNotFound):
                    spare.stop()
                spare.remove()  # already gone: nothing to do
                self.assertEqual(len(rate.data()), 2, "the measurement that has the id now is left alone")
        finally:
            running.remove()


    def test_a_server_that_names_its_run_is_known_restarted_by_it(self):
        # The same measurement under the same id after the restart: only the run id tells.
        registry = [{"id": "1002c1", "measurements": [{"id": "1", "pyClassName": "Histogram"}]}]
        peer = RpcPeer(lambda method: registry if method == "scanQuolvar" else [1, 2, 3], "run-a")
        try:
            with Server(f"http://127.0.0.1:{peer.port}") as server:
                server.scan()
                hist = Measurement(server, "1002c1", "1", "Histogram")
                self.assertEqual(list(hist.data()), [1, 2, 3])
                self.assertEqual(server.run_id, "run-a")
                peer.restart("run-b")
                with self.assertRaises(ServerRestarted):
                    hist.data()
                self.assertEqual(server.run_id, "run-b")
                fresh = Measurement(server, "1002c1", "1", "Histogram")
                self.assertEqual(list(fresh.data()), [1, 2, 3])
        finally:
            peer.close()


if __name__ == "__main__":
    unittest.main()
