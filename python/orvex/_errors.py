"""The exceptions of the package. A failure the library reports carries its result code and
the name of the export that gave it; a failure whose cause is the operating system's is raised
as the OS's own exception (FileNotFoundError, PermissionError, IsADirectoryError, ...)."""

from __future__ import annotations

from typing import Optional


class OrvexError(Exception):
    """A failure of the Orvex library or of an archive.

    ``code`` is the library's result (0 or negative) and ``export`` the exported function that
    returned it; both are None when the package itself found the fault (a CRC that does not
    match, an unsafe name)."""

    def __init__(self, message: str, code: Optional[int] = None, export: Optional[str] = None) -> None:
        super().__init__(message)
        self.code = code
        self.export = export

    def __str__(self) -> str:
        text = super().__str__()
        if self.export is not None:
            text += " (%s returned %d)" % (self.export, self.code)
        return text


class BadArchive(OrvexError):
    """Not an archive, or a damaged one (like zipfile.BadZipFile)."""


class CrcMismatch(BadArchive):
    """An entry's payload or restored bytes do not match the CRC-32 its record gives."""


class BadPassword(OrvexError):
    """An entry or packed buffer does not restore with the password given (or none was given
    for an entry that needs one)."""


class ArchiveBusy(OrvexError):
    """The library keeps one open archive file and one memory archive per process, and one of
    them is already open here; or another process holds the archive file's lock."""


class UnsafeName(OrvexError):
    """A stored name that extraction refuses: empty, absolute, with a '..' component, or leading
    through a symbolic link below the target folder."""
