"""set_channel changes the named settings of one channel and nothing else, and refuses what the
instrument cannot take before sending it."""

import unittest
import warnings
from unittest import mock

from running_server import InstrumentTestCase

from quolvar_client import RoundedWarning, Server


class ChannelTest(InstrumentTestCase):
    def channel(self, number):
        return next(c for c in self.tagger.channels if c["channelNumber"] == number)

    def test_names_and_aliases_reach_the_channel(self):
        cases = [({"trigger_level": 0.25}, "triggerLevel", 0.25), ({"triggerLevel": -0.5}, "triggerLevel", -0.5),
                 ({"deadtime": 4000}, "deadtime", 4000), ({"input_delay": 120}, "inputDelay", 120),
                 ({"event_divider": 3}, "eventDivider", 3), ({"test_signal": True}, "testSignal", True),
                 ({"name": "APD"}, "name", "APD")]
        for fields, key, value in cases:
            with self.subTest(fields=fields):
                kept = self.tagger.set_channel(2, **fields)
                self.assertEqual(kept[key], value)
                self.assertEqual(self.channel(2)[key], value)

    def test_another_clients_change_in_between_is_kept(self):
        # Another client changes channel 3 while this one changes channel 2.
        other = Server(self.running.url).instrument("1002c1")
        send = self.tagger.server._transport.rpc

        def meanwhile(path, method, *args, **kwargs):
            if method == "setChannelSettings":
                other.set_channel(3, trigger_level=-1.25)
                other.set_channel(2, deadtime=3333)
            return send(path, method, *args, **kwargs)

        with mock.patch.object(self.tagger.server._transport, "rpc", side_effect=meanwhile):
            self.tagger.set_channel(2, trigger_level=1.5)
        self.assertEqual(self.channel(3)["triggerLevel"], -1.25)
        self.assertEqual((self.channel(2)["triggerLevel"], self.channel(2)["deadtime"]), (1.5, 3333))

    def test_what_the_instrument_cannot_take_is_refused_before_sending(self):
        before = self.tagger.channels
        low, high = self.tagger.trigger_level_range()
        cases = [((2,), {"trigger_levle": 0.1}, TypeError, "trigger_levle"),
                 ((2,), {"triggerLevel": high + 4.5}, ValueError, f"[{low}, {high}]"),
                 ((2,), {"trigger_level": float("nan")}, ValueError, "range"),
                 ((2,), {"trigger_level": "0.5"}, ValueError, "range"),
                 ((99,), {"deadtime": 1000}, KeyError, "no channel 99"),
                 ((2,), {"deadtime": 1000, "colour": "red"}, TypeError, "colour")]
        for args, fields, error, text in cases:
            with self.subTest(fields=fields), self.assertRaises(error) as caught:
                self.tagger.set_channel(*args, **fields)
            self.assertIn(text, str(caught.exception))
        self.assertEqual(self.tagger.channels, before, "nothing was sent")

    def test_a_value_the_instrument_cuts_or_skips_is_warned_about(self):
        cases = [(4, {"input_delay": 1.7, "deadtime": 2000}, "channel 4: the instrument keeps inputDelay = 1, not 1.7"),
                 # A falling edge's trigger level belongs to its input: the server leaves it.
                 (-4, {"trigger_level": 0.3}, "channel -4: the instrument keeps triggerLevel = ")]
        for number, fields, text in cases:
            with self.subTest(channel=number), warnings.catch_warnings(record=True) as caught:
                warnings.simplefilter("always")
                self.tagger.set_channel(number, **fields)
            messages = [str(w.message) for w in caught if w.category is RoundedWarning]
            self.assertEqual(len(messages), 1, messages)
            self.assertTrue(messages[0].startswith(text), messages[0])


if __name__ == "__main__":
    unittest.main()
