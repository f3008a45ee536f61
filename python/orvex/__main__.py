"""python3 -m orvex: create, add to, list, test and extract archives, and salvage damaged ones,
where the orvex tool is not installed."""

from __future__ import annotations

import argparse
import contextlib
import errno
import os
import re
import stat
import sys
from typing import Any, Iterator, List, Optional, Set

from ._archive import Archive, EntryInfo, tar_name
from ._errors import BadArchive, Exists, OrvexError
from ._salvage import salvage

_OK, _FAILED, _USAGE = 0, 1, 2


class _NoEntries:
    """An empty file, which the orvex tool reads as an archive without entries."""

    def infolist(self) -> List[EntryInfo]:
        return []

    def __iter__(self) -> Any:
        return iter(())


def _open(path: str) -> Any:
    try:
        st = os.stat(path)
    except OSError:
        st = None
    if st is not None and stat.S_ISREG(st.st_mode) and st.st_size == 0:
        return contextlib.nullcontext(_NoEntries())
    return Archive(path)


# The characters a terminal or a line-based script would act on: C0, DEL, C1, bidi controls, line
# and paragraph separators and lone surrogates, as ranges of code points.
_ESCAPED_RANGES = ((0x00, 0x1F), (0x7F, 0x9F), (0x061C, 0x061C), (0x200E, 0x200F), (0x2028, 0x202E),
                   (0x2066, 0x2069), (0xD800, 0xDFFF))
# What each of them prints as, for str.translate.
_ESCAPES = {o: {0x09: "\\t", 0x0A: "\\n", 0x0D: "\\r"}.get(o, ("\\x%02x" if o <= 0xFF else "\\u%04x") % o)
            for first, last in _ESCAPED_RANGES for o in range(first, last + 1)}
# A backslash that would read as the start of an escape, being followed by one or by an escaped
# character: such a backslash is doubled.
_READS_AS_ESCAPE = re.compile(r"\\(?=[\\tnr]|x[0-9a-fA-F]{2}|u[0-9a-fA-F]{4}|[%s])"
                              % "".join("\\u%04x-\\u%04x" % r for r in _ESCAPED_RANGES))
_LOOKS_AHEAD = 5  # the characters behind a backslash that decide whether it is doubled
_PIECE = 1 << 16  # characters quoted at a time


def _quoted_pieces(name: str) -> Iterator[str]:
    """The quoted form of name, piece by piece, each from _PIECE characters of it, so that a long
    name is never copied whole in any form."""
    for start in range(0, len(name), _PIECE):
        end = start + _PIECE
        # The characters behind the piece decide its last backslashes. Only a backslash inside
        # the piece is ever doubled, so they come back unchanged at the end and are cut off again.
        behind = name[end:end + _LOOKS_AHEAD]
        text = _READS_AS_ESCAPE.sub(lambda m: "\\\\" if m.start() < _PIECE else "\\", name[start:end] + behind)
        yield text[:len(text) - len(behind)].translate(_ESCAPES)


def _quoted(name: str) -> str:
    """A name, path or message as the orvex tool prints it: TAB, LF and CR as \\t, \\n, \\r, other controls
    as \\xHH, bidi controls and surrogates as \\uHHHH, a backslash doubled only where it would read
    as one of these; what `list --tsv` prints, extract takes back."""
    return "".join(_quoted_pieces(name))


def _print_name(before: str, name: str, after: str = "", empty: str = "(no name)") -> None:
    """A line on standard output: before, the name by the quoting rule (empty for no name), after;
    the name is written as it is quoted."""
    out = sys.stdout
    out.write(before)
    if not name:
        out.write(empty)
    for piece in _quoted_pieces(name):
        out.write(piece)
    out.write(after + "\n")


def _shown(name: str) -> str:
    return _quoted(name) or "(no name)"


def _cause(error: Exception, name: str) -> str:
    """The error's text without the name it starts with, by the quoting rule."""
    text = str(error)
    if name and text.startswith(name + ": "):
        text = text[len(name) + 2:]
    return _quoted(text)


def _reached(ar: Any) -> List[EntryInfo]:
    """The entries the chain reaches. Damage beyond them is told on stderr once the command has
    done its work on them (see _told_damage)."""
    try:
        infos: List[EntryInfo] = ar.infolist()
        return infos
    except BadArchive as e:
        if e.infos is None:
            raise
        _damage.append(e)
        return list(e.infos)


_damage: List[BadArchive] = []


def _told_damage(command: str, status: int) -> int:
    """The exit status, after the damage _reached found is told."""
    for e in _damage:
        print("orvex: %s: %s" % (command, _quoted(str(e))), file=sys.stderr)
    return _FAILED if _damage else status


def _ratio(size: int, packed: int) -> str:
    return "%.1f%%" % (100.0 * packed / size) if size > 0 else "-"


def _list(ar: Any, tsv: bool) -> int:
    infos = _reached(ar)

    def row(i: EntryInfo) -> List[str]:
        return [str(i.size), str(i.packed_size), _ratio(i.size, i.packed_size),
                "packed" if i.compressed else "stored", "yes" if i.password else "no",
                "yes" if i.deleted else "no", "0x%02x" % i.attributes, "%08x" % i.crc]

    if tsv:
        for i in infos:
            _print_name("", i.name, "\t" + "\t".join(row(i)), empty="")
        return _OK
    # The name comes last, so the widths come from the other cells, and each name is quoted as it
    # is printed.
    header = ["Original", "Packed", "Ratio", "Method", "Password", "Deleted", "Attr", "CRC-32"]
    size = sum(max(i.size, 0) for i in infos)
    packed = sum(max(i.packed_size, 0) for i in infos)
    deleted = sum(1 for i in infos if i.deleted)
    summary = "%d %s%s" % (len(infos), "entry" if len(infos) == 1 else "entries",
                           ", %d deleted" % deleted if deleted else "")
    totals = [str(size), str(packed), _ratio(size, packed), "", "", "", "", ""]
    rows = [row(i) for i in infos]
    widths = [max(len(cells[c]) for cells in [header, totals] + rows) for c in range(len(header))]

    def line(cells: List[str]) -> str:
        return "  ".join([cells[c].rjust(widths[c]) if c < 3 else cells[c].ljust(widths[c])
                          for c in range(len(cells))] + [""])

    print(line(header) + "Name")
    for i, cells in zip(infos, rows):
        _print_name(line(cells), i.name)
    print(line(totals) + summary)
    return _OK


def _test(ar: Any, password: Optional[str]) -> int:
    failed = tested = 0
    for info in _reached(ar):
        if info.deleted:
            continue
        tested += 1
        try:
            ar.read(info, password)
            _print_name("OK ", info.name)
        except OrvexError as e:
            failed += 1
            _print_name("FAILED ", info.name, ": " + _cause(e, info.name))
    if failed:
        print("orvex: test: %d of %d entries failed" % (failed, tested), file=sys.stderr)
    return _FAILED if failed else _OK


def _as_path(name: str) -> str:
    """A NAME without the './' in front of it, as the orvex tool takes one ('./-f' for '-f')."""
    while len(name) > 2 and name.startswith("./"):
        name = name[2:]
    return name


def _extract(ar: Any, folder: str, password: Optional[str], names: List[str], quiet: bool) -> int:
    failed = False
    wanted = {_as_path(n) for n in names}

    def forms(i: EntryInfo) -> Set[str]:
        return {_as_path(i.name), _as_path(_shown(i.name))}

    chosen = [i for i in _reached(ar) if not i.deleted and (not names or forms(i) & wanted)]
    found = set().union(*(forms(i) for i in chosen))
    for missing in sorted(n for n in names if _as_path(n) not in found):
        print("orvex: extract: %s: not in the archive" % _shown(missing), file=sys.stderr)
        failed = True
    for info in chosen:
        try:
            written = ar.extract(info, folder, password)
            if not quiet:
                print(_shown(written))
        except (OrvexError, OSError) as e:
            print("orvex: extract: %s: %s" % (_shown(info.name), _cause(e, info.name)), file=sys.stderr)
            failed = True
    return _FAILED if failed else _OK


_PATTERN_CHARACTERS = set("*?|")


def _source_name(source: str, names: str) -> str:
    """The stored name of a FILE given on the command line, by --names."""
    if names == "path":
        return tar_name(source)
    if names == "relative":
        return os.path.basename(source) if os.path.isabs(source) else source
    if names == "bare":
        return os.path.basename(source)
    return source


def _add(ar: Archive, command: str, sources: List[str], recursive: bool, names: str, password: Optional[str],
         quiet: bool, threads: int, existing: str) -> int:
    """Adds each SOURCE as the orvex tool does: a FILE as one entry, a FOLDER's files, a
    'DIR/PATTERN''s files. A file that a walk finds but the archive cannot hold is a warning."""
    failed = False
    skipped = 0

    def told(path: str, error: Optional[BaseException]) -> None:
        nonlocal skipped
        if error is None:
            if not quiet:
                print(_quoted(path))
        else:
            skipped += 1
            print("orvex: %s: warning: %s" % (command, _quoted(str(error))), file=sys.stderr)

    for source in sources:
        try:
            if os.path.isdir(source):
                ar.write_tree(source, "*.*", recursive, names, password, progress=told, threads=threads,
                              existing=existing)
            elif not os.path.lexists(source) and _PATTERN_CHARACTERS & set(os.path.basename(source)):
                folder, pattern = os.path.split(source)
                if ar.write_tree(folder or ".", pattern, recursive, names, password, progress=told,
                                 threads=threads, existing=existing) == 0:
                    print("orvex: %s: %s: no file fits the pattern" % (command, _quoted(source)), file=sys.stderr)
                    failed = True
            else:
                if ar.write(source, _source_name(source, names), password, existing) and not quiet:
                    print(_quoted(source))
        except (OrvexError, OSError, ValueError) as e:
            print("orvex: %s: %s: %s" % (command, _quoted(source), _cause(e, source)), file=sys.stderr)
            failed = True
    if skipped:
        print("orvex: %s: %d files skipped" % (command, skipped), file=sys.stderr)
    return _FAILED if failed else _OK


def _salvage(damaged: str, out: str, force: bool, quiet: bool) -> int:
    """Salvages as the orvex tool does: a line per record kept and per range skipped on standard
    output, in the order of the file, each record lost on standard error, then a summary; 1 when
    something was lost."""
    command = "salvage"
    if out == "-":
        print("orvex: salvage: OUT '-': salvage writes a new archive file in place, not standard output (give ./- "
              "for a file named '-')", file=sys.stderr)
        return _USAGE
    try:
        report = salvage(damaged, out, replace=force)
    except Exists:
        print("orvex: %s: %s: exists; give --force to replace it" % (command, _quoted(out)), file=sys.stderr)
        return _FAILED
    except (OrvexError, OSError, ValueError) as e:
        print("orvex: %s: %s" % (command, _quoted(str(e))), file=sys.stderr)
        return _FAILED
    for item in report.lost:
        print("orvex: %s: %s: lost the record %s at offset %d: %s" % (command, _quoted(damaged), _shown(item.name),
                                                                       item.offset, _quoted(item.cause)),
              file=sys.stderr)
    if not quiet:
        lines = [(i.offset, "kept", i.size, _quoted(i.name)) for i in report.kept]
        lines += [(i.offset, "skipped", i.size, _quoted(i.cause)) for i in report.skipped]
        for offset, step, size, text in sorted(lines):
            print("%s\t%d\t%d\t%s" % (step, offset, size, text))
        print("%s: %d %s kept in %s (%d bytes)%s" % (
            _quoted(damaged), report.records_kept, "record" if report.records_kept == 1 else "records", _quoted(out),
            report.bytes_kept, "" if report.complete else "; something was lost, see above"))
    return _OK if report.complete else _FAILED


def _thread_count(text: str) -> int:
    """--threads N: a whole number from 0 to 1024, as the tool takes it."""
    try:
        n = int(text, 10)
    except ValueError:
        n = -1
    if not 0 <= n <= 1024:
        raise argparse.ArgumentTypeError("%r is not a number of threads from 0 to 1024" % text)
    return n


def main(argv: Optional[List[str]] = None) -> int:
    parser = argparse.ArgumentParser(prog="python3 -m orvex",
                                     description="Create, add to, list, test, extract and salvage Orvex archives.")
    commands = parser.add_subparsers(dest="command", required=True)
    for name, words in (("create", "create ARCHIVE (replacing one that is there) from every SOURCE"),
                        ("add", "append every SOURCE to ARCHIVE")):
        p_add = commands.add_parser(name, help=words)
        p_add.add_argument("archive")
        p_add.add_argument("sources", nargs="+", metavar="SOURCE", help="a FILE, a FOLDER or 'DIR/PATTERN'")
        if name == "add":
            p_add.add_argument("--create", action="store_true", help="make ARCHIVE when it does not exist")
            existing = p_add.add_mutually_exclusive_group()
            existing.add_argument("-u", "--update", dest="existing", action="store_const", const="update",
                                  default="replace",
                                  help="replace only the entries whose file changed (size or CRC-32)")
            existing.add_argument("--keep-duplicates", dest="existing", action="store_const", const="keep",
                                  help="add beside the entries of the same name and replace nothing")
        p_add.add_argument("-r", "--recursive", action="store_true", help="walk the folders below too")
        p_add.add_argument("--names", choices=("path", "relative", "full", "bare"), default="path")
        p_add.add_argument("-p", "--password")
        p_add.add_argument("--threads", type=_thread_count, default=0, metavar="N",
                           help="read and pack the files of a FOLDER or PATTERN on N threads, 0 to 1024 "
                                "(default 0: one per processor); the archive is the same whatever N is")
        p_add.add_argument("-q", "--quiet", action="store_true")
    p_list = commands.add_parser("list", help="list every record, deleted ones included")
    p_list.add_argument("archive")
    p_list.add_argument("--tsv", action="store_true", help="tab-separated rows, name first")
    p_test = commands.add_parser("test", help="restore every entry in memory and check both CRC-32 values")
    p_test.add_argument("archive")
    p_test.add_argument("--password")
    p_extract = commands.add_parser("extract", help="write the entries (or the NAMEs) below DIR, safely")
    p_extract.add_argument("archive")
    p_extract.add_argument("names", nargs="*", metavar="NAME")
    p_extract.add_argument("-o", dest="folder", default=".", metavar="DIR")
    p_extract.add_argument("--password")
    p_extract.add_argument("-q", dest="quiet", action="store_true")
    p_salvage = commands.add_parser("salvage", help="copy every intact record of DAMAGED into a new archive OUT")
    p_salvage.add_argument("damaged", metavar="DAMAGED")
    p_salvage.add_argument("out", metavar="OUT")
    p_salvage.add_argument("--force", action="store_true", help="replace an existing OUT")
    p_salvage.add_argument("-q", "--quiet", action="store_true", help="print nothing but errors")
    args, rest = parser.parse_known_args(argv)
    if args.command == "salvage":
        if rest:
            parser.error("unrecognized arguments: %s" % " ".join(rest))
        return _salvage(args.damaged, args.out, args.force, args.quiet)
    if args.command in ("create", "add"):
        if rest:
            parser.error("unrecognized arguments: %s" % " ".join(rest))
        try:
            if args.command == "add" and not args.create and not os.path.lexists(args.archive):
                print("orvex: add: %s: %s (--create makes it)" % (_quoted(args.archive), os.strerror(errno.ENOENT)),
                      file=sys.stderr)
                return _FAILED
            with Archive(args.archive, "w" if args.command == "create" else "a") as ar:
                return _add(ar, args.command, args.sources, args.recursive, args.names, args.password, args.quiet,
                            args.threads, getattr(args, "existing", "replace"))
        except (OrvexError, OSError, ValueError) as e:
            print("orvex: %s: %s" % (args.command, _quoted(str(e))), file=sys.stderr)
            return _FAILED
    # NAMEs after an option, and after a '--' that comes after one: argparse leaves them over.
    cut = rest.index("--") if "--" in rest else len(rest)
    if args.command == "extract" and not any(r.startswith("-") for r in rest[:cut]):
        args.names += rest[:cut] + rest[cut + 1:]
    elif rest:
        parser.error("unrecognized arguments: %s" % " ".join(rest))
    try:
        with _open(args.archive) as ar:
            if args.command == "list":
                status = _list(ar, args.tsv)
            elif args.command == "test":
                status = _test(ar, args.password)
            else:
                status = _extract(ar, args.folder, args.password, args.names, args.quiet)
            return _told_damage(args.command, status)
    except (OrvexError, OSError, ValueError) as e:
        print("orvex: %s: %s" % (args.command, _quoted(str(e))), file=sys.stderr)
        return _FAILED


if __name__ == "__main__":
    sys.exit(main())
