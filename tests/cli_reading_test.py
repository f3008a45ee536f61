#!/usr/bin/env python3
"""How orvex reads archives, one table per behaviour through the real binary: standard input and
pipes for list, test, extract and cat (plain and self-extracting), an empty file as an archive
without entries, the causes given for files that hold no archive, and NAME arguments that are
patterns or folders (with delete's confirmation on a terminal, through a pty).

Usage: cli_reading_test.py ORVEX ORVEX_SFX
"""
import fcntl
import os
import shutil
import struct
import subprocess
import sys
import tempfile

from terminal_output import finish, read_terminal, start_on_terminal

orvex, stub = sys.argv[1:3]
failures = []


def fail(text):
    failures.append(text)
    print("FAIL:", text)


def run(*args, stdin=subprocess.DEVNULL, input_bytes=None):
    """orvex ARGS, with `stdin` or the bytes `input_bytes` as standard input."""
    if input_bytes is not None:
        return subprocess.run([orvex, *args], input=input_bytes, capture_output=True)
    return subprocess.run([orvex, *args], stdin=stdin, capture_output=True)


def on_terminal(args, answer):
    """orvex ARGS on a pseudo-terminal; each prompt (a line holding "? [") is answered with
    answer(prompt line). Returns the exit status, everything written and the prompts."""
    pid, fd = start_on_terminal([orvex, *args])
    prompts = []

    def reply(out):
        last = out.split(b"\n")[-1]
        if b"? [" in last and out.count(b"? [") > len(prompts):
            prompts.append(last)
            said = answer(last)
            # Ctrl-C and Ctrl-D act as they are typed: a newline behind them would be read as
            # an empty answer by a program that had not yet seen the signal or the end.
            os.write(fd, said if said in (b"\x03", b"\x04") else said + b"\n")

    out = read_terminal(fd, 30, reply)
    return finish(pid, fd), out, prompts


def names_of(listing):
    return {line.split(b"\t")[0].decode() for line in listing.splitlines()}


work = tempfile.mkdtemp()
try:
    os.chdir(work)
    os.makedirs("src/sub")
    files = {"src/a.txt": b"alpha\n" * 300, "src/sub/b.bin": os.urandom(3000)}
    for path, content in files.items():
        with open(path, "wb") as f:
            f.write(content)
    run("create", "t.orvx", "src", "-r", "-q")
    run("sfx", "t.run", "src", "-r", "-q", "--stub", stub)
    tsv = run("list", "t.orvx", "--tsv").stdout

    # Streams: the same answers from a pipe, from standard input redirected from the file, and from
    # a FIFO (what <(...) gives), for a plain and a self-extracting archive.
    for archive in ("t.orvx", "t.run"):
        data = open(archive, "rb").read()
        for how in ("pipe", "redirect", "fifo"):
            def through(*args):
                if how == "pipe":
                    return run(args[0], "-", *args[1:], input_bytes=data)
                if how == "redirect":
                    with open(archive, "rb") as f:
                        return run(args[0], "-", *args[1:], stdin=f)
                fifo = os.path.join(work, "fifo")
                if os.path.exists(fifo):
                    os.unlink(fifo)
                os.mkfifo(fifo)
                writer = subprocess.Popen(["sh", "-c", f'cat "{archive}" > "{fifo}"'])
                p = run(args[0], fifo, *args[1:])
                writer.wait()
                return p
            what = f"{archive} by {how}"
            p = through("list", "--tsv")
            if p.returncode != 0 or p.stdout != tsv:
                fail(f"list of {what}: {p.returncode} {p.stdout!r} {p.stderr!r}")
            p = through("test")
            if p.returncode != 0 or p.stdout.count(b"OK ") != len(files):
                fail(f"test of {what}: {p.returncode} {p.stdout!r} {p.stderr!r}")
            p = through("cat", "src/sub/b.bin")
            if p.returncode != 0 or p.stdout != files["src/sub/b.bin"]:
                fail(f"cat of {what}: {p.returncode} {p.stderr!r}")
            out = os.path.join(work, "out")
            shutil.rmtree(out, ignore_errors=True)
            p = through("extract", "-o", out, "-q")
            for path, content in files.items():
                target = os.path.join(out, path)
                if p.returncode != 0 or not os.path.exists(target) or open(target, "rb").read() != content:
                    fail(f"extract of {what}: {p.returncode} {p.stderr!r}, {path}")

    # Standard input carries the archive or the password file, not both.
    for args in (["test", "-"], ["extract", "-", "-o", "none"], ["cat", "-", "src/a.txt"]):
        p = run(*args, "--password-file", "-", input_bytes=open("t.orvx", "rb").read())
        if p.returncode != 2 or b"standard input cannot carry both" not in p.stderr:
            fail(f"{' '.join(args)} --password-file -: {p.returncode} {p.stderr!r}")

    # An empty file, an empty stream: an archive without entries for every command.
    open("empty.orvx", "wb").close()
    cases = [
        (["list", "empty.orvx"], 0, b"0 entries"),
        (["list", "empty.orvx", "--tsv"], 0, b""),
        (["list", "-"], 0, b"0 entries"),
        (["test", "empty.orvx"], 0, b""),
        (["extract", "empty.orvx", "-o", "none"], 0, b""),
        (["extract", "empty.orvx", "-o", "none", "a.txt"], 1, b""),
        (["cat", "empty.orvx", "a.txt"], 1, b""),
        (["delete", "empty.orvx", "a.txt"], 1, b""),
    ]
    for args, status, out in cases:
        p = run(*args, input_bytes=b"")
        if p.returncode != status or (out and out not in p.stdout) or (not out and p.stdout.strip()):
            fail(f"{' '.join(args)} of an empty archive: {p.returncode} {p.stdout!r} {p.stderr!r}")
        if status and b"not in the archive" not in p.stderr:
            fail(f"{' '.join(args)}: {p.stderr!r}")

    # Files that hold no archive: the cause in plain words.
    os.mkdir("folder")
    with open("text.txt", "wb") as f:
        f.write(b"no archive here\n")
    shutil.copy("t.orvx", "held.orvx")
    held = open("held.orvx", "r+b")
    # An exclusive open-file-description lock, as the library's writers take.
    fcntl.fcntl(held, fcntl.F_OFD_SETLK, struct.pack("hhqqi", fcntl.F_WRLCK, 0, 0, 0, 0))
    cases = [
        ("missing.orvx", "missing.orvx: no such file\n"),
        ("folder", "folder: is a directory, not an archive\n"),
        ("text.txt", "text.txt: not an archive: no valid record at offset 0\n"),
        ("held.orvx", "held.orvx: in use: another program holds it locked (an add or a compaction in progress?); try again later\n"),
    ]
    for path, cause in cases:
        for command in ("list", "test", "extract"):
            p = run(command, path)
            if p.returncode != 1 or p.stderr.decode() != f"orvex: {command}: {cause}":
                fail(f"{command} {path}: {p.returncode} {p.stderr!r}")
    # cat reads the file under the readers' shared lock, which a writer's lock refuses.
    p = run("cat", "held.orvx", "src/a.txt")
    if p.returncode != 1 or p.stdout or b"held.orvx: in use" not in p.stderr:
        fail(f"cat of a file a writer holds: {p.returncode} {len(p.stdout)} bytes {p.stderr!r}")
    held.close()
    if run("cat", "held.orvx", "src/a.txt").stdout != files["src/a.txt"]:
        fail("cat once the writer let go")

    # NAME arguments: stored names, patterns over the whole name, folders. An exact name wins
    # over its reading as a pattern.
    os.makedirs("sel/sub/deep")
    for path in ("a.txt", "a[1].txt", "a1.txt", "b.c", "sub/c.txt", "sub/d.c", "sub/deep/e.txt"):
        with open("sel/" + path, "w") as f:
            f.write(path + "\n")
    run("create", "sel.orvx", "sel", "-r", "-q")
    below_sub = {"sel/sub/c.txt", "sel/sub/d.c", "sel/sub/deep/e.txt"}
    cases = [
        (["sel/sub"], below_sub),
        (["sel/sub/"], below_sub),
        (["sel/s?b"], below_sub),
        (["*.c"], {"sel/b.c", "sel/sub/d.c"}),
        (["sel/?.txt"], {"sel/a.txt"}),
        (["sel/[ab].*"], {"sel/a.txt", "sel/b.c"}),
        (["sel/[!as]*"], {"sel/b.c"}),
        (["sel/*/deep"], {"sel/sub/deep/e.txt"}),
        (["sel/a[1].txt"], {"sel/a[1].txt"}),
        (["sel/a[0-9].txt"], {"sel/a1.txt"}),
        (["sel/sub/deep/e.txt", "sel/b.c"], {"sel/sub/deep/e.txt", "sel/b.c"}),
    ]
    for names, want in cases:
        got = names_of(run("list", "sel.orvx", "--tsv", *names).stdout)
        if got != want:
            fail(f"list {names}: {sorted(got)}")
        got = {line[3:].decode() for line in run("test", "sel.orvx", *names).stdout.splitlines()}
        if got != want:
            fail(f"test {names}: {sorted(got)}")
        out = os.path.join(work, "sel-out")
        shutil.rmtree(out, ignore_errors=True)
        run("extract", "sel.orvx", "-o", out, "-q", *names)
        got = {os.path.relpath(os.path.join(r, f), out) for r, _, fs in os.walk(out) for f in fs}
        if got != want:
            fail(f"extract {names}: {sorted(got)}")
    for command in (["list", "sel.orvx"], ["test", "sel.orvx"], ["extract", "sel.orvx", "-o", "none"]):
        p = run(*command, "sel/su", "*.zip")
        if p.returncode != 1 or p.stderr.count(b"not in the archive") != 2:
            fail(f"{command[0]} of names that select nothing: {p.returncode} {p.stderr!r}")

    # delete: one entry by name at once; a pattern or folder that selects several is listed and
    # needs --yes, or a yes on a terminal.
    every = names_of(run("list", "sel.orvx", "--tsv").stdout)
    cases = [
        (["sel/b.c"], None, 0, {"sel/b.c"}),
        (["sel/sub"], None, 1, set()),
        (["sel/sub", "--yes"], None, 0, below_sub),
        (["*.c", "-y"], None, 0, {"sel/b.c", "sel/sub/d.c"}),
        (["sel/sub/c*"], None, 0, {"sel/sub/c.txt"}),
        (["sel/sub"], b"y", 0, below_sub),
        (["sel/sub"], b"n", 1, set()),
    ]
    for names, answer, status, gone in cases:
        shutil.copy("sel.orvx", "del.orvx")
        if answer is None:
            p = run("delete", "del.orvx", *names)
            code, shown = p.returncode, p.stdout + p.stderr
        else:
            code, shown, _ = on_terminal(["delete", "del.orvx", *names], lambda prompt: answer)
        left = names_of(run("list", "del.orvx", "--tsv").stdout)
        if code != status or left != every - gone:
            fail(f"delete {names} answering {answer}: {code}, left {sorted(left)}: {shown!r}")
        if len(gone) > 1 and not all(name.encode() in shown for name in gone):
            fail(f"delete {names} does not show what it deletes: {shown!r}")

    # extract over files that differ: asked per file on a terminal (yes, no, all, none), kept and
    # reported elsewhere, replaced with -f, kept without a word with -k; the self-extracting
    # program alike. A file that already holds the entry's bytes is never asked about.
    os.makedirs("ow")
    for n in ("f1", "f2", "f3", "same"):
        with open("ow/" + n, "w") as f:
            f.write(n + " in the archive\n")
    run("create", "ow.orvx", "ow", "-q")
    run("sfx", "ow.run", "ow", "-q", "--stub", stub)

    def changed_tree():
        shutil.rmtree("out", ignore_errors=True)
        run("extract", "ow.orvx", "-o", "out", "-q")
        for n in ("f1", "f2", "f3"):
            with open("out/ow/" + n, "w") as f:
                f.write("edited\n")

    def replaced():
        return {n for n in ("f1", "f2", "f3", "same") if open("out/ow/" + n).read() == n + " in the archive\n"} - {"same"}

    # The end of input (Ctrl-D) answers as nobody does without a terminal: that file and the rest
    # are kept and reported, exit status 1. A read-only file, which extract would refuse to
    # replace, is reported as such and never asked about. Ctrl-C at the question stops there with
    # exit status 130 and says how far it came, as add does.
    by_file = {b"f1": b"y", b"f2": b"n", b"f3": b"y"}
    cases = [
        ("per file", lambda prompt: next(v for k, v in by_file.items() if b"ow/" + k + b"?" in prompt), 3, {"f1", "f3"},
         0, 0, None, None),
        ("all", lambda prompt: b"A", 1, {"f1", "f2", "f3"}, 0, 0, None, None),
        ("none", lambda prompt: b"N", 1, set(), 0, 0, None, None),
        ("something else, then all", lambda prompt, said=iter([b"maybe", b"A"]): next(said), 2, {"f1", "f2", "f3"},
         0, 0, None, None),
        ("Ctrl-D", lambda prompt: b"\x04", 1, set(), 1, 3, None, None),
        ("yes, then Ctrl-D", lambda prompt, said=iter([b"y", b"\x04"]): next(said), 2, {"f1"}, 1, 2, None, None),
        ("yes beside a read-only file", lambda prompt: b"y", 2, {"f1", "f3"}, 1, 0, "f2", None),
        ("Ctrl-C", lambda prompt: b"\x03", 1, set(), 130, 0, None, b"stopped by Ctrl-C after 0 of 4 files: "),
        ("yes, then Ctrl-C", lambda prompt, said=iter([b"y", b"\x03"]): next(said), 2, {"f1"}, 130, 0, None,
         b"stopped by Ctrl-C after 1 of 4 files: the files written so far stay"),
    ]
    for what, answer, prompts_wanted, want, status, reported, read_only, said in cases:
        changed_tree()
        if read_only:
            os.chmod("out/ow/" + read_only, 0o444)
        code, out, prompts = on_terminal(["extract", "ow.orvx", "-o", "out"], answer)
        if code != status or replaced() != want or (prompts_wanted and len(prompts) != prompts_wanted) or \
                out.count(b"kept: a different file") != reported:
            fail(f"extract on a terminal answering {what}: {code}, replaced {sorted(replaced())}, {out!r}")
        if b"same?" in out:
            fail(f"extract asked about a file that holds the entry's bytes: {out!r}")
        if said and said not in out:
            fail(f"extract stopped at its question by {what} said: {out!r}")
        if read_only and (b"ow/" + read_only.encode() + b"?" in out or b"read-only file of that name" not in out):
            fail(f"extract asked about a read-only file it refuses to replace: {out!r}")
    changed_tree()
    os.chmod("out/ow/f2", 0o444)
    p = run("extract", "ow.orvx", "-o", "out", "-q")
    if p.returncode != 1 or p.stderr.count(b"kept: a different file") != 2 or b"read-only file" not in p.stderr:
        fail(f"extract over a read-only file without a terminal: {p.returncode}, {p.stderr!r}")
    for program in (["extract", "ow.orvx"], [os.path.join(work, "ow.run")]):
        for flags, status, want, reported in (([], 1, set(), 3), (["-f"], 0, {"f1", "f2", "f3"}, 0),
                                              (["--keep"], 0, set(), 0), (["-n"], 0, set(), 0)):
            changed_tree()
            args = program + ["-o", "out", "-q"] + flags
            p = subprocess.run(args if program[0] != "extract" else [orvex, *args], stdin=subprocess.DEVNULL,
                               capture_output=True)
            if p.returncode != status or replaced() != want or p.stderr.count(b"kept: a different file") != reported:
                fail(f"{' '.join(args)} without a terminal: {p.returncode}, replaced {sorted(replaced())}, {p.stderr!r}")

    # A name stored twice: extract leaves the last entry's bytes, as add's warning says, without
    # asking or reporting the file it wrote itself, also from a stream, with -k and in the
    # self-extracting program; a second run finds every file the same.
    os.makedirs("dup")
    for version in (b"first\n", b"second\n"):
        with open("dup/f", "wb") as f:
            f.write(version)
        run("add", "dup.orvx", "dup/f", "--create", "-q")
        if os.path.exists("dup.run"):
            run("add", "dup.run", "dup/f", "-q")
        else:
            run("sfx", "dup.run", "dup/f", "-q", "--stub", stub)
    for what, args, stdin in (("extract", [orvex, "extract", "dup.orvx"], None),
                              ("extract -k", [orvex, "extract", "dup.orvx", "-k"], None),
                              ("extract -", [orvex, "extract", "-"], "dup.orvx"),
                              ("the self-extracting program", [os.path.join(work, "dup.run")], None)):
        shutil.rmtree("out", ignore_errors=True)
        for attempt in ("into an empty folder", "again"):
            with open(stdin or os.devnull, "rb") as source:
                p = subprocess.run(args + ["-o", "out"], stdin=source, capture_output=True)
            got = open("out/dup/f", "rb").read() if os.path.exists("out/dup/f") else None
            if p.returncode != 0 or got != b"second\n" or p.stderr:
                fail(f"{what} of a name stored twice, {attempt}: {p.returncode}, {got!r}, {p.stderr!r}")

    # A scrambled entry met without a password asks for it on a terminal, once a run (the
    # answer serves every entry), again after a wrong answer, three tries in all; extract, test,
    # cat and the self-extracting program alike, at one thread and at several. Without a
    # terminal they fail as before.
    os.makedirs("pw/sub")
    for n in ("a.txt", "sub/b.txt", "plain.txt"):
        with open("pw/" + n, "w") as f:
            f.write(n * 200 + "\n")
    run("create", "pw.orvx", "pw/a.txt", "pw/sub/b.txt", "--password", "sesame", "-q")
    run("add", "pw.orvx", "pw/plain.txt", "-q")
    run("sfx", "pw.run", "pw/a.txt", "pw/sub/b.txt", "--password", "sesame", "-q", "--stub", stub)

    def asked(argv, answers):
        """argv on a pty, each 'Password for' prompt answered in turn; status, output, prompts."""
        pid, fd = start_on_terminal(argv)
        said = iter(answers)
        count = [0]

        def reply(out):
            if out.count(b"Password for ") > count[0]:
                count[0] += 1
                os.write(fd, next(said, b"") + b"\n")

        out = read_terminal(fd, 30, reply)
        return finish(pid, fd), out, count[0]

    shutil.rmtree("out", ignore_errors=True)
    cases = [
        ("test, right", [orvex, "test", "pw.orvx"], [b"sesame"], 0, 1, [b"OK pw/a.txt", b"OK pw/sub/b.txt"]),
        ("test on 4 threads", [orvex, "test", "pw.orvx", "--threads", "4"], [b"sesame"], 0, 1, [b"OK pw/sub/b.txt"]),
        ("test, wrong then right", [orvex, "test", "pw.orvx"], [b"nope", b"sesame"], 0, 2, [b"try again"]),
        ("test, wrong three times", [orvex, "test", "pw.orvx"], [b"a", b"b", b"c"], 1, 3,
         [b"FAILED pw/a.txt: wrong password", b"FAILED pw/sub/b.txt: the entry is scrambled", b"OK pw/plain.txt"]),
        ("extract", [orvex, "extract", "pw.orvx", "-o", "out"], [b"sesame"], 0, 1, [b"pw/sub/b.txt"]),
        ("cat", [orvex, "cat", "pw.orvx", "pw/sub/b.txt"], [b"sesame"], 0, 1, [b"sub/b.txtsub/b.txt"]),
        ("the self-extracting program", [os.path.join(work, "pw.run"), "-t"], [b"sesame"], 0, 1, [b"OK pw/a.txt"]),
    ]
    for what, argv, answers, status, prompts, words in cases:
        code, out, count = asked(argv, answers)
        if code != status or count != prompts or any(w not in out for w in words) or b"sesame" in out:
            fail(f"a password asked for on a terminal, {what}: {code}, {count} prompts, {out!r}")
    if open("out/pw/sub/b.txt").read() != "sub/b.txt" * 200 + "\n":
        fail("the files extracted with a password asked for differ")
    p = run("test", "pw.orvx")
    if p.returncode != 1 or b"give it with --password" not in p.stdout or b"Password for" in p.stderr:
        fail(f"test without a terminal and without a password: {p.returncode}, {p.stdout!r}, {p.stderr!r}")

    # An ARCHIVE or IN of '-' that is a terminal is refused at once, as xz refuses to read
    # compressed data from one, rather than waiting for bytes typed there.
    for args in (["list", "-"], ["test", "-"], ["extract", "-", "-o", "out"], ["cat", "-", "n"], ["unpack", "-", "o"]):
        pid, fd = start_on_terminal([orvex, *args])
        out = read_terminal(fd, 10)
        code = finish(pid, fd)
        if code != 1 or b"is a terminal" not in out:
            fail(f"{' '.join(args)} on a terminal: {'still waiting' if code is None else code}, {out!r}")
finally:
    os.chdir("/")
    shutil.rmtree(work)

if failures:
    sys.exit(1)
print("ok")
