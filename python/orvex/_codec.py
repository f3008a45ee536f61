"""Packed buffers: compress and decompress, each call with options of its own."""

from __future__ import annotations

import ctypes
from typing import Dict, Optional, Tuple

from . import _library as L
from ._library import Buffer
from ._errors import BadPassword, OrvexError
from .codes import Result

_LIMIT = 2**31 - 1  # lengths are signed 32-bit in the format
# An address for an empty input, which must not look like NULL ("no data").
_NO_BYTES = ctypes.create_string_buffer(1)

_COMPRESS_FAILURES: Dict[int, str] = {
    Result.INCOMPRESSIBLE: "the data does not shrink (a packed buffer is never longer than its input, and an empty "
    "input has nothing to pack)",
    Result.NO_MEMORY: "out of memory",
    Result.IO: "the encoder's threads could not be started",
}
_UNCOMPRESS_FAILURES: Dict[int, str] = {
    Result.NOT_PACKED: "not a packed buffer: shorter than its 13-byte header, or its first four bytes are not ORVX",
    Result.DAMAGED: "the stream does not restore to the original size its header gives: corrupt, cut short, "
    "followed by other bytes, or with unsupported properties",
    Result.NO_MEMORY: "out of memory for the original size the header gives",
}
# The package's keyword for each field of orvex_options that differs from it.
_KEYWORDS = {"fast_bytes": "fb"}


# Each field's range as the struct holds it; the library checks the ranges of the values.
_BITS = {"dict_size": (0, 2**32 - 1)}
_INT32 = (-(2**31), 2**31 - 1)
_DEFAULTS: Optional[L.Options] = None


def _defaults(lib: ctypes.CDLL) -> L.Options:
    """The options that orvex_options_init gives, made once."""
    global _DEFAULTS
    if _DEFAULTS is None:
        made = L.Options()
        lib.orvex_options_init(ctypes.byref(made))
        _DEFAULTS = made
    return _DEFAULTS


def _fields(level: Optional[int], dict_size: Optional[int], lc: Optional[int], lp: Optional[int],
            pb: Optional[int], fb: Optional[int], threads: Optional[int]) -> Tuple[Tuple[str, Optional[int]], ...]:
    return (("level", level), ("dict_size", dict_size), ("lc", lc), ("lp", lp), ("pb", pb), ("fast_bytes", fb),
            ("threads", threads))


def _option(field: str, value: int) -> int:
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError("codec options are int or None")
    low, high = _BITS.get(field, _INT32)
    if not low <= value <= high:
        raise ValueError("codec option %s=%d is out of range" % (_KEYWORDS.get(field, field), value))
    return value


def _failure(result: int, words: Dict[int, str], export: str) -> OrvexError:
    try:
        named: int = Result(result)
    except ValueError:
        named = result
    return OrvexError(words.get(named, L.result_text(result)), named, export)


def _taken(lib: ctypes.CDLL, out: ctypes.c_void_p, size: ctypes.c_size_t) -> bytes:
    """The bytes of a block the library handed out, which is given back."""
    try:
        return ctypes.string_at(out.value or 0, size.value)
    finally:
        lib.orvex_free(out)


def compress(
    data: Buffer,
    password: Optional[str] = None,
    *,
    level: Optional[int] = None,
    dict_size: Optional[int] = None,
    lc: Optional[int] = None,
    lp: Optional[int] = None,
    pb: Optional[int] = None,
    fb: Optional[int] = None,
    threads: Optional[int] = None,
) -> bytes:
    """Packs a bytes-like object into a packed buffer and returns it as bytes.

    The options hold for this call only; None (or -1, or 0 for dict_size) asks for the default:
    level 5 (0 to 9), dict_size by level (16 MB at 5; 4096 bytes to 1 GiB), lc 3 (0 to 8), lp 0
    (0 to 4), pb 2 (0 to 4), fb 32 below level 7 and 64 from it (5 to 273), threads 2 where the
    normal method's match finder can use a second thread (1 or 2). No other setting plays a part,
    so calls on several threads with different options run at the same time. With a password
    the stream is scrambled (obfuscation, not encryption: see the README).

    Raises OrvexError: code Result.INCOMPRESSIBLE when the data does not shrink (also for empty
    data), Result.INVALID_ARGUMENT for an option out of range (the message names it and its
    range), Result.NO_MEMORY. ValueError for 2 GiB or more, or an option beyond 32 bits."""
    lib = L.lib()
    options = L.Options.from_buffer_copy(_defaults(lib))
    for field, value in _fields(level, dict_size, lc, lp, pb, fb, threads):
        if value is not None:
            setattr(options, field, _option(field, value))
    key = L.password_utf8(password)
    with L.PinnedBuffer(data) as pinned:
        if pinned.length > _LIMIT:
            raise ValueError("a packed buffer holds less than 2 GiB")
        out = ctypes.c_void_p()
        size = ctypes.c_size_t()
        address = pinned.address or ctypes.addressof(_NO_BYTES)
        result = lib.orvex_compress(address, pinned.length, ctypes.byref(options), key, ctypes.byref(out),
                                    ctypes.byref(size))
        if result == Result.TOO_LARGE:
            raise ValueError("a packed buffer holds less than 2 GiB: %d bytes do not fit with its header"
                             % pinned.length)
        if result == Result.INVALID_ARGUMENT:
            invalid: Optional[bytes] = lib.orvex_options_invalid(ctypes.byref(options))
            field, _, rule = (invalid or b"options: out of range").decode().partition(":")
            raise OrvexError("codec option %s out of range:%s" % (_KEYWORDS.get(field, field), rule),
                             Result.INVALID_ARGUMENT, "orvex_compress")
        if result != Result.OK:
            raise _failure(result, _COMPRESS_FAILURES, "orvex_compress")
        return _taken(lib, out, size)


def decompress(packed: Buffer, password: Optional[str] = None) -> bytes:
    """Restores a packed buffer (bytes-like, exactly its length) and returns the bytes.

    Raises BadPassword when a password was given and the stream does not restore with it,
    OrvexError otherwise: code Result.NOT_PACKED (too short for a header, or no ORVX magic),
    Result.DAMAGED (a corrupt stream, cut short, followed by other bytes, or a header that gives
    no valid original size), Result.TOO_LARGE (2 GiB or more), Result.NO_MEMORY. A wrong password
    is not always detected: in rare cases the result is wrong bytes."""
    key = L.password_utf8(password)
    lib = L.lib()
    with L.PinnedBuffer(packed) as pinned:
        out = ctypes.c_void_p()
        size = ctypes.c_size_t()
        address = pinned.address or ctypes.addressof(_NO_BYTES)
        result = lib.orvex_uncompress(address, pinned.length, key, ctypes.byref(out), ctypes.byref(size))
        if result != Result.OK:
            error = _failure(result, _UNCOMPRESS_FAILURES, "orvex_uncompress")
            if key is not None and result == Result.DAMAGED:
                error = BadPassword("does not restore with this password: " + error.message, error.code, error.export)
            raise error
        return _taken(lib, out, size)
