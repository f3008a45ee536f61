"""Archives: the archive file (plain or self-extracting) and the memory archive, behind one class
in the manner of zipfile.ZipFile."""

from __future__ import annotations

import ctypes
import errno
import fcntl
import mmap
import os
import stat
import struct
import weakref
import zlib
from typing import Any, Callable, Dict, Iterator, List, Optional, Sequence, Union

from . import _library as L
from . import _output
from . import codes as C
from ._errors import ArchiveBusy, BadArchive, BadPassword, CrcMismatch, OrvexError, UnsafeName

from .codes import ATTR_ARCHIVE, ATTR_READONLY, FLAG_COMPRESSED, FLAG_DELETED, FLAG_PASSWORD

_LIMIT = 2**31 - 1
_MARKER = b"LZMA" + b"SFX!"  # in two halves, as the tools keep it
_NAME_MODES = {"relative": 2, "full": 1, "bare": 0}

PathLike = Union[str, "os.PathLike[str]", "os.PathLike[bytes]"]
Member = Union[str, "EntryInfo"]


class EntryInfo:
    """One record of an archive, as listed. ``name`` is the stored name ('' for none), ``size``
    the original bytes, ``packed_size`` the payload's bytes in the archive, ``crc`` and
    ``payload_crc`` the CRC-32 values of the original bytes and of the payload as stored,
    ``attributes`` the attribute word (0x20 for a file, plus 0x01 read-only; 0 from memory)."""

    __slots__ = ("name", "size", "packed_size", "flags", "attributes", "crc", "payload_crc", "index")

    def __init__(self, info: L.ArchiveInfo, name: str, index: int) -> None:
        self.name: str = name
        self.size: int = info.OriginalSize
        self.packed_size: int = info.PayloadSize
        self.flags: int = info.Flags
        self.attributes: int = info.Attributes
        self.crc: int = info.OriginalCRC
        self.payload_crc: int = info.PayloadCRC
        self.index: int = index  # the record's place in the chain, from 0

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


class _Exports:
    """The navigation and extraction exports of one kind of archive."""

    def __init__(self, family: str) -> None:
        lib = L.lib()
        self.family = family
        self.find_first = getattr(lib, "Orvex_DLL_%s_FindFirst" % family)
        self.find_next = getattr(lib, "Orvex_DLL_%s_FindNext" % family)
        self.get_info = getattr(lib, "Orvex_DLL_%s_GetArchiveInfo" % family)
        self.get_crc = getattr(lib, "Orvex_DLL_%s_GetCRC" % family)
        self.extract_mem = getattr(lib, "Orvex_DLL_%s_ExtractMem" % family)
        self.close = getattr(lib, "Orvex_DLL_%s_Close" % family)

    def name(self, operation: str) -> str:
        return "Orvex_DLL_%s_%s" % (self.family, operation)


# The one archive of each kind that the library keeps open, as the Archive that owns it.
_open: Dict[str, Optional["weakref.ref[Archive]"]] = {"Archive": None, "MemArchive": None}


def _claim(family: str, owner: "Archive") -> None:
    held = _open[family]
    if held is not None and held() is not None:
        kind = "archive file" if family == "Archive" else "memory archive"
        raise ArchiveBusy(
            "another %s is open in this process (%r); the library keeps one at a time: close it first"
            % (kind, held())
        )
    _open[family] = weakref.ref(owner)


def _release(family: str, owner: "Archive") -> None:
    held = _open[family]
    if held is not None and held() in (owner, None):
        _open[family] = None


def _path_text(path: Any) -> str:
    text = os.fspath(path)
    if isinstance(text, bytes):
        text = os.fsdecode(text)
    if not text:
        raise ValueError("an empty path")
    if "\\" in text:
        raise ValueError("%r: the library reads '\\' as a separator, so this path cannot be named" % text)
    return text


def _os_error(code: int, path: str, text: Optional[str] = None) -> OSError:
    return OSError(code, text or os.strerror(code), path)


def _lock_conflict(fd: int, exclusive: bool) -> bool:
    """Whether another open file description holds a lock that keeps the library out."""
    flock = struct.pack("hhqqi4x", fcntl.F_WRLCK if exclusive else fcntl.F_RDLCK, os.SEEK_SET, 0, 0, 0)
    try:
        answer = fcntl.fcntl(fd, getattr(fcntl, "F_OFD_GETLK", 36), flock)
    except OSError:
        return False
    return struct.unpack("hhqqi4x", answer)[0] != fcntl.F_UNLCK


def _open_problem(path: str, writing: bool, export: str) -> Exception:
    """Why the library refused to open path; it says only 0."""
    try:
        st = os.stat(path)
    except OSError as e:
        if not (writing and e.errno == errno.ENOENT):
            return e
        parent = os.path.dirname(path) or "."
        try:
            os.stat(parent)
        except OSError as e2:
            return e2
        if not os.access(parent, os.W_OK):
            return _os_error(errno.EACCES, path)
        return OrvexError("%s: cannot be created" % path, C.OPEN_FAILED, export)
    if stat.S_ISDIR(st.st_mode):
        return _os_error(errno.EISDIR, path)
    if writing and not st.st_mode & (stat.S_IWUSR | stat.S_IWGRP | stat.S_IWOTH):
        return _os_error(errno.EACCES, path, "the file has no write permission bit (read-only)")
    try:
        fd = os.open(path, (os.O_RDWR if writing else os.O_RDONLY) | os.O_CLOEXEC)
    except OSError as e:
        return e
    try:
        if _lock_conflict(fd, writing):
            return ArchiveBusy("%s: another process holds the file's lock" % path, C.OPEN_FAILED, export)
    finally:
        os.close(fd)
    if st.st_size == 0:
        return BadArchive("%s: not an archive: the file is empty" % path, C.OPEN_FAILED, export)
    return BadArchive(
        "%s: not an archive: no valid record at its start nor behind a self-extracting marker" % path,
        C.OPEN_FAILED,
        export,
    )


def _find_marker(address: int, length: int) -> Optional[int]:
    """The offset just after the first self-extracting marker at a multiple of 8, where the
    records of such an image begin."""
    chunk = 1 << 16  # a multiple of 8, so every block stays aligned
    for base in range(0, length, chunk):
        block = ctypes.string_at(address + base, min(chunk, length - base))
        at = block.find(_MARKER)
        while at >= 0:
            if at % 8 == 0:
                return base + at + len(_MARKER)
            at = block.find(_MARKER, at + 1)
    return None



def _listed_elsewhere(path: str) -> bool:
    """Whether a folder that the batch add's walk handed to progress is one it reaches by another
    path (mostly a symbolic link to a folder of the tree), rather than one it could not list."""
    try:
        with os.scandir(path):
            return True
    except OSError:
        return False


_NAME_BREAKS = (("\n", "a line feed"), ("\r", "a carriage return"), ("\0", "a NUL"))


# The five bytes Windows-1252 leaves undefined, which the archives' code page maps to the C1
# controls of the same value (Python's codec refuses them).
_UNDEFINED_1252 = {c: "x" for c in (0x81, 0x8D, 0x8F, 0x90, 0x9D)}


def _stored_length(name: str) -> int:
    """The bytes the library stores for name: its Windows-1252 bytes when the code page holds every
    character, else UTF-8 (U+DC80 to U+DCFF as their bytes, any other lone surrogate as U+FFFD)."""
    try:
        return len(name.translate(_UNDEFINED_1252).encode("cp1252"))
    except UnicodeEncodeError:
        pass
    try:
        return len(name.encode("utf-8", "surrogateescape"))
    except UnicodeEncodeError:
        return len(name.encode("utf-8", "surrogatepass"))  # a lone surrogate takes 3 bytes as U+FFFD


def _name_problem(name: str) -> Optional[str]:
    """Why name cannot be stored, or None. The archive file's reader ends a name at its first line
    feed, carriage return or NUL and the memory archive's reads on, so such a name would read two
    ways; the library refuses the first two, and a NUL would not even reach it. A name field, its
    line feed included, holds at most NAME_LENGTH_MAX bytes."""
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


class Archive:
    """An Orvex archive, used like zipfile.ZipFile.

    ``Archive(path, mode)`` opens an archive file: "r" to read, "a" to append (a missing or
    empty file becomes a new archive), "w" to create or replace. Self-extracting archives are
    recognised for "r" and "a". ``Archive(buffer)`` reads an archive image that is already in
    memory (bytes, bytearray, memoryview, mmap; a self-extracting image too) without copying it;
    the buffer is held, and cannot be resized or closed, until the archive is closed.

    The library keeps one open archive file and one memory archive per process: opening a second
    of a kind while one is open raises ArchiveBusy. Close archives (or use ``with``)."""

    def __init__(self, file: Any, mode: str = "r") -> None:
        if mode not in ("r", "a", "w"):
            raise ValueError("mode must be 'r', 'a' or 'w', not %r" % (mode,))
        self.mode = mode
        self.sfx = False
        self._closed = True
        self._pinned: Optional[L.PinnedBuffer] = None
        self._infos: Optional[List[EntryInfo]] = None
        self._at: Optional[int] = None  # the index of the library's current record
        self._pending = 0
        if isinstance(file, (str, os.PathLike)):
            self.filename: Optional[str] = _path_text(file)
            self._family = "Archive"
            with L.LOCK:
                self._x = _Exports(self._family)
                _claim(self._family, self)
                try:
                    self._open_file(self.filename, mode)
                except BaseException:
                    _release(self._family, self)
                    raise
        else:
            if mode != "r":
                raise ValueError("a memory archive is read-only: mode 'r' only")
            self.filename = None
            self._family = "MemArchive"
            pinned = L.PinnedBuffer(file)
            try:
                with L.LOCK:
                    self._x = _Exports(self._family)
                    _claim(self._family, self)
                    try:
                        self._open_memory(pinned)
                    except BaseException:
                        _release(self._family, self)
                        raise
            except BaseException:
                pinned.release()
                raise
            self._pinned = pinned
        self._closed = False

    # ---- opening and closing ---------------------------------------------------------------

    def _open_file(self, path: str, mode: str) -> None:
        lib = L.lib()
        p = L.wide(path)
        try:
            st: Optional[os.stat_result] = os.stat(path)
        except FileNotFoundError:
            st = None
        if st is not None and not stat.S_ISREG(st.st_mode) and not stat.S_ISDIR(st.st_mode):
            raise BadArchive("%s: not a regular file" % path)
        if mode == "w" or (mode == "a" and (st is None or st.st_size == 0)):
            # Update would leave an empty file on a missing path and refuses an empty one; both
            # are an archive without entries here.
            if not lib.Orvex_DLL_Archive_Create(p):
                raise _open_problem(path, True, "Orvex_DLL_Archive_Create")
            return
        if mode == "r":
            if lib.Orvex_DLL_Archive_Read(p):
                return
            if lib.Orvex_DLL_Archive_ReadSFX(p):
                self.sfx = True
                return
            raise _open_problem(path, False, "Orvex_DLL_Archive_ReadSFX")
        if lib.Orvex_DLL_Archive_Update(p):
            return
        if lib.Orvex_DLL_Archive_UpdateSFX(p):
            self.sfx = True
            return
        problem = _open_problem(path, True, "Orvex_DLL_Archive_UpdateSFX")
        if isinstance(problem, BadArchive) and (lib.Orvex_DLL_Archive_Read(p) or lib.Orvex_DLL_Archive_ReadSFX(p)):
            # It opens for reading: Update refused it because its last record runs past the end.
            lib.Orvex_DLL_Archive_Close()
            problem = BadArchive(
                "%s: its last record runs past the end of the file (damaged or cut short), and a new record "
                "would be written over it; recover the intact records first with 'orvex salvage'" % path,
                C.OPEN_FAILED, "Orvex_DLL_Archive_UpdateSFX")
        raise problem

    def _open_memory(self, pinned: L.PinnedBuffer) -> None:
        lib = L.lib()
        if pinned.length > _LIMIT:
            raise BadArchive("an archive image is smaller than 2 GiB; this one has %d bytes" % pinned.length)
        if pinned.length and lib.Orvex_DLL_MemArchive_Read(pinned.address, pinned.length):
            return
        start = _find_marker(pinned.address, pinned.length) if pinned.length else None
        if start is not None and start < pinned.length:
            if lib.Orvex_DLL_MemArchive_Read(pinned.address + start, pinned.length - start):
                self.sfx = True
                return
        raise BadArchive(
            "not an archive image: no valid record at its start nor behind a self-extracting marker",
            C.OPEN_FAILED,
            "Orvex_DLL_MemArchive_Read",
        )

    def close(self) -> None:
        """Closes the archive. An archive in which entries were deleted is compacted first; if
        that fails, OrvexError is raised and the file is kept as it was, the entries only marked
        deleted."""
        if self._closed:
            return
        with L.LOCK:
            self._closed = True
            try:
                result = self._x.close()
            finally:
                _release(self._family, self)
                if self._pinned is not None:
                    self._pinned.release()
                    self._pinned = None
        if result == C.CLOSE_FAILED and self._pending:
            raise OrvexError(
                "%s: the compaction failed; the archive is kept as it was, its %d deleted entries only marked"
                % (self.filename, self._pending),
                C.CLOSE_FAILED,
                "Orvex_DLL_Archive_Close",
            )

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
        state = "closed" if self._closed else "mode=%r" % self.mode
        return "<orvex.Archive %s %s%s>" % (what, state, " sfx" if self.sfx else "")

    def _check_open(self, writing: bool = False) -> None:
        if self._closed:
            raise ValueError("the archive is closed")
        if writing and self.mode == "r":
            raise ValueError("the archive is open for reading: open it with mode 'a' or 'w' to change it")

    # ---- listing ---------------------------------------------------------------------------

    def _current(self, index: int) -> EntryInfo:
        if self._x.get_info(ctypes.byref(L.INFO)) != C.INFO_FILLED:
            raise BadArchive("the current record cannot be read", C.INFO_NONE, self._x.name("GetArchiveInfo"))
        return EntryInfo(L.INFO, L.name_at(L.INFO.Name), index)

    def infolist(self) -> List[EntryInfo]:
        """Every record in the order of the chain, records marked deleted included (see
        EntryInfo.deleted). A chain that breaks at a damaged record ends there."""
        self._check_open()
        with L.LOCK:
            if self._infos is None:
                infos: List[EntryInfo] = []
                found = self._x.find_first()
                while found == C.FIND_VALID:
                    infos.append(self._current(len(infos)))
                    found = self._x.find_next()
                self._at = None
                self._infos = infos
            return list(self._infos)

    def __iter__(self) -> Iterator[EntryInfo]:
        return iter(self.infolist())

    def __len__(self) -> int:
        return len(self.infolist())

    def namelist(self) -> List[str]:
        """The names of the entries that are not marked deleted, in the order of the chain."""
        return [info.name for info in self.infolist() if not info.deleted]

    def getinfo(self, name: str) -> EntryInfo:
        """The last entry of that name that is not marked deleted; KeyError when there is none."""
        for info in reversed(self.infolist()):
            if info.name == name and not info.deleted:
                return info
        raise KeyError("there is no entry named %r in the archive" % name)

    def _member(self, member: Member) -> EntryInfo:
        return member if isinstance(member, EntryInfo) else self.getinfo(member)

    def _goto(self, index: int) -> None:
        """Makes the record at index current, stepping forward from the current one when it can."""
        if self._at is None or index < self._at:
            self._at = 0 if self._x.find_first() == C.FIND_VALID else None
        while self._at is not None and self._at < index:
            self._at = self._at + 1 if self._x.find_next() == C.FIND_VALID else None
        if self._at is None:
            raise BadArchive("the record no longer lies in the chain", C.FIND_NONE, self._x.name("FindNext"))

    # ---- reading ---------------------------------------------------------------------------

    def _restore(self, info: EntryInfo, password: Optional[str]) -> bytearray:
        """Restores a record in memory and checks it against both CRC-32 values. Call with the
        lock held."""
        shown = info.name or "(no name)"
        if info.size <= 0:
            raise BadArchive("%s: the record gives an invalid original size of %d" % (shown, info.size))
        if info.password and not password:
            raise BadPassword("%s: the entry is scrambled with a password; give it" % shown)
        if not info.compressed and info.packed_size - 4 != info.size:
            raise BadArchive("%s: the record's sizes disagree (%d payload bytes for %d original bytes)"
                             % (shown, info.packed_size, info.size))
        self._goto(info.index)
        out = bytearray(info.size)
        destination = (ctypes.c_char * info.size).from_buffer(out)
        payload_crc = self._x.get_crc() & 0xFFFFFFFF
        # The library unscrambles whenever it is given a password, flag or not.
        key = L.password_arg(password) if info.password else None
        result = self._x.extract_mem(destination, info.size, key)
        del destination
        export = self._x.name("ExtractMem")
        if result == C.EXTRACT_PAYLOAD_CUT:
            where = "the image" if self._family == "MemArchive" else "the file"
            raise BadArchive("%s: the payload does not lie whole in %s" % (shown, where), result, export)
        if payload_crc != info.payload_crc:
            raise CrcMismatch("%s: damaged: the payload's CRC-32 is %08x, the record says %08x"
                              % (shown, payload_crc, info.payload_crc))
        if result != C.EXTRACT_DONE:
            if result == C.EXTRACT_FAILED and info.password:
                raise BadPassword("%s: does not restore with this password" % shown, result, export)
            if result == C.EXTRACT_FAILED:
                raise BadArchive("%s: the payload cannot be decoded" % shown, result, export)
            raise OrvexError("%s: %s" % (shown, "out of memory" if result == C.EXTRACT_NO_MEMORY else "not extracted"), result, export)
        restored = zlib.crc32(out) & 0xFFFFFFFF
        if restored != info.crc:
            text = "%s: the restored bytes have CRC-32 %08x, the record says %08x" % (shown, restored, info.crc)
            if info.password:
                raise BadPassword(text + " (a wrong password?)")
            raise CrcMismatch(text)
        return out

    def read(self, member: Member, password: Optional[str] = None) -> bytes:
        """The bytes of an entry (a name or an EntryInfo), checked against both CRC-32 values.
        Raises KeyError, BadPassword, CrcMismatch or BadArchive."""
        self._check_open()
        with L.LOCK:
            return bytes(self._restore(self._member(member), password))

    def testzip(self, password: Optional[str] = None) -> Optional[str]:
        """Restores every entry not marked deleted, writing nothing, and returns the name of the
        first that fails its checks (a wrong or missing password included), or None."""
        for info in self.infolist():
            if info.deleted:
                continue
            try:
                with L.LOCK:
                    self._restore(info, password)
            except OrvexError:
                return info.name
        return None

    def extract(self, member: Member, path: Any = ".", password: Optional[str] = None) -> str:
        """Writes an entry below the folder path (created when missing) under its stored name and
        returns the file's path. The name must be safe (UnsafeName otherwise), the bytes are
        checked against both CRC-32 values before anything is written, and the file appears
        whole or not at all; no symbolic link below path is followed."""
        self._check_open()
        info = self._member(member)
        parts = _output.safe_parts(info.name)
        folder = os.fsdecode(os.fspath(path))
        os.makedirs(folder, exist_ok=True)
        root = os.open(folder, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
        try:
            self._extract_to(root, info, parts, password)
        finally:
            os.close(root)
        return os.path.join(folder, *parts)

    def _extract_to(self, root: int, info: EntryInfo, parts: List[str], password: Optional[str]) -> None:
        with L.LOCK:
            data = self._restore(info, password)
        parent = _output.open_parent(root, parts)
        try:
            _output.write_in(parent, parts[-1], data, _output.output_mode(info.read_only), "/".join(parts))
        finally:
            os.close(parent)

    def extractall(self, path: Any = ".", members: Optional[Sequence[Member]] = None,
                   password: Optional[str] = None) -> List[str]:
        """Extracts the entries (every one not marked deleted, or the members given) as extract()
        does, and returns the paths written. Every name is checked before anything is written;
        an unsafe one raises UnsafeName. The first entry that fails stops the extraction."""
        self._check_open()
        if members is None:
            chosen = [info for info in self.infolist() if not info.deleted]
        else:
            chosen = sorted((self._member(m) for m in members), key=lambda i: i.index)
        planned = [(info, _output.safe_parts(info.name)) for info in chosen]
        folder = os.fsdecode(os.fspath(path))
        os.makedirs(folder, exist_ok=True)
        root = os.open(folder, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
        written = []
        try:
            for info, parts in planned:
                self._extract_to(root, info, parts, password)
                written.append(os.path.join(folder, *parts))
        finally:
            os.close(root)
        return written

    # ---- changing --------------------------------------------------------------------------

    def _added(self) -> None:
        self._infos = None

    def _add_result(self, result: int, export: str, what: str) -> None:
        self._added()
        if result in (C.ADD_PACKED, C.ADD_STORED):
            return
        text = {C.ADD_NO_MEMORY: "out of memory",
                C.ADD_FAILED: "the codec or a write to the archive failed, or the name as stored is "
                              "%d bytes or longer (the archive is left as it was)" % C.NAME_LENGTH_MAX}
        raise OrvexError("%s: %s" % (what, text.get(result, "not added")), result, export)

    def write(self, filename: Any, arcname: Optional[str] = None, password: Optional[str] = None) -> None:
        """Adds the file at filename. The stored name is arcname, or by default the path as given
        when it is relative and the file name when it is absolute; '' stores no name. The entry
        keeps the file's attribute word (0x20, plus 0x01 when it has no write bit) when the name
        is the path as given or the file name; under any other arcname the bytes are added as by
        writestr(), with the attribute word 0.

        Raises FileNotFoundError, IsADirectoryError, PermissionError, OrvexError (-2 for an
        empty or non-regular file: an entry holds at least one byte), or ValueError for a name
        with a line feed, a carriage return or a NUL, or of 4 MiB (codes.NAME_LENGTH_MAX) or more."""
        self._check_open(writing=True)
        source = _path_text(filename)
        _refuse_bad_name(arcname if arcname is not None else os.path.basename(source) if os.path.isabs(source) else source)
        if arcname is None:
            name_mode = 0 if os.path.isabs(source) else 1
        elif arcname == source:
            name_mode = 1
        elif arcname == os.path.basename(source):
            name_mode = 0
        elif arcname == "":
            name_mode = -1
        else:
            st = os.stat(source)
            if stat.S_ISDIR(st.st_mode):
                raise _os_error(errno.EISDIR, source)
            if not stat.S_ISREG(st.st_mode):
                raise OrvexError("%s: not a regular file" % source)
            with open(source, "rb") as f:
                self.writestr(arcname, f.read(), password)
            return
        export = "Orvex_DLL_Archive_Compress"
        with L.LOCK:
            result = L.lib().Orvex_DLL_Archive_Compress(L.wide(source), name_mode, L.password_arg(password))
            if result == C.ADD_CANNOT_READ:
                self._added()
                raise self._source_problem(source, export)
            self._add_result(result, export, source)

    def _source_problem(self, source: str, export: str) -> Exception:
        st = os.stat(source)  # FileNotFoundError and the like are the OS's
        if stat.S_ISDIR(st.st_mode):
            return _os_error(errno.EISDIR, source)
        if not stat.S_ISREG(st.st_mode):
            return OrvexError("%s: not a regular file" % source, C.ADD_CANNOT_READ, export)
        if st.st_size == 0:
            return OrvexError("%s: the file is empty; an entry holds at least one byte" % source, C.ADD_CANNOT_READ, export)
        if st.st_size > _LIMIT:
            return OrvexError("%s: 2 GiB or larger" % source, C.ADD_CANNOT_READ, export)
        try:
            os.close(os.open(source, os.O_RDONLY | os.O_CLOEXEC))
        except OSError as e:
            return e
        if self.filename is not None and os.path.exists(self.filename) and os.path.samefile(source, self.filename):
            return OrvexError("%s: the archive cannot hold itself" % source, C.ADD_CANNOT_READ, export)
        return OrvexError("%s: cannot be read (another process may hold its lock)" % source, C.ADD_CANNOT_READ, export)

    def writestr(self, arcname: str, data: Any, password: Optional[str] = None) -> None:
        """Adds data (bytes-like, or a str, stored as UTF-8) under the name arcname ('' for none).
        The name is stored exactly: in the archive's code page (Windows-1252 by default) when it
        holds every character, else in UTF-8 with FLAG_UTF8_NAME on the record; lone surrogates
        U+DC80 to U+DCFF (os.fsdecode's form of file-name bytes that are not UTF-8) are stored
        as those bytes. A name with a line feed, a carriage return or a NUL, or one that cannot be stored in fewer
        than codes.NAME_LENGTH_MAX bytes (4 MiB), raises ValueError."""
        self._check_open(writing=True)
        _refuse_bad_name(arcname)
        if isinstance(data, str):
            data = data.encode("utf-8")
        with L.PinnedBuffer(data) as pinned:
            if pinned.length == 0:
                raise ValueError("an entry holds at least one byte: empty data cannot be stored")
            if pinned.length > _LIMIT:
                raise ValueError("an entry holds less than 2 GiB")
            with L.LOCK:
                result = L.lib().Orvex_DLL_Archive_CompressMem(
                    pinned.address, pinned.length, L.wide(arcname), L.password_arg(password)
                )
                self._add_result(result, "Orvex_DLL_Archive_CompressMem", arcname or "(no name)")

    def write_tree(
        self,
        folder: Any,
        pattern: str = "*.*",
        recursive: bool = True,
        names: str = "relative",
        password: Optional[str] = None,
        progress: Optional[Callable[[str, int], Any]] = None,
        threads: int = 1,
    ) -> int:
        """Adds every file of folder (and of the folders below it when recursive) whose name fits
        pattern, and returns the number of files added.

        pattern: '*' any characters, '?' one, '|' between alternatives, the parts before and
        after the last '.' matched apart, case ignored; "*.*" is every file. names: "relative"
        (the path below folder), "full" (the path as the walk built it) or "bare" (file names).
        progress(path, result) is called after each file with the library's result (1 packed,
        2 stored, negative when the file could not be added, -2 also for a file whose stored
        name would hold a line feed or a carriage return); a truthy answer stops the batch,
        and what was added stays. A file that cannot be added is reported to progress; without a
        progress callback, the first such failure is raised once the batch is done. A symbolic
        link to a folder that the walk reaches by its own path is not followed: progress sees it
        with -2, and it is no failure. threads:
        files read and packed ahead on that many threads (0: one per processor); the archive's
        bytes do not depend on it."""
        self._check_open(writing=True)
        base = _path_text(folder) if os.fspath(folder) not in ("", b"") else ""
        if not isinstance(pattern, str) or not pattern or "/" in pattern or "\\" in pattern:
            raise ValueError("a pattern is a non-empty file-name pattern without separators: %r" % (pattern,))
        if names not in _NAME_MODES:
            raise ValueError("names must be 'relative', 'full' or 'bare', not %r" % (names,))
        if base and not os.path.isdir(base):
            os.stat(base)  # raises when it is missing
            raise _os_error(errno.ENOTDIR, base)
        folder_part = base if not base or base.endswith("/") else base + "/"
        batch = folder_part + pattern
        added = 0
        failures: List[tuple] = []
        raised: List[BaseException] = []

        def told(path_address: Optional[int], value: int) -> int:
            nonlocal added
            if value == C.ADD_STARTING:
                return C.CALLBACK_GO_ON
            try:
                path = L.from_wide(path_address)
                if value > 0:
                    added += 1
                elif not (value == C.ADD_CANNOT_READ and _listed_elsewhere(path)):
                    failures.append((path, value))
                stop = progress is not None and progress(path, value)
                return C.CALLBACK_STOP if stop else C.CALLBACK_GO_ON
            except BaseException as e:  # nothing may unwind through the library
                raised.append(e)
                return C.CALLBACK_STOP

        callback = L.ADD_FILES_CALLBACK(told)
        with L.LOCK:
            lib = L.lib()
            lib.Orvex_DLL_Archive_SetThreads(int(threads))
            try:
                lib.Orvex_DLL_Archive_AddFiles(
                    L.wide(batch), 1 if recursive else 0, _NAME_MODES[names], L.password_arg(password), callback
                )
            finally:
                lib.Orvex_DLL_Archive_SetThreads(1)
                self._added()
        if raised:
            raise raised[0]
        if failures and progress is None:
            path, code = failures[0]
            causes = {C.ADD_NO_MEMORY: "out of memory", C.ADD_CANNOT_READ: "it could not be read",
                      C.ADD_FAILED: "the codec or the archive write failed"}
            cause = causes.get(code, "failed")
            # The library refuses a name it cannot store with the same -2 as an unreadable file.
            stored = {"relative": path[len(folder_part):], "full": path, "bare": os.path.basename(path)}[names]
            if code == C.ADD_CANNOT_READ and _name_problem(stored):
                cause = _name_problem(stored)
            raise OrvexError(
                "%s: not added: %s (%d of %d files failed)"
                % (path, cause, len(failures), len(failures) + added),
                code,
                "Orvex_DLL_Archive_AddFiles",
            )
        return added

    def delete(self, member: Member) -> None:
        """Marks an entry deleted; the archive is compacted when it is closed. Self-extracting
        archives refuse deletion (OrvexError)."""
        self._check_open(writing=True)
        with L.LOCK:
            info = self._member(member)
            if info.deleted:
                raise KeyError("%r is already marked deleted" % info.name)
            self._goto(info.index)
            if L.lib().Orvex_DLL_Archive_DeleteRecord() != C.DELETE_MARKED:
                why = "self-extracting archives refuse deletion" if self.sfx else "the mark cannot be written"
                raise OrvexError("%s: %s" % (info.name or "(no name)", why), C.DELETE_REFUSED,
                                 "Orvex_DLL_Archive_DeleteRecord")
            info.flags |= FLAG_DELETED
            self._pending += 1


def is_archive(file: Any) -> bool:
    """Whether file (a path, or a bytes-like image) is an Orvex archive, plain or
    self-extracting. Uses whichever of the process's two archive slots is free; ArchiveBusy when
    both are taken."""
    if isinstance(file, (str, os.PathLike)):
        path = _path_text(file)
        with L.LOCK:
            held = _open["Archive"]
            if held is None or held() is None:
                try:
                    with Archive(path):
                        return True
                except (BadArchive, OSError):
                    return False
        try:
            with open(path, "rb") as f, mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as image:
                with Archive(image):
                    return True
        except (BadArchive, OSError, ValueError):
            return False
    try:
        with Archive(file):
            return True
    except BadArchive:
        return False
