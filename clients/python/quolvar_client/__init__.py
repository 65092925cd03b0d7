"""A client for the Quolvar web-application server: instruments, measurements and recordings
from scripts and notebooks. Standard library only; numpy arrays when numpy is installed.

Every request is logged at DEBUG level by the logger "quolvar_client"."""

from ._classes import MeasurementClass, Parameter
from .errors import (AuthenticationError, HTTPError, InstrumentNotFound, MeasurementNotFound, OperationNotFound,
                     QuolvarError, RequestTimeout, ServerError, ServerLookupError, ServerRestarted, ServerTypeError,
                     ServerUnreachable, ServerValueError)
from ._live import Notice, Resync
from .instrument import Instrument, RoundedWarning
from .measurement import Measurement, Normalized
from .server import Server

__all__ = [
    "Server", "Instrument", "Measurement", "Normalized", "Notice", "Resync", "MeasurementClass", "Parameter", "RoundedWarning",
    "QuolvarError", "ServerError", "ServerValueError", "ServerTypeError", "ServerLookupError", "OperationNotFound",
    "MeasurementNotFound", "InstrumentNotFound", "ServerRestarted", "AuthenticationError", "HTTPError",
    "RequestTimeout", "ServerUnreachable",
]
__version__ = "0.2.0"
