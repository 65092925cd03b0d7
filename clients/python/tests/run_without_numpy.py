"""Runs the client's tests as on a machine without numpy: the client must fall back to lists."""

import os
import sys
import unittest

sys.modules["numpy"] = None  # import numpy now raises ImportError
here = os.path.dirname(os.path.abspath(__file__))
suite = unittest.defaultTestLoader.discover(here, pattern="test_*.py")
result = unittest.TextTestRunner(verbosity=2).run(suite)
sys.exit(0 if result.wasSuccessful() else 1)
