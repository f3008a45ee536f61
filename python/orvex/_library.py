"""The one place that talks to libOrvex_Packer_U: finding and loading it, the prototypes of the
functions the package calls, and the conversions at the boundary.

Archives go through the handle interface (orvex/orvex_archive.h): each Archive holds a handle of
its own, so nothing here is shared between archives and no lock is held across calls. ctypes
lets go of the interpreter's lock around every foreign call, so calls on different handles run
at the same time. Packed buffers go through orvex_compress and orvex_uncompress
(orvex/orvex_codec.h), which take their options per call: the process-wide options of the flat
codec are neither read nor changed.
"""

from __future__ import annotations

import array
import ctypes
import mmap
import os
import threading
from ctypes import POINTER, Structure, c_char_p, c_int, c_int32, c_int64, c_size_t, c_ssize_t, c_uint32, c_uint64, c_void_p
from typing import Any, List, Optional, Tuple, Union

# The bytes-like objects the package takes (any contiguous buffer works; these are the ones the
# types name).
Buffer = Union[bytes, bytearray, memoryview, mmap.mmap, "array.array[Any]"]

SONAME = "libOrvex_Packer_U.so.1"


class Entry(Structure):
    """orvex_entry, as orvex_archive_next fills it."""

    _fields_ = [
        ("name", c_void_p),  # UTF-8, the handle's until its next step
        ("name_length", c_size_t),
        ("original_size", c_uint64),
        ("payload_size", c_uint64),
        ("original_crc", c_uint32),
        ("payload_crc", c_uint32),
        ("flags", c_uint32),
        ("attributes", c_uint32),
        ("offset", c_int64),
    ]


class Options(Structure):
    """orvex_options, as orvex_options_init fills it."""

    _fields_ = [
        ("size", c_size_t),
        ("level", c_int32),
        ("dict_size", c_uint32),
        ("lc", c_int32),
        ("lp", c_int32),
        ("pb", c_int32),
        ("fast_bytes", c_int32),
        ("match_finder", c_int32),
        ("threads", c_int32),
    ]


class CheckReport(Structure):
    """orvex_check_report; its size is set before the call."""

    _fields_ = [
        ("size", c_size_t),
        ("length", c_int64),
        ("base", c_int64),
        ("entries", c_int64),
        ("deleted", c_int64),
        ("chain_end", c_int64),
        ("bad_offset", c_int64),
        ("damage", c_uint32),
        ("bad_name_length", c_uint32),
        ("unreached_bytes", c_int64),
        ("bytes_after", c_int64),
        ("lost_records", c_int64),
        ("lost_bytes", c_int64),
        ("first_lost", c_int64),
    ]


class SalvageItem(Structure):
    """orvex_salvage_item: one step, as the salvage's callback sees it."""

    _fields_ = [
        ("step", c_int),
        ("offset", c_int64),
        ("bytes", c_int64),
        ("name", c_void_p),  # UTF-8, name_length bytes
        ("name_length", c_size_t),
        ("cause", c_char_p),
    ]


SalvageCallback = ctypes.CFUNCTYPE(c_int, c_void_p, POINTER(SalvageItem))


class SalvageReport(Structure):
    """orvex_salvage_report; size, callback and user are the caller's."""

    _fields_ = [
        ("size", c_size_t),
        ("callback", SalvageCallback),
        ("user", c_void_p),
        ("length", c_int64),
        ("base", c_int64),
        ("records_kept", c_int64),
        ("bytes_kept", c_int64),
        ("records_lost", c_int64),
        ("ranges_skipped", c_int64),
        ("bytes_skipped", c_int64),
    ]


class AddReport(Structure):
    """orvex_add_report: what an add that replaces did with the older entries of its name."""

    _fields_ = [
        ("replaced", c_uint64),
        ("kept", c_uint64),
    ]


class TreeOptions(Structure):
    """orvex_tree_options, as orvex_tree_options_init fills it."""

    _fields_ = [
        ("size", c_size_t),
        ("flags", ctypes.c_uint),
        ("names", c_int),
        ("name_prefix", c_char_p),
        ("password", c_char_p),
        ("threads", c_int),
    ]


class TreeEvent(Structure):
    """orvex_tree_event: what the tree add's callback is told."""

    _fields_ = [
        ("kind", c_int),
        ("note", c_int),
        ("path", c_char_p),
        ("relative", c_char_p),
        ("stored_name", c_char_p),
        ("size", c_uint64),
        ("result", c_int),
        ("message", c_char_p),
        ("entry", POINTER(Entry)),
        ("total_files", c_uint64),
        ("total_bytes", c_uint64),
    ]


TreeCallback = ctypes.CFUNCTYPE(c_int, POINTER(TreeEvent), c_void_p)


class TreeCounts(Structure):
    """orvex_tree_counts."""

    _fields_ = [("added", c_uint64), ("failed", c_uint64), ("skipped", c_uint64), ("noted", c_uint64)]


_R = c_int  # orvex_result
_B = c_char_p  # a UTF-8 string: a path, a name or a password
_P = c_void_p
_H = c_void_p  # orvex_archive *

_PROTOTYPES: List[Tuple[str, Any, Tuple[Any, ...]]] = [
    ("orvex_result_text", c_char_p, (_R,)),
    ("orvex_free", None, (_P,)),
    ("orvex_options_init", None, (POINTER(Options),)),
    ("orvex_options_invalid", c_char_p, (POINTER(Options),)),
    ("orvex_compress", _R, (_P, c_size_t, POINTER(Options), _B, POINTER(_P), POINTER(c_size_t))),
    ("orvex_uncompress", _R, (_P, c_size_t, _B, POINTER(_P), POINTER(c_size_t))),
    ("orvex_archive_open", _R, (_B, ctypes.c_uint, POINTER(_H))),
    ("orvex_archive_open_memory", _R, (_P, c_size_t, ctypes.c_uint, POINTER(_H))),
    ("orvex_archive_close", _R, (_H,)),
    ("orvex_archive_last_error", c_char_p, (_H,)),
    ("orvex_archive_next", _R, (_H, POINTER(Entry))),
    ("orvex_archive_read_entry", _R, (_H, _P, c_size_t, _B, ctypes.c_uint)),
    ("orvex_archive_add_buffer", _R, (_H, _P, c_size_t, _B, _B)),
    ("orvex_archive_add_file", _R, (_H, _B, _B, _B)),
    ("orvex_archive_add_buffer_as", _R, (_H, _P, c_size_t, _B, _B, ctypes.c_uint, POINTER(AddReport))),
    ("orvex_archive_add_file_as", _R, (_H, _B, _B, _B, ctypes.c_uint, POINTER(AddReport))),
    ("orvex_archive_delete_current", _R, (_H,)),
    ("orvex_tree_options_init", None, (POINTER(TreeOptions),)),
    ("orvex_archive_add_tree", _R, (_H, _B, _B, POINTER(TreeOptions), TreeCallback, _P, POINTER(TreeCounts))),
    ("orvex_extract_path", _R, (_B, ctypes.c_uint, _P, c_size_t)),
    ("orvex_archive_extract_entry", _R, (_H, c_int, _B, _B, ctypes.c_uint)),
    ("orvex_archive_check", _R, (_H, POINTER(CheckReport))),
    ("orvex_check_file", _R, (_B, ctypes.c_uint, POINTER(CheckReport))),
    ("orvex_salvage", _R, (_B, _B, ctypes.c_uint, POINTER(SalvageReport))),
]

# The open flags and results of orvex/orvex_archive.h.
OPEN_READ, OPEN_UPDATE, OPEN_PLAIN, OPEN_SFX, OPEN_CREATE = 0x0, 0x1, 0x2, 0x4, 0x8
READ_NO_CHECK = 0x1
SALVAGE_REPLACE = 0x1
TREE_RECURSIVE = 0x1
TREE_NAMES_RELATIVE, TREE_NAMES_FULL, TREE_NAMES_BARE = 0, 1, 2
TREE_BEFORE, TREE_AFTER, TREE_NOTE = 0, 1, 2
TREE_NOTE_NOT_FOLLOWED, TREE_NOTE_UNLISTABLE, TREE_NOTE_CANNOT_HOLD, TREE_NOTE_ARCHIVE, TREE_NOTE_UNCHANGED = 1, 2, 3, 4, 5
TREE_GO_ON, TREE_SKIP, TREE_STOP = 0, 1, 2
# ORVEX_EXTRACT_SAFE: no link on the way followed, no '..', no absolute name, each file whole.
EXTRACT_SAFE = 0x010 | 0x020 | 0x040 | 0x100
SALVAGE_LOST, SALVAGE_KEPT, SALVAGE_SKIPPED, SALVAGE_WRITING = 1, 2, 3, 4
ADD_REPLACE, ADD_UPDATE = 0x1, 0x2
TREE_REPLACE, TREE_UPDATE = 0x2, 0x4

_lib: Optional[ctypes.CDLL] = None
_loading = threading.Lock()  # taken only until the library is loaded


def _candidates() -> List[str]:
    """Where the library is looked for, in order."""
    here = os.path.dirname(os.path.abspath(__file__))
    return [os.path.join(here, SONAME), os.path.join(here, "libOrvex_Packer_U.so"), SONAME]


def _load() -> ctypes.CDLL:
    named = os.environ.get("ORVEX_LIBRARY")
    tried: List[str] = []
    loaded = None
    where = ""
    if named:
        try:
            loaded = ctypes.CDLL(named)
        except OSError as e:
            raise OSError("ORVEX_LIBRARY names %s, which does not load: %s" % (named, e)) from None
        where = named
    else:
        for where in _candidates():
            # A bare soname goes to the system loader; a path only when the file is there.
            if os.sep in where and not os.path.exists(where):
                tried.append("%s (missing)" % where)
                continue
            try:
                loaded = ctypes.CDLL(where)
                break
            except OSError as e:
                tried.append("%s (%s)" % (where, e))
        if loaded is None:
            raise OSError(
                "libOrvex_Packer_U was not found; tried: ORVEX_LIBRARY (not set), %s. Set ORVEX_LIBRARY "
                "to the library's path, or install Orvex so that the system loader finds %s."
                % ("; ".join(tried), SONAME)
            )
    for name, restype, argtypes in _PROTOTYPES:
        try:
            function = getattr(loaded, name)
        except AttributeError:
            raise OSError("%s is not libOrvex_Packer_U (or an older one): it has no %s" % (where, name)) from None
        function.restype = restype
        function.argtypes = argtypes
    return loaded


def lib() -> ctypes.CDLL:
    """The loaded library, loaded on first use."""
    global _lib
    loaded = _lib
    if loaded is None:
        with _loading:
            if _lib is None:
                _lib = _load()
            loaded = _lib
    return loaded


def _check_password(password: Optional[str]) -> None:
    if password is not None and not isinstance(password, str):
        raise TypeError("a password is a str, not %s" % type(password).__name__)


def password_utf8(password: Optional[str]) -> Optional[bytes]:
    """A password for the handle interface and the packed-buffer calls: UTF-8 bytes, NULL for
    none; it gives the key that the flat calls make of the same text."""
    _check_password(password)
    return utf8(password) if password else None


def _lone_surrogate(c: str) -> str:
    code = ord(c)
    if 0xD800 <= code <= 0xDFFF and not 0xDC80 <= code <= 0xDCFF:
        return "\ufffd"
    return c


def utf8(text: str) -> bytes:
    """A name or path as the library takes it: UTF-8, with os.fsdecode's U+DC80 to U+DCFF as the
    file-name bytes they stand for, and any other lone surrogate as U+FFFD."""
    try:
        return text.encode("utf-8", "surrogateescape")
    except UnicodeEncodeError:
        return "".join(map(_lone_surrogate, text)).encode("utf-8", "surrogateescape")


def from_utf8(data: bytes) -> str:
    """A name the library gives, as str: bytes that are not UTF-8 become os.fsdecode's surrogates."""
    return data.decode("utf-8", "surrogateescape")


def path_bytes(path: Any) -> bytes:
    """A path (str, bytes or os.PathLike) as the file system's bytes."""
    return os.fsencode(path)


def result_text(result: int) -> str:
    text: Optional[bytes] = lib().orvex_result_text(result)
    return text.decode() if text else "unknown result"


def last_error(handle: Optional[int]) -> str:
    """The message of the handle's last failure, or with None, of this thread's last failed open
    or close."""
    text: Optional[bytes] = lib().orvex_archive_last_error(handle)
    return from_utf8(text) if text else ""


class _PyBuffer(Structure):
    _fields_ = [
        ("buf", c_void_p),
        ("obj", c_void_p),
        ("len", c_ssize_t),
        ("itemsize", c_ssize_t),
        ("readonly", c_int),
        ("ndim", c_int),
        ("format", c_char_p),
        ("shape", c_void_p),
        ("strides", c_void_p),
        ("suboffsets", c_void_p),
        ("internal", c_void_p),
    ]


_get_buffer = ctypes.pythonapi.PyObject_GetBuffer
_get_buffer.argtypes = [ctypes.py_object, POINTER(_PyBuffer), c_int]
_get_buffer.restype = c_int
_release_buffer = ctypes.pythonapi.PyBuffer_Release
_release_buffer.argtypes = [POINTER(_PyBuffer)]
_release_buffer.restype = None


class PinnedBuffer:
    """The address and length of any contiguous bytes-like object (bytes, bytearray, memoryview,
    mmap, array), without a copy. While pinned, the object cannot be resized and an mmap cannot
    be closed (Python refuses both while a buffer is exported), and it is kept alive."""

    def __init__(self, obj: Any) -> None:
        self._held = False
        if isinstance(obj, str):
            raise TypeError("a bytes-like object is required, not 'str'")
        self._view = _PyBuffer()
        _get_buffer(obj, ctypes.byref(self._view), 0)  # PyBUF_SIMPLE: contiguous bytes
        self._held = True
        self.address: int = self._view.buf or 0
        self.length: int = self._view.len

    def release(self) -> None:
        if self._held:
            self._held = False
            _release_buffer(ctypes.byref(self._view))

    def __enter__(self) -> "PinnedBuffer":
        return self

    def __exit__(self, *exc: object) -> None:
        self.release()

    def __del__(self) -> None:
        self.release()
