"""The checks and the salvage of an archive file that need not open: orvex.check and
orvex.salvage."""

from __future__ import annotations

import ctypes
import errno
import os
from typing import Any, Dict, List, Optional

from . import _library as L
from ._archive import Progress, StrPath, _error, _path_text
from ._errors import BadArchive, OrvexError
from ._reports import CheckReport, SalvageItem, SalvageReport, check_report, new_check_report, salvage_item, salvage_report
from .codes import Result


def _not_a_folder(path: str) -> None:
    if os.path.isdir(path):
        raise IsADirectoryError(errno.EISDIR, "is a directory", path)


def check(path: StrPath) -> CheckReport:
    """Surveys the archive file at path as Archive.check() does, also when it does not open as
    an archive (its first record damaged): plain or self-extracting, read under the readers'
    shared lock. Returns the report, damaged or whole. Raises BadArchive when no intact record
    lies anywhere in the file (an empty file too), NotFound, ArchiveBusy (a writer holds it),
    IsADirectoryError, OrvexError."""
    text = _path_text(path)
    _not_a_folder(text)
    report = new_check_report()
    result = L.lib().orvex_check_file(L.path_bytes(text), 0, ctypes.byref(report))
    message = L.last_error(None)
    if result not in (Result.OK, Result.DAMAGED):
        raise _error(result, message, "orvex_check_file")
    return check_report(report, message if result == Result.DAMAGED else "")


def salvage(damaged: StrPath, out: StrPath, *, replace: bool = False,
            progress: Optional[Progress] = None) -> SalvageReport:
    """Copies every intact record of the archive file damaged (plain or self-extracting, its chain
    broken anywhere; only read) into a new plain archive at out, in their order in the file, and
    returns what was kept, lost and skipped (SalvageReport.complete: nothing was lost).

    out is written whole or not at all. An existing out raises Exists (a FileExistsError) unless
    replace is true; even then only a regular file with a write permission bit and no other
    hard link is replaced (ReadOnly without a write bit; OrvexError for a link, a FIFO, a device
    or damaged itself). progress(name, error) is called for each record kept (error None), each
    record lost and each range of bytes skipped (error a BadArchive with the offset and the
    cause; name '' for a range); a truthy answer stops the salvage before anything is written,
    and OrvexError with code Result.STOPPED is raised. An exception in progress stops it too and
    is raised. Raises BadArchive when no intact record lies anywhere in damaged, NotFound (damaged,
    or out's folder), ArchiveBusy (a writer holds damaged), IsADirectoryError, OrvexError."""
    source = _path_text(damaged)
    target = _path_text(out)
    _not_a_folder(source)
    _not_a_folder(target)
    found: Dict[int, List[SalvageItem]] = {L.SALVAGE_KEPT: [], L.SALVAGE_LOST: [], L.SALVAGE_SKIPPED: []}
    raised: List[BaseException] = []

    def step(user: Any, pointer: Any) -> int:
        try:
            item = pointer.contents
            if item.step not in found:
                return 0
            taken = salvage_item(item)
            found[item.step].append(taken)
            if progress is None:
                return 0
            error: Optional[BaseException] = None
            if item.step == L.SALVAGE_LOST:
                error = BadArchive("%s: lost the record at offset %d: %s" % (source, taken.offset, taken.cause),
                                   Result.DAMAGED, "orvex_salvage")
            elif item.step == L.SALVAGE_SKIPPED:
                error = BadArchive("%s: skipped %d bytes at offset %d: %s" % (source, taken.size, taken.offset,
                                                                            taken.cause),
                                   Result.DAMAGED, "orvex_salvage")
            return 1 if progress(taken.name, error) else 0
        except BaseException as e:  # the library cannot carry it: stop, and raise it after the call
            raised.append(e)
            return 1

    report = L.SalvageReport()
    report.size = ctypes.sizeof(L.SalvageReport)
    callback = L.SalvageCallback(step)
    report.callback = callback
    result = L.lib().orvex_salvage(L.path_bytes(source), L.path_bytes(target),
                                   L.SALVAGE_REPLACE if replace else 0, ctypes.byref(report))
    message = L.last_error(None)
    if raised:
        raise raised[0]
    if result != Result.OK:
        error = _error(result, message, "orvex_salvage")
        if result == Result.EXISTS and not replace:
            said = "it is replaced only with ORVEX_SALVAGE_REPLACE"  # the C flag's name, not the keyword
            told = "give replace=True to replace it"
            error.message = error.message.replace(said, told) if said in error.message else "%s; %s" % (
                error.message, told)
        raise error
    return salvage_report(report, tuple(found[L.SALVAGE_KEPT]), tuple(found[L.SALVAGE_LOST]),
                          tuple(found[L.SALVAGE_SKIPPED]))
