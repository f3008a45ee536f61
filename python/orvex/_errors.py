"""The exceptions of the package. A failure the library reports carries its named result
(``code``, one of orvex.Result) and the function that gave it (``export``); its message is the
library's, naming the cause (the path, the offset, the system's words for errno). A result that
is the operating system's (no such file, read only, exists) is also the OS's own exception
(FileNotFoundError, PermissionError, FileExistsError)."""

from __future__ import annotations

import errno
from typing import Any, List, Optional


class OrvexError(Exception):
    """A failure of the Orvex library or of an archive.

    ``code`` is the library's result and ``export`` the function that returned it; both are None
    when the package itself found the fault (a name it refuses before calling)."""

    def __init__(self, message: str, code: Optional[int] = None, export: Optional[str] = None) -> None:
        super().__init__(message)
        self.message = message
        self.code = code
        self.export = export

    def __str__(self) -> str:
        return self.message


class _OsOrvexError(OrvexError):
    """An OrvexError that is an OSError too; its errno is the class's."""

    errno_value = 0

    def __init__(self, message: str, code: Optional[int] = None, export: Optional[str] = None) -> None:
        OSError.__init__(self, self.errno_value, message)
        self.message = message
        self.code = code
        self.export = export


class BadArchive(OrvexError):
    """Not an archive, or a damaged one (like zipfile.BadZipFile). For a chain cut by damage,
    ``infos`` holds the entries before the damage (``None`` otherwise)."""

    def __init__(self, message: str, code: Optional[int] = None, export: Optional[str] = None,
                 infos: Optional[List[Any]] = None) -> None:
        super().__init__(message, code, export)
        self.infos = infos


class CrcMismatch(BadArchive):
    """An entry's payload or restored bytes do not match the CRC-32 its record gives."""


class BadPassword(OrvexError):
    """An entry or packed buffer does not restore with the password given (or none was given
    for an entry that needs one)."""


class ArchiveBusy(OrvexError):
    """Another opener (another process, or another Archive of this one) holds the archive
    file's lock."""


class UnsafeName(OrvexError):
    """A stored name that extraction refuses: empty, absolute, with a '..' component, or leading
    through a symbolic link below the target folder."""


class NotFound(_OsOrvexError, FileNotFoundError):
    """The file does not exist (also a FileNotFoundError)."""

    errno_value = errno.ENOENT


class ReadOnly(_OsOrvexError, PermissionError):
    """The archive or file cannot be written: opened for reading, a file or folder without write
    permission, a self-extracting archive's records (also a PermissionError)."""

    errno_value = errno.EACCES


class Exists(_OsOrvexError, FileExistsError):
    """The target exists (also a FileExistsError)."""

    errno_value = errno.EEXIST
