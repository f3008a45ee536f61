"""python3 -m orvex: list, test and extract archives where the orvex tool is not installed."""

from __future__ import annotations

import argparse
import contextlib
import os
import stat
import sys
from typing import Any, List, Optional

from ._archive import Archive, EntryInfo
from ._errors import OrvexError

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


def _escaped(c: str) -> bool:
    """Whether the character is one a terminal or a line-based script would act on: C0, DEL, C1,
    bidi controls, line and paragraph separators and lone surrogates."""
    o = ord(c)
    return (o < 0x20 or 0x7F <= o <= 0x9F or o in (0x061C, 0x200E, 0x200F, 0x2028, 0x2029)
            or 0x202A <= o <= 0x202E or 0x2066 <= o <= 0x2069 or 0xD800 <= o <= 0xDFFF)


def _escape_length(text: str, at: int) -> int:
    """How many characters an escape at text[at] (a backslash) takes, 0 when it starts none."""
    kind = text[at + 1:at + 2]
    if kind in ("\\", "t", "n", "r"):
        return 2
    digits = {"x": 2, "u": 4}.get(kind, 0)
    hexes = text[at + 2:at + 2 + digits]
    return 2 + digits if digits and len(hexes) == digits and all(h in "0123456789abcdefABCDEF" for h in hexes) else 0


def _quoted(name: str) -> str:
    """A name, path or message as the orvex tool prints it: TAB, LF and CR as \\t, \\n, \\r, other controls
    as \\xHH, bidi controls and surrogates as \\uHHHH, a backslash doubled only where it would read
    as one of these; what `list --tsv` prints, extract takes back."""
    out = []
    for i, c in enumerate(name):
        if c == "\\":
            doubled = i + 1 < len(name) and (_escaped(name[i + 1]) or _escape_length(name, i) != 0)
            out.append("\\\\" if doubled else "\\")
        elif c in "\t\n\r":
            out.append({"\t": "\\t", "\n": "\\n", "\r": "\\r"}[c])
        elif _escaped(c):
            out.append(("\\x%02x" if ord(c) <= 0xFF else "\\u%04x") % ord(c))
        else:
            out.append(c)
    return "".join(out)


def _shown(name: str) -> str:
    return _quoted(name) or "(no name)"


def _cause(error: Exception, name: str) -> str:
    """The error's text without the name it starts with, by the quoting rule."""
    text = str(error)
    if name and text.startswith(name + ": "):
        text = text[len(name) + 2:]
    return _quoted(text)


def _ratio(size: int, packed: int) -> str:
    return "%.1f%%" % (100.0 * packed / size) if size > 0 else "-"


def _list(ar: Any, tsv: bool) -> int:
    infos = ar.infolist()

    def row(i: EntryInfo) -> List[str]:
        return [str(i.size), str(i.packed_size), _ratio(i.size, i.packed_size),
                "packed" if i.compressed else "stored", "yes" if i.password else "no",
                "yes" if i.deleted else "no", "0x%02x" % i.attributes, "%08x" % i.crc]

    if tsv:
        for i in infos:
            print("\t".join([_shown(i.name) if i.name else ""] + row(i)))
        return _OK
    header = ["Original", "Packed", "Ratio", "Method", "Password", "Deleted", "Attr", "CRC-32"]
    rows = [(row(i), _shown(i.name)) for i in infos]
    size = sum(max(i.size, 0) for i in infos)
    packed = sum(max(i.packed_size, 0) for i in infos)
    deleted = sum(1 for i in infos if i.deleted)
    summary = "%d %s%s" % (len(infos), "entry" if len(infos) == 1 else "entries",
                           ", %d deleted" % deleted if deleted else "")
    totals = [str(size), str(packed), _ratio(size, packed), "", "", "", "", ""]
    table = [(header, "Name")] + rows + [(totals, summary)]
    widths = [max(len(cells[c]) for cells, _ in table) for c in range(len(header))]
    for cells, name in table:
        line = [cells[c].rjust(widths[c]) if c < 3 else cells[c].ljust(widths[c]) for c in range(len(cells))]
        print("  ".join(line + [name]))
    return _OK


def _test(ar: Any, password: Optional[str]) -> int:
    failed = tested = 0
    for info in ar:
        if info.deleted:
            continue
        tested += 1
        try:
            ar.read(info, password)
            print("OK %s" % _shown(info.name))
        except OrvexError as e:
            failed += 1
            print("FAILED %s: %s" % (_shown(info.name), _cause(e, info.name)))
    if failed:
        print("orvex: test: %d of %d entries failed" % (failed, tested), file=sys.stderr)
    return _FAILED if failed else _OK


def _extract(ar: Any, folder: str, password: Optional[str], names: List[str], quiet: bool) -> int:
    failed = False
    wanted = set(names)
    chosen = [i for i in ar if not i.deleted and (not names or i.name in wanted or _shown(i.name) in wanted)]
    for missing in sorted(wanted - {i.name for i in chosen} - {_shown(i.name) for i in chosen}):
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


def main(argv: Optional[List[str]] = None) -> int:
    parser = argparse.ArgumentParser(prog="python3 -m orvex", description="List, test and extract Orvex archives.")
    commands = parser.add_subparsers(dest="command", required=True)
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
    args, rest = parser.parse_known_args(argv)
    if args.command == "extract" and not any(r.startswith("-") for r in rest):
        args.names += rest  # NAMEs after an option: argparse leaves them over
    elif rest:
        parser.error("unrecognized arguments: %s" % " ".join(rest))
    try:
        with _open(args.archive) as ar:
            if args.command == "list":
                return _list(ar, args.tsv)
            if args.command == "test":
                return _test(ar, args.password)
            return _extract(ar, args.folder, args.password, args.names, args.quiet)
    except (OrvexError, OSError, ValueError) as e:
        print("orvex: %s: %s" % (args.command, _quoted(str(e))), file=sys.stderr)
        return _FAILED


if __name__ == "__main__":
    sys.exit(main())
