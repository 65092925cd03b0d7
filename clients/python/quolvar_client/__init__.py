"""A client for the Quolvar web-application server: instruments, measurements and recordings
from scripts and notebooks. Standard library only; numpy arrays when numpy is installed."""

from .errors import QuolvarError
from .instrument import Instrument
from .measurement import Measurement
from .server import Server

__all__ = ["Server", "Instrument", "Measurement", "QuolvarError"]
__version__ = "0.1.0"
