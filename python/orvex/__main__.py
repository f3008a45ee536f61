"""python3 -m orvex: list, test and extract archives where the orvex tool is not installed."""

from __future__ import annotations

import argparse
import sys
from typing import List, Optional

from ._archive import Archive, EntryInfo
from ._errors import OrvexError

_OK, _FAILED, _USAGE = 0, 1, 2


def _shown(name: str) -> str:
    return "".join("?" if ord(c) < 0x20 or c == "\x7f" else c for c in name) or "(no name)"


def _ratio(size: int, packed: int) -> str:
    return "%.1f%%" % (100.0 * packed / size) if size > 0 else "-"


def _list(ar: Archive, tsv: bool) -> int:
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


def _test(ar: Archive, password: Optional[str]) -> int:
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
            print("FAILED %s: %s" % (_shown(info.name), e))
    if failed:
        print("orvex: test: %d of %d entries failed" % (failed, tested), file=sys.stderr)
    return _FAILED if failed else _OK


def _extract(ar: Archive, folder: str, password: Optional[str], names: List[str], quiet: bool) -> int:
    failed = False
    chosen = [i for i in ar if not i.deleted and (not names or i.name in names)]
    for missing in sorted(set(names) - {i.name for i in chosen}):
        print("orvex: extract: %s: not in the archive" % missing, file=sys.stderr)
        failed = True
    for info in chosen:
        try:
            written = ar.extract(info, folder, password)
            if not quiet:
                print(written)
        except (OrvexError, OSError) as e:
            print("orvex: extract: %s: %s" % (_shown(info.name), e), file=sys.stderr)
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
    args = parser.parse_args(argv)
    try:
        with Archive(args.archive) as ar:
            if args.command == "list":
                return _list(ar, args.tsv)
            if args.command == "test":
                return _test(ar, args.password)
            return _extract(ar, args.folder, args.password, args.names, args.quiet)
    except (OrvexError, OSError, ValueError) as e:
        print("orvex: %s: %s" % (args.command, e), file=sys.stderr)
        return _FAILED


if __name__ == "__main__":
    sys.exit(main())
