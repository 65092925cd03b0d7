"""The measurement classes as the server's page offers them: read from the class table it serves
to the browser (constructor parameters in the library's order, with defaults and kinds)."""

from __future__ import annotations

import ast
import re
from typing import Any, List, NamedTuple, Optional

TABLE_PATH = "/static/js/measurement_classes.js"

UNUSED_CHANNEL = "unused"


class Parameter(NamedTuple):
    """One constructor parameter: `kind` is "channel", "optionalChannel", "channels", "time"
    (unit "ps"), "count" or "float"; `default` is None for a required one, "unused" for an
    optional channel left out."""

    name: str
    label: str
    kind: str
    default: Any
    unit: Optional[str]
    required: bool


class MeasurementClass(NamedTuple):
    """A measurement class: its name for `Instrument.measure`, its label on the page, its
    parameters in constructor order."""

    name: str
    label: str
    parameters: List[Parameter]


_HELPERS = {
    # helper: (kind, positional names of its arguments, defaults, unit)
    "ch": ("channel", None, None),
    "optCh": ("optionalChannel", UNUSED_CHANNEL, None),
    "chans": ("channels", None, None),
    "time": ("time", None, "ps"),
    "count": ("count", None, None),
    "real": ("float", None, None),
}
_CALL = re.compile(r"\b(" + "|".join(_HELPERS) + r")\(([^()]*)\)")
_FIELD = re.compile(r"(\w+):\s*'([^']*)'")


def _parameter(helper: str, arguments: str) -> Parameter:
    kind, default, unit = _HELPERS[helper]
    values = ast.literal_eval(f"({arguments},)") if arguments.strip() else ()
    if helper == "chans":
        values = tuple(values) + ("channels", "Channels")[len(values):]
    name, label = values[0], values[1]
    if len(values) > 2:
        default = values[2]
    required = default is None
    return Parameter(name, label, kind, default, unit, required)


def parse_table(text: str) -> List[MeasurementClass]:
    """The classes of the table's text; ValueError when it holds none."""
    classes = []
    for block in text.split("className:")[1:]:
        fields = dict(_FIELD.findall("className:" + block.split("params:")[0]))
        params = block.split("params:", 1)[1] if "params:" in block else ""
        params = params.split("] }", 1)[0].split("]}", 1)[0]
        classes.append(MeasurementClass(fields.get("className", ""), fields.get("label", ""),
                                        [_parameter(h, a) for h, a in _CALL.findall(params)]))
    if not classes or not all(c.name for c in classes):
        raise ValueError("the server's class table could not be read")
    return classes
