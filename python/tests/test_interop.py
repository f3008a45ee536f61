"""Archives made by the orvex tool read from Python and the other way round, self-extracting ones
included, and python3 -m orvex."""

import os
import resource
import subprocess
import sys
import unittest
import unittest.mock

import orvex
from support import TEXT, TOOL, FolderTest, make_archive, read


class WithTheTool(FolderTest):
    def setUp(self):
        super().setUp()
        if not TOOL:
            self.skipTest("ORVEX_TOOL is not set")
        self.files = {"a.txt": TEXT, "sub/b.bin": os.urandom(700), "sub/deeper/c.txt": TEXT[::-1]}
        for name, data in self.files.items():
            self.make_file("src/" + name, data)

    def test_the_tool_writes_python_reads(self):
        archive = self.path("tool.orvx")
        self.tool("create", archive, self.path("src"), "-r", "--names", "relative", "--password", "pw", "-q")
        with orvex.Archive(archive) as ar:
            self.assertEqual(sorted(ar.namelist()), sorted(self.files))
            for name, data in self.files.items():
                self.assertEqual(ar.read(name, "pw"), data)
                self.assertTrue(ar.getinfo(name).password)
            ar.extractall(self.path("out"), password="pw")
        self.assertEqual(read(self.path("out", "sub", "b.bin")), self.files["sub/b.bin"])

    def test_python_writes_the_tool_reads(self):
        archive = self.path("py.orvx")
        with orvex.Archive(archive, "w") as ar:
            ar.write_tree(self.path("src"), password="pw")
            ar.writestr("memory.txt", b"from memory")
        listed = self.tool("list", archive, "--tsv").stdout.splitlines()
        self.assertEqual(sorted(line.split("\t")[0] for line in listed), sorted([*self.files, "memory.txt"]))
        self.tool("test", archive, "--password", "pw")
        self.tool("extract", archive, "-o", self.path("out"), "--password", "pw", "-q")
        for name, data in self.files.items():
            self.assertEqual(read(self.path("out", name)), data)
        with orvex.Archive(archive, "a") as ar:
            ar.delete("memory.txt")
        self.assertEqual(len(self.tool("list", archive, "--tsv").stdout.splitlines()), len(self.files))

    def test_self_extracting_archives(self):
        program = self.path("self.run")
        self.tool("sfx", program, self.path("src"), "-r", "--names", "relative", "-q")
        with orvex.Archive(program) as ar:
            self.assertTrue(ar.sfx)
            self.assertEqual(ar.read("a.txt"), TEXT)
        with orvex.Archive(program, "a") as ar:
            self.assertTrue(ar.sfx)
            ar.writestr("added.txt", b"added from Python")
            with self.assertRaises(orvex.OrvexError):
                ar.delete("a.txt")
        with open(program, "rb") as f:
            with orvex.Archive(f.read()) as ar:
                self.assertTrue(ar.sfx)
                self.assertEqual(ar.read("added.txt"), b"added from Python")
        out = self.path("out")
        subprocess.run([program, "-o", out, "-q"], check=True, capture_output=True)
        self.assertEqual(read(os.path.join(out, "added.txt")), b"added from Python")


class ModuleCommand(FolderTest):
    def run_module(self, *args):
        return subprocess.run([sys.executable, "-m", "orvex", *args], capture_output=True, text=True,
                              cwd=self.dir)

    def test_list_test_and_extract(self):
        archive = self.path("a.orvx")
        with orvex.Archive(archive, "w") as ar:
            ar.writestr("good.txt", TEXT)
            ar.writestr("../evil.txt", b"evil")
            ar.writestr("secret.txt", b"hidden", password="pw")
        listing = self.run_module("list", archive)
        self.assertEqual(listing.returncode, 0)
        self.assertIn("good.txt", listing.stdout)
        self.assertIn("3 entries", listing.stdout)
        self.assertEqual(self.run_module("list", archive, "--tsv").stdout.splitlines()[0].split("\t")[0], "good.txt")
        test = self.run_module("test", archive, "--password", "pw")
        self.assertEqual((test.returncode, test.stdout.split("\n")[0]), (0, "OK good.txt"))
        failing = self.run_module("test", archive)
        self.assertEqual(failing.returncode, 1)
        self.assertIn("FAILED secret.txt", failing.stdout)
        extract = self.run_module("extract", archive, "-o", "out", "--password", "pw", "-q")
        self.assertEqual(extract.returncode, 1)           # the unsafe name is refused ...
        self.assertIn("../evil.txt", extract.stderr)
        self.assertEqual(sorted(os.listdir(self.path("out"))), ["good.txt", "secret.txt"])  # ... the others go on
        self.assertFalse(os.path.exists(self.path("evil.txt")))
        self.assertEqual(self.run_module("list", self.path("missing")).returncode, 1)
        self.assertEqual(self.run_module("frobnicate").returncode, 2)

    def test_create_and_add_as_the_tool_does(self):
        for name in ("src/a.txt", "src/sub/b.c", "src/sub/c.h", "src/empty"):
            self.make_file(name, b"" if name.endswith("empty") else TEXT + name.encode())
        archive = self.path("a.orvx")
        # (arguments, exit status, the names then in the archive, a piece of stderr)
        cases = [
            (["add", "a.orvx", "src"], 1, None, "a.orvx: No such file or directory (--create makes it)"),
            (["create", "a.orvx", "src", "-q"], 0, ["src/a.txt"], "'src/empty': is empty"),
            (["create", "a.orvx", "src", "-r", "--names", "relative"], 0, ["a.txt", "sub/b.c", "sub/c.h"], ""),
            (["add", "a.orvx", "src/sub/*.c|h", "--names", "bare", "-p", "pw"], 0,
             ["a.txt", "sub/b.c", "sub/c.h", "b.c", "c.h"], ""),
            (["add", "a.orvx", self.path("src", "a.txt"), "src/missing"], 1,
             ["a.txt", "sub/b.c", "sub/c.h", "b.c", "c.h", self.path("src", "a.txt")[1:]], "src/missing"),
            (["add", "b.orvx", "--create", "src/sub/b.c", "src/*.x"], 1, None, "src/*.x: no file fits"),
            # A folder or file added again replaces its entries, as the tool's add does; -u leaves
            # the unchanged ones, --keep-duplicates adds beside them.
            (["add", "c.orvx", "--create", "src/sub", "-q"], 0, None, ""),
            (["add", "c.orvx", "src/sub", "src/sub/b.c", "-q"], 0, None, ""),
            (["add", "c.orvx", "src/sub", "-u"], 0, None, ""),
            (["add", "c.orvx", "src/sub/c.h", "--keep-duplicates", "-q"], 0, None, ""),
        ]
        for args, status, names, told in cases:
            with self.subTest(args=args):
                p = self.run_module(*args)
                self.assertEqual(p.returncode, status, p.stderr)
                self.assertIn(told, p.stderr)
                if names is not None:
                    with orvex.Archive(archive) as ar:
                        self.assertEqual(sorted(ar.namelist()), sorted(names))
        with orvex.Archive(archive) as ar:
            self.assertEqual(ar.read("c.h", "pw"), TEXT + b"src/sub/c.h")
        with orvex.Archive(self.path("b.orvx")) as ar:
            self.assertEqual(ar.namelist(), ["src/sub/b.c"])
        with orvex.Archive(self.path("c.orvx")) as ar:
            self.assertEqual(sorted(ar.namelist()), ["src/sub/b.c", "src/sub/c.h", "src/sub/c.h"])
        p = self.run_module("add", "c.orvx", "src/sub", "-u", "--keep-duplicates")
        self.assertEqual(p.returncode, 2, p.stderr)
        # --threads packs on that many threads and gives the same archive; a count out of range
        # is refused before anything is written.
        made = {}
        for threads in ("1", "3", "0"):
            p = self.run_module("create", "t%s.orvx" % threads, "src", "-r", "-q", "--threads", threads)
            self.assertEqual(p.returncode, 0, p.stderr)
            made[threads] = read(self.path("t%s.orvx" % threads))
        self.assertEqual(made["1"], made["3"])
        self.assertEqual(made["1"], made["0"])
        for bad in ("-1", "1025", "two"):
            p = self.run_module("create", "bad.orvx", "src", "--threads", bad)
            self.assertEqual(p.returncode, 2, p.stderr)
            self.assertIn("number of threads", p.stderr)
            self.assertFalse(os.path.exists(self.path("bad.orvx")))

    def test_damage_is_told_after_the_entries_reached(self):
        archive = self.path("a.orvx")
        with orvex.Archive(archive, "w") as ar:
            for name in ("one", "two", "three", "four"):
                ar.writestr(name, TEXT + name.encode())
        image = bytearray(read(archive))
        image[int.from_bytes(image[:4], "little")] ^= 0x40  # the second record's link
        with open(archive, "wb") as f:
            f.write(image)
        for args, shown in ((["list", "a.orvx", "--tsv"], "one\t"), (["test", "a.orvx"], "OK two"),
                            (["extract", "a.orvx", "-o", "out"], "two")):
            with self.subTest(args[0]):
                p = self.run_module(*args)
                self.assertEqual(p.returncode, 1, p.stderr)
                self.assertIn(shown, p.stdout)
                self.assertNotIn("three", p.stdout)
                self.assertRegex(p.stderr, r"orvex: %s: .*a\.orvx': damaged: .*2 intact records lie beyond" % args[0])
        self.assertEqual(sorted(os.listdir(self.path("out"))), ["one", "two"])

    def test_salvage_as_the_tool_does(self):
        make_archive(self.path("a.orvx"), {"one": TEXT, "two\tname": b"second", "three": TEXT[::-1]})
        image = bytearray(read(self.path("a.orvx")))
        second = int.from_bytes(image[:4], "little")
        link = bytearray(image)
        link[second] ^= 0x40                                 # the second record's link
        self.make_file("link.orvx", bytes(link))
        image[60] ^= 0xFF                                    # inside the first payload
        self.make_file("payload.orvx", bytes(image))
        self.make_file("there.orvx", b"kept")
        # (what, the arguments (OUT last), exit status, standard output, standard error)
        cases = [
            ("nothing lost", ["link.orvx"], 0, r"\Akept\t0\t%d\tone\nkept\t%d\t\d+\ttwo\\tname\nkept\t.*\tthree\n"
             r"link\.orvx: 3 records kept in OUT \(%d bytes\)\n\Z" % (second, second, len(image)), r"\A\Z"),
            ("a record lost", ["payload.orvx"], 1, r"(?s)\Askipped\t0\t%d\tno intact record\nkept\t%d\t" % (second, second)
             + r".*something was lost, see above\n\Z",
             r"\Aorvex: salvage: payload\.orvx: lost the record one at offset 0: its payload does not match"),
            ("quiet", ["-q", "payload.orvx"], 1, r"\A\Z", r"lost the record one"),
            ("out exists", ["link.orvx", "there.orvx"], 1, r"\A\Z",
             r"\Aorvex: salvage: there\.orvx: exists; give --force to replace it\n\Z"),
            ("replaced", ["--force", "link.orvx", "there.orvx"], 0, r"3 records kept in there\.orvx", r"\A\Z"),
            # (The tool prints the range it skipped as it comes; the module prints steps once OUT is written.)
            ("no intact record", ["there.orvx", "OUT"], 1, r"\A(skipped\t0\t4\tno intact record\n)?\Z",
             r"\Aorvex: salvage: .*holds no intact record"),
        ]
        for what, args, status, out, err in cases:
            with self.subTest(what):
                outputs = {}
                for who, run in (("module", self.run_module), ("tool", lambda *a: self.tool(*a, check=False))):
                    if who == "tool" and not TOOL:
                        continue
                    target = "%s-%s.orvx" % (who, what.replace(" ", "-"))
                    argv = [a for a in args if a != "there.orvx"] if what == "replaced" else args
                    if what == "replaced":
                        self.make_file(target, b"kept")
                    named = [target if a == "OUT" else a for a in argv] + ([] if what in (
                        "out exists", "no intact record") else [target])
                    p = run("salvage", *named) if who == "module" else run(
                        "salvage", *[self.path(a) if a.endswith(".orvx") else a for a in named])
                    stdout = p.stdout.replace(self.dir + os.sep, "").replace(target, "OUT" if what != "replaced"
                                                                             else "there.orvx")
                    stderr = p.stderr.replace(self.dir + os.sep, "").replace(target, "OUT")
                    outputs[who] = (p.returncode, stdout, stderr)
                    self.assertEqual(p.returncode, status, p.stderr)
                    self.assertRegex(stdout, out)
                    self.assertRegex(stderr, err)
                    if what == "out exists":
                        self.assertEqual(read(self.path("there.orvx")), b"kept")
                    elif status == 0:
                        with orvex.Archive(self.path(target)) as ar:
                            self.assertEqual(len(ar.namelist()), 3)
                if "tool" in outputs and what != "no intact record":
                    self.assertEqual(outputs["module"], outputs["tool"])

    def test_names_that_read_as_options(self):
        # After '--' (also behind -o) or behind './', as the orvex tool takes them; after '--'
        # even '-o' is a NAME.
        archive = self.path("dash.orvx")
        with orvex.Archive(archive, "w") as ar:
            for name in ("-rf", "-f", "zz"):
                ar.writestr(name, name.encode())
        for i, (args, status, extracted) in enumerate(((["--", "-rf"], 0, ["-rf"]), (["./-rf"], 0, ["-rf"]),
                                                        (["./-f", "--", "-rf"], 0, ["-f", "-rf"]),
                                                        (["--", "-o"], 1, []))):
            with self.subTest(args):
                out = self.path("out%d" % i)
                p = self.run_module("extract", archive, "-o", out, *args)
                self.assertEqual(p.returncode, status, p.stderr)
                self.assertEqual(sorted(os.listdir(out)) if os.path.exists(out) else [], extracted)
        p = self.run_module("extract", archive, "./-f", "-o", self.path("last"))
        self.assertEqual((p.returncode, os.listdir(self.path("last"))), (0, ["-f"]), p.stderr)

    def test_an_empty_file_is_an_archive_without_entries(self):
        empty = self.make_file("empty.orvx", b"")
        for args, status, shown in ((["list", empty], 0, "0 entries"), (["list", empty, "--tsv"], 0, ""),
                                    (["test", empty], 0, ""), (["extract", empty, "-o", "out"], 0, ""),
                                    (["extract", empty, "x.txt"], 1, "x.txt: not in the archive")):
            p = self.run_module(*args)
            self.assertEqual((p.returncode, shown in p.stdout + p.stderr), (status, True), (args, p.stderr))

    def test_names_print_as_the_tool_prints_them(self):
        # No control reaches the output raw; the printed form is the tool's, and extract takes it
        # back, also after -o. (Names the archive's code page holds: C1 from its bytes 0x8D, 0x9D.)
        names = {"esc\x1b[31m.txt": "esc\\x1b[31m.txt", "c1\x8d\x9d.txt": "c1\\x8d\\x9d.txt",
                 "tab\tname.txt": "tab\\tname.txt",
                 "win\\sub\\a.txt": "win\\sub\\a.txt", "new\\nline": "new\\\\nline"}
        archive = self.path("n.orvx")
        with orvex.Archive(archive, "w") as ar:
            for name in names:
                ar.writestr(name, b"x", password="pw")
        for args in (["list", archive], ["list", archive, "--tsv"], ["test", archive],
                     ["extract", archive, "-o", "out", *names.values()], ["extract", archive, "nothere\x1b"]):
            p = self.run_module(*args)
            shown = p.stdout + p.stderr
            self.assertFalse([c for c in shown if c not in "\t\n" and (ord(c) < 0x20 or 0x7f <= ord(c) <= 0x9f
                                                                      or c == "\u202e")], (args, shown))
        tsv = self.run_module("list", archive, "--tsv").stdout.splitlines()
        self.assertEqual(sorted(line.split("\t")[0] for line in tsv), sorted(names.values()))
        self.assertIn("FAILED tab\\tname.txt: the entry is scrambled", self.run_module("test", archive).stdout)
        extract = self.run_module("extract", archive, "-o", "out", "--password", "pw", *names.values())
        self.assertEqual(extract.returncode, 0, extract.stderr)


class LongNames(FolderTest):
    """Names as long as a name field allows, through python3 -m orvex: each costs memory in
    proportion to it. The module found a name's end one unit at a time through ctypes and quoted it
    as a list of characters, which held a table row of each: eight such names took 220 to 290 MiB
    and 9 s where a small archive takes about 20 MiB."""

    def run_module(self, *args, limit=None):
        def cap():
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
        return subprocess.run([sys.executable, "-m", "orvex", *args], capture_output=True, cwd=self.dir,
                              preexec_fn=cap if limit else None)

    def least_address_space(self, *args):
        """The smallest address-space cap (to a MiB) under which the module does what it does
        without one."""
        free = self.run_module(*args)
        low, high = 1 << 20, 1 << 30
        while high - low > 1 << 20:
            middle = (low + high) // 2
            p = self.run_module(*args, limit=middle)
            if (p.returncode, p.stdout) == (free.returncode, free.stdout):
                high = middle
            else:
                low = middle
        return high

    @unittest.skipIf(os.environ.get("ORVEX_SANITIZED"), "the sanitizer's allocator maps and unmaps every large block "
                     "the interpreter grows, which makes quoting 32 MiB of names take many minutes")
    def test_names_at_the_limit(self):
        limit = orvex.codes.NAME_LENGTH_MAX
        name = ("n\x01" * limit)[:limit - 1]      # every other character escaped when printed
        printed = "n\\x01" * (limit // 2 - 1) + "n"
        archive = self.path("long.orvx")
        with orvex.Archive(archive, "w") as ar:
            for i in range(8):
                ar.writestr(name, b"%d" % i)
        small = self.path("small.orvx")
        with orvex.Archive(small, "w") as ar:
            ar.writestr("a.txt", b"a")
        checks = {
            ("list", archive): lambda out: out.count(printed) == 8 and out.endswith("8 entries\n"),
            ("list", archive, "--tsv"): lambda out: out.split("\n")[7].startswith(printed + "\t"),
            ("test", archive): lambda out: out == ("OK " + printed + "\n") * 8,
        }
        # The names take 32 MiB as str, which the listing holds; the library hands each out as
        # 8 MiB of UTF-16.
        budget = self.least_address_space("list", small) + (80 << 20)
        for args, check in checks.items():
            with self.subTest(args[::2]):
                p = self.run_module(*args, limit=budget)
                self.assertEqual(p.returncode, 0, p.stderr[-300:])
                self.assertTrue(check(p.stdout.decode()), len(p.stdout))

    def test_quoting_in_pieces_is_quoting_at_once(self):
        # Escapes and backslashes at the edges of the pieces the module quotes a name in (pieces
        # of 8 characters here), against the rule applied character by character.
        import orvex.__main__ as module

        def escaped(c):
            o = ord(c)
            return (o < 0x20 or 0x7F <= o <= 0x9F or o in (0x061C, 0x200E, 0x200F, 0x2028, 0x2029)
                    or 0x202A <= o <= 0x202E or 0x2066 <= o <= 0x2069 or 0xD800 <= o <= 0xDFFF)

        def escape_length(text, at):
            kind = text[at + 1:at + 2]
            if kind in ("\\", "t", "n", "r"):
                return 2
            digits = {"x": 2, "u": 4}.get(kind, 0)
            hexes = text[at + 2:at + 2 + digits]
            return 2 + digits if digits and len(hexes) == digits and all(
                h in "0123456789abcdefABCDEF" for h in hexes) else 0

        def one_by_one(name):
            out = []
            for i, c in enumerate(name):
                if c == "\\":
                    doubled = i + 1 < len(name) and (escaped(name[i + 1]) or escape_length(name, i) != 0)
                    out.append("\\\\" if doubled else "\\")
                elif c in "\t\n\r":
                    out.append({"\t": "\\t", "\n": "\\n", "\r": "\\r"}[c])
                elif escaped(c):
                    out.append(("\\x%02x" if ord(c) <= 0xFF else "\\u%04x") % ord(c))
                else:
                    out.append(c)
            return "".join(out)

        for tail in ("\\x41", "\\u00e9", "\\\\", "\\n", "\\\x1b", "\\\u202e", "\\xz", "\\u12", "\\",
                     "\\\\\\t", "\udc80\\t", "\U0001f600\\"):
            for at in range(20):
                for name in ("a" * at + tail + "b" * 3, "a" * at + tail):
                    with unittest.mock.patch.object(module, "_PIECE", 8):
                        self.assertEqual(module._quoted(name), one_by_one(name), name)


class Readme(unittest.TestCase):
    def test_the_readme_shows_the_example_the_tests_run(self):
        here = os.path.dirname(os.path.abspath(__file__))
        example = read(os.path.join(here, "..", "example.py")).decode()
        readme = read(os.path.join(here, "..", "..", "README.md")).decode()
        self.assertIn("```python\n" + example + "```", readme)
