"""Packed buffers: compress and decompress."""

from __future__ import annotations

import ctypes
import threading
from typing import Dict, Optional, Tuple

from . import _library as L
from ._library import Buffer
from . import codes as C
from ._errors import BadPassword, OrvexError

_LIMIT = 2**31 - 1  # lengths are signed 32-bit at the interface
# An address for an empty input, which must not look like NULL ("no data").
_NO_BYTES = ctypes.create_string_buffer(1)

_COMPRESS_FAILURES = {
    C.COMPRESS_NOTHING_DONE: "no data",
    C.COMPRESS_NO_MEMORY: "out of memory",
    C.COMPRESS_CANNOT_SHRINK: "the data does not shrink (a packed buffer is never longer than its input, and an empty "
    "input has nothing to pack)",
    C.COMPRESS_CODEC_FAILED: "the encoder refused the options or failed",
}
_UNCOMPRESS_FAILURES = {
    C.UNCOMPRESS_NOT_RESTORED: "not a packed buffer, or its stream is corrupt",
    C.UNCOMPRESS_NO_MEMORY: "out of memory, or the header gives no valid original size",
    C.UNCOMPRESS_STREAM_ENDS: "the stream ends before the original size is restored",
    C.UNCOMPRESS_INVALID: "the stream is invalid (unsupported properties)",
    C.UNCOMPRESS_TRAILING_BYTES: "bytes follow the end of the stream",
}


class _OptionsGate:
    """Orvex_DLL_Compress packs with the process's one set of options. Calls that want the set
    in force run at the same time; a call that wants another set waits until they are done, sets
    it and runs, and calls that come meanwhile wait behind it, so neither kind starves."""

    def __init__(self) -> None:
        self._cond = threading.Condition(threading.Lock())
        self._current: Optional[Tuple[int, ...]] = None
        self._running = 0
        self._wanted: Dict[Tuple[int, ...], int] = {}  # the sets that waiting calls want

    def _may_run(self, options: Tuple[int, ...]) -> bool:
        if self._running == 0:
            return True
        return self._current == options and not any(o != options for o in self._wanted)

    def enter(self, options: Tuple[int, ...]) -> None:
        with self._cond:
            if not self._may_run(options):
                self._wanted[options] = self._wanted.get(options, 0) + 1
                try:
                    self._cond.wait_for(lambda: self._may_run(options))
                finally:
                    self._wanted[options] -= 1
                    if not self._wanted[options]:
                        del self._wanted[options]
            if self._current != options:
                L.lib().Orvex_DLL_SetOptions(*options)
                self._current = options
            self._running += 1

    def leave(self) -> None:
        with self._cond:
            self._running -= 1
            if self._running == 0:
                self._cond.notify_all()


_GATE = _OptionsGate()


def _option(value: Optional[int], default: int) -> int:
    if value is None:
        return default
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError("codec options are int or None")
    if not -(2**31) <= value < 2**31:
        raise ValueError("codec option %d is out of range" % value)
    return value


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

    The options go to the LZMA encoder as they are; None asks for its default (level 5: a 16 MB
    dictionary, lc 3, lp 0, pb 2, 32 fast bytes). They hold for this call only. With a password
    the stream is scrambled (obfuscation, not encryption: see the README).

    Raises OrvexError: code -2 when the data does not shrink (also for empty data), -3 when the
    encoder refuses the options, -1 out of memory. ValueError for 2 GiB or more."""
    options = (
        _option(level, -1),
        _option(dict_size, 0),
        _option(lc, -1),
        _option(lp, -1),
        _option(pb, -1),
        _option(fb, -1),
        _option(threads, -1),
    )
    key = L.password_wide(password)
    lib = L.lib()
    with L.PinnedBuffer(data) as pinned:
        if pinned.length > _LIMIT:
            raise ValueError("a packed buffer holds less than 2 GiB")
        size = ctypes.c_int32(pinned.length)
        address = pinned.address or ctypes.addressof(_NO_BYTES)
        _GATE.enter(options)
        try:
            result = lib.Orvex_DLL_Compress(address, ctypes.byref(size), key)
        finally:
            _GATE.leave()
        if result <= 0:
            raise OrvexError(_COMPRESS_FAILURES.get(result, "failed"), result, "Orvex_DLL_Compress")
        try:
            return ctypes.string_at(result, size.value)
        finally:
            lib.Orvex_DLL_FreeBuffer(result)


def decompress(packed: Buffer, password: Optional[str] = None) -> bytes:
    """Restores a packed buffer (bytes-like, exactly its length) and returns the bytes.

    Raises BadPassword when a password was given and the buffer does not restore with it,
    OrvexError otherwise (code 0: not a packed buffer or a corrupt stream; -2 cut short;
    -3 invalid; -4 bytes after the stream). A wrong password is not always detected: in rare
    cases the result is wrong bytes."""
    key = L.password_wide(password)
    lib = L.lib()
    with L.PinnedBuffer(packed) as pinned:
        if pinned.length > _LIMIT:
            raise OrvexError(_UNCOMPRESS_FAILURES[C.UNCOMPRESS_NOT_RESTORED], C.UNCOMPRESS_NOT_RESTORED, "Orvex_DLL_UnCompress")
        size = ctypes.c_int32(pinned.length)
        address = pinned.address or ctypes.addressof(_NO_BYTES)
        # The options play no part in restoring: no gate.
        result = lib.Orvex_DLL_UnCompress(address, ctypes.byref(size), key)
        if result <= 0:
            kind = BadPassword if key is not None and result != C.UNCOMPRESS_NO_MEMORY else OrvexError
            message = _UNCOMPRESS_FAILURES.get(result, "failed")
            if kind is BadPassword:
                message = "does not restore with this password: " + message
            raise kind(message, result, "Orvex_DLL_UnCompress")
        try:
            return ctypes.string_at(result, size.value)
        finally:
            lib.Orvex_DLL_FreeBuffer(result)
