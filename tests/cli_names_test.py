#!/usr/bin/env python3
"""Names that a terminal or a script would act on, through every way orvex and the
self-extracting program print a name: no raw control reaches stdout or stderr, and the printed
form reads back, so delete, extract and cat take what list --tsv prints.

Usage: cli_names_test.py ORVEX ORVEX_SFX MAKE_NAMED_ARCHIVE CODEPAGE
"""
import json
import os
import pty
import re
import shutil
import subprocess
import sys
import tempfile

from terminal_output import read_terminal

orvex, stub, make_named, codepage = sys.argv[1:5]
utf8_build = codepage == "65001"

# File-system names and how list prints them, in the Windows-1252 build and the UTF-8 build (in
# 1252 a character the code page lacks is stored as '?').
FILE_NAMES = [
    (b"esc\x1b[31mred.txt", r"esc\x1b[31mred.txt", None),
    ("csi\u009bx.txt".encode(), "csi?x.txt", r"csi\x9bx.txt"),
    ("c1\u008d\u0090\u009d.txt".encode(), r"c1\x8d\x90\x9d.txt", None),
    ("bidi\u202etxt.exe".encode(), "bidi?txt.exe", r"bidi\u202etxt.exe"),
    ("lrm\u200e.txt".encode(), "lrm?.txt", r"lrm\u200e.txt"),
    (b"tab\tname.txt", r"tab\tname.txt", None),
    (b"del\x7f.txt", r"del\x7f.txt", None),
    ("caf\u00e9.txt".encode(), "caf\u00e9.txt", None),
]
LF_NAME = b"lf\nname.txt"
INVALID_NAME = b"bad\xff.txt"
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
    pid, fd = pty.fork()
    if pid == 0:
        if cwd:
            os.chdir(cwd)
        os.execv(args[0], list(args))
    out = read_terminal(fd, 60)
    os.waitpid(pid, 0)
    os.close(fd)
    return out


work = tempfile.mkdtemp()
try:
    src = os.path.join(work, "src")
    os.mkdir(src)
    expected = {}  # printed name -> content
    for i, (raw, printed, printed_utf8) in enumerate(FILE_NAMES):
        content = b"file %d\n" % i
        with open(os.path.join(src.encode(), raw), "wb") as f:
            f.write(content)
        expected["src/" + (printed_utf8 if utf8_build and printed_utf8 else printed)] = content
    for raw in (LF_NAME, INVALID_NAME):
        with open(os.path.join(src.encode(), raw), "wb") as f:
            f.write(b"odd\n")
    arc = os.path.join(work, "t.orvx")

    # create without a terminal: one line per file on stdout, on stderr the LF name skipped with a
    # warning, which fails nothing.
    p = run(orvex, "create", arc, "src", cwd=work)
    check_clean("create stdout", p.stdout, tab=True)
    check_clean("create stderr", p.stderr)
    if b"src/lf\\nname.txt: warning: skipped: its name holds a line feed" not in p.stderr:
        fail(f"no refusal of the LF name: {p.stderr!r}")
    # On a terminal: the progress line draws names too, and add's error lines go there.
    tty = on_terminal(orvex, "create", os.path.join(work, "tty.orvx"), "src", cwd=work)
    check_clean("create on a terminal", tty.replace(b"\r\x1b[K", b"").replace(b"\r\n", b"\n"))

    tsv = run(orvex, "list", arc, "--tsv")
    check_clean("list --tsv", tsv.stdout, tab=True)
    listed = [line.split(b"\t")[0].decode() for line in tsv.stdout.splitlines()]
    for name in expected:
        if name not in listed:
            fail(f"'{name}' is not listed as such: {listed}")
    if any("lf" in n for n in listed):
        fail(f"the LF name was stored: {listed}")
    # A name the file system holds but the library cannot read is reported; one that went in
    # reads back like any other.
    expected.update({n: b"odd\n" for n in listed if n.startswith("src/bad")})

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

    # A NAME that is not there is echoed in the printed form, whatever the user typed.
    p = run(orvex, "cat", arc, "no\x1b[2Jsuch", expect=1)
    check_clean("cat of a missing name", p.stderr)
    if b"no\\x1b[2Jsuch: not in the archive" not in p.stderr:
        fail(f"cat of a missing name: {p.stderr!r}")

    # The self-extracting program prints names by the same rule.
    run_file = os.path.join(work, "t.run")
    run(orvex, "sfx", run_file, "src", "--stub", stub, "-q", cwd=work, expect=1)
    p = run(run_file, "-l")
    check_clean("sfx -l", p.stdout)
    for name in expected:
        if name not in p.stdout.decode():
            fail(f"sfx -l does not show '{name}'")
    p = run(run_file, "-o", os.path.join(work, "y"), expect=None)
    check_clean("sfx extract stdout", p.stdout)
    check_clean("sfx extract stderr", p.stderr)
finally:
    subprocess.run(["chmod", "-R", "u+w", work])
    shutil.rmtree(work)

if failures:
    sys.exit(1)
print("ok")
