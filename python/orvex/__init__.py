"""Orvex from Python: packed buffers and archives over libOrvex_Packer_U, in the manner of zipfile.

    import orvex

    packed = orvex.compress(data)                 # bytes-like in, bytes out
    assert orvex.decompress(packed) == data

    with orvex.Archive("notes.orvx", "w") as ar:  # "r" read, "a" append, "w" create/replace
        ar.writestr("hello.txt", b"hello")
        ar.write_tree("docs", pattern="*.txt")
    with orvex.Archive("notes.orvx") as ar:
        for info in ar:
            print(info.name, info.size, info.packed_size)
        ar.extractall("out")                     # safe names only, both CRC-32 values checked
        report = ar.check()                      # the chain and every byte it does not reach
    orvex.salvage("cut.orvx", "saved.orvx")      # the intact records of a damaged archive

The library is found through ORVEX_LIBRARY (a path), else in this package's folder, else by the
system loader (libOrvex_Packer_U.so.1). Each Archive is a handle of its own: any number may be
open at once, and calls on different archives run at the same time on different threads.
Passwords scramble, they do not encrypt (see the README).
"""

from . import codes
from ._archive import Archive, EntryFile, EntryInfo, is_archive
from ._codec import compress, decompress
from ._reports import CheckReport, SalvageItem, SalvageReport
from ._salvage import check, salvage
from .codes import ATTR_ARCHIVE, ATTR_READONLY, Damage, Result
from ._errors import (ArchiveBusy, BadArchive, BadPassword, CrcMismatch, Exists, NotFound, OrvexError, ReadOnly,
                      UnsafeName)

__version__ = "1.0.0"

__all__ = [
    "ATTR_ARCHIVE",
    "ATTR_READONLY",
    "Archive",
    "ArchiveBusy",
    "BadArchive",
    "BadPassword",
    "CheckReport",
    "CrcMismatch",
    "Damage",
    "EntryFile",
    "EntryInfo",
    "Exists",
    "NotFound",
    "OrvexError",
    "ReadOnly",
    "Result",
    "SalvageItem",
    "SalvageReport",
    "UnsafeName",
    "check",
    "codes",
    "compress",
    "decompress",
    "is_archive",
    "salvage",
]
