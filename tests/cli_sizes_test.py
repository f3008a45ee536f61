#!/usr/bin/env python3
"""orvex on records whose sizes lie, one table of forged records written byte by byte: a packed
payload of 13 bytes whose header and record claim 2 GiB, a record whose OriginalSize disagrees with
its packed payload's header, and a payload that runs past the end of the file. test, cat and
extract report each as damage, write nothing for it, and stay under a generous memory ceiling
(they once zero-filled a buffer of the claimed size before anything was decoded); list of many
records stays small too, since it prints as it walks.

Then long names: eight records whose names fill the 4 MiB a name field may hold are listed (table,
TSV, JSON) and tested within an address-space cap of a few times those names' size above what the
tool needs for a small archive (the names were copied and quoted in four forms, and the table held
them back); a record that claims a longer field is damage, named as such; and a lack of memory
for a name fails the command instead of ending the listing early.

Usage: cli_sizes_test.py ORVEX SANITIZED   (SANITIZED 1: a sanitizer build, no memory ceiling)
"""
import json
import os
import resource
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

orvex, sanitized = sys.argv[1], sys.argv[2] == "1"
failures = []
CEILING_MB = 200  # the claimed sizes are 2 GiB; the tool needs a few MB


def fail(text):
    failures.append(text)
    print("FAIL:", text)


def packed_header(original_size):
    """'ORVX', the original size, the LZMA properties of level 5; no stream at all."""
    return b"ORVX" + struct.pack("<i", original_size) + bytes([0x5D, 0, 0, 0, 1])


def record(name, original_size, payload, payload_size=None, last=False):
    field = name.encode() + b"\n"
    size = len(payload) if payload_size is None else payload_size
    extent = 32 + len(field) + size
    header = struct.pack("<IIIiiIII", 0 if last else extent, 0, zlib.crc32(payload), original_size, size, 1, 0x20,
                         len(field))
    return header + field + payload


# name, what the tool must say about it
forged = [(f"huge{i:02}", "stream ends before the original size") for i in range(20)]
cases = forged + [("mismatch", "its packed payload's header 5000"), ("beyond", "cut short by the end of the archive")]

image = b"".join(record(name, 0x7FFFFFFF, packed_header(0x7FFFFFFF)) for name, _ in forged)
image += record("mismatch", 5, packed_header(5000) + b"\0" * 20)
image += record("beyond", 100, packed_header(100), payload_size=1000, last=True)

work = tempfile.mkdtemp()
try:
    arc = os.path.join(work, "forged.orvx")
    with open(arc, "wb") as f:
        f.write(image)

    def run(*args):
        return subprocess.run([orvex, *args], capture_output=True)

    p = run("test", arc)
    if p.returncode != 1:
        fail(f"test exited {p.returncode}")
    lines = p.stdout.decode().splitlines()
    for name, cause in cases:
        line = next((l for l in lines if l.startswith(f"FAILED {name}:")), None)
        if line is None or cause not in line:
            fail(f"test of {name}: {line!r}, expected a cause with {cause!r}")
    for name, cause in [cases[0], cases[-2], cases[-1]]:
        p = run("cat", arc, name)
        if p.returncode != 1 or p.stdout or cause not in p.stderr.decode():
            fail(f"cat {name}: exit {p.returncode}, {len(p.stdout)} bytes out, {p.stderr!r}")
    out = os.path.join(work, "out")
    p = run("extract", arc, "-o", out)
    if p.returncode != 1 or os.listdir(out):
        fail(f"extract: exit {p.returncode}, wrote {os.listdir(out)}")

    peak_mb = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024
    if not sanitized and peak_mb > CEILING_MB:
        fail(f"a run of orvex peaked at {peak_mb:.0f} MB, above the ceiling of {CEILING_MB} MB")

    # list prints as it walks: 300,000 records cost it a few MB (collected, they took 90 MB).
    many = os.path.join(work, "many.orvx")
    count = 300000
    stored = b"ORVXa"
    with open(many, "wb") as f:  # record by record: a forked child starts with this process's size
        for i in range(count):
            f.write(struct.pack("<IIIiiIII", 0 if i == count - 1 else 46, zlib.crc32(b"a"), zlib.crc32(stored), 1, 5,
                                0, 0x20, 9) + b"n%07d\n" % i + stored)
    p = run("list", many)
    lines = p.stdout.decode().splitlines()
    if p.returncode != 0 or len(lines) != count + 2 or not lines[-1].endswith(f"{count} entries"):
        fail(f"list of {count} records: exit {p.returncode}, {len(lines)} lines, last {lines[-1:]!r}")
    list_mb = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024
    if not sanitized and list_mb > 40:
        fail(f"list of {count} records peaked at {list_mb:.0f} MB")

    # ---- Long names.
    limit = 4 << 20  # the longest name field, its LF included

    def named(name, last=False):
        stored = b"ORVXa"
        field = name + b"\n"
        return struct.pack("<IIIiiIII", 0 if last else 32 + len(field) + len(stored), zlib.crc32(b"a"),
                           zlib.crc32(stored), 1, 5, 0, 0x20, len(field)) + field + stored

    # Half the characters a control, which every output escapes: the printed name is longer still.
    longest = (b"n\x01" * limit)[:limit - 1]
    names = os.path.join(work, "names.orvx")
    with open(names, "wb") as f:
        for i in range(8):
            f.write(named(longest, last=i == 7))
    small = os.path.join(work, "small.orvx")
    with open(small, "wb") as f:
        f.write(named(b"a.txt", last=True))

    def capped(limit_bytes, *args):
        def cap():
            resource.setrlimit(resource.RLIMIT_AS, (limit_bytes, limit_bytes))
        return subprocess.run([orvex, *args], capture_output=True, preexec_fn=cap)

    def least_address_space(*args):
        """The smallest address-space cap (to a MiB) under which orvex ARGS does what it does
        without one."""
        free = run(*args)
        low, high = 1 << 20, 1 << 30
        while high - low > 1 << 20:
            middle = (low + high) // 2
            p = capped(middle, *args)
            if (p.returncode, p.stdout) == (free.returncode, free.stdout):
                high = middle
            else:
                low = middle
        return high

    printed = "n\\x01" * (limit // 2 - 1) + "n"  # the name as list and test print it
    checks = {
        ("list", names): lambda out: out.count(printed) == 8 and out.endswith("8 entries\n"),
        ("list", "--tsv", names): lambda out: out.split("\n")[7].startswith(printed + "\t"),
        ("list", "--json", names): lambda out: [e["name"] for e in json.loads(out)["entries"]]
                                                == [longest.decode()] * 8,
        ("test", names): lambda out: out == ("OK " + printed + "\n") * 8,
    }
    for args, check in checks.items():
        p = run(*args)
        if p.returncode != 0 or not check(p.stdout.decode()):
            fail(f"{' '.join(args[:-1])} of names at the limit: exit {p.returncode}, {len(p.stdout)} bytes out")
    if not sanitized:
        base = least_address_space("list", small)
        # Each name is 4 MiB as stored, 8 MiB as the library hands it out; the tool once needed
        # 60 to 170 MiB beyond what a small archive needs.
        budget = base + (40 << 20)
        for args, check in checks.items():
            p = capped(budget, *args)
            if p.returncode != 0 or not check(p.stdout.decode()):
                fail(f"{' '.join(args[:-1])} of names at the limit within {budget >> 20} MiB of address space: "
                     f"exit {p.returncode}, {len(p.stdout)} bytes out, {p.stderr[-200:]!r}")
        # Too little memory for the names: the listing fails, after the entries it could show.
        for args in (("list", names), ("list", "--json", names), ("test", names)):
            p = capped(base + (4 << 20), *args)
            if p.returncode != 1 or b"cannot be read" not in p.stderr:
                fail(f"{' '.join(args[:-1])} without memory for the names: exit {p.returncode}, {p.stderr[-200:]!r}")

    # A field one byte longer is damage, whether the chain leads to it or it comes first; its
    # field and magic are all there, so nothing else can make it so.
    over = os.path.join(work, "over.orvx")
    with open(over, "wb") as f:
        f.write(named(b"first") + named(longest + b"n", last=True))
    alone = os.path.join(work, "alone.orvx")
    with open(alone, "wb") as f:
        f.write(named(longest + b"n", last=True))
    cause = f"name field claims {limit + 1} bytes, more than the {limit} (4 MiB) a record may have"
    for args, listed in ((("list", "--tsv", over), b"first\t"), (("list", "--tsv", alone), b""),
                         (("test", over), b"OK first\n"), (("test", alone), b"")):
        p = run(*args)
        if p.returncode != 1 or not p.stdout.startswith(listed) or b"n" * 100 in p.stdout or \
                cause not in p.stderr.decode():
            fail(f"{' '.join(args[:-1])} {os.path.basename(args[-1])}: exit {p.returncode}, {p.stdout[:60]!r}, "
                 f"{p.stderr!r}")
finally:
    shutil.rmtree(work)

if failures:
    sys.exit(1)
print("forged sizes: reported as damage, nothing written, memory bounded")
