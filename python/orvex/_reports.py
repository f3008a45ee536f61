"""What a check and a salvage report, as frozen dataclasses of the library's report structs."""

from __future__ import annotations

import ctypes
import dataclasses
from typing import Optional, Tuple

from . import _library as L
from . import codes as C


@dataclasses.dataclass(frozen=True)
class CheckReport:
    """What a check of an archive found (orvex_check_report). Offsets and lengths are bytes of
    the file or image. ``damage`` holds Damage bits, none for a whole archive; ``message``
    is the library's words for the damage ('' when there is none)."""

    length: int           # bytes of the file or image
    base: int             # where the records start: 0, or the byte after the SFX marker
    entries: int          # records the chain reaches
    deleted: int          # of those, marked deleted
    chain_end: int        # the end of the last record the chain reaches; base when it reaches none
    bad_offset: int       # where the chain first meets damage, or -1
    damage: C.Damage      # what kind of damage: none for a whole archive
    bad_name_length: int  # BROKEN_LINK: the name field's length a header there claims beyond the limit, else 0
    unreached_bytes: int  # bytes from base on that no reached record covers
    bytes_after: int      # of those, the bytes behind chain_end
    lost_records: int     # intact records in the unreached bytes, out of the chain's reach
    lost_bytes: int       # their bytes together
    first_lost: int       # the first one's offset, or -1
    message: str = ""

    @property
    def whole(self) -> bool:
        """True when no damage bit is set (bytes without a record behind the chain are no damage)."""
        return self.damage == 0



def new_check_report() -> L.CheckReport:
    report = L.CheckReport()
    report.size = ctypes.sizeof(L.CheckReport)
    return report


def check_report(report: L.CheckReport, message: str) -> CheckReport:
    fields = {f.name: getattr(report, f.name) for f in dataclasses.fields(CheckReport)
              if f.name not in ("damage", "message")}
    return CheckReport(damage=C.Damage(report.damage), message=message, **fields)


@dataclasses.dataclass(frozen=True)
class SalvageItem:
    """A record or a range of bytes of the damaged file, as a salvage found it: ``offset`` where
    it starts, ``size`` its bytes (a record's extent as its header gives it), ``name`` the
    record's stored name ('' for a range, and for a record without one), ``cause`` why it was
    lost or skipped, in words ('' for a record kept)."""

    offset: int
    size: int
    name: str = ""
    cause: str = ""


@dataclasses.dataclass(frozen=True)
class SalvageReport:
    """What a salvage wrote and left behind (orvex_salvage_report, and its steps): ``kept`` the
    intact records copied into the new archive, ``lost`` the records the chain reaches that are
    not intact, ``skipped`` the ranges of bytes that hold no intact record, each in the order of
    the damaged file."""

    length: int          # bytes of the damaged file
    base: int            # where its records start (after an SFX marker, or 0)
    records_kept: int    # intact records written to the new archive
    bytes_kept: int      # their bytes: the size of the new archive
    records_lost: int    # records the chain reaches that are not intact
    ranges_skipped: int  # ranges of bytes that hold no intact record
    bytes_skipped: int   # their bytes
    kept: Tuple[SalvageItem, ...] = ()
    lost: Tuple[SalvageItem, ...] = ()
    skipped: Tuple[SalvageItem, ...] = ()

    @property
    def complete(self) -> bool:
        """True when nothing was lost: every byte went into a kept record."""
        return self.records_lost == 0 and self.ranges_skipped == 0


def salvage_report(report: L.SalvageReport, kept: Tuple[SalvageItem, ...], lost: Tuple[SalvageItem, ...],
                   skipped: Tuple[SalvageItem, ...]) -> SalvageReport:
    names = ("length", "base", "records_kept", "bytes_kept", "records_lost", "ranges_skipped", "bytes_skipped")
    counts = {name: getattr(report, name) for name in names}
    return SalvageReport(kept=kept, lost=lost, skipped=skipped, **counts)


def salvage_item(item: L.SalvageItem) -> SalvageItem:
    name = L.from_utf8(ctypes.string_at(item.name, item.name_length)) if item.name_length else ""
    cause: Optional[bytes] = item.cause
    return SalvageItem(item.offset, item.bytes, name, L.from_utf8(cause) if cause else "")
