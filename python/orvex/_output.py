"""Writing extracted entries safely: a stored name is checked before it becomes a path, the
folders below the target are opened without following symbolic links, and each file is written
whole or not at all (a temporary file beside it, renamed into place). The archive code calls
safe_parts and write_below only, so that the library's own extraction below a folder can take
their place in one step."""

from __future__ import annotations

import errno
import os
import secrets
import stat
from typing import Any, List, Optional

from ._errors import UnsafeName

_O_DIR = os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC
_WRITE_BITS = stat.S_IWUSR | stat.S_IWGRP | stat.S_IWOTH
_umask: Optional[int] = None


def safe_parts(name: str) -> List[str]:
    """The path components below the target folder that a stored name stands for. Both '/' and
    '\\' separate, as they do for the library; empty and '.' components are dropped. Raises
    UnsafeName for a name that is empty, absolute, ends with a separator, has a '..' or holds a
    line feed or a carriage return."""
    shown = name or "(no name)"
    if not name:
        raise UnsafeName("refused: the record has no name")
    if name[0] in "/\\":
        raise UnsafeName("refused: %r is an absolute path" % shown)
    if name[-1] in "/\\":
        raise UnsafeName("refused: %r ends with a separator" % shown)
    # No writer makes such a name: the archive file's reader ends a name at its first LF or CR,
    # the memory archive's reads on, so the same archive would extract to other paths.
    for c, words in (("\n", "a line feed"), ("\r", "a carriage return")):
        if c in name:
            raise UnsafeName("refused: %r holds %s, which the archive file's reader and the image's "
                             "reader read differently" % (shown, words))
    parts = [p for p in name.replace("\\", "/").split("/") if p not in ("", ".")]
    if ".." in parts:
        raise UnsafeName("refused: %r has a '..' component" % shown)
    if not parts:
        raise UnsafeName("refused: %r names no file" % shown)
    return parts


def output_mode(read_only: bool) -> int:
    """0666 less the umask; the attribute bit 0x01 clears every write bit, otherwise the owner
    may always write (as the library applies the attribute word)."""
    global _umask
    if _umask is None:
        _umask = os.umask(0)  # reading the mask means setting it: once per process
        os.umask(_umask)
    mode = 0o666 & ~_umask
    return mode & ~_WRITE_BITS if read_only else mode | stat.S_IWUSR


def open_parent(root_fd: int, parts: List[str]) -> int:
    """The folder below root_fd that holds the last of parts, opened step by step without
    following links and created where missing. The caller closes the result."""
    fd = os.dup(root_fd)
    try:
        for i, part in enumerate(parts[:-1]):
            try:
                following = os.open(part, _O_DIR, dir_fd=fd)
            except FileNotFoundError:
                try:
                    os.mkdir(part, 0o777, dir_fd=fd)
                except FileExistsError:
                    pass
                following = os.open(part, _O_DIR, dir_fd=fd)
            except OSError as e:
                try:
                    is_link = stat.S_ISLNK(os.stat(part, dir_fd=fd, follow_symlinks=False).st_mode)
                except OSError:
                    is_link = False
                if is_link:
                    raise UnsafeName("refused: %r is a symbolic link" % "/".join(parts[: i + 1])) from None
                raise e
            os.close(fd)
            fd = following
        return fd
    except BaseException:
        os.close(fd)
        raise


def _same(a: os.stat_result, b: os.stat_result) -> bool:
    return a.st_dev == b.st_dev and a.st_ino == b.st_ino


def _lstat_in(dir_fd: int, name: str) -> Optional[os.stat_result]:
    try:
        return os.stat(name, dir_fd=dir_fd, follow_symlinks=False)
    except FileNotFoundError:
        return None


def write_in(dir_fd: int, name: str, data: Any, mode: int, shown: str) -> None:
    """Writes data as name in the folder dir_fd, all or nothing. A symbolic link of that name is
    replaced, never written through; a folder or a read-only file of that name is refused, and
    so is a file that another program put at the name while this one was written. The temporary
    name beside it has a random part that nobody can plant ahead."""
    st = _lstat_in(dir_fd, name)
    if st is not None and stat.S_ISDIR(st.st_mode):
        raise IsADirectoryError(errno.EISDIR, "a folder of that name is in the way", shown)
    if st is not None and stat.S_ISREG(st.st_mode) and not st.st_mode & _WRITE_BITS:
        raise PermissionError(errno.EACCES, "a read-only file of that name exists", shown)
    flags = os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC
    for _ in range(8):
        # A name that is taken, also a planted one, is left alone and another drawn.
        temp = ".orvex-%s.tmp" % secrets.token_hex(8)
        try:
            fd = os.open(temp, flags, 0o600, dir_fd=dir_fd)
            break
        except FileExistsError:
            continue
    else:
        raise FileExistsError(errno.EEXIST, "cannot create a file beside it", shown)
    ours = os.fstat(fd)
    try:
        try:
            view = memoryview(data)
            while view:
                view = view[os.write(fd, view) :]
            os.fchmod(fd, mode)
        finally:
            os.close(fd)
        # Right before the rename: the names still lead where they led.
        now = _lstat_in(dir_fd, temp)
        if now is None or not _same(now, ours):
            raise FileExistsError(errno.EEXIST, "its temporary file was replaced by another program", shown)
        now = _lstat_in(dir_fd, name)
        if st is None:
            if now is not None:
                raise FileExistsError(errno.EEXIST, "another program created a file of that name meanwhile", shown)
            # link() never replaces: a file that comes in the last moment is kept. A file
            # system without hard links takes the rename, after the look above.
            try:
                os.link(temp, name, src_dir_fd=dir_fd, dst_dir_fd=dir_fd, follow_symlinks=False)
            except OSError as e:
                if e.errno not in (errno.EPERM, errno.EOPNOTSUPP, errno.EMLINK):
                    raise
                os.rename(temp, name, src_dir_fd=dir_fd, dst_dir_fd=dir_fd)
            else:
                os.unlink(temp, dir_fd=dir_fd)
        else:
            if now is None or not _same(now, st):
                raise FileExistsError(errno.EEXIST, "moved: another program put another file at its name meanwhile", shown)
            os.rename(temp, name, src_dir_fd=dir_fd, dst_dir_fd=dir_fd)
    except BaseException:
        now = _lstat_in(dir_fd, temp)
        if now is not None and _same(now, ours):
            try:
                os.unlink(temp, dir_fd=dir_fd)
            except OSError:
                pass
        raise


def write_below(root_fd: int, parts: List[str], data: Any, read_only: bool) -> None:
    """Writes an entry's bytes as the file that parts (from safe_parts) name below the folder
    root_fd: the folders on the way opened without following links and made where missing, the
    file whole or not at all, read-only when the entry's attribute word says so. Everything the
    package writes when it extracts goes through here."""
    parent = open_parent(root_fd, parts)
    try:
        write_in(parent, parts[-1], data, output_mode(read_only), "/".join(parts))
    finally:
        os.close(parent)
