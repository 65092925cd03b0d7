"""Reads the server's CBOR replies (RFC 8949): the JSON structure, with lists of floats or
integers as RFC 8746 typed arrays (little-endian float64, tag 86; int64, tag 79)."""

import array
import struct
import sys

_TYPED = {86: "d", 79: "q"}


def decode(data, typed_array):
    """Decodes one item; ``typed_array(code, memoryview)`` turns a typed array into a value."""
    value, end = _item(memoryview(data), 0, typed_array)
    if end != len(data):
        raise ValueError("trailing bytes after the CBOR item")
    return value


def to_list(code, view):
    values = array.array(code)
    values.frombytes(view)
    if sys.byteorder != "little":
        values.byteswap()
    return values.tolist()


def _argument(data, at, info):
    if info < 24:
        return info, at
    size = {24: 1, 25: 2, 26: 4, 27: 8}.get(info)
    if size is None:
        raise ValueError("indefinite lengths are not used by the server")
    return int.from_bytes(data[at:at + size], "big"), at + size


def _item(data, at, typed_array):
    head = data[at]
    major, info = head >> 5, head & 0x1F
    at += 1
    if major == 7:
        if info == 20:
            return False, at
        if info == 21:
            return True, at
        if info in (22, 23):
            return None, at
        if info == 25:
            return struct.unpack(">e", data[at:at + 2])[0], at + 2
        if info == 26:
            return struct.unpack(">f", data[at:at + 4])[0], at + 4
        if info == 27:
            return struct.unpack(">d", data[at:at + 8])[0], at + 8
        raise ValueError(f"unknown CBOR simple value {info}")
    n, at = _argument(data, at, info)
    if major == 0:
        return n, at
    if major == 1:
        return -1 - n, at
    if major == 2:
        return bytes(data[at:at + n]), at + n
    if major == 3:
        return str(data[at:at + n], "utf-8"), at + n
    if major == 4:
        items = []
        for _ in range(n):
            item, at = _item(data, at, typed_array)
            items.append(item)
        return items, at
    if major == 5:
        mapping = {}
        for _ in range(n):
            key, at = _item(data, at, typed_array)
            mapping[key], at = _item(data, at, typed_array)
        return mapping, at
    # major 6: a tag
    if n in _TYPED and data[at] >> 5 == 2:
        length, start = _argument(data, at + 1, data[at] & 0x1F)
        return typed_array(_TYPED[n], data[start:start + length]), start + length
    return _item(data, at, typed_array)
