"""Archive files and memory images: writing and reading back, the open modes and their errors,
damaged entries, deletion, safe extraction, the batch add, and the one-archive-per-process rule."""

import contextlib
import io
import mmap
import os
import re
import stat
import struct
import subprocess
import sys
import textwrap
import threading
import unittest
import zlib

import orvex
from support import TEXT, FolderTest, make_archive, read


class WriteAndRead(FolderTest):
    def test_entries_come_back_with_their_records(self):
        noise = os.urandom(3000)
        src = self.make_file("src/a.txt", TEXT)
        ro = self.make_file("src/ro.bin", noise, 0o444)
        archive = self.path("a.orvx")
        os.chdir(self.dir)
        self.addCleanup(os.chdir, "/")
        with orvex.Archive(archive, "w") as ar:
            ar.write("src/a.txt")                        # relative: the path as given
            ar.write(ro, password="pw")                  # absolute: the file name
            ar.write(src, arcname="renamed/a.txt")       # another name, the file's attributes kept
            ar.write(src, arcname="")                    # no name
            ar.writestr("notes/\u00e9t\u00e9.txt", "caf\u00e9")  # a str is stored as UTF-8
        with orvex.Archive(archive) as ar:
            infos = ar.infolist()
            self.assertEqual([i.name for i in infos], ["src/a.txt", "ro.bin", "renamed/a.txt", "", "notes/\u00e9t\u00e9.txt"])
            a, r, renamed, unnamed, notes = infos
            self.assertEqual((a.size, a.compressed, a.password, a.attributes, a.crc),
                             (len(TEXT), True, False, orvex.ATTR_ARCHIVE, zlib.crc32(TEXT)))
            self.assertEqual((r.compressed, r.password, r.attributes, r.packed_size),
                             (False, True, orvex.ATTR_ARCHIVE | orvex.ATTR_READONLY, len(noise) + 4))
            self.assertEqual(renamed.attributes, orvex.ATTR_ARCHIVE)
            self.assertEqual(ar.read("src/a.txt"), TEXT)
            self.assertEqual(ar.read("ro.bin", "pw"), noise)
            self.assertEqual(ar.read(unnamed), TEXT)
            self.assertEqual(ar.read(notes).decode(), "caf\u00e9")
            self.assertEqual(ar.testzip("pw"), None)
            self.assertEqual(ar.testzip(), "ro.bin")
            with self.assertRaises(KeyError):
                ar.read("missing")
            with self.assertRaises(ValueError):
                ar.writestr("x", b"x")

    def test_open_modes(self):
        archive = self.path("a.orvx")
        with orvex.Archive(archive, "a") as ar:          # a missing file becomes an archive
            ar.writestr("one", b"1")
        with orvex.Archive(archive, "a") as ar:
            ar.writestr("two", b"2")
            self.assertEqual(ar.namelist(), ["one", "two"])  # an appending archive reads too
        with orvex.Archive(archive, "w") as ar:          # replaced
            ar.writestr("three", b"3")
        with orvex.Archive(archive) as ar:
            self.assertEqual(ar.namelist(), ["three"])
        open(self.path("empty"), "wb").close()
        with orvex.Archive(self.path("empty"), "a") as ar:  # an empty file: no entries yet
            ar.writestr("x", b"x")
        self.assertTrue(orvex.is_archive(self.path("empty")))

    def test_failures_to_open_name_their_cause(self):
        self.make_file("text", b"no archive here")
        self.make_file("ro.orvx", b"", 0o444)
        os.mkfifo(self.path("fifo"))
        cases = [
            ("missing", "r", FileNotFoundError),
            ("missing/a.orvx", "w", FileNotFoundError),
            ("", "r", IsADirectoryError),
            ("text", "r", orvex.BadArchive),
            ("text", "a", orvex.BadArchive),
            ("ro.orvx", "w", PermissionError),
            ("fifo", "r", orvex.BadArchive),
            ("fifo", "a", orvex.BadArchive),             # empty, but no file to build an archive in
        ]
        for name, mode, kind in cases:
            with self.subTest(name=name, mode=mode):
                with self.assertRaises(kind):
                    orvex.Archive(self.path(name), mode)
        self.assertEqual(read(self.path("text")), b"no archive here")
        self.assertTrue(stat.S_ISFIFO(os.stat(self.path("fifo")).st_mode))
        self.assertFalse(os.path.exists(self.path("missing")))
        with orvex.Archive(self.path("a\\b"), "w") as ar:  # a path is its bytes: '\\' separates nothing
            ar.writestr("x", b"x")
        self.assertIn("a\\b", os.listdir(self.dir))
        self.assertFalse(orvex.is_archive(self.path("text")))
        self.assertFalse(orvex.is_archive(self.path("missing")))

    def test_adding_what_cannot_be_an_entry(self):
        self.make_file("empty", b"")
        with orvex.Archive(self.path("a.orvx"), "w") as ar:
            for source, kind in [("missing", FileNotFoundError), ("", IsADirectoryError), ("empty", orvex.OrvexError),
                                 ("a.orvx", orvex.OrvexError)]:
                with self.subTest(source=source):
                    with self.assertRaises(kind):
                        ar.write(self.path(source))
            with self.assertRaises(ValueError):
                ar.writestr("nothing", b"")
            self.make_file("line\nfeed", b"bytes")  # a name with LF would be stored cut at the LF
            for add in (lambda: ar.writestr("first\nsecond", b"bytes"), lambda: ar.write("line\nfeed"),
                        lambda: ar.write(self.path("line\nfeed"), arcname="a\nb")):
                with self.assertRaises(ValueError):
                    add()
            self.assertEqual(ar.infolist(), [])

    def test_names_up_to_the_limit_of_a_name_field(self):
        # A name field holds 4 MiB, its LF included: the longest name reads back whole, a longer
        # one is refused before anything is written, and a record that claims a longer field is
        # damaged for both kinds of archive although its field and magic are all there.
        limit = orvex.codes.NAME_LENGTH_MAX
        archive = self.path("a.orvx")
        with orvex.Archive(archive, "w") as ar:
            ar.writestr("first", b"x")
            ar.writestr("n" * (limit - 1), b"y")
            with self.assertRaises(ValueError):
                ar.writestr("n" * limit, b"z")
            # In UTF-8, a name of fewer characters passes the limit: it is refused the same way.
            with self.assertRaises(ValueError) as refused:
                ar.writestr("\u65e5" * (limit // 3 + 1), b"z")
            self.assertLess(len(str(refused.exception)), 200)  # the name is not echoed whole
        image = read(archive)
        second = int.from_bytes(image[:4], "little")
        self.assertEqual(len(image), second + 32 + limit + 5)  # nothing of the refused ones
        with orvex.Archive(archive) as ar:
            self.assertEqual([len(n) for n in ar.namelist()], [5, limit - 1])
        forged = bytearray(image)
        forged[second + 28:second + 32] = (limit + 1).to_bytes(4, "little")
        forged[second + 32:second + 32] = b"n"
        for source in (bytes(forged), self.make_file("forged.orvx", bytes(forged))):
            with orvex.Archive(source) as ar:
                with self.assertRaises(orvex.BadArchive) as damaged:
                    ar.namelist()
                self.assertEqual([i.name for i in damaged.exception.infos], ["first"])
        for source in (bytes(forged[second:]), self.make_file("alone.orvx", bytes(forged[second:]))):
            with self.assertRaises(orvex.BadArchive):
                orvex.Archive(source)

    def test_damage_and_passwords(self):
        archive = self.path("a.orvx")
        make_archive(archive, {"packed": TEXT, "stored": os.urandom(500)}, password="right")
        with orvex.Archive(archive) as ar:
            for name in ("packed", "stored"):
                with self.subTest(name):
                    with self.assertRaises(orvex.BadPassword):
                        ar.read(name)
                    with self.assertRaises(orvex.BadPassword):
                        ar.read(name, "wrong")
                    self.assertEqual(len(ar.read(name, "right")), ar.getinfo(name).size)
        image = bytearray(read(archive))
        image[60] ^= 0xFF                                # inside the first payload
        with open(archive, "wb") as f:
            f.write(image)
        with orvex.Archive(archive) as ar:
            with self.assertRaises(orvex.CrcMismatch):
                ar.read("packed", "right")
            self.assertEqual(ar.testzip("right"), "packed")
            with self.assertRaises(orvex.CrcMismatch):
                ar.extract("packed", self.path("out"), "right")
        self.assertFalse(os.path.exists(self.path("out", "packed")))

    def test_delete_compacts_on_close(self):
        archive = self.path("a.orvx")
        make_archive(archive, {"keep": TEXT, "drop": TEXT[::-1], "last": b"z"})
        before = os.path.getsize(archive)
        with orvex.Archive(archive, "a") as ar:
            ar.delete("drop")
            self.assertEqual(ar.namelist(), ["keep", "last"])
            self.assertTrue(ar.infolist()[1].deleted)
            with self.assertRaises(KeyError):
                ar.delete("drop")
        self.assertLess(os.path.getsize(archive), before)
        with orvex.Archive(archive) as ar:
            self.assertEqual([(i.name, i.deleted) for i in ar], [("keep", False), ("last", False)])
            self.assertEqual(ar.read("last"), b"z")

    def test_existing_entries_of_a_name_on_write_writestr_and_write_tree(self):
        # The archive holds "a" twice around "b"; each way in adds "a" anew. (mode, existing,
        # data, written, what the archive holds after close in its order.)
        cases = [
            ("a", "replace", b"three", True, [("b", b"bee"), ("a", b"three")]),
            ("a", "update", b"two", False, [("a", b"one"), ("b", b"bee"), ("a", b"two")]),
            ("a", "update", b"one", True, [("b", b"bee"), ("a", b"one")]),   # only the newest counts
            ("a", "update", b"six", True, [("b", b"bee"), ("a", b"six")]),   # same size, other bytes
            ("a", "keep", b"three", True, [("a", b"one"), ("b", b"bee"), ("a", b"two"), ("a", b"three")]),
            # An archive being created deletes nothing: the older entries stay.
            ("w", "replace", b"three", True, [("a", b"one"), ("b", b"bee"), ("a", b"two"), ("a", b"three")]),
        ]
        archive = self.path("r.orvx")

        def add(ar: orvex.Archive, way: str, source: str, data: bytes, existing: str) -> bool:
            if way == "write":
                return ar.write(source, "a", existing=existing)
            if way == "writestr":
                return ar.writestr("a", data, existing=existing)
            return ar.write_tree(os.path.dirname(source), "a", existing=existing) == 1

        for mode, existing, data, written, after in cases:
            for way in ("write", "writestr", "write_tree"):
                with self.subTest(mode=mode, existing=existing, data=data, way=way):
                    source = self.make_file("src/a", data)
                    with orvex.Archive(archive, "w") as ar:
                        for name, old in (("a", b"one"), ("b", b"bee"), ("a", b"two")):
                            ar.writestr(name, old)
                        if mode == "w":
                            got = add(ar, way, source, data, existing)
                    if mode == "a":
                        with orvex.Archive(archive, "a") as ar:
                            got = add(ar, way, source, data, existing)
                    self.assertIs(got, written)
                    with orvex.Archive(archive) as ar:
                        self.assertEqual([(i.name, ar.read(i)) for i in ar], after)
        with orvex.Archive(archive, "a") as ar:
            with self.assertRaises(ValueError):
                ar.writestr("a", b"x", existing="overwrite")
            with self.assertRaises(ValueError):
                ar.write_tree(self.path("src"), existing="overwrite")

class StoredNames(FolderTest):
    # (name, whether its record must carry FLAG_UTF8_NAME; None where the build's code page
    # decides: 1252 holds the name, the UTF-8 build flags every name that is not ASCII)
    NAMES = [
        ("plain.txt", False),
        ("caf\u00e9 \u20ac.txt", None),
        ("\u65e5\u672c\u8a9e.txt", True),
        ("\u4e2d\u6587\u5b57.txt", True),             # as many characters: no collision on '?'
        ("bidi\u202etxt.exe", True),
        (os.fsdecode(b"bad\xff\xe9.txt"), True),       # file-name bytes that are not UTF-8
        ("smile\U0001f600.txt", True),
    ]

    def test_names_come_back_exactly_from_both_archives_and_extraction(self):
        archive = self.path("a.orvx")
        with orvex.Archive(archive, "w") as ar:
            for i, (name, _) in enumerate(self.NAMES):
                ar.writestr(name, b"entry %d" % i)
            for i, (name, _) in enumerate(self.NAMES):
                ar.write(self.make_file(os.path.join("files", os.fsencode(name).decode("utf-8", "surrogateescape")),
                                        b"file %d" % i), arcname=name)
        wanted = [name for name, _ in self.NAMES]
        with orvex.Archive(archive) as from_file, orvex.Archive(read(archive)) as from_memory:
            for ar in (from_file, from_memory):
                infos = ar.infolist()
                self.assertEqual([i.name for i in infos], wanted * 2)
                for info, (name, utf8) in zip(infos, self.NAMES * 2):
                    if utf8 is not None:
                        self.assertEqual(bool(info.flags & orvex.codes.FLAG_UTF8_NAME), utf8, ascii(name))
                self.assertEqual(ar.read(infos[2]), b"entry 2")
            from_memory.extractall(self.path("out"), members=from_memory.infolist()[:len(self.NAMES)])
        self.assertEqual(sorted(os.listdir(os.fsencode(self.path("out")))), sorted(os.fsencode(n) for n in wanted))
        self.assertEqual(read(os.path.join(os.fsencode(self.path("out")), b"bad\xff\xe9.txt")), b"entry 5")

    def test_a_tree_of_such_names_goes_in_as_it_is(self):
        for i, (name, _) in enumerate(self.NAMES):
            self.make_file(os.path.join("t", name), b"file %d" % i)
        with orvex.Archive(self.path("a.orvx"), "w") as ar:
            self.assertEqual(ar.write_tree(self.path("t")), len(self.NAMES))
            self.assertEqual(sorted(ar.namelist()), sorted(name for name, _ in self.NAMES))

    def test_names_with_a_carriage_return_or_a_nul_are_refused_with_their_cause(self):
        self.make_file("n\r1", b"bytes")
        self.make_file("t/ok", b"bytes")
        self.make_file("t/cr\rname", b"bytes")
        os.chdir(self.dir)
        self.addCleanup(os.chdir, "/")
        with orvex.Archive(self.path("a.orvx"), "w") as ar:
            adds = [("carriage return", lambda: ar.writestr("doc\r.txt", b"bytes")),
                    ("NUL", lambda: ar.writestr("doc\x00.txt", b"bytes")),
                    ("carriage return", lambda: ar.write("n\r1")),
                    ("carriage return", lambda: ar.write(self.path("n\r1"))),
                    ("NUL", lambda: ar.write("n\r1", arcname="a\x00b")),
                    ("line feed", lambda: ar.writestr("a\nb\rc", b"bytes"))]
            for cause, add in adds:
                with self.subTest(cause=cause):
                    with self.assertRaisesRegex(ValueError, "cannot hold a " + cause):
                        add()
            self.assertEqual(ar.infolist(), [])
            with self.assertRaisesRegex(orvex.OrvexError, "cr\rname: not added: an entry name cannot hold a carriage return"):
                ar.write_tree(self.path("t"))
            self.assertEqual(ar.namelist(), ["ok"])


class MemoryArchive(FolderTest):
    def test_every_kind_of_buffer_without_a_copy(self):
        archive = self.path("a.orvx")
        make_archive(archive, {"a": TEXT, "b": b"bee"})
        image = read(archive)
        with open(archive, "rb") as f, mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as mapped:
            for buffer in (image, bytearray(image), memoryview(image), mapped):
                with self.subTest(type(buffer).__name__):
                    with orvex.Archive(buffer) as ar:
                        self.assertEqual(ar.namelist(), ["a", "b"])
                        self.assertEqual(ar.read("a"), TEXT)
                    self.assertTrue(orvex.is_archive(buffer))
        grown = bytearray(image)
        with orvex.Archive(grown):
            with self.assertRaises(BufferError):         # held while open: it cannot move
                grown.extend(b"more")
        grown.extend(b"more")
        with open(archive, "rb") as f:
            mapped = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)
            ar = orvex.Archive(mapped)
            with self.assertRaises(BufferError):
                mapped.close()
            ar.close()
            mapped.close()
        self.assertFalse(orvex.is_archive(b"not an archive"))
        with self.assertRaises(orvex.BadArchive):
            orvex.Archive(b"")
        with self.assertRaises(ValueError):
            orvex.Archive(image, "a")

    def test_a_damaged_image_and_a_self_extracting_one(self):
        archive = self.path("a.orvx")
        make_archive(archive, {"a": TEXT})
        image = bytearray(read(archive))
        stub = b"\x7fELF a program" + bytes(2)           # the marker follows at a multiple of 8
        with orvex.Archive(bytes(stub + b"LZMA" + b"SFX!" + image)) as ar:
            self.assertTrue(ar.sfx)
            self.assertEqual(ar.read("a"), TEXT)
        image[-1] ^= 1
        with orvex.Archive(image) as ar:
            with self.assertRaises(orvex.CrcMismatch):
                ar.read("a")
        with orvex.Archive(image[:-10]) as ar:
            with self.assertRaises(orvex.BadArchive):
                ar.read("a")


class ManyAtOnce(FolderTest):
    def test_any_number_of_archives_open_at_once(self):
        paths = [self.path("%d.orvx" % i) for i in range(3)]
        for i, path in enumerate(paths):
            make_archive(path, {"entry": b"archive %d" % i})
        images = [read(path) for path in paths]
        with contextlib.ExitStack() as stack:
            opened = [stack.enter_context(orvex.Archive(p)) for p in paths[:2]]
            opened.append(stack.enter_context(orvex.Archive(paths[2], "a")))
            opened += [stack.enter_context(orvex.Archive(image)) for image in images]
            created = stack.enter_context(orvex.Archive(self.path("new.orvx"), "w"))
            self.assertTrue(orvex.is_archive(paths[1]))
            opened[2].writestr("added", b"while the others are open")
            created.writestr("made", b"while the others are open")
            for ar, i in zip(opened, [0, 1, 2, 0, 1, 2]):
                self.assertEqual(ar.read("entry"), b"archive %d" % i)
        with orvex.Archive(paths[2]) as ar:
            self.assertEqual(ar.namelist(), ["entry", "added"])
        # The file's lock still keeps a writer and the other openers apart, in this process too.
        for first, second in (("r", "a"), ("a", "r"), ("a", "a")):
            with self.subTest(first=first, second=second), orvex.Archive(paths[0], first):
                with self.assertRaises(orvex.ArchiveBusy):
                    orvex.Archive(paths[0], second)
        with orvex.Archive(paths[0]), orvex.Archive(paths[0]) as again:  # readers share it
            self.assertEqual(again.read("entry"), b"archive 0")

    def test_threads_on_their_own_archives_and_on_a_shared_one(self):
        # Each thread reads its own archive, and all read one shared archive too, each its own
        # entries: the shared archive's steps and reads must not interleave.
        count = 6
        shared = self.path("shared.orvx")
        make_archive(shared, {"t%d/%d" % (t, k): (b"%d-%d " % (t, k)) * 300 for t in range(count) for k in range(20)})
        own = []
        for t in range(count):
            own.append(self.path("own%d.orvx" % t))
            make_archive(own[t], {"e%d" % k: (b"own %d %d " % (t, k)) * 200 for k in range(20)})
        start = threading.Barrier(count)
        errors = []
        with orvex.Archive(shared) as common, orvex.Archive(read(shared)) as common_image:

            def run(t):
                try:
                    start.wait()
                    with orvex.Archive(own[t]) as ar:
                        for k in reversed(range(20)):  # backwards: every read goes back to the start
                            if ar.read("e%d" % k) != (b"own %d %d " % (t, k)) * 200:
                                errors.append("own %d %d" % (t, k))
                            for source in (common, common_image):
                                if source.read("t%d/%d" % (t, k)) != (b"%d-%d " % (t, k)) * 300:
                                    errors.append("shared %d %d" % (t, k))
                except Exception as e:
                    errors.append(repr(e))

            threads = [threading.Thread(target=run, args=(t,)) for t in range(count)]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()
        self.assertEqual(errors, [])

    def test_no_lock_is_held_across_archives(self):
        # While one archive's progress callback waits for another thread, that thread works on
        # another archive: a lock shared between archives would keep it out until the timeout.
        for i in range(2):
            make_archive(self.path("%d.orvx" % i), {"a": TEXT, "b": TEXT[::-1]})
        self.make_file("t/x.txt", TEXT)
        done = threading.Event()

        def other():
            with orvex.Archive(self.path("1.orvx")) as ar:
                ar.read("b")
            with orvex.Archive(self.path("2.orvx"), "w") as ar:
                ar.writestr("c", b"c")
            done.set()

        waits = {}
        runs = {
            "testzip": lambda progress: orvex.Archive(self.path("0.orvx")).testzip(progress=progress),
            "extractall": lambda progress: orvex.Archive(self.path("0.orvx")).extractall(self.path("out"),
                                                                                         progress=progress),
            "write_tree": lambda progress: orvex.Archive(self.path("3.orvx"), "w").write_tree(self.path("t"),
                                                                                             progress=progress),
        }
        for name, run in runs.items():
            with self.subTest(name):
                done.clear()
                worker = threading.Thread(target=other)

                def progress(entry, error):
                    if not worker.is_alive() and not done.is_set():
                        worker.start()
                        waits[name] = done.wait(20)

                run(progress)
                worker.join()
                self.assertTrue(waits[name])

    def test_another_process_holding_the_lock(self):
        archive = self.path("a.orvx")
        make_archive(archive, {"one": b"1"})
        holder = subprocess.Popen(
            [sys.executable, "-c", textwrap.dedent("""
                import sys, orvex
                with orvex.Archive(sys.argv[1], "a"):
                    print("open", flush=True)
                    sys.stdin.read()
            """), archive],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        try:
            self.assertEqual(holder.stdout.readline().strip(), "open")
            for mode in ("r", "a"):
                with self.subTest(mode):
                    with self.assertRaises(orvex.ArchiveBusy):
                        orvex.Archive(archive, mode)
        finally:
            holder.communicate("")
        with orvex.Archive(archive) as ar:
            self.assertEqual(ar.namelist(), ["one"])


class ZipfileManners(FolderTest):
    def setUp(self):
        super().setUp()
        self.archive = self.path("a.orvx")
        self.entries = {"one": TEXT, "two": b"second", "three": TEXT[::-1], "four": b"4", "five": b"five"}
        make_archive(self.archive, self.entries)

    def test_a_cut_chain_is_told_by_listing_and_testzip(self):
        image = bytearray(read(self.archive))
        second = int.from_bytes(image[:4], "little")
        image[second] ^= 0x40                            # the second record's link: one byte
        cut = self.make_file("cut.orvx", bytes(image))
        for source in (cut, bytes(image)):
            with self.subTest("file" if source is cut else "memory"), orvex.Archive(source) as ar:
                for call in (ar.namelist, ar.infolist, ar.testzip, lambda: "one" in ar, lambda: ar.extractall(self.path("out"))):
                    with self.assertRaisesRegex(orvex.BadArchive, "3 intact records lie beyond the chain's reach") as told:
                        call()
                    self.assertEqual(told.exception.code, orvex.Result.DAMAGED)
                    self.assertEqual([i.name for i in told.exception.infos], ["one", "two"])
                self.assertEqual(ar.read("two"), b"second")  # what the chain reaches still reads
                self.assertEqual(ar.extractall(self.path("out"), members=told.exception.infos),
                                 [self.path("out", "one"), self.path("out", "two")])
        self.assertEqual(read(self.path("out", "one")), TEXT)

    def test_in_takes_a_name(self):
        with orvex.Archive(self.archive, "a") as ar:
            ar.delete("four")
            cases = [("one", True), ("five", True), ("four", False), ("missing", False), ("", False),
                     (ar.getinfo("two"), True), (42, False)]
            for item, wanted in cases:
                with self.subTest(item=item):
                    self.assertEqual(item in ar, wanted)

    def test_open_gives_a_read_only_seekable_file(self):
        with orvex.Archive(self.archive) as ar, ar.open("one") as f:
            self.assertEqual((f.readable(), f.seekable(), f.writable()), (True, True, False))
            self.assertEqual(f.read(5), TEXT[:5])
            self.assertEqual(f.seek(-3, io.SEEK_END), len(TEXT) - 3)
            self.assertEqual(f.read(), TEXT[-3:])
            self.assertEqual(f.read(10), b"")
            f.seek(10)
            self.assertEqual(f.tell(), 10)
            buffer = bytearray(4)
            self.assertEqual((f.readinto(buffer), bytes(buffer)), (4, TEXT[10:14]))
            self.assertEqual(f.seek(2, io.SEEK_CUR), 16)
            self.assertEqual(f.readline(), TEXT[16:TEXT.index(b"\n") + 1])
            with self.assertRaises(io.UnsupportedOperation):
                f.write(b"x")
        self.assertTrue(f.closed)
        with self.assertRaises(ValueError):
            f.read()
        damaged = bytearray(read(self.archive))
        damaged[60] ^= 0xFF                              # inside the first payload
        make_archive(self.path("pw.orvx"), {"secret": TEXT}, password="pw")
        cases = [(bytes(damaged), "one", None, orvex.CrcMismatch),
                 (self.path("pw.orvx"), "secret", None, orvex.BadPassword),
                 (self.path("pw.orvx"), "secret", "wrong", orvex.BadPassword),
                 (self.archive, "missing", None, KeyError)]
        for source, name, password, kind in cases:
            with self.subTest(name=name, password=password), orvex.Archive(source) as ar:
                with self.assertRaises(kind):
                    ar.open(name, password)
        with orvex.Archive(self.path("pw.orvx")) as ar, ar.open("secret", "pw") as f:
            self.assertEqual(f.read(), TEXT)

    def test_memory_archives_from_file_objects(self):
        image = read(self.archive)
        with open(self.archive, "rb") as mapped_file, open(self.archive, "rb", buffering=0) as raw:
            sources = [("BytesIO", io.BytesIO(image)), ("open binary file", mapped_file), ("raw file", raw),
                       ("file object without a descriptor", io.BufferedReader(io.BytesIO(image)))]
            for kind, source in sources:
                with self.subTest(kind), orvex.Archive(source) as ar:
                    self.assertEqual(ar.filename, None)
                    self.assertEqual(ar.namelist(), list(self.entries))
                    self.assertEqual(ar.read("three"), TEXT[::-1])
        held = io.BytesIO(image)
        with orvex.Archive(held):
            with self.assertRaises(BufferError):         # held while open: it cannot move
                held.write(b"more" * 10000)
        held.write(b"more")
        self.make_file("text", image)
        with open(self.path("text")) as text, self.assertRaises(TypeError):
            orvex.Archive(text)
        self.make_file("empty", b"")
        with open(self.path("empty"), "rb") as empty, self.assertRaises(orvex.BadArchive):
            orvex.Archive(empty)

    def test_extractall_skips_unsafe_names_and_tells_progress(self):
        archive = self.path("mixed.orvx")
        make_archive(archive, {"good": b"1", "../evil": b"x", "/abs": b"x", "sub/good2": b"2", "": b"x"})
        out = self.path("out")
        with orvex.Archive(archive) as ar:
            with self.assertRaises(orvex.UnsafeName):
                ar.extractall(out)
            self.assertFalse(os.path.exists(out))
            with self.assertRaises(ValueError):
                ar.extractall(out, on_unsafe="ignore")
            seen = []
            written = ar.extractall(out, on_unsafe="skip", progress=lambda n, e: seen.append((n, type(e).__name__)))
            self.assertEqual(written, [os.path.join(out, "good"), os.path.join(out, "sub", "good2")])
            self.assertEqual(seen, [("good", "NoneType"), ("../evil", "UnsafeName"), ("/abs", "UnsafeName"),
                                    ("sub/good2", "NoneType"), ("", "UnsafeName")])
            stopped = ar.extractall(self.path("out2"), on_unsafe="skip", progress=lambda n, e: True)
            self.assertEqual(stopped, [os.path.join(self.path("out2"), "good")])
        self.assertEqual(sorted(os.listdir(self.dir)), ["a.orvx", "mixed.orvx", "out", "out2"])

    def test_testzip_tells_progress_each_entry(self):
        make_archive(self.path("pw.orvx"), {"plain": b"p", "secret": TEXT, "last": b"l"}, password=None)
        with orvex.Archive(self.path("pw.orvx"), "a") as ar:
            ar.writestr("scrambled", TEXT, password="pw")
        with orvex.Archive(self.path("pw.orvx")) as ar:
            seen = []
            self.assertEqual(ar.testzip(progress=lambda n, e: seen.append((n, e is None))), "scrambled")
            self.assertEqual(seen, [("plain", True), ("secret", True), ("last", True), ("scrambled", False)])
            seen.clear()
            self.assertIsNone(ar.testzip(progress=lambda n, e: seen.append(n) or True))
            self.assertEqual(seen, ["plain"])


class SafeExtraction(FolderTest):
    HOSTILE = ["/etc/orvex-abs", "../up", "a/../../up2", "a\\..\\..\\up3", "", "dir/", "\\abs", "./."]

    def test_unsafe_names_are_refused_and_nothing_leaves_the_folder(self):
        archive = self.path("a.orvx")
        entries = {name: b"bad" for name in self.HOSTILE}
        entries.update({"good/one.txt": b"one", "back\\slash.txt": b"two", "./dot/./three": b"three"})
        make_archive(archive, entries)
        out = self.path("out", "deep")
        with orvex.Archive(archive) as ar:
            for name in self.HOSTILE:
                with self.subTest(name=name):
                    with self.assertRaises(orvex.UnsafeName):
                        ar.extract(ar.getinfo(name), out)
            with self.assertRaises(orvex.UnsafeName):       # checked before anything is written
                ar.extractall(out)
            self.assertFalse(os.path.exists(out))
            safe = [n for n in entries if n not in self.HOSTILE]
            written = ar.extractall(out, members=safe)
        self.assertEqual(written, [os.path.join(out, "good", "one.txt"), os.path.join(out, "back", "slash.txt"),
                                   os.path.join(out, "dot", "three")])
        self.assertEqual(read(written[1]), b"two")
        self.assertEqual(sorted(os.listdir(self.dir)), ["a.orvx", "out"])

    def test_a_cut_archive_is_refused_for_appending_with_its_cause(self):
        archive = self.path("a.orvx")
        make_archive(archive, {"one": TEXT, "two": TEXT[::-1]})
        with open(archive, "r+b") as f:
            f.truncate(os.path.getsize(archive) - 10)
        before = read(archive)
        with self.assertRaisesRegex(orvex.BadArchive, "runs past the end of the file"):
            orvex.Archive(archive, "a")
        self.assertEqual(read(archive), before)
        with orvex.Archive(archive) as ar:  # it still opens for reading, its damage told
            with self.assertRaisesRegex(orvex.BadArchive, "runs past the end"):
                ar.namelist()
            self.assertEqual(ar.read("one"), TEXT)

    def test_a_name_with_a_line_break_is_refused_from_an_image(self):
        # Made elsewhere (no writer of this project makes one): the image's reader sees the whole
        # name, the file's reader only its first line, so the image's name is refused.
        for breaker in ("\n", "\r"):
            with self.subTest(breaker=breaker):
                field = ("safe.txt" + breaker + "sub/evil\x1b\n").encode()
                payload = b"ORVX" + b"payload"
                record = struct.pack("<IIIiiIII", 0, zlib.crc32(b"payload"), zlib.crc32(payload), 7, len(payload),
                                     0, 0x20, len(field)) + field + payload
                out = self.path("out")
                with orvex.Archive(record) as ar:
                    with self.assertRaises(orvex.UnsafeName):
                        ar.extractall(out)
                self.assertFalse(os.path.exists(out))

    def test_links_below_the_folder_are_not_followed(self):
        archive = self.path("a.orvx")
        make_archive(archive, {"link/x.txt": b"through", "file.txt": b"new", "ro.txt": b"r"})
        out, outside = self.path("out"), self.path("outside")
        os.makedirs(out)
        os.makedirs(outside)
        os.symlink(outside, os.path.join(out, "link"))
        os.symlink(os.path.join(outside, "target"), os.path.join(out, "file.txt"))
        with orvex.Archive(archive) as ar:
            with self.assertRaises(orvex.UnsafeName):
                ar.extract("link/x.txt", out)
            ar.extract("file.txt", out)                  # the link is replaced, not written through
        self.assertEqual(os.listdir(outside), [])
        self.assertFalse(os.path.islink(os.path.join(out, "file.txt")))
        self.assertEqual(read(os.path.join(out, "file.txt")), b"new")

    def test_what_lies_at_the_name(self):
        # (what is at the name before, the exception or None, the file's bytes after). Another
        # program's file put at the name while it is written is the library's to keep.
        archive = self.path("a.orvx")
        make_archive(archive, {"file.txt": b"entry"})
        cases = [
            (None, None, b"entry"),
            (lambda p: self.make_file(p, b"old"), None, b"entry"),
            (lambda p: self.make_file(p, b"entry"), None, b"entry"),
            (lambda p: self.make_file(p, b"old", 0o444), PermissionError, b"old"),
            (lambda p: os.makedirs(self.path(p)), IsADirectoryError, None),
        ]
        with orvex.Archive(archive) as ar:
            for i, (before, raised, after) in enumerate(cases):
                with self.subTest(i=i):
                    out = "out%d" % i
                    os.makedirs(self.path(out))
                    if before is not None:
                        before(os.path.join(out, "file.txt"))
                    if raised is None:
                        self.assertEqual(ar.extract("file.txt", self.path(out)), self.path(out, "file.txt"))
                    else:
                        with self.assertRaisesRegex(raised, "file.txt"):
                            ar.extract("file.txt", self.path(out))
                    if after is not None:
                        self.assertEqual(read(self.path(out, "file.txt")), after)
                    self.assertEqual(os.listdir(self.path(out)), ["file.txt"])   # no temporary file left


class WriteTree(FolderTest):
    def setUp(self):
        super().setUp()
        for name in ("t/a.txt", "t/b.TXT", "t/c.dat", "t/sub/d.txt", "t/sub/deeper/e.txt"):
            self.make_file(name, TEXT + name.encode())
        self.archive = self.path("a.orvx")

    def names(self, **options):
        with orvex.Archive(self.archive, "w") as ar:
            count = ar.write_tree(self.path("t"), **options)
            names = sorted(ar.namelist())
        self.assertEqual(count, len(names))
        return names

    def test_patterns_and_name_modes(self):
        self.assertEqual(self.names(), ["a.txt", "b.TXT", "c.dat", "sub/d.txt", "sub/deeper/e.txt"])
        self.assertEqual(self.names(pattern="*.txt", recursive=False), ["a.txt", "b.TXT"])
        self.assertEqual(self.names(pattern="*.dat|txt", names="bare"),
                         ["a.txt", "b.TXT", "c.dat", "d.txt", "e.txt"])
        full = self.names(pattern="d.*", names="full")
        self.assertEqual(full, [self.path("t", "sub", "d.txt")])
        with orvex.Archive(self.archive) as ar:
            self.assertEqual(ar.read(full[0]), TEXT + b"t/sub/d.txt")

    def test_links_to_folders_of_the_tree_are_not_followed(self):
        os.symlink("sub", self.path("t", "0sub"))        # listed before or after sub: never followed
        os.symlink("..", self.path("t", "sub", "up"))    # a loop
        self.assertEqual(self.names(), ["a.txt", "b.TXT", "c.dat", "sub/d.txt", "sub/deeper/e.txt"])
        seen = []
        with orvex.Archive(self.archive, "w") as ar:
            ar.write_tree(self.path("t"), progress=lambda p, e: seen.append((os.path.relpath(p, self.path("t")), e)))
        self.assertEqual(sorted(p for p, e in seen if e is not None), ["0sub", "sub/up"])

    def test_progress_sees_each_file_and_can_stop(self):
        seen = []

        def progress(path, error):
            seen.append((os.path.basename(path), error))
            return len(seen) == 2

        with orvex.Archive(self.archive, "w") as ar:
            self.assertEqual(ar.write_tree(self.path("t"), progress=progress, threads=2), 2)
            self.assertEqual(len(ar.infolist()), 2)
        self.assertEqual(len(seen), 2)
        self.assertTrue(all(error is None for _, error in seen))

    def test_failures_and_exceptions_of_the_callback(self):
        os.mkfifo(self.path("t", "fifo"))                # listed by the walk, refused by the add
        with orvex.Archive(self.archive, "w") as ar:
            with self.assertRaises(orvex.OrvexError) as caught:
                ar.write_tree(self.path("t"), recursive=False)
            self.assertEqual((caught.exception.code, caught.exception.export), (orvex.Result.IO, "orvex_archive_add_tree"))
            self.assertIn("fifo: not added: ", str(caught.exception))
            self.assertEqual(len(ar.infolist()), 3)      # the others went in
            results = []
            ar.write_tree(self.path("t"), recursive=False, progress=lambda p, e: results.append(e is None))
            self.assertEqual(sorted(results), [False, True, True, True])

            def fails(path, error):
                raise RuntimeError("stop here")

            with self.assertRaisesRegex(RuntimeError, "stop here"):
                ar.write_tree(self.path("t"), progress=fails)
            # The library's tree add holds the handle: the callback may not use it, and the
            # archive is usable again once the call is over.
            with self.assertRaisesRegex(RuntimeError, "cannot use the archive it adds to"):
                ar.write_tree(self.path("t"), progress=lambda p, e: ar.namelist())
            self.assertIn("a.txt", ar.namelist())
            with self.assertRaises(FileNotFoundError):
                ar.write_tree(self.path("missing"))
            with self.assertRaises(ValueError):
                ar.write_tree(self.path("t"), pattern="sub/*.txt")

    def test_what_the_walk_passes_over_and_what_it_cannot_add(self):
        # (what is put in the tree, its path below t, the error progress sees or None, whether
        # it fails the batch)
        def file_of(data):
            return lambda path: self.make_file(os.path.relpath(path, self.dir), data)

        def archive_here(path):
            make_archive(path, {"old": b"x"})               # the archive being replaced lies in the tree
            self.archive = path

        cases = [
            (file_of(b"x"), "back\\slash.txt", orvex.Result.NAME_REFUSED, True),
            (file_of(b""), "empty.txt", orvex.Result.IO, True),
            (os.mkfifo, "fifo", orvex.Result.IO, True),
            (lambda path: os.symlink("nowhere", path), "dangling", orvex.Result.NOT_FOUND, True),
            (archive_here, "self.orvx", orvex.Result.IN_USE, False),
        ]
        for make, relative, code, fails in cases:
            with self.subTest(relative=relative):
                self.archive = self.path("a.orvx")
                path = self.path("t", relative)
                make(path)
                seen = {}
                with orvex.Archive(self.archive, "w") as ar:
                    self.assertEqual(ar.write_tree(self.path("t"), progress=lambda p, e: seen.__setitem__(p, e)), 5)
                error = seen[path]
                self.assertIsInstance(error, orvex.OrvexError)
                self.assertEqual((error.code, error.export), (code, "orvex_archive_add_tree"))
                self.assertTrue(str(error).startswith(("'%s': " % path, "%s: " % path)), str(error))
                with orvex.Archive(self.archive, "w") as ar:
                    if fails:
                        with self.assertRaisesRegex(orvex.OrvexError, "^%s: not added: .*\\(1 of 6 files failed\\)$"
                                                    % re.escape(path)):
                            ar.write_tree(self.path("t"))
                    else:
                        self.assertEqual(ar.write_tree(self.path("t")), 5)
                    self.assertEqual(len(ar.namelist()), 5)
                if make is not archive_here:
                    os.unlink(path)

    def test_threads_give_the_same_archive(self):
        for i in range(12):
            self.make_file("t/many/%02d.txt" % i, TEXT[i * 100:] + b"%d" % i)
        made = {}
        for threads in (1, 2, 0):
            with orvex.Archive(self.archive, "w") as ar:
                self.assertEqual(ar.write_tree(self.path("t"), threads=threads), 17)
            made[threads] = read(self.archive)
        self.assertEqual(made[2], made[1])
        self.assertEqual(made[0], made[1])
        for wrong in (-1, 1.5, "2", True):
            with self.subTest(threads=wrong), orvex.Archive(self.archive, "w") as ar:
                with self.assertRaises(ValueError):
                    ar.write_tree(self.path("t"), threads=wrong)

    def test_path_names_as_the_tool_stores_them(self):
        os.chdir(self.path("t"))
        self.addCleanup(os.chdir, "/")
        for folder, wanted in ((self.path("t"), self.path("t")[1:] + "/sub/deeper/e.txt"), ("./sub/", "sub/deeper/e.txt"),
                               ("sub/../sub", "sub/deeper/e.txt"), ("../t/sub/deeper", "t/sub/deeper/e.txt"),
                               (".", "sub/deeper/e.txt")):
            with self.subTest(folder=folder), orvex.Archive(self.archive, "w") as ar:
                ar.write_tree(folder, pattern="e.*", names="path")
                self.assertEqual(ar.namelist(), [wanted])


@unittest.skipIf(os.environ.get("ORVEX_SANITIZED"), "the sanitizer's quarantine keeps freed memory")
class ListingMemory(FolderTest):
    def test_listing_100000_entries_again_and_again_keeps_the_process_size(self):
        # The handle holds the current entry's name and one orvex_entry serves each step: a
        # block left behind per entry (a name, a record) would grow the process by megabytes.
        archive = self.path("big.orvx")
        with orvex.Archive(archive, "w") as ar:
            for i in range(100_000):
                ar.writestr("entry/%06d.txt" % i, b"x")
        image = read(archive)

        def rss():
            with open("/proc/self/statm") as f:
                return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")

        for source in (archive, image):
            with self.subTest("file" if source is archive else "memory"):
                with orvex.Archive(source) as ar:
                    self.assertEqual(len(ar.infolist()), 100_000)
                before = rss()
                for _ in range(5):
                    with orvex.Archive(source) as ar:
                        infos = ar.infolist()
                        del infos
                self.assertLess(rss() - before, 4 << 20)
