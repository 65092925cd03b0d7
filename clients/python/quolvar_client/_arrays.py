"""Numeric arrays: numpy when it is installed, plain lists otherwise."""

try:
    import numpy
except ImportError:  # the client needs nothing beyond the standard library
    numpy = None

from . import _cbor


def typed_array(code, view):
    if numpy is None:
        return _cbor.to_list(code, view)
    return numpy.frombuffer(view, dtype="<f8" if code == "d" else "<i8").copy()


def as_array(value):
    """A numeric reply as a numpy array when numpy is present and the reply is rectangular."""
    if numpy is None or not isinstance(value, list):
        return value
    try:
        return numpy.asarray(value)
    except ValueError:  # ragged (Scope traces): left as lists
        return value


def is_number(value):
    """A single number (a Python or a numpy scalar), not a sequence."""
    return isinstance(value, (int, float)) or (numpy is not None and isinstance(value, numpy.number))
