"""The one place that talks to libOrvex_Packer_U: finding and loading it, the prototypes of its
exports, the lock that serialises every call, and the conversions at the boundary.

The library keeps its state per process (the codec options, one open archive file, one open
memory archive) and takes no lock itself, so every call goes through ``LOCK``.
"""

from __future__ import annotations

import ctypes
import os
import sys
import threading
from ctypes import POINTER, Structure, c_char_p, c_int, c_int32, c_ssize_t, c_uint16, c_uint32, c_void_p
from typing import Any, List, Optional, Tuple

SONAME = "libOrvex_Packer_U.so.1"

# Held around every call into the library, and across the steps that must not interleave (a
# listing walk, an extraction with its CRC checks). Re-entrant: the progress callback of a batch
# add runs inside the call that holds it.
LOCK = threading.RLock()

_UTF16 = "utf-16-le" if sys.byteorder == "little" else "utf-16-be"


class ArchiveInfo(Structure):
    """The 32-byte record that the GetArchiveInfo exports fill."""

    _fields_ = [
        ("OriginalCRC", c_uint32),
        ("PayloadCRC", c_uint32),
        ("OriginalSize", c_int32),
        ("PayloadSize", c_int32),
        ("Flags", c_uint32),
        ("Attributes", c_uint32),
        ("Name", c_void_p),  # the library's name block, reused from call to call
    ]


assert ctypes.sizeof(ArchiveInfo) == 32

# The callback of Orvex_DLL_Archive_AddFiles: (const char16_t *path, int32_t value) -> int32_t.
ADD_FILES_CALLBACK = ctypes.CFUNCTYPE(c_int32, c_void_p, c_int32)

_S = c_ssize_t  # results that are addresses or handles (intptr_t): never ctypes' default int
_I = c_int32
_W = c_char_p  # a UTF-16 string, passed as the bytes that wide() makes
_P = c_void_p

_PROTOTYPES: List[Tuple[str, Any, Tuple[Any, ...]]] = [
    ("Orvex_DLL_Compress", _S, (_P, POINTER(c_int32), _W)),
    ("Orvex_DLL_UnCompress", _S, (_P, POINTER(c_int32), _W)),
    ("Orvex_DLL_SetOptions", _I, (_I, _I, _I, _I, _I, _I, _I)),
    ("Orvex_DLL_FreeBuffer", _I, (_P,)),
    ("Orvex_DLL_Archive_Create", _S, (_W,)),
    ("Orvex_DLL_Archive_Read", _S, (_W,)),
    ("Orvex_DLL_Archive_Update", _S, (_W,)),
    ("Orvex_DLL_Archive_ReadSFX", _S, (_W,)),
    ("Orvex_DLL_Archive_UpdateSFX", _S, (_W,)),
    ("Orvex_DLL_Archive_Close", _I, ()),
    ("Orvex_DLL_Archive_FindFirst", _I, ()),
    ("Orvex_DLL_Archive_FindNext", _I, ()),
    ("Orvex_DLL_Archive_GetArchiveInfo", _I, (POINTER(ArchiveInfo),)),
    ("Orvex_DLL_Archive_GetCRC", _I, ()),
    ("Orvex_DLL_Archive_DeleteRecord", _I, ()),
    ("Orvex_DLL_Archive_Compress", _I, (_W, _I, _W)),
    ("Orvex_DLL_Archive_CompressMem", _I, (_P, _I, _W, _W)),
    ("Orvex_DLL_Archive_AddFiles", _I, (_W, _I, _I, _W, ADD_FILES_CALLBACK)),
    ("Orvex_DLL_Archive_SetThreads", _I, (_I,)),
    ("Orvex_DLL_Archive_ExtractMem", _I, (_P, _I, _W)),
    ("Orvex_DLL_MemArchive_Read", _S, (_P, _I)),
    ("Orvex_DLL_MemArchive_Close", _I, ()),
    ("Orvex_DLL_MemArchive_FindFirst", _I, ()),
    ("Orvex_DLL_MemArchive_FindNext", _I, ()),
    ("Orvex_DLL_MemArchive_GetArchiveInfo", _I, (POINTER(ArchiveInfo),)),
    ("Orvex_DLL_MemArchive_GetCRC", _I, ()),
    ("Orvex_DLL_MemArchive_ExtractMem", _I, (_P, _I, _W)),
]

_lib: Optional[ctypes.CDLL] = None

# The one ArchiveInfo of the process. Its Name slot starts NULL and from then on only ever holds
# what a GetArchiveInfo call stored, so the library resizes one name block instead of making a
# new one per call (which would grow the process with every entry listed).
INFO = ArchiveInfo()


def _candidates() -> List[str]:
    """Where the library is looked for, in order."""
    here = os.path.dirname(os.path.abspath(__file__))
    return [os.path.join(here, SONAME), os.path.join(here, "libOrvex_Packer_U.so"), SONAME]


def lib() -> ctypes.CDLL:
    """The loaded library, loaded on first use. Call with LOCK held."""
    global _lib
    if _lib is not None:
        return _lib
    named = os.environ.get("ORVEX_LIBRARY")
    tried: List[str] = []
    loaded = None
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
            raise OSError("%s is not libOrvex_Packer_U: it has no %s" % (where, name)) from None
        function.restype = restype
        function.argtypes = argtypes
    _lib = loaded
    return loaded


def wide(text: Optional[str]) -> Optional[bytes]:
    """A str as the NUL-terminated UTF-16 the library takes; None stays NULL. Lone surrogates
    pass through unchanged: U+DC80 to U+DCFF are how Python (os.fsdecode) and the library both
    carry a file-name byte that is not UTF-8."""
    if text is None:
        return None
    return text.encode(_UTF16, "surrogatepass") + b"\0\0"


def password_arg(password: Optional[str]) -> Optional[bytes]:
    if password is not None and not isinstance(password, str):
        raise TypeError("a password is a str, not %s" % type(password).__name__)
    return wide(password) if password else None


def from_wide(address: Optional[int]) -> str:
    """The NUL-terminated UTF-16 string at address (the library's, a path short enough to be
    read a unit at a time), as a str."""
    if not address:
        return ""
    units = ctypes.cast(address, POINTER(c_uint16))
    n = 0
    while units[n]:
        n += 1
    return ctypes.string_at(address, 2 * n).decode(_UTF16, "surrogatepass")


_libc = ctypes.CDLL(None)
_libc.malloc_usable_size.restype = ctypes.c_size_t
_libc.malloc_usable_size.argtypes = [c_void_p]


def name_at(address: Optional[int]) -> str:
    """The name in the block that the GetArchiveInfo exports keep in the Name slot, as a str. The
    block is the library's own allocation from the C library's malloc, so its size bounds the
    read: the units are decoded where they lie, at C speed whatever the name's length, and the
    name ends at the first NUL among them."""
    if not address:
        return ""
    size = _libc.malloc_usable_size(address) & ~1
    text = str(memoryview((ctypes.c_char * size).from_address(address)), _UTF16, "surrogatepass")
    end = text.find("\0")
    return text[:end] if end >= 0 else text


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
