"""Archives: the archive file (plain or self-extracting) and the memory archive, behind one class
in the manner of zipfile.ZipFile, each on a handle of the library's handle interface."""

from __future__ import annotations

import ctypes
import errno
import io
import mmap
import os
import stat
import threading
from typing import Any, Callable, Iterator, List, Optional, Sequence, Tuple, Union

from . import _library as L
from . import codes as C
from ._errors import (ArchiveBusy, BadArchive, BadPassword, CrcMismatch, Exists, NotFound, OrvexError, ReadOnly,
                      UnsafeName)
from .codes import ATTR_READONLY, FLAG_COMPRESSED, FLAG_DELETED, FLAG_PASSWORD, Result
from ._reports import CheckReport, check_report, new_check_report

_LIMIT = 2**31 - 1
_NAME_MODES = ("relative", "full", "bare", "path")

StrPath = Union[str, "os.PathLike[str]"]
Buffer = L.Buffer
# What Archive() opens: a path, or an image in memory (a bytes-like object, io.BytesIO, an open
# binary file).
Source = Union[StrPath, Buffer, io.BytesIO, io.BufferedIOBase, io.RawIOBase]
Member = Union[str, "EntryInfo"]
# progress(name, error): called after each entry or file, error None when it went well; a truthy
# answer stops the run.
Progress = Callable[[str, Optional[BaseException]], Any]

_ERRORS = {
    Result.NOT_FOUND: NotFound,
    Result.NOT_AN_ARCHIVE: BadArchive,
    Result.DAMAGED: BadArchive,
    Result.IN_USE: ArchiveBusy,
    Result.BAD_PASSWORD: BadPassword,
    Result.CRC_MISMATCH: CrcMismatch,
    Result.UNSAFE_NAME: UnsafeName,
    Result.EXISTS: Exists,
    Result.READ_ONLY: ReadOnly,
}


def _error(result: int, message: str, export: str) -> OrvexError:
    """The exception for a handle function's failure, with the library's message."""
    try:
        named = Result(result)
    except ValueError:
        return OrvexError(message or "result %d" % result, result, export)
    kind: type[OrvexError] = _ERRORS.get(named, OrvexError)
    return kind(message or L.result_text(result), named, export)


class EntryInfo:
    """One record of an archive, as listed. ``name`` is the stored name ('' for none), ``size``
    the original bytes, ``packed_size`` the payload's bytes in the archive, ``crc`` and
    ``payload_crc`` the CRC-32 values of the original bytes and of the payload as stored,
    ``attributes`` the attribute word (0x20 for a file, plus 0x01 read-only), ``offset`` where
    its record starts in the file or image, ``index`` its place in the chain from 0."""

    __slots__ = ("name", "size", "packed_size", "flags", "attributes", "crc", "payload_crc", "index", "offset")

    def __init__(self, entry: L.Entry, name: str, index: int) -> None:
        self.name: str = name
        self.size: int = entry.original_size
        self.packed_size: int = entry.payload_size
        self.flags: int = entry.flags
        self.attributes: int = entry.attributes
        self.crc: int = entry.original_crc
        self.payload_crc: int = entry.payload_crc
        self.index: int = index
        self.offset: int = entry.offset

    @property
    def compressed(self) -> bool:
        """True for a packed payload, False for bytes stored as they are."""
        return bool(self.flags & FLAG_COMPRESSED)

    @property
    def password(self) -> bool:
        """True when the entry was scrambled with a password."""
        return bool(self.flags & FLAG_PASSWORD)

    @property
    def deleted(self) -> bool:
        """True for a record marked deleted (dropped when the archive is compacted)."""
        return bool(self.flags & FLAG_DELETED)

    @property
    def read_only(self) -> bool:
        return bool(self.attributes & ATTR_READONLY)

    def __repr__(self) -> str:
        marks = "".join(
            " " + word for word, on in (("stored", not self.compressed), ("password", self.password),
                                        ("deleted", self.deleted)) if on
        )
        return "<EntryInfo %r size=%d packed_size=%d%s>" % (self.name, self.size, self.packed_size, marks)


class EntryFile(io.BufferedIOBase):
    """An entry's bytes as a read-only, seekable binary file (what Archive.open returns). The
    entry is restored and checked whole when it is opened."""

    def __init__(self, data: bytearray, name: str) -> None:
        super().__init__()
        self._data = memoryview(data)
        self._at = 0
        self.name = name

    def readable(self) -> bool:
        return True

    def seekable(self) -> bool:
        return True

    def writable(self) -> bool:
        return False

    def _open_view(self) -> memoryview:
        if self.closed:
            raise ValueError("I/O operation on a closed entry file")
        return self._data

    def read(self, size: Optional[int] = -1) -> bytes:
        data = self._open_view()
        end = len(data) if size is None or size < 0 else min(len(data), self._at + size)
        start, self._at = self._at, max(self._at, end)
        return bytes(data[start:end])

    def read1(self, size: int = -1) -> bytes:
        return self.read(size)

    def readinto(self, buffer: Any) -> int:
        data = self._open_view()
        with memoryview(buffer) as target:
            flat = target.cast("B")
            n = max(0, min(len(flat), len(data) - self._at))
            flat[:n] = data[self._at:self._at + n]
        self._at += n
        return n

    def seek(self, offset: int, whence: int = io.SEEK_SET) -> int:
        data = self._open_view()
        base = {io.SEEK_SET: 0, io.SEEK_CUR: self._at, io.SEEK_END: len(data)}.get(whence)
        if base is None:
            raise ValueError("invalid whence (%r)" % (whence,))
        if base + offset < 0:
            raise ValueError("negative seek position %d" % (base + offset))
        self._at = base + offset
        return self._at

    def tell(self) -> int:
        self._open_view()
        return self._at

    def close(self) -> None:
        if not self.closed:
            self._data.release()
        super().close()


_NAME_BREAKS = (("\n", "a line feed"), ("\r", "a carriage return"), ("\0", "a NUL"))

# The five bytes Windows-1252 leaves undefined, which the archives' code page maps to the C1
# controls of the same value (Python's codec refuses them).
_UNDEFINED_1252 = {c: "x" for c in (0x81, 0x8D, 0x8F, 0x90, 0x9D)}


def _stored_length(name: str) -> int:
    """The bytes the library stores for name: its Windows-1252 bytes when the code page holds every
    character, else UTF-8."""
    try:
        return len(name.translate(_UNDEFINED_1252).encode("cp1252"))
    except UnicodeEncodeError:
        return len(L.utf8(name))


def _name_problem(name: str) -> Optional[str]:
    """Why name cannot be stored, or None, told before anything is read: a name with a line feed
    or a carriage return would read two ways (the library refuses it too), a NUL cannot even be
    passed, and a name field, its line feed included, holds at most NAME_LENGTH_MAX bytes."""
    found = [(name.index(c), words) for c, words in _NAME_BREAKS if c in name]
    if found:
        return "an entry name cannot hold %s (the archive file's reader would end the name there)" % min(found)[1]
    if len(name) >= C.NAME_LENGTH_MAX or _stored_length(name) >= C.NAME_LENGTH_MAX:
        return "an entry name of %d characters: a stored name holds fewer than %d bytes" % (
            len(name), C.NAME_LENGTH_MAX)
    return None


def _refuse_bad_name(name: str) -> None:
    problem = _name_problem(name)
    if problem:
        shown = name if len(name) <= 80 else name[:60] + "..."
        raise ValueError("%r: %s" % (shown, problem))


_EXISTING = {"replace": L.ADD_REPLACE, "update": L.ADD_UPDATE, "keep": 0}
_TREE_EXISTING = {L.ADD_REPLACE: L.TREE_REPLACE, L.ADD_UPDATE: L.TREE_UPDATE, 0: 0}


def _existing_flags(existing: str) -> int:
    """The add flags of the existing keyword of write, writestr and write_tree."""
    try:
        return _EXISTING[existing]
    except (KeyError, TypeError):
        raise ValueError("existing must be 'replace', 'update' or 'keep', not %r" % (existing,)) from None


def _path_text(path: Any) -> str:
    text = os.fspath(path)
    if isinstance(text, bytes):
        text = os.fsdecode(text)
    if not isinstance(text, str):
        raise TypeError("a path is a str or os.PathLike, not %s" % type(path).__name__)
    if not text:
        raise ValueError("an empty path")
    return text


def _identity(path: str) -> Optional[Tuple[int, int]]:
    try:
        st = os.stat(path)
    except OSError:
        return None
    return st.st_dev, st.st_ino


def _memory_of(source: Any) -> Tuple[Any, Optional[mmap.mmap]]:
    """The bytes-like object that holds the image of source, and the mapping made for it."""
    if isinstance(source, io.BytesIO):
        return source.getbuffer(), None  # the BytesIO cannot be resized while it is held
    if isinstance(source, io.TextIOBase):
        raise TypeError("a memory archive reads a binary file, not a text file")
    if hasattr(source, "read") and not isinstance(source, (bytes, bytearray, memoryview, mmap.mmap)):
        try:
            fd = source.fileno()
        except (OSError, AttributeError, ValueError):
            fd = None
        if fd is not None and os.fstat(fd).st_size > 0:
            mapped = mmap.mmap(fd, 0, access=mmap.ACCESS_READ)
            return mapped, mapped
        data = source.read()
        if not isinstance(data, (bytes, bytearray)):
            raise TypeError("a memory archive reads a binary file, not a text file")
        return data, None
    return source, None


class Archive:
    """An Orvex archive, used like zipfile.ZipFile.

    ``Archive(path, mode)`` opens an archive file: "r" to read, "a" to append (a missing or
    empty file becomes a new archive), "w" to create or replace (the new archive takes the
    path's place when it is closed). Self-extracting archives are recognised for "r" and "a".
    ``Archive(image)`` reads an archive image in memory (bytes, bytearray, memoryview, mmap,
    io.BytesIO, or an open binary file, which is mapped when it has a fileno()), plain or
    self-extracting, without copying it; the buffer is held, and cannot be resized or closed,
    until the archive is closed.

    Any number of archives may be open at once, and calls on different archives run at the
    same time on different threads; calls on one archive from several threads take turns."""

    def __init__(self, file: Source, mode: str = "r") -> None:
        if mode not in ("r", "a", "w"):
            raise ValueError("mode must be 'r', 'a' or 'w', not %r" % (mode,))
        self.mode = mode
        self.sfx = False
        self._handle: Optional[int] = None
        self._lock = threading.RLock()
        self._pinned: Optional[L.PinnedBuffer] = None
        self._mapped: Optional[mmap.mmap] = None
        self._reached: Optional[List[EntryInfo]] = None  # the entries of the last whole walk
        self._damage: Optional[str] = None  # how that walk ended at damage
        self._cursor: Optional[int] = None  # the index of the handle's current entry
        self._ended = True  # the next step gives the first entry
        self._entry = L.Entry()
        self._first: Optional[EntryInfo] = None  # the first entry, read at open
        self._identity: Optional[Tuple[int, int]] = None  # the file's device and inode at open
        self._flags = 0
        self._adding_tree = False  # inside the library's tree add, whose callback may not use the handle
        if isinstance(file, (str, os.PathLike)):
            self.filename: Optional[str] = _path_text(file)
            self._open_file(self.filename, mode)
        else:
            if mode != "r":
                raise ValueError("a memory archive is read-only: mode 'r' only")
            self.filename = None
            image, self._mapped = _memory_of(file)
            try:
                pinned = L.PinnedBuffer(image)
            except BaseException:
                if self._mapped is not None:
                    self._mapped.close()
                raise
            self._pinned = pinned
            try:
                self._open_memory()
            except BaseException:
                self._let_go()
                raise

    # ---- opening and closing ---------------------------------------------------------------

    def _open_file(self, path: str, mode: str) -> None:
        if os.path.isdir(path):
            raise IsADirectoryError(errno.EISDIR, "is a directory", path)
        flags = {"r": L.OPEN_READ, "a": L.OPEN_UPDATE, "w": L.OPEN_CREATE}[mode]
        if mode == "a":
            try:
                st = os.stat(path)
                empty = stat.S_ISREG(st.st_mode) and st.st_size == 0
            except FileNotFoundError:
                empty = True
            if empty:
                # An update open creates no file and refuses an empty one: both are an archive
                # without entries here, built beside the path and put in its place at close.
                flags = L.OPEN_CREATE
        self._handle = self._open(L.lib().orvex_archive_open, L.path_bytes(path), flags)
        self._flags = flags
        self._identity = _identity(path)
        if flags != L.OPEN_CREATE:
            self._first = self._step()  # which tells whether the records follow an SFX marker

    def _open_memory(self) -> None:
        assert self._pinned is not None
        if self._pinned.length > _LIMIT:
            raise BadArchive("an archive image is smaller than 2 GiB; this one has %d bytes" % self._pinned.length,
                             Result.TOO_LARGE, "orvex_archive_open_memory")
        if self._pinned.length == 0:
            raise BadArchive("not an archive image: it is empty", Result.NOT_AN_ARCHIVE, "orvex_archive_open_memory")
        self._handle = self._open(L.lib().orvex_archive_open_memory, self._pinned.address, self._pinned.length, 0)
        self._first = self._step()

    def _open(self, function: Any, *args: Any) -> int:
        out = ctypes.c_void_p()
        result = function(*args, ctypes.byref(out))
        if result != Result.OK:
            raise _error(result, L.last_error(None), function.__name__)
        handle: int = out.value or 0
        return handle

    def _reopen(self) -> bool:
        """Puts a fresh reading handle on the same image or file in place of this one, standing
        before the first entry: the way back for a reader, since the end of a walk costs a look
        at the whole file for records beyond the chain's reach. False (and nothing changed) when
        the path names another file now."""
        assert self._handle is not None
        lib = L.lib()
        flags = self._flags | (L.OPEN_SFX if self.sfx else L.OPEN_PLAIN)
        if self._pinned is not None:
            fresh = self._open(lib.orvex_archive_open_memory, self._pinned.address, self._pinned.length, flags)
        else:
            assert self.filename is not None
            if _identity(self.filename) != self._identity:
                return False
            try:
                fresh = self._open(lib.orvex_archive_open, L.path_bytes(self.filename), flags)
            except OrvexError:
                return False
            if _identity(self.filename) != self._identity:
                lib.orvex_archive_close(fresh)
                return False
        lib.orvex_archive_close(self._handle)
        self._handle = fresh
        return True

    def _let_go(self) -> None:
        if self._pinned is not None:
            self._pinned.release()
            self._pinned = None
        if self._mapped is not None:
            self._mapped.close()
            self._mapped = None

    def close(self) -> None:
        """Closes the archive. An archive opened with "w" (or "a" on a missing or empty file)
        takes its path's place now. One in which entries were deleted is compacted first; if that
        fails, OrvexError is raised and the file is kept as it was, the entries only marked
        deleted."""
        with self._lock:
            handle, self._handle = self._handle, None
            if handle is None:
                return
            try:
                result = L.lib().orvex_archive_close(handle)
                if result != Result.OK:
                    raise _error(result, L.last_error(None), "orvex_archive_close")
            finally:
                self._let_go()

    @property
    def closed(self) -> bool:
        return self._handle is None

    def __enter__(self) -> "Archive":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __del__(self) -> None:
        try:
            self.close()
        except Exception:
            pass

    def __repr__(self) -> str:
        what = repr(self.filename) if self.filename is not None else "memory image"
        state = "closed" if self._handle is None else "mode=%r" % self.mode
        return "<orvex.Archive %s %s%s>" % (what, state, " sfx" if self.sfx else "")

    def _check_open(self, writing: bool = False) -> int:
        if self._handle is None:
            raise ValueError("the archive is closed")
        if self._adding_tree:
            raise RuntimeError("write_tree's progress callback cannot use the archive it adds to")
        if writing and self.mode == "r":
            raise ValueError("the archive is open for reading: open it with mode 'a' or 'w' to change it")
        return self._handle

    # ---- listing ---------------------------------------------------------------------------

    def _step(self) -> Optional[EntryInfo]:
        """The handle's next entry, or None at the end of the chain (self._damage set when it
        ended at damage)."""
        handle = self._check_open()
        result = L.lib().orvex_archive_next(handle, ctypes.byref(self._entry))
        if result == Result.OK:
            index = 0 if self._ended or self._cursor is None else self._cursor + 1
            self._ended = False
            self._cursor = index
            e = self._entry
            name = L.from_utf8(ctypes.string_at(e.name, e.name_length)) if e.name_length else ""
            if index == 0:
                self.sfx = e.offset != 0  # the records of a self-extracting archive follow its marker
            return EntryInfo(e, name, index)
        self._ended = True
        self._cursor = None
        if result == Result.END:
            self._damage = None
            return None
        if result == Result.DAMAGED:
            self._damage = L.last_error(handle)
            return None
        raise _error(result, L.last_error(handle), "orvex_archive_next")

    def _walk(self) -> List[EntryInfo]:
        """Every entry the chain reaches, from a whole walk (kept until the archive changes)."""
        if self._reached is None:
            infos: List[EntryInfo] = []
            if self._first is not None and self._cursor == 0 and not self._ended:
                infos.append(self._first)  # the step made at open
            elif not self._ended:
                self._rewind()
            self._first = None
            info = self._step()
            while info is not None:
                infos.append(info)
                info = self._step()
            self._reached = infos
        return self._reached

    def _damaged(self, infos: List[EntryInfo]) -> BadArchive:
        return BadArchive(self._damage or "damaged", Result.DAMAGED, "orvex_archive_next", list(infos))

    def infolist(self) -> List[EntryInfo]:
        """Every record in the order of the chain, records marked deleted included (see
        EntryInfo.deleted). A chain that ends at damage, or with intact records beyond its reach,
        raises BadArchive with the library's words for where; its ``infos`` are the entries
        before the damage, which read() and extract() still take."""
        with self._lock:
            self._check_open()
            infos = self._walk()
            if self._damage is not None:
                raise self._damaged(infos)
            return list(infos)

    def __iter__(self) -> Iterator[EntryInfo]:
        return iter(self.infolist())

    def __len__(self) -> int:
        return len(self.infolist())

    def __contains__(self, name: object) -> bool:
        """Whether an entry of that name (or that EntryInfo) is there and not marked deleted."""
        if isinstance(name, EntryInfo):
            return any(i.offset == name.offset and not i.deleted for i in self.infolist())
        return any(i.name == name and not i.deleted for i in self.infolist())

    def namelist(self) -> List[str]:
        """The names of the entries that are not marked deleted, in the order of the chain;
        BadArchive as for infolist()."""
        return [info.name for info in self.infolist() if not info.deleted]

    def getinfo(self, name: str) -> EntryInfo:
        """The last entry of that name that is not marked deleted; KeyError when there is none.
        An entry before damage is found too."""
        with self._lock:
            self._check_open()
            for info in reversed(self._walk()):
                if info.name == name and not info.deleted:
                    return info
        raise KeyError("there is no entry named %r in the archive" % name)

    def _member(self, member: Member) -> EntryInfo:
        return member if isinstance(member, EntryInfo) else self.getinfo(member)

    def _rewind(self) -> None:
        """Puts the handle before the first entry."""
        if self.mode == "r" and self._handle is not None and self._cursor is not None and self._reopen():
            pass
        else:
            while not self._ended:  # the next step after the end gives the first entry again
                self._step()
        self._ended = True
        self._cursor = None

    def _goto(self, info: EntryInfo) -> None:
        """Makes the entry of info current, stepping forward from the current one when it can."""
        if self._ended or self._cursor is None or info.index < self._cursor:
            self._rewind()
        current: Optional[int] = self._cursor
        while current is None or current < info.index:
            if self._step() is None:
                break
            current = self._cursor
        if self._cursor != info.index or self._entry.offset != info.offset:
            raise BadArchive("%s: the record no longer lies in the chain" % (info.name or "(no name)"),
                             Result.INVALID_ARGUMENT, "orvex_archive_next")

    # ---- reading ---------------------------------------------------------------------------

    def _restore(self, info: EntryInfo, password: Optional[str]) -> bytearray:
        """Restores an entry in memory; the library checks its size and both CRC-32 values. Call
        with the lock held."""
        key = L.password_utf8(password)
        if info.password and key is None:
            raise BadPassword("%s: the entry is scrambled with a password; give it" % (info.name or "(no name)"),
                              Result.BAD_PASSWORD)
        # The library unscrambles whenever it is given a password, the entry's flag or not.
        if not info.password:
            key = None
        self._goto(info)
        handle = self._check_open()
        out = bytearray(info.size)
        destination = (ctypes.c_char * info.size).from_buffer(out) if info.size else None
        result = L.lib().orvex_archive_read_entry(handle, destination, info.size, key, 0)
        del destination
        if result != Result.OK:
            error = _error(result, L.last_error(handle), "orvex_archive_read_entry")
            if info.name:
                error.message = "%s: %s" % (info.name, error.message)
            raise error
        return out

    def read(self, member: Member, password: Optional[str] = None) -> bytes:
        """The bytes of an entry (a name or an EntryInfo), checked against both CRC-32 values.
        Raises KeyError, BadPassword, CrcMismatch or BadArchive."""
        with self._lock:
            self._check_open()
            return bytes(self._restore(self._member(member), password))

    def open(self, member: Member, password: Optional[str] = None) -> EntryFile:
        """The bytes of an entry as a read-only binary file object (read(n), seek, tell, a
        context manager), as ZipFile.open gives; checked as read() checks them."""
        with self._lock:
            self._check_open()
            info = self._member(member)
            return EntryFile(self._restore(info, password), info.name)

    def testzip(self, password: Optional[str] = None, progress: Optional[Progress] = None) -> Optional[str]:
        """Restores every entry not marked deleted, writing nothing, and returns the name of the
        first that fails its checks (a wrong or missing password included), or None. A damaged
        chain raises BadArchive (as infolist() does) before any entry is tested. progress(name,
        error) is called after each entry; a truthy answer stops the test."""
        first: Optional[str] = None
        for info in self.infolist():
            if info.deleted:
                continue
            error: Optional[OrvexError] = None
            try:
                with self._lock:
                    self._restore(info, password)
            except OrvexError as e:
                error = e
                if first is None:
                    first = info.name
            if progress is not None and progress(info.name, error):
                break
        return first

    def check(self) -> CheckReport:
        """Surveys the archive as the library does: walks the chain and scans every byte it does
        not reach for intact records (a memory image, and an archive being built, too). Returns
        the report, damaged or whole (CheckReport.whole, .damage, .message); raises only when the
        survey itself fails (OrvexError: a read, memory). The entries are not restored: testzip()
        does that. Where a later read or extraction stands stays as it was."""
        with self._lock:
            handle = self._check_open()
            report = new_check_report()
            result = L.lib().orvex_archive_check(handle, ctypes.byref(report))
            if result not in (Result.OK, Result.DAMAGED):
                raise _error(result, L.last_error(handle), "orvex_archive_check")
            return check_report(report, L.last_error(handle) if result == Result.DAMAGED else "")

    def extract(self, member: Member, path: StrPath = ".", password: Optional[str] = None) -> str:
        """Writes an entry below the folder path (created when missing) under its stored name and
        returns the file's path. The name must be safe (UnsafeName otherwise), the bytes are
        checked against both CRC-32 values before anything is written, and the file appears
        whole or not at all; no symbolic link below path is followed."""
        with self._lock:
            self._check_open()
            info = self._member(member)
        below = extract_path(info.name)
        folder = _path_text(path)
        os.makedirs(folder, exist_ok=True)
        root = os.open(folder, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
        try:
            self._extract_to(root, info, password, below)
        finally:
            os.close(root)
        return os.path.join(folder, below)

    def _extract_to(self, root: int, info: EntryInfo, password: Optional[str], below: Optional[str] = None) -> None:
        """Restores the entry and writes it below the folder open at root, as the library's safe
        extraction does: no link on the way followed, the file whole or not at all. below, the
        path extract_path gave, tells a folder in the way (IsADirectoryError) from other faults."""
        key = L.password_utf8(password)
        shown = info.name or "(no name)"
        if info.password and key is None:
            raise BadPassword("%s: the entry is scrambled with a password; give it" % shown, Result.BAD_PASSWORD)
        if not info.password:
            key = None  # the library unscrambles whenever it is given a password
        with self._lock:
            self._goto(info)
            handle = self._check_open()
            result = L.lib().orvex_archive_extract_entry(handle, root, None, key, L.EXTRACT_SAFE)
            if result not in (Result.OK, Result.UNCHANGED):
                cause = L.last_error(handle)
                if result == Result.IO and below is not None and _is_folder_at(root, below):
                    raise IsADirectoryError(errno.EISDIR, cause or "a folder of that name is in the way", below)
                error = _error(result, cause, "orvex_archive_extract_entry")
                error.message = "%s: %s" % (shown, error.message)
                raise error

    def extractall(self, path: StrPath = ".", members: Optional[Sequence[Member]] = None,
                   password: Optional[str] = None, on_unsafe: str = "raise",
                   progress: Optional[Progress] = None) -> List[str]:
        """Extracts the entries (every one not marked deleted, or the members given) as extract()
        does, and returns the paths written.

        on_unsafe: "raise" checks every name before anything is written and raises UnsafeName
        for the first unsafe one; "skip" passes over such entries (progress sees each with its
        UnsafeName) and extracts the others. Any other failure stops the extraction.
        progress(name, error) is called after each entry; a truthy answer stops it."""
        if on_unsafe not in ("raise", "skip"):
            raise ValueError("on_unsafe must be 'raise' or 'skip', not %r" % (on_unsafe,))
        with self._lock:
            self._check_open()
            if members is None:
                chosen = [info for info in self.infolist() if not info.deleted]
            else:
                chosen = sorted((self._member(m) for m in members), key=lambda i: i.index)
        planned: List[Tuple[EntryInfo, Optional[str], Optional[UnsafeName]]] = []
        for info in chosen:
            try:
                planned.append((info, extract_path(info.name), None))
            except UnsafeName as e:
                if on_unsafe == "raise":
                    raise
                planned.append((info, None, e))
        folder = _path_text(path)
        os.makedirs(folder, exist_ok=True)
        root = os.open(folder, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
        written = []
        try:
            for info, below, refused in planned:
                if below is not None:
                    try:
                        self._extract_to(root, info, password, below)
                    except UnsafeName as e:  # a link below the folder, found while writing
                        if on_unsafe == "raise":
                            raise
                        refused = e
                    else:
                        written.append(os.path.join(folder, below))
                if progress is not None and progress(info.name, refused):
                    break
        finally:
            os.close(root)
        return written

    # ---- changing --------------------------------------------------------------------------

    def _changed(self) -> None:
        """After an add: the walk is made again. The handle stays on its entry."""
        self._reached = None
        self._damage = None

    def _added(self, result: int, handle: int, export: str) -> None:
        self._changed()
        if result != Result.OK:
            raise _error(result, L.last_error(handle), export)

    def write(
        self, filename: StrPath, arcname: Optional[str] = None, password: Optional[str] = None, existing: str = "replace"
    ) -> bool:
        """Adds the file at filename with its attribute word (0x20, plus 0x01 when it has no
        write bit). The stored name is arcname, or by default the path as given when it is
        relative and the file name when it is absolute; '' stores no name.

        existing says what becomes of the entries the archive holds under that name, as for
        `orvex add`: "replace" (the default) marks them deleted once the new entry is written,
        and closing compacts the archive; "update" does so too, but adds nothing when the newest
        of them has the file's size and CRC-32; "keep" adds the entry beside them. An archive
        being created ("w", "x") or a self-extracting one never deletes entries: there the older
        ones stay. Returns True when an entry was written, False when "update" found the file
        unchanged.

        Raises FileNotFoundError, IsADirectoryError, OrvexError (for an empty or non-regular
        file: an entry holds at least one byte), or ValueError for a name with a line feed, a
        carriage return or a NUL, or of 4 MiB (codes.NAME_LENGTH_MAX) or more, or an unknown
        existing."""
        flags = _existing_flags(existing)
        source = _path_text(filename)
        if arcname is None:
            arcname = os.path.basename(source) if os.path.isabs(source) else source
        _refuse_bad_name(arcname)
        if os.path.isdir(source):
            raise IsADirectoryError(errno.EISDIR, "is a directory", source)
        key = L.password_utf8(password)
        with self._lock:
            handle = self._check_open(writing=True)
            result = L.lib().orvex_archive_add_file_as(handle, L.path_bytes(source), L.utf8(arcname) if arcname else None,
                                                       key, flags, None)
            if result == Result.UNCHANGED:
                return False
            self._added(result, handle, "orvex_archive_add_file_as")
            return True

    def writestr(
        self, arcname: str, data: Union[Buffer, str], password: Optional[str] = None, existing: str = "replace"
    ) -> bool:
        """Adds data (bytes-like, or a str, stored as UTF-8) under the name arcname ('' for none).
        The name is stored exactly: in the archive's code page (Windows-1252 by default) when it
        holds every character, else in UTF-8 with FLAG_UTF8_NAME on the record; lone surrogates
        U+DC80 to U+DCFF (os.fsdecode's form of file-name bytes that are not UTF-8) are stored
        as those bytes. A name with a line feed, a carriage return or a NUL, or one that cannot be
        stored in fewer than codes.NAME_LENGTH_MAX bytes (4 MiB), raises ValueError.
        existing and the result are as for write(), the data in place of the file."""
        if not isinstance(arcname, str):
            raise TypeError("an entry name is a str, not %s" % type(arcname).__name__)
        flags = _existing_flags(existing)
        _refuse_bad_name(arcname)
        key = L.password_utf8(password)
        if isinstance(data, str):
            data = data.encode("utf-8")
        with L.PinnedBuffer(data) as pinned:
            if pinned.length == 0:
                raise ValueError("an entry holds at least one byte: empty data cannot be stored")
            if pinned.length > _LIMIT:
                raise ValueError("an entry holds less than 2 GiB")
            with self._lock:
                handle = self._check_open(writing=True)
                result = L.lib().orvex_archive_add_buffer_as(handle, pinned.address, pinned.length,
                                                             L.utf8(arcname) if arcname else None, key, flags, None)
                if result == Result.UNCHANGED:
                    return False
                self._added(result, handle, "orvex_archive_add_buffer_as")
                return True

    def write_tree(
        self,
        folder: StrPath,
        pattern: str = "*.*",
        recursive: bool = True,
        names: str = "relative",
        password: Optional[str] = None,
        progress: Optional[Progress] = None,
        threads: int = 1,
        existing: str = "replace",
    ) -> int:
        """Adds every file of folder (and of the folders below it when recursive) whose name fits
        pattern, and returns the number of files added.

        pattern: '*' any characters, '?' one, '|' between alternatives, the parts before and
        after the last '.' matched apart, case ignored; "*.*" is every file. names: "relative"
        (the path below folder), "full" (the path as the walk built it), "path" (that path less
        a leading '/' or './' and everything up to a '..', as the orvex tool's --names path) or
        "bare" (file names).
        progress(path, error) is called after each file, error None when it was added; a truthy
        answer stops the batch, and what was added stays. A file that cannot be added (also one
        no entry can hold: empty, not a regular file, a name the format refuses) is told to
        progress with its error; without a progress callback, the first such failure is raised
        once the batch is done. A symbolic link to a folder that the walk reaches by its own path,
        a folder that cannot be listed and the archive being written are passed over: progress
        sees them with an error, and they are no failure. progress may not use this archive.
        threads: how many threads read and pack files ahead of the writes (1: the caller's
        alone, 0: one per processor); the archive comes out the same for any number.
        existing: as for write(), for each file's stored name; a file that "update" finds
        unchanged is neither added nor told to progress."""
        existing_flags = _TREE_EXISTING[_existing_flags(existing)]
        base = _path_text(folder)
        if not isinstance(pattern, str) or not pattern or "/" in pattern or "\\" in pattern:
            raise ValueError("a pattern is a non-empty file-name pattern without separators: %r" % (pattern,))
        if names not in _NAME_MODES:
            raise ValueError("names must be 'relative', 'full', 'bare' or 'path', not %r" % (names,))
        if not isinstance(threads, int) or isinstance(threads, bool) or threads < 0:
            raise ValueError("threads is 0 (one per processor) or more, not %r" % (threads,))
        if not os.path.isdir(base):
            os.stat(base)  # raises when it is missing
            raise NotADirectoryError(errno.ENOTDIR, os.strerror(errno.ENOTDIR), base)
        key = L.password_utf8(password)
        options = L.TreeOptions()
        L.lib().orvex_tree_options_init(ctypes.byref(options))
        options.size = ctypes.sizeof(L.TreeOptions)
        options.flags = (L.TREE_RECURSIVE if recursive else 0) | existing_flags
        options.names = {"relative": L.TREE_NAMES_RELATIVE, "full": L.TREE_NAMES_FULL, "bare": L.TREE_NAMES_BARE,
                         "path": L.TREE_NAMES_RELATIVE}[names]
        if names == "path":
            # The path as the walk builds it, less what tar leaves out: that part of it is the
            # folder's alone (the path below it has no '.' nor '..'), so it goes in front.
            prefix = tar_name(base if base.endswith("/") else base + "/")
            options.name_prefix = L.utf8(prefix) if prefix else None
        options.password = key
        options.threads = threads
        added = 0
        failures: List[Tuple[str, BaseException]] = []
        raised: List[BaseException] = []

        def told(event: Any, user: Any) -> int:
            try:
                e = event.contents
                if e.kind == L.TREE_BEFORE or (e.kind == L.TREE_NOTE and e.note == L.TREE_NOTE_UNCHANGED):
                    return L.TREE_GO_ON
                path = os.fsdecode(e.path or b"")
                cause = L.from_utf8(e.message) if e.message else ""
                error: Optional[BaseException] = None
                if e.kind == L.TREE_AFTER or e.note == L.TREE_NOTE_CANNOT_HOLD:
                    if e.result == Result.OK:
                        pass
                    elif e.result == Result.NAME_REFUSED and e.stored_name is not None and \
                            _name_problem(L.from_utf8(e.stored_name)):
                        error = OrvexError("%s: not added: %s" % (path, _name_problem(L.from_utf8(e.stored_name))),
                                           Result.NAME_REFUSED, "orvex_archive_add_tree")
                    else:
                        error = _error(e.result, "'%s': %s" % (path, cause or L.result_text(e.result)),
                                       "orvex_archive_add_tree")
                    if error is not None:
                        failures.append((path, error))
                else:
                    # Passed over, and no failure: a folder reached by another path, one that
                    # cannot be listed, the archive itself.
                    code = e.result if e.result != Result.OK else Result.IO
                    error = OrvexError("%s: %s" % (path, cause or "not followed"), code, "orvex_archive_add_tree")
                if progress is not None and progress(path, error):
                    return L.TREE_STOP
                return L.TREE_GO_ON
            except BaseException as exc:  # an exception cannot cross the library: raised after the call
                raised.append(exc)
                return L.TREE_STOP

        callback = L.TreeCallback(told)
        counts = L.TreeCounts()
        with self._lock:
            handle = self._check_open(writing=True)
            self._adding_tree = True
            try:
                result = L.lib().orvex_archive_add_tree(handle, L.path_bytes(base), L.utf8(pattern),
                                                        ctypes.byref(options), callback, None, ctypes.byref(counts))
            finally:
                self._adding_tree = False
            self._changed()
            message = L.last_error(handle)
        if raised:
            raise raised[0]
        if result not in (Result.OK, Result.STOPPED):
            raise _error(result, message, "orvex_archive_add_tree")
        added = counts.added
        if failures and progress is None:
            path, first = failures[0]
            text = str(first)
            if not text.startswith(path + ": not added"):
                text = "%s: not added: %s" % (path, text)
            raise OrvexError("%s (%d of %d files failed)" % (text, len(failures), len(failures) + added),
                             getattr(first, "code", None), getattr(first, "export", None))
        return added

    def delete(self, member: Member) -> None:
        """Marks an entry deleted; the archive is compacted when it is closed. Self-extracting
        archives and archives being created refuse deletion (ReadOnly, an OrvexError)."""
        with self._lock:
            handle = self._check_open(writing=True)
            info = self._member(member)
            if info.deleted:
                raise KeyError("%r is already marked deleted" % info.name)
            self._goto(info)
            result = L.lib().orvex_archive_delete_current(handle)
            if result != Result.OK:
                raise _error(result, L.last_error(handle), "orvex_archive_delete_current")
            info.flags |= FLAG_DELETED


def tar_name(path: str) -> str:
    """A path less what tar leaves out of a stored name too: a leading '/' or './' and
    everything up to a '..' component."""
    parts = path.split("/")
    if ".." in parts:
        parts = parts[len(parts) - parts[::-1].index(".."):]
    while parts and parts[0] in ("", "."):
        parts = parts[1:]
    return "/".join(parts)


def _is_folder_at(root: int, below: str) -> bool:
    try:
        return stat.S_ISDIR(os.stat(below, dir_fd=root, follow_symlinks=False).st_mode)
    except OSError:
        return False


def extract_path(name: str) -> str:
    """The path below the target folder that a stored name is extracted to, by the library's
    rule: '/' and '\\' both separate, empty and '.' components are dropped. Raises UnsafeName
    for a name that is empty, absolute, ends with a separator, names no file, has a '..'
    component or holds a line feed or a carriage return."""
    raw = L.utf8(name)
    out = ctypes.create_string_buffer(len(raw) + 1)
    result = L.lib().orvex_extract_path(raw, L.EXTRACT_SAFE, out, len(out))
    if result != Result.OK:
        raise _error(result, "%s: refused: %s" % (name or "(no name)", L.last_error(None) or L.result_text(result)),
                     "orvex_extract_path")
    return L.from_utf8(out.value)


def is_archive(file: Source) -> bool:
    """Whether file (a path, or an image as Archive takes one) is an Orvex archive, plain or
    self-extracting."""
    try:
        with Archive(file):
            return True
    except (BadArchive, OSError, ValueError):
        return False
