"""The files that Archive.write_tree adds: the walk of a folder tree and the file-name pattern, as
the library's batch add walks and matches. The handle interface has no call for a tree yet (its
batch add works on the flat exports' one archive), so write_tree adds the files this gives one
by one; this module goes once the library's tree add can be called on a handle."""

from __future__ import annotations

import errno
import os
from typing import Iterator, List, NamedTuple, Optional, Set, Tuple

from ._errors import OrvexError
from .codes import Result


class Item(NamedTuple):
    path: str  # as the walk built it: the folder given, '/', the path below it
    relative: str  # below the folder given
    error: Optional[OrvexError]  # a folder that was not listed or not entered: no file to add


def _walk_accepts(text: str, pattern: str) -> bool:
    """The pattern walk: '*' a run of at least one character up to the next literal (anything at
    the end), '?' one character, '|' starts an alternative. It never backtracks."""
    n, m = len(text), len(pattern)
    i, k = 1, 0
    star = failed = accepted = False
    while k < m and not accepted:
        c = pattern[k]
        k += 1
        if c == "*":
            if k == m:
                accepted = True
            else:
                star = True
        elif c == "|":
            if i == n + 1:
                accepted = True
        elif c == "?":
            if i <= n:
                i += 1
            else:
                failed = True
        elif star:
            star = False
            i += 1
            while i <= n and text[i - 1] != c:
                i += 1
            if i <= n:
                i += 1
            else:
                failed = True
        elif i <= n and text[i - 1] == c:
            i += 1
        else:
            failed = True
        if not failed and i == n + 1 and k == m:
            accepted = True
        if failed:
            bar = pattern.find("|", k)
            if bar < 0:
                return False
            k = bar + 1
            i = 1
            star = failed = False
    return accepted


def _lower(text: str) -> str:
    return "".join(c.lower() if len(c.lower()) == 1 else c for c in text)


def _split(name: str) -> Tuple[str, str]:
    dot = name.rfind(".")
    return (name, "") if dot < 0 else (name[:dot], name[dot + 1:])


def fits(name: str, pattern: str) -> bool:
    """Whether a file name fits the pattern: stem and extension (split at the last '.') each
    lower-cased and equal to the pattern's, or accepted by the pattern walk."""
    stem, extension = (_lower(p) for p in _split(name))
    p_stem, p_extension = (_lower(p) for p in _split(pattern))
    return ((stem == p_stem or _walk_accepts(stem, p_stem)) and
            (extension == p_extension or _walk_accepts(extension, p_extension)))


def _depth(path: str) -> int:
    return sum(1 for i, c in enumerate(path) if c == "/" and (i + 1 == len(path) or path[i + 1] != "/"))


def _below(path: str, folder: str) -> bool:
    return path == folder or path.startswith(folder if folder.endswith("/") else folder + "/")


# What a listed entry is: a file (also through a link), a folder, a link to a folder, one that
# could not be listed, one reached by another path.
_FILE, _FOLDER, _LINK, _UNLISTABLE, _NOT_ENTERED, _GONE = range(6)


class _Node:
    def __init__(self, prefix: str) -> None:
        self.prefix = prefix
        self.entries: List[List[object]] = []  # [name, kind, child node or None]


def files(root: str, pattern: str, recursive: bool) -> Iterator[Item]:
    """The files below root that fit pattern, depth first in each folder's own order, and the
    folders that were not listed or not entered. The whole tree is listed first: a link to a
    folder is followed only when that folder is not walked by its own path (nor holds one)."""
    prefix = root if root.endswith("/") else root + "/"
    nodes: List[_Node] = []
    entered: Set[Tuple[int, int]] = set()
    candidates: List[Tuple[Tuple[int, int, str], str, Tuple[int, int], List[object]]] = []
    regions: List[str] = []

    def enter(folder: str) -> Tuple[Optional[_Node], int]:
        try:
            fd = os.open(folder or ".", os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
        except OSError as e:
            return None, e.errno or errno.EIO
        try:
            st = os.fstat(fd)
            if (st.st_dev, st.st_ino) in entered:
                return None, 0
            entered.add((st.st_dev, st.st_ino))
            node = _Node(folder)
            with os.scandir(fd) as listing:
                for d in listing:
                    kind = _FILE
                    try:
                        if d.is_dir(follow_symlinks=False):
                            kind = _FOLDER
                        elif d.is_symlink() and d.is_dir(follow_symlinks=True):
                            kind = _LINK
                    except OSError:
                        pass
                    entry: List[object] = [d.name, kind, None]
                    node.entries.append(entry)
                    if kind == _LINK and recursive:
                        link = folder + d.name
                        target = os.path.realpath(link)
                        try:
                            t = os.stat(link)
                            ident = (t.st_dev, t.st_ino)
                        except OSError:
                            continue
                        candidates.append(((_depth(target), _depth(link), link), target, ident, entry))
            nodes.append(node)
            return node, 0
        finally:
            os.close(fd)

    def settle(entry: List[object], child: Optional[_Node], error: int) -> None:
        if child is not None:
            entry[2] = child
        elif error == 0:
            entry[1] = _NOT_ENTERED
        else:
            entry[1] = _GONE if error in (errno.ENOENT, errno.ENOTDIR) else _UNLISTABLE

    def list_below(top: _Node) -> None:
        stack = [top]
        while stack:
            node = stack.pop()
            for entry in node.entries:
                if entry[1] == _FOLDER:
                    child, error = enter(node.prefix + str(entry[0]) + "/")
                    settle(entry, child, error)
                    if child is not None:
                        stack.append(child)

    top, error = enter(prefix)
    if top is None:
        if error not in (0, errno.ENOENT, errno.ENOTDIR):
            yield Item(root, "", OrvexError("%s: cannot be listed: %s" % (root, os.strerror(error)), Result.IO))
        return
    if recursive:
        regions.append(os.path.realpath(prefix))
        list_below(top)
        while candidates:
            candidates.sort(key=lambda c: c[0])
            key, target, ident, entry = candidates.pop(0)
            if ident in entered or any(_below(target, r) or _below(r, target) for r in regions):
                entry[1] = _NOT_ENTERED
                continue
            child, error = enter(key[2] + "/")
            settle(entry, child, error)
            if child is not None:
                regions.append(target)
                list_below(child)
    # Depth first, each folder's files where the folder stands among its parent's entries.
    walk: List[Tuple[_Node, int]] = [(top, 0)]
    while walk:
        node, at = walk.pop()
        if at == len(node.entries):
            continue
        walk.append((node, at + 1))
        name, kind, child_node = node.entries[at]
        path = node.prefix + str(name)
        if kind in (_FOLDER, _LINK):
            if isinstance(child_node, _Node) and recursive:
                walk.append((child_node, 0))
            continue
        if kind == _GONE:
            continue
        relative = path[len(prefix):]
        if kind == _FILE:
            if fits(str(name), pattern):
                yield Item(path, relative, None)
        elif kind == _UNLISTABLE:
            yield Item(path, relative, OrvexError("%s: a folder that cannot be listed" % path, Result.IO))
        else:
            yield Item(path, relative, OrvexError(
                "%s: a link to a folder that the walk reaches by another path: not followed" % path, Result.IO))

