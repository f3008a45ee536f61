#!/usr/bin/env python3
"""Names that a terminal or a script would act on, through every way orvex and the
self-extracting program print a name: no raw control reaches stdout or stderr, and the printed
form reads back, so delete, extract and cat take what list --tsv prints; every name is stored as
it is, so extract gives each file back under its own bytes; and a name no entry can hold is
refused with its cause.

Usage: cli_names_test.py ORVEX ORVEX_SFX MAKE_NAMED_ARCHIVE
"""
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

from terminal_output import finish, read_terminal, start_on_terminal

orvex, stub, make_named = sys.argv[1:4]

# File-system names and how list prints them, the same in the Windows-1252 build and the UTF-8
# build: a name the code page cannot hold is stored whole in UTF-8, so every name comes back as it
# went in (two names that 1252 lacks the letters of stay two names).
FILE_NAMES = [
    (b"esc\x1b[31mred.txt", r"esc\x1b[31mred.txt"),
    ("csi\u009bx.txt".encode(), r"csi\x9bx.txt"),
    ("c1\u008d\u0090\u009d.txt".encode(), r"c1\x8d\x90\x9d.txt"),
    ("bidi\u202etxt.exe".encode(), r"bidi\u202etxt.exe"),
    ("lrm\u200e.txt".encode(), r"lrm\u200e.txt"),
    (b"tab\tname.txt", r"tab\tname.txt"),
    (b"del\x7f.txt", r"del\x7f.txt"),
    ("caf\u00e9.txt".encode(), "caf\u00e9.txt"),
    ("\u65e5\u672c\u8a9e.txt".encode(), "\u65e5\u672c\u8a9e.txt"),
    ("\u4e2d\u6587\u5b57.txt".encode(), "\u4e2d\u6587\u5b57.txt"),
    ("smile\U0001f600.txt".encode(), "smile\U0001f600.txt"),
    (b"bad\xff.txt", r"bad\udcff.txt"),
    (b"latin\xe9\xe8.txt", r"latin\udce9\udce8.txt"),
]
# Names no entry can hold: the archive file's reader would end them early and the memory
# archive's would not.
REFUSED_NAMES = [(b"lf\nname.txt", b"src/lf\\nname.txt: warning: skipped: its name holds a line feed"),
                 (b"cr\rname.txt", b"src/cr\\rname.txt: warning: skipped: its name holds a carriage return")]
# Names only an archive made elsewhere holds: backslashes stay readable unless one would read as
# the start of an escape.
ARCHIVE_NAMES = [
    ("win\\sub\\a.txt", r"win\sub\a.txt"),
    ("docs\\new.txt", r"docs\\new.txt"),
    ("x\\x41", r"x\\x41"),
    ("u\\u202e", r"u\\u202e"),
    ("tail\\", "tail\\"),
    ("two\\\\t", r"two\\\\t"),
    ("bell\x07\x1b[0m", r"bell\x07\x1b[0m"),
]

failures = []


def fail(text):
    failures.append(text)
    print("FAIL:", text)


RAW = re.compile(
    rb"[\x00-\x08\x0b-\x1f\x7f]|\xc2[\x80-\x9f]|\xd8\x9c|\xe2\x80[\x8e\x8f\xa8-\xae]|\xe2\x81[\xa6-\xa9]")


def check_clean(what, data, tab=False):
    """No control but LF (and TAB where it separates columns), and valid UTF-8."""
    if not tab and b"\t" in data:
        fail(f"{what}: a raw TAB in {data!r}")
    m = RAW.search(data)
    if m:
        fail(f"{what}: raw control {m.group()!r} in {data!r}")
    try:
        data.decode("utf-8")
    except UnicodeDecodeError as e:
        fail(f"{what}: invalid UTF-8 ({e}) in {data!r}")


def run(*args, cwd=None, expect=0):
    p = subprocess.run(list(args), cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True)
    if expect is not None and p.returncode != expect:
        fail(f"{' '.join(map(str, args))}: exit {p.returncode}, stderr {p.stderr!r}")
    return p


def on_terminal(*args, cwd=None):
    """Runs a command with a pseudo-terminal as stdin, stdout and stderr; returns all it wrote."""
    pid, fd = start_on_terminal(args, cwd)
    out = read_terminal(fd, 60)
    if finish(pid, fd) is None:
        fail(f"{args[0]} was still running when its terminal went quiet: {out!r}")
    return out


work = tempfile.mkdtemp()
try:
    src = os.path.join(work, "src")
    os.mkdir(src)
    expected = {}  # printed name -> content
    for i, (raw, printed) in enumerate(FILE_NAMES):
        content = b"file %d\n" % i
        with open(os.path.join(src.encode(), raw), "wb") as f:
            f.write(content)
        expected["src/" + printed] = content
    for raw, _ in REFUSED_NAMES:
        with open(os.path.join(src.encode(), raw), "wb") as f:
            f.write(b"odd\n")
    arc = os.path.join(work, "t.orvx")

    # create without a terminal: one line per file on stdout, on stderr each name no entry can
    # hold skipped with a warning and its cause, which fails nothing, and no word of a code page.
    p = run(orvex, "create", arc, "src", cwd=work)
    check_clean("create stdout", p.stdout, tab=True)
    check_clean("create stderr", p.stderr)
    for _, refusal in REFUSED_NAMES:
        if refusal not in p.stderr:
            fail(f"no refusal {refusal!r}: {p.stderr!r}")
    if b"code page" in p.stderr or p.stderr.count(b"\n") != len(REFUSED_NAMES) + 1:
        fail(f"create says more than the refusals and their summary: {p.stderr!r}")
    # One file given alone is refused, before anything is added.
    p = run(orvex, "create", os.path.join(work, "one.orvx"), "src/cr\rname.txt", cwd=work, expect=1)
    if b"src/cr\\rname.txt: refused: its name holds a carriage return" not in p.stderr:
        fail(f"create of the CR file alone: {p.stderr!r}")
    # On a terminal: the progress line draws names too, and add's error lines go there.
    tty = on_terminal(orvex, "create", os.path.join(work, "tty.orvx"), "src", cwd=work)
    check_clean("create on a terminal", tty.replace(b"\r\x1b[K", b"").replace(b"\r\n", b"\n"))

    tsv = run(orvex, "list", arc, "--tsv")
    check_clean("list --tsv", tsv.stdout, tab=True)
    listed = [line.split(b"\t")[0].decode() for line in tsv.stdout.splitlines()]
    for name in expected:
        if name not in listed:
            fail(f"'{name}' is not listed as such: {listed}")
    if sorted(listed) != sorted(expected):
        fail(f"listed {listed}, not {sorted(expected)}")

    # Extracting gives every file back under the bytes of its name, from the archive file and
    # from the memory archive (the archive on standard input) alike.
    raw_names = sorted(raw for raw, _ in FILE_NAMES)
    for how, args, stdin in (("file", [arc], None), ("memory", ["-"], arc)):
        out = os.path.join(work, "back-" + how)
        with open(stdin, "rb") if stdin else open(os.devnull, "rb") as given:
            p = subprocess.run([orvex, "extract", *args, "-o", out], stdin=given, capture_output=True)
        if p.returncode != 0:
            fail(f"extract from the {how} archive: exit {p.returncode}, {p.stderr!r}")
            continue
        back = sorted(os.listdir(os.path.join(out.encode(), b"src")))
        if back != raw_names:
            fail(f"extract from the {how} archive wrote {back}, not {raw_names}")
        for i, (raw, _) in enumerate(FILE_NAMES):
            with open(os.path.join(out.encode(), b"src", raw), "rb") as f:
                if f.read() != b"file %d\n" % i:
                    fail(f"extract from the {how} archive: {raw!r} has other bytes")

    # --json: one document that a JSON parser takes, with the same entries in the same order.
    p = run(orvex, "list", arc, "--json")
    check_clean("list --json", p.stdout)
    doc = json.loads(p.stdout)
    if doc["count"] != len(listed) or len(doc["entries"]) != len(listed):
        fail(f"list --json has {doc['count']} entries, --tsv {len(listed)}")

    table = run(orvex, "list", arc)
    check_clean("list", table.stdout)
    check_clean("test", run(orvex, "test", arc).stdout)
    x = os.path.join(work, "x")
    p = run(orvex, "extract", arc, "-o", x)
    check_clean("extract stdout", p.stdout)
    # Extracting again over files that differ and cannot be replaced reports each of them.
    for root, _, files in os.walk(x):
        for f in files:
            path = os.path.join(root, f)
            with open(path, "wb") as changed:
                changed.write(b"changed\n")
            os.chmod(path, 0o444)
    p = run(orvex, "extract", arc, "-o", x, expect=1)
    check_clean("extract stderr", p.stderr)
    if p.stderr.count(b"\n") < len(expected):
        fail(f"extract over changed read-only files: {p.stderr!r}")

    # Every printed name reads back in cat, extract and delete.
    named = os.path.join(work, "named.orvx")
    run(make_named, named, *[n for n, _ in ARCHIVE_NAMES])
    listed_named = [line.split(b"\t")[0].decode() for line in run(orvex, "list", named, "--tsv").stdout.splitlines()]
    if listed_named != [printed for _, printed in ARCHIVE_NAMES]:
        fail(f"backslash names printed as {listed_named}")
    p = run(orvex, "list", named, "--json")
    check_clean("list --json of backslash names", p.stdout)
    entries = json.loads(p.stdout)["entries"]
    if [e["name"] for e in entries] != [name for name, _ in ARCHIVE_NAMES]:
        fail(f"list --json gives the names {[e['name'] for e in entries]}")
    if any(e["original_size"] != len(b"entry 1\n") or e["method"] != "stored" or e["deleted"] for e in entries):
        fail(f"list --json entries: {entries}")
    # Each record starts where the one before ends: its 32-byte header, its name and LF, its payload.
    at = 0
    for e in entries:
        if e["offset"] != at:
            fail(f"list --json: '{e['name']}' at offset {e['offset']}, not {at}")
        at += 32 + len(e["name"]) + 1 + e["packed_size"]
    for k, (_, printed) in enumerate(ARCHIVE_NAMES):
        expected_named = b"entry %d\n" % (k + 1)
        p = run(orvex, "cat", named, printed)
        if p.stdout != expected_named:
            fail(f"cat '{printed}' gave {p.stdout!r}")
    for printed, content in expected.items():
        p = run(orvex, "cat", arc, printed)
        if p.stdout != content:
            fail(f"cat '{printed}' gave {p.stdout!r}")
        out = os.path.join(work, "one")
        shutil.rmtree(out, ignore_errors=True)
        p = run(orvex, "extract", arc, "-o", out, printed)
        check_clean(f"extract '{printed}'", p.stdout)
        found = [os.path.join(r, f) for r, _, fs in os.walk(out) for f in fs]
        if len(found) != 1 or open(found[0], "rb").read() != content:
            fail(f"extract '{printed}' wrote {found}")
    copy = os.path.join(work, "copy.orvx")
    shutil.copy(arc, copy)
    p = run(orvex, "delete", copy, *expected.keys())
    check_clean("delete", p.stdout)
    if run(orvex, "list", copy, "--tsv").stdout:
        fail("delete of every printed name left entries")

    # A record made elsewhere whose name holds an LF or a CR: the file's reader sees the name up to
    # it, the stream's reader all of it. Extraction refuses the name from a stream (where it would
    # have written a folder and a file named with the LF and the ESC) and writes the first line's
    # name from the file.
    for breaker, words in ((b"\n", b"a line feed"), (b"\r", b"a carriage return")):
        field = b"safe.txt" + breaker + b"sub/evil\x1b\n"
        payload = b"ORVX" + b"payload"
        header = struct.pack("<IIIiiIII", 0, zlib.crc32(b"payload"), zlib.crc32(payload), 7, len(payload), 0, 0x20,
                             len(field))
        split = os.path.join(work, "split.orvx")
        with open(split, "wb") as f:
            f.write(header + field + payload)
        out = os.path.join(work, "split-out")
        with open(split, "rb") as f:
            p = subprocess.run([orvex, "extract", "-", "-o", out], stdin=f, capture_output=True)
        if p.returncode != 1 or b"holds " + words not in p.stderr or os.path.exists(out) and os.listdir(out):
            fail(f"extract of a name with {words!r} from a stream: exit {p.returncode}, {p.stderr!r}")
        run(orvex, "extract", split, "-o", out, "-q")
        if os.listdir(out) != ["safe.txt"]:
            fail(f"extract of a name with {words!r} from the file wrote {os.listdir(out)}")
        shutil.rmtree(out)

    # A NAME that is not there is echoed in the printed form, whatever the user typed.
    p = run(orvex, "cat", arc, "no\x1b[2Jsuch", expect=1)
    check_clean("cat of a missing name", p.stderr)
    if b"no\\x1b[2Jsuch: not in the archive" not in p.stderr:
        fail(f"cat of a missing name: {p.stderr!r}")

    # The self-extracting program prints names by the same rule; its archive skips the names no
    # entry can hold, as create does.
    run_file = os.path.join(work, "t.run")
    run(orvex, "sfx", run_file, "src", "--stub", stub, "-q", cwd=work)
    p = run(run_file, "-l")
    check_clean("sfx -l", p.stdout)
    for name in expected:
        if name not in p.stdout.decode():
            fail(f"sfx -l does not show '{name}'")
    p = run(run_file, "-o", os.path.join(work, "y"), expect=None)
    check_clean("sfx extract stdout", p.stdout)
    check_clean("sfx extract stderr", p.stderr)
    back = sorted(os.listdir(os.path.join(work.encode(), b"y", b"src")))
    if back != raw_names:
        fail(f"the self-extracting program wrote {back}, not {raw_names}")
finally:
    subprocess.run(["chmod", "-R", "u+w", work])
    shutil.rmtree(work)

if failures:
    sys.exit(1)
print("ok")
