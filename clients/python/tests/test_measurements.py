"""Measurements' lifetimes (context manager, interrupted recordings, timed acquisitions), the
types their data come in, and the classes the server offers."""

import unittest
from unittest import mock

from running_server import InstrumentTestCase

from quolvar_client import MeasurementNotFound, Normalized, _arrays, measurement


def dims(value):
    """(rows, columns) of an array or of nested lists."""
    if hasattr(value, "shape"):
        return tuple(value.shape)
    return (len(value),) + (dims(value[0])[0:1] if value and isinstance(value[0], list) else ())


class MeasurementTest(InstrumentTestCase):
    def ids(self):
        return [m.id for m in self.tagger.measurements()]

    def test_a_with_block_removes_its_measurement_whatever_ends_it(self):
        with self.tagger.measure("Countrate", [1]) as rate:
            self.assertEqual(self.ids(), [rate.id])
        self.assertEqual(self.ids(), [])
        self.assertIn("removed", repr(rate))
        with self.assertRaises(KeyboardInterrupt):
            with self.tagger.measure("Countrate", [1]):
                raise KeyboardInterrupt
        self.assertEqual(self.ids(), [])

    def test_an_interrupted_recording_is_stopped_on_the_server(self):
        hist = self.tagger.measure("Histogram", 1, 2, 10, 16)
        with mock.patch.object(measurement.time, "sleep", side_effect=KeyboardInterrupt):
            with self.assertRaises(KeyboardInterrupt):
                hist.record(interval=0.1, format="csv", duration=30)
        self.assertFalse(hist.recording()["active"])

    def test_acquire_runs_for_the_time_asked_and_answers_its_data(self):
        counter = self.tagger.measure("Counter", [1, 2], 10**9, 20)
        data = counter.acquire(0.3)
        self.assertEqual(dims(data), (2, 20))
        self.assertFalse(counter.is_running())
        self.assertGreaterEqual(counter.capture_duration(), 0.3)
        self.assertIn("stopped", repr(counter))
        with self.assertRaises(ValueError):
            counter.acquire(0)
        counter.remove()
        with self.assertRaises(MeasurementNotFound):
            counter.acquire(0.1)

    def test_each_class_answers_one_type_of_data(self):
        correlation = self.tagger.measure("Correlation", 1, 2, 10, 30)
        cases = [(self.tagger.measure("Histogram", 1, 2, 10, 30), (30,)),
                 (correlation, (30,)),
                 (self.tagger.measure("Counter", [1, 2, 3], 10**9, 7), (3, 7)),
                 (self.tagger.measure("Countrate", [1, 2]), (2,))]
        for m, shape in cases:
            with self.subTest(m=m.class_name):
                data = m.data()
                self.assertEqual(dims(data), shape)
                if _arrays.numpy is not None:
                    self.assertEqual(type(data).__name__, "ndarray")
        correlation.normalized(True)
        values, errors = correlation.data()
        self.assertIsInstance(correlation.data(), Normalized)
        self.assertEqual((len(values), len(errors)), (30, 30))
        scope = self.tagger.measure("Scope", [1, 2, 3], 1, 10**9, 1, 1000)
        traces = scope.data()
        self.assertIsInstance(traces, list)
        self.assertEqual(len(traces), 3)
        for trace in traces:
            self.assertEqual(dims(trace)[0], 2, "x and y")

    def test_the_classes_the_page_offers_are_made_by_their_parameter_names(self):
        classes = {c.name: c for c in self.server.classes()}
        hist = classes["Histogram"]
        self.assertEqual([p.name for p in hist.parameters], ["click_channel", "start_channel", "binwidth", "n_bins"])
        self.assertEqual([p.unit for p in hist.parameters if p.kind == "time"], ["ps"])
        self.assertEqual([p.required for p in hist.parameters], [True, False, False, False])
        # The simulated library lacks these two.
        made = []
        for c in classes.values():
            if c.name in ("HistogramLogBins", "Histogram2D"):
                continue
            values = {"channel": 1, "channels": [1, 2]}
            kwargs = {p.name: values[p.kind] for p in c.parameters if p.required}
            kwargs.update({p.name: p.default for p in c.parameters if p.kind in ("time", "count")})
            with self.subTest(cls=c.name):
                made.append(self.tagger.measure(c.name, **kwargs).class_name)
        self.assertEqual(len(made), len(classes) - 2)


if __name__ == "__main__":
    unittest.main()
